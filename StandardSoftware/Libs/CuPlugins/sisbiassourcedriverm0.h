#ifndef SISBIASSOURCEDRIVERM0_H
#define SISBIASSOURCEDRIVERM0_H

#include "commondriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "sisbiassourcedriverm0records.h"

// The SIS bias-source module, modification 0: a live-data record and
// constants in the module's EEPROM, each readable as a whole record and
// field by field, a flag of its own, sweep parameters carried as opaque
// bytes, and two commands without payload.
//
// Each record is kept in step with the properties of its fields, and every
// change of a record is announced whole; the flag, the sweep parameters and
// the commands reach no record. The driver starts no traffic of its own.
class SisBiasSourceDriverM0 : public CommonDriver
{
    Q_OBJECT

public:
    explicit SisBiasSourceDriverM0(QObject *parent = nullptr);
    ~SisBiasSourceDriverM0() override;

    DriverPropertyReadOnly<KM6BSM0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataFloat0() const { return m_dataFloat0; }
    DriverProperty<float> *dataFloat1() const { return m_dataFloat1; }
    DriverProperty<bool> *dataBool() const { return m_dataBool; }
    DriverProperty<char> *dataChar() const { return m_dataChar; }
    DriverProperty<KM6BSM0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair4() const { return m_eepromPair4; }
    DriverProperty<float> *eepromFloat0() const { return m_eepromFloat0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<pair_t<float>> *eepromPair5() const { return m_eepromPair5; }
    DriverProperty<float> *eepromFloat1() const { return m_eepromFloat1; }
    DriverProperty<float> *eepromFloat2() const { return m_eepromFloat2; }
    DriverProperty<bool> *auxFlag() const { return m_auxFlag; }
    DriverProperty<KM6BSM0_SWEEP_PARAMS_t> *sweepParams() const { return m_sweepParams; }
    DriverCommand *commandA() const { return m_commandA; }
    DriverCommand *commandB() const { return m_commandB; }

signals:
    void dataUpdated(KM6BSM0_Data_t data);
    void eepromConstUpdated(KM6BSM0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6BSM0_Data_t &data);
    void updateEEPROM(const KM6BSM0V0_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6BSM0_Data_t> *m_data;
    DriverProperty<float> *m_dataFloat0;
    DriverProperty<float> *m_dataFloat1;
    DriverProperty<bool> *m_dataBool;
    DriverProperty<char> *m_dataChar;
    DriverProperty<KM6BSM0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair4;
    DriverProperty<float> *m_eepromFloat0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<pair_t<float>> *m_eepromPair5;
    DriverProperty<float> *m_eepromFloat1;
    DriverProperty<float> *m_eepromFloat2;
    DriverProperty<bool> *m_auxFlag;
    DriverProperty<KM6BSM0_SWEEP_PARAMS_t> *m_sweepParams;
    DriverCommand *m_commandA;
    DriverCommand *m_commandB;
};

#endif // SISBIASSOURCEDRIVERM0_H
