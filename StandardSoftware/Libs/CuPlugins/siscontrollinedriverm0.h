#ifndef SISCONTROLLINEDRIVERM0_H
#define SISCONTROLLINEDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "siscontrollinedriverm0records.h"

// The SIS control-line module, modification 0: a live-data record and
// constants in the module's EEPROM, each readable as a whole record and
// field by field, and a flag of its own.
//
// Each record is kept in step with the properties of its fields, and every
// change of a record is announced whole; the flag reaches no record. The
// driver starts no traffic of its own.
class SisControlLineDriverM0 : public CommonDriver
{
    Q_OBJECT

public:
    explicit SisControlLineDriverM0(QObject *parent = nullptr);
    ~SisControlLineDriverM0() override;

    DriverPropertyReadOnly<KM6CLM0V0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataFloat() const { return m_dataFloat; }
    DriverProperty<bool> *dataBool() const { return m_dataBool; }
    DriverProperty<KM6CLM0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<float> *eepromFloat0() const { return m_eepromFloat0; }
    DriverProperty<bool> *auxFlag() const { return m_auxFlag; }

signals:
    void dataUpdated(KM6CLM0V0_Data_t data);
    void eepromConstUpdated(KM6CLM0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6CLM0V0_Data_t &data);
    void updateEEPROM(const KM6CLM0V0_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6CLM0V0_Data_t> *m_data;
    DriverProperty<float> *m_dataFloat;
    DriverProperty<bool> *m_dataBool;
    DriverProperty<KM6CLM0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<float> *m_eepromFloat0;
    DriverProperty<bool> *m_auxFlag;
};

#endif // SISCONTROLLINEDRIVERM0_H
