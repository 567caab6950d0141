/*
 * Ties fields of the live record and the EEPROM record to their command codes; the constructor
 * does all of this class's work, the rest is inherited.
 */
#include "simulatedsspdmodulem0.h"

SimulatedSspdModuleM0::SimulatedSspdModuleM0(const Settings &settings, quint32 seed)
    : SimulatedSspdModule(simulatedIdentity(seed, QStringLiteral("KM6SDM0V1"), QStringLiteral("M0"),
                                            QStringLiteral("SSPD bias driver")),
                          settings)
{
    bindFlag(&m_data.status, 3, SetStatusFlag3);
    bind(&m_eeprom.eepromPair0, 43, 44);
    bind(&m_eeprom.eepromPair1, 45, 46);
    bind(&m_eeprom.eepromPair2, 47, 48);
    bind(&m_eeprom.eepromPair3, 49, 50);
}
