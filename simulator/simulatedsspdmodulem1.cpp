/*
 * Binds this modification's record fields to their command codes and, on each advance, refreshes
 * the additional float from the detector.
 */
#include "simulatedsspdmodulem1.h"

SimulatedSspdModuleM1::SimulatedSspdModuleM1(const Settings &settings, quint32 seed)
    : SimulatedSspdModule(simulatedIdentity(seed, QStringLiteral("KM6SDM1"), QStringLiteral("M1"),
                                            QStringLiteral("SSPD bias driver")),
                          settings)
{
    bind(&m_data.dataFloat3, DataFloat3, NoCommand);
    bindFlag(&m_data.status, 3, SetStatusFlag3);
    bind(&m_eeprom.eepromPair0, 43, 44);
    bind(&m_eeprom.eepromPair4, 54, 55);
    bind(&m_eeprom.eepromPair1, 45, 46);
    bind(&m_eeprom.eepromPair2, 47, 48);
    bind(&m_eeprom.eepromPair3, 49, 50);
    bind(&m_eeprom.eepromFloat0, 58, 57);
}

void SimulatedSspdModuleM1::advance()
{
    SimulatedSspdModule::advance();
    // Read after the base class's step, so a change that step makes to the detector shows in this
    // value.
    m_data.dataFloat3 = toWireFloat(m_detector.countRate());
}
