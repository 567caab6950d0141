#ifndef SIMULATEDSISCONTROLLINEMODULEM0_H
#define SIMULATEDSISCONTROLLINEMODULEM0_H

#include "simulatedmodule.h"
#include "siscontrollinedriverm0records.h"

// The SIS control-line module, modification 0: dataFloat is the control
// current in milliamperes, dataBool the output switch. They, auxFlag and the
// EEPROM constants are kept as written.
class SimulatedSisControlLineModuleM0 : public SimulatedModule
{
public:
    struct Settings
    {
        float currentMilliamps = 0;
        bool on = false;
    };

    explicit SimulatedSisControlLineModuleM0(const Settings &settings, quint32 seed = 1);

    KM6CLM0V0_Data_t data() const { return m_data; }

private:
    KM6CLM0V0_Data_t m_data;
    KM6CLM0V0_EEPROM_Const_t m_eeprom{};
    bool m_auxFlag = false;
};

#endif // SIMULATEDSISCONTROLLINEMODULEM0_H
