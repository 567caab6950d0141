#ifndef SIMULATEDSSPDMODULE_H
#define SIMULATEDSSPDMODULE_H

#include "simulatedmodule.h"
#include "sspddetector.h"
#include "sspddriverm0records.h"

#include <cstring>

// What both modifications of the SSPD bias module share: live data whose
// fields carry the same codes in both, the status byte with its switches,
// the parameters and a bool setting. A modification adds its EEPROM
// constants and what it changed.
//
// The module biases one detector (SspdDetector): dataFloat0 is the bias
// current set, in microamperes; dataFloat1 the current that flows, which
// follows it; dataFloat2 the voltage across the detector in millivolts.
// Status flag 1 shorts the bias line, as a recycle asks of every SSPD
// module; the current then drops to zero. paramFloat0 is the detector's
// critical current. Every other field is kept as written.
template<typename Data, typename Eeprom>
class SimulatedSspdModule : public SimulatedModule
{
public:
    enum Command : quint8 {
        DataRecord = 16,
        DataFloat0 = 17,
        SetDataFloat0 = 18,
        DataFloat1 = 19,
        DataFloat2 = 20,
        Status = 21,
        SetStatus = 22,
        SetStatusFlag1 = 23,
        SetStatusFlag2 = 24,
        SetStatusFlag4 = 26,
        SetStatusFlag5 = 27,
        SetStatusFlag6 = 28,
        Params = 29,
        SetParams = 30,
        ParamFloat0 = 31,
        ParamUint = 39,
        EepromConst = 41,
        SetEepromConst = 42,
        BoolSetting = 51,
        SetBoolSetting = 52,
    };
    static constexpr int ShortFlag = 1;

    struct Settings
    {
        float biasMicroamps = 0;
        quint8 status = 0;
    };

    Data data()
    {
        advance();
        return m_data;
    }
    Eeprom eepromConst() const { return m_eeprom; }

    QString stateText() const override
    {
        return QStringLiteral("status %1").arg(m_data.status.byte());
    }

protected:
    SimulatedSspdModule(const ModuleIdentity &identity, const Settings &settings)
        : SimulatedModule(identity)
    {
        // The padding of the live data goes on the wire: zero, not whatever
        // the memory held.
        std::memset(static_cast<void *>(&m_data), 0, sizeof(m_data));
        m_data.dataFloat0 = settings.biasMicroamps;
        m_data.status = KM6SDM0_Status_t(settings.status);
        m_params.paramFloat0 = float(SspdDetector::DefaultCriticalMicroamps);

        bind(&m_data, DataRecord, NoCommand);
        bind(&m_data.dataFloat0, DataFloat0, SetDataFloat0);
        bind(&m_data.dataFloat1, DataFloat1, NoCommand);
        bind(&m_data.dataFloat2, DataFloat2, NoCommand);
        bind(&m_data.status, Status, SetStatus);
        bindFlag(&m_data.status, 1, SetStatusFlag1);
        bindFlag(&m_data.status, 2, SetStatusFlag2);
        bindFlag(&m_data.status, 4, SetStatusFlag4);
        bindFlag(&m_data.status, 5, SetStatusFlag5);
        bindFlag(&m_data.status, 6, SetStatusFlag6);
        bind(&m_params, Params, SetParams);
        bind(&m_params.paramFloat0, ParamFloat0, ParamFloat0 + 1);
        bind(&m_params.paramFloat1, ParamFloat0 + 2, ParamFloat0 + 3);
        bind(&m_params.paramFloat2, ParamFloat0 + 4, ParamFloat0 + 5);
        bind(&m_params.paramFloat3, ParamFloat0 + 6, ParamFloat0 + 7);
        bind(&m_params.paramUint, ParamUint, ParamUint + 1);
        bind(&m_eeprom, EepromConst, SetEepromConst);
        bind(&m_boolSetting, BoolSetting, SetBoolSetting);
    }

    void advance() override
    {
        m_detector.advanceTo(nowSeconds(), m_data.dataFloat0, m_data.status.flag(ShortFlag),
                             m_params.paramFloat0);
        m_data.dataFloat1 = toWireFloat(m_detector.currentMicroamps());
        m_data.dataFloat2 = toWireFloat(m_detector.voltageMillivolts());
    }

    Data m_data;
    KM6SDM0V1_Param_t m_params;
    Eeprom m_eeprom{};
    bool m_boolSetting = false;
    SspdDetector m_detector;
};

#endif // SIMULATEDSSPDMODULE_H
