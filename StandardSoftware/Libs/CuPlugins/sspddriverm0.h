#ifndef SSPDDRIVERM0_H
#define SSPDDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "pair_t.h"
#include "recordmirror.h"
#include "sspddriverm0records.h"

// The SSPD bias module, modification 0: live data with a status byte,
// parameters, and constants in the module's EEPROM, each readable as a whole
// record and field by field, and six switches that each write one status
// flag.
//
// Each record is kept in step with the properties of its fields, and every
// change of a record is announced whole; acknowledged writes of the status
// byte and of its flags are announced at once. The driver starts no traffic
// of its own.
class SspdDriverM0 : public CommonDriver
{
    Q_OBJECT

public:
    explicit SspdDriverM0(QObject *parent = nullptr);
    ~SspdDriverM0() override;

    DriverPropertyReadOnly<KM6SDM0V1_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataFloat0() const { return m_dataFloat0; }
    DriverPropertyReadOnly<float> *dataFloat1() const { return m_dataFloat1; }
    DriverPropertyReadOnly<float> *dataFloat2() const { return m_dataFloat2; }
    DriverProperty<KM6SDM0_Status_t> *status() const { return m_status; }
    DriverPropertyWriteOnly<bool> *statusFlag1() const { return m_statusFlag1; }
    DriverPropertyWriteOnly<bool> *statusFlag2() const { return m_statusFlag2; }
    DriverPropertyWriteOnly<bool> *statusFlag3() const { return m_statusFlag3; }
    DriverPropertyWriteOnly<bool> *statusFlag4() const { return m_statusFlag4; }
    DriverPropertyWriteOnly<bool> *statusFlag5() const { return m_statusFlag5; }
    DriverPropertyWriteOnly<bool> *statusFlag6() const { return m_statusFlag6; }
    DriverProperty<KM6SDM0V1_Param_t> *params() const { return m_params; }
    DriverProperty<float> *paramFloat0() const { return m_paramFloat0; }
    DriverProperty<float> *paramFloat1() const { return m_paramFloat1; }
    DriverProperty<float> *paramFloat2() const { return m_paramFloat2; }
    DriverProperty<float> *paramFloat3() const { return m_paramFloat3; }
    DriverProperty<quint32> *paramUint() const { return m_paramUint; }
    DriverProperty<KM6SDM0V1_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<bool> *boolSetting() const { return m_boolSetting; }

signals:
    void dataUpdated(KM6SDM0V1_Data_t data);
    void paramsUpdated(KM6SDM0V1_Param_t params);
    void eepromConstUpdated(KM6SDM0V1_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6SDM0V1_Data_t &data);
    void updateStatus(const KM6SDM0_Status_t &status);
    void updateParams(const KM6SDM0V1_Param_t &params);
    void updateEEPROM(const KM6SDM0V1_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6SDM0V1_Data_t> *m_data;
    DriverProperty<float> *m_dataFloat0;
    DriverPropertyReadOnly<float> *m_dataFloat1;
    DriverPropertyReadOnly<float> *m_dataFloat2;
    DriverProperty<KM6SDM0_Status_t> *m_status;
    DriverPropertyWriteOnly<bool> *m_statusFlag1;
    DriverPropertyWriteOnly<bool> *m_statusFlag2;
    DriverPropertyWriteOnly<bool> *m_statusFlag3;
    DriverPropertyWriteOnly<bool> *m_statusFlag4;
    DriverPropertyWriteOnly<bool> *m_statusFlag5;
    DriverPropertyWriteOnly<bool> *m_statusFlag6;
    DriverProperty<KM6SDM0V1_Param_t> *m_params;
    DriverProperty<float> *m_paramFloat0;
    DriverProperty<float> *m_paramFloat1;
    DriverProperty<float> *m_paramFloat2;
    DriverProperty<float> *m_paramFloat3;
    DriverProperty<quint32> *m_paramUint;
    DriverProperty<KM6SDM0V1_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<bool> *m_boolSetting;
    // updateStatus merges the status byte into the live data through it.
    RecordMirror<KM6SDM0V1_Data_t> m_dataMirror;
};

#endif // SSPDDRIVERM0_H
