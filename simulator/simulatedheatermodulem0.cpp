/*
 * Binds the fields of its records to command codes, so that reads, writes and the two switch
 * commands all work on the same bytes. Nothing happens with time here: power() works out the
 * output from the set value and the switch when a coupled stage asks.
 */
#include "simulatedheatermodulem0.h"

#include "simulatorlogging.h"

#include <QtMath>

#include <algorithm>
#include <cstring>

SimulatedHeaterModuleM0::SimulatedHeaterModuleM0(const Settings &settings, quint32 seed)
    : SimulatedModule(simulatedIdentity(seed, QStringLiteral("KM6HTM0V0"), QStringLiteral("M0"),
                                        QStringLiteral("Heater driver")))
{
    std::memset(static_cast<void *>(&m_data), 0, sizeof(m_data));
    m_data.dataFloat = std::clamp(settings.powerWatts, 0.0f, MaxPowerWatts);
    m_data.dataChar0 = settings.on ? 1 : 0;

    // Runs after a write is stored and before it is answered, so a write of 12 answers 10 and one
    // of -1 answers 0. NaN needs its own test because std::clamp passes it through.
    const auto clampPower = [this] {
        // A power supply cannot be set to NaN or infinity.
        m_data.dataFloat = qIsFinite(m_data.dataFloat)
                                   ? std::clamp(m_data.dataFloat, 0.0f, MaxPowerWatts)
                                   : 0.0f;
    };
    bind(&m_data, DataRecord, NoCommand);
    bind(&m_data.dataFloat, DataFloat, SetDataFloat, clampPower);
    bind(&m_data.dataChar0, DataChar0, SetDataChar0);
    bind(&m_data.dataChar1, DataChar1, SetDataChar1);
    bind(&m_eeprom, EepromConst, SetEepromConst);
    bind(&m_eeprom.eepromPair0, 33, 34);
    bind(&m_eeprom.eepromPair1, 35, 36);
    bind(&m_eeprom.eepromFloat0, 25, 26);
    bind(&m_eeprom.eepromFloat1, 27, 28);
    bind(&m_eeprom.eepromFloat2, 29, 30);
    bind(&m_eeprom.eepromFloat3, 31, 32);
    bindCommand(CommandA, [this] {
        m_data.dataChar0 = 1;
        qCDebug(lcSimulator, "Heater on");
    });
    // The set power stays, so switching on again brings it back.
    bindCommand(CommandB, [this] {
        m_data.dataChar0 = 0;
        qCDebug(lcSimulator, "Heater off");
    });
}

double SimulatedHeaterModuleM0::power() const
{
    return m_data.dataChar0 != 0 ? double(m_data.dataFloat) : 0.0;
}
