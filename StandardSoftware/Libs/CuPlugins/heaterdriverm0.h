#ifndef HEATERDRIVERM0_H
#define HEATERDRIVERM0_H

#include "commondriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "heaterdriverm0records.h"
#include "pair_t.h"

// The heater module, modification 0: a live-data record of two chars and a
// float, constants in the module's EEPROM, each readable as a whole record
// and field by field, and two commands without payload.
//
// Each record is kept in step with the properties of its fields, and every
// change of a record is announced whole. The driver starts no traffic of its
// own.
class HeaterDriverM0 : public CommonDriver
{
    Q_OBJECT

public:
    explicit HeaterDriverM0(QObject *parent = nullptr);
    ~HeaterDriverM0() override;

    DriverPropertyReadOnly<KM6HTM0V0_Data_t> *data() const { return m_data; }
    DriverProperty<float> *dataFloat() const { return m_dataFloat; }
    DriverProperty<char> *dataChar0() const { return m_dataChar0; }
    DriverProperty<char> *dataChar1() const { return m_dataChar1; }
    DriverProperty<KM6HT0V0_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<float> *eepromFloat0() const { return m_eepromFloat0; }
    DriverProperty<float> *eepromFloat1() const { return m_eepromFloat1; }
    DriverProperty<float> *eepromFloat2() const { return m_eepromFloat2; }
    DriverProperty<float> *eepromFloat3() const { return m_eepromFloat3; }
    DriverCommand *commandA() const { return m_commandA; }
    DriverCommand *commandB() const { return m_commandB; }

signals:
    void dataUpdated(KM6HTM0V0_Data_t data);
    void eepromConstUpdated(KM6HT0V0_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6HTM0V0_Data_t &data);
    void updateEEPROM(const KM6HT0V0_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6HTM0V0_Data_t> *m_data;
    DriverProperty<float> *m_dataFloat;
    DriverProperty<char> *m_dataChar0;
    DriverProperty<char> *m_dataChar1;
    DriverProperty<KM6HT0V0_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<float> *m_eepromFloat0;
    DriverProperty<float> *m_eepromFloat1;
    DriverProperty<float> *m_eepromFloat2;
    DriverProperty<float> *m_eepromFloat3;
    DriverCommand *m_commandA;
    DriverCommand *m_commandB;
};

#endif // HEATERDRIVERM0_H
