#ifndef SIMULATEDSISBIASSOURCEMODULEM0_H
#define SIMULATEDSISBIASSOURCEMODULEM0_H

#include "simulatedmodule.h"
#include "sisbiassourcedriverm0records.h"

// The SIS bias-source module, modification 0. dataFloat0 is the bias voltage
// in millivolts, dataBool the output switch; dataFloat1, dataChar, auxFlag
// and the EEPROM constants are kept as written.
//
// The sweep parameters travel as 20 bytes, which this module reads as
// SweepParameters: start, stop and step in millivolts (floats), then the
// dwell per step in milliseconds and a flag word whose bit 0 repeats the
// sweep (unsigned 32-bit). commandA (49) starts a sweep: the output goes on
// and the voltage walks from start towards stop, one step per dwell;
// commandB (50) stops it where it stands. Any bytes are stored and answered
// as written; parameters that make no sweep (a step of zero, NaN) leave the
// voltage at start.
class SimulatedSisBiasSourceModuleM0 : public SimulatedModule
{
public:
    enum Command : quint8 {
        DataRecord = 16,
        DataFloat0 = 17,
        SetDataFloat0 = 18,
        DataBool = 21,
        SetDataBool = 22,
        SweepParams = 47,
        SetSweepParams = 48,
        CommandA = 49,
        CommandB = 50,
    };

    struct SweepParameters
    {
        float startMillivolts = -5;
        float stopMillivolts = 5;
        float stepMillivolts = 0.1f;
        quint32 dwellMs = 50;
        quint32 flags = 0;
    };
    static_assert(sizeof(SweepParameters) == sizeof(KM6BSM0_SWEEP_PARAMS_t));
    static constexpr quint32 RepeatFlag = 1;

    struct Settings
    {
        float biasMillivolts = 0;
        bool on = false;
        SweepParameters sweep;
    };

    explicit SimulatedSisBiasSourceModuleM0(const Settings &settings, quint32 seed = 1);

    KM6BSM0_Data_t data()
    {
        advance();
        return m_data;
    }
    bool isSweeping() const { return m_sweepStartMs >= 0; }

protected:
    void advance() override;

private:
    void startSweep();

    KM6BSM0_Data_t m_data;
    KM6BSM0V0_EEPROM_Const_t m_eeprom{};
    KM6BSM0_SWEEP_PARAMS_t m_sweepBytes;
    bool m_auxFlag = false;
    SweepParameters m_sweep;
    qint64 m_sweepStartMs = -1;
};

#endif // SIMULATEDSISBIASSOURCEMODULEM0_H
