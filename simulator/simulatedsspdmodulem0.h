#ifndef SIMULATEDSSPDMODULEM0_H
#define SIMULATEDSSPDMODULEM0_H

#include "simulatedsspdmodule.h"
#include "sspddriverm0records.h"

// The SSPD bias module, modification 0: status flag 3 on command 25 and four
// EEPROM pairs.
class SimulatedSspdModuleM0 : public SimulatedSspdModule<KM6SDM0V1_Data_t, KM6SDM0V1_EEPROM_Const_t>
{
public:
    static constexpr quint8 SetStatusFlag3 = 25;

    explicit SimulatedSspdModuleM0(const Settings &settings, quint32 seed = 1);
};

#endif // SIMULATEDSSPDMODULEM0_H
