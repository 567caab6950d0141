#ifndef SSPDDRIVERM1_H
#define SSPDDRIVERM1_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "pair_t.h"
#include "recordmirror.h"
#include "sspddriverm1records.h"

// The SSPD bias module, modification 1: modification 0 with a fourth live
// float, a fifth EEPROM pair and an EEPROM float. Properties keep the
// commands of modification 0 under the same names, so the recycle sequencer
// drives both alike; only the places of the fields in the records differ,
// and status bit 3 is written alone by command 56.
//
// Each record is kept in step with the properties of its fields, and every
// change of a record is announced whole; acknowledged writes of dataFloat0,
// of the status byte and of its flags are announced at once. The driver
// starts no traffic of its own.
class SspdDriverM1 : public CommonDriver
{
    Q_OBJECT

public:
    explicit SspdDriverM1(QObject *parent = nullptr);
    ~SspdDriverM1() override;

    DriverPropertyReadOnly<KM6SDM1_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataFloat0() const { return m_dataFloat0; }
    DriverPropertyReadOnly<float> *dataFloat3() const { return m_dataFloat3; }
    DriverPropertyReadOnly<float> *dataFloat1() const { return m_dataFloat1; }
    DriverPropertyReadOnly<float> *dataFloat2() const { return m_dataFloat2; }
    DriverProperty<KM6SDM1_Status_t> *status() const { return m_status; }
    DriverPropertyWriteOnly<bool> *statusFlag1() const { return m_statusFlag1; }
    DriverPropertyWriteOnly<bool> *statusFlag2() const { return m_statusFlag2; }
    DriverPropertyWriteOnly<bool> *statusFlag3() const { return m_statusFlag3; }
    DriverPropertyWriteOnly<bool> *statusFlag4() const { return m_statusFlag4; }
    DriverPropertyWriteOnly<bool> *statusFlag5() const { return m_statusFlag5; }
    DriverPropertyWriteOnly<bool> *statusFlag6() const { return m_statusFlag6; }
    DriverProperty<KM6SDM1_Param_t> *params() const { return m_params; }
    DriverProperty<float> *paramFloat0() const { return m_paramFloat0; }
    DriverProperty<float> *paramFloat1() const { return m_paramFloat1; }
    DriverProperty<float> *paramFloat2() const { return m_paramFloat2; }
    DriverProperty<float> *paramFloat3() const { return m_paramFloat3; }
    DriverProperty<quint32> *paramUint() const { return m_paramUint; }
    DriverProperty<KM6SDM1_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair4() const { return m_eepromPair4; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<float> *eepromFloat0() const { return m_eepromFloat0; }
    DriverProperty<bool> *boolSetting() const { return m_boolSetting; }

signals:
    void dataUpdated(KM6SDM1_Data_t data);
    void paramsUpdated(KM6SDM1_Param_t params);
    void eepromConstUpdated(KM6SDM1_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6SDM1_Data_t &data);
    void updateStatus(const KM6SDM1_Status_t &status);
    void updateParams(const KM6SDM1_Param_t &params);
    void updateEEPROM(const KM6SDM1_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6SDM1_Data_t> *m_data;
    DriverProperty<float> *m_dataFloat0;
    DriverPropertyReadOnly<float> *m_dataFloat3;
    DriverPropertyReadOnly<float> *m_dataFloat1;
    DriverPropertyReadOnly<float> *m_dataFloat2;
    DriverProperty<KM6SDM1_Status_t> *m_status;
    DriverPropertyWriteOnly<bool> *m_statusFlag1;
    DriverPropertyWriteOnly<bool> *m_statusFlag2;
    DriverPropertyWriteOnly<bool> *m_statusFlag3;
    DriverPropertyWriteOnly<bool> *m_statusFlag4;
    DriverPropertyWriteOnly<bool> *m_statusFlag5;
    DriverPropertyWriteOnly<bool> *m_statusFlag6;
    DriverProperty<KM6SDM1_Param_t> *m_params;
    DriverProperty<float> *m_paramFloat0;
    DriverProperty<float> *m_paramFloat1;
    DriverProperty<float> *m_paramFloat2;
    DriverProperty<float> *m_paramFloat3;
    DriverProperty<quint32> *m_paramUint;
    DriverProperty<KM6SDM1_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair4;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<float> *m_eepromFloat0;
    DriverProperty<bool> *m_boolSetting;
    // updateStatus merges the status byte into the live data through it.
    RecordMirror<KM6SDM1_Data_t> m_dataMirror;
};

#endif // SSPDDRIVERM1_H
