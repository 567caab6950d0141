/*
 * Stores settings and answers them back through the bound table, with no physics of its own and no
 * hook on a write.
 */
#include "simulatedsiscontrollinemodulem0.h"

#include <cstring>

SimulatedSisControlLineModuleM0::SimulatedSisControlLineModuleM0(const Settings &settings,
                                                                 quint32 seed)
    : SimulatedModule(simulatedIdentity(seed, QStringLiteral("KM6CLM0V0"), QStringLiteral("M0"),
                                        QStringLiteral("SIS control line")))
{
    // Clears padding as well, because a read of the whole record sends its bytes.
    std::memset(static_cast<void *>(&m_data), 0, sizeof(m_data));
    m_data.dataFloat = settings.currentMilliamps;
    m_data.dataBool = settings.on;

    bind(&m_data, 16, NoCommand);
    bind(&m_data.dataFloat, 17, 18);
    bind(&m_data.dataBool, 19, 20);
    bind(&m_auxFlag, 21, 22);
    // The fields below lie inside this record, so a write through either code shows in both.
    bind(&m_eeprom, 23, 24);
    bind(&m_eeprom.eepromPair0, 25, 26);
    bind(&m_eeprom.eepromPair1, 27, 28);
    bind(&m_eeprom.eepromPair2, 29, 30);
    bind(&m_eeprom.eepromFloat0, 31, 32);
}
