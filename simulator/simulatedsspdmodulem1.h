#ifndef SIMULATEDSSPDMODULEM1_H
#define SIMULATEDSSPDMODULEM1_H

#include "simulatedsspdmodule.h"
#include "sspddriverm1records.h"

// The SSPD bias module, modification 1: a fourth live float, the detector's
// dark-count rate in counts per second (command 53); status flag 3 on
// command 56; a fifth EEPROM pair and an EEPROM float whose write code
// (57) lies below its read code (58).
class SimulatedSspdModuleM1 : public SimulatedSspdModule<KM6SDM1_Data_t, KM6SDM1_EEPROM_Const_t>
{
public:
    static constexpr quint8 DataFloat3 = 53;
    static constexpr quint8 SetStatusFlag3 = 56;

    explicit SimulatedSspdModuleM1(const Settings &settings, quint32 seed = 1);

protected:
    void advance() override;
};

#endif // SIMULATEDSSPDMODULEM1_H
