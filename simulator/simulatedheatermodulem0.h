#ifndef SIMULATEDHEATERMODULEM0_H
#define SIMULATEDHEATERMODULEM0_H

#include "heaterdriverm0records.h"
#include "simulatedmodule.h"

// The heater module, modification 0. dataFloat is the output power set, in
// watts (clamped to 0 to MaxPowerWatts); dataChar0 is non-zero while the
// output is on; commandA (13) switches it on and commandB (14) off.
// dataChar1 and the EEPROM constants are kept as written. The crate couples
// the heater to temperature channels, which it warms by power().
class SimulatedHeaterModuleM0 : public SimulatedModule
{
public:
    enum Command : quint8 {
        CommandA = 13,
        CommandB = 14,
        DataRecord = 16,
        DataFloat = 17,
        SetDataFloat = 18,
        DataChar0 = 19,
        SetDataChar0 = 20,
        DataChar1 = 21,
        SetDataChar1 = 22,
        EepromConst = 23,
        SetEepromConst = 24,
    };
    static constexpr float MaxPowerWatts = 10;

    struct Settings
    {
        float powerWatts = 0;
        bool on = false;
    };

    explicit SimulatedHeaterModuleM0(const Settings &settings, quint32 seed = 1);

    // The power reaching the coupled stages now.
    double power() const;
    KM6HTM0V0_Data_t data() const { return m_data; }

private:
    KM6HTM0V0_Data_t m_data;
    KM6HT0V0_EEPROM_Const_t m_eeprom{};
};

#endif // SIMULATEDHEATERMODULEM0_H
