/*
 * Declares the heater's properties on codes 13 to 36, above the common range, and ties two records
 * to the properties of their fields. Each RecordMirror is given the record property, the byte
 * offset of every field and a callback that stores the record and then emits it. The callbacks
 * store through setLocal(), which neither sends nor runs handlers, so storing a record starts no
 * further round of updates.
 */
#include "heaterdriverm0.h"

#include "recordmirror.h"

#include <cstddef>

// Where a property has two codes, the first reads and the second writes: the float is read with 17
// and written with 18.
HeaterDriverM0::HeaterDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<KM6HTM0V0_Data_t>(this, 16))
    , m_dataFloat(new DriverProperty<float>(this, 17, 18))
    , m_dataChar0(new DriverProperty<char>(this, 19, 20))
    , m_dataChar1(new DriverProperty<char>(this, 21, 22))
    , m_eepromConst(new DriverProperty<KM6HT0V0_EEPROM_Const_t>(this, 23, 24))
    // The pairs lead the record but have the highest codes of the module.
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 33, 34))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 35, 36))
    , m_eepromFloat0(new DriverProperty<float>(this, 25, 26))
    , m_eepromFloat1(new DriverProperty<float>(this, 27, 28))
    , m_eepromFloat2(new DriverProperty<float>(this, 29, 30))
    , m_eepromFloat3(new DriverProperty<float>(this, 31, 32))
    , m_commandA(new DriverCommand(this, 13))
    , m_commandB(new DriverCommand(this, 14))
{
    // Queued connections copy signal arguments by their registered type, so both records are
    // registered before either can be emitted.
    qRegisterMetaType<KM6HTM0V0_Data_t>("KM6HTM0V0_Data_t");
    qRegisterMetaType<KM6HT0V0_EEPROM_Const_t>("KM6HT0V0_EEPROM_Const_t");

    using Data = KM6HTM0V0_Data_t;
    // The offsets follow the compiler's layout, padding included. Each property's type has to
    // match the record member at its offset.
    RecordMirror<Data>(m_data, [this](const Data &data) { updateData(data); })
            .field(m_dataFloat, offsetof(Data, dataFloat))
            .field(m_dataChar0, offsetof(Data, dataChar0))
            .field(m_dataChar1, offsetof(Data, dataChar1));

    using Eeprom = KM6HT0V0_EEPROM_Const_t;
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &eeprom) { updateEEPROM(eeprom); })
            .field(m_eepromPair0, offsetof(Eeprom, eepromPair0))
            .field(m_eepromPair1, offsetof(Eeprom, eepromPair1))
            .field(m_eepromFloat0, offsetof(Eeprom, eepromFloat0))
            .field(m_eepromFloat1, offsetof(Eeprom, eepromFloat1))
            .field(m_eepromFloat2, offsetof(Eeprom, eepromFloat2))
            .field(m_eepromFloat3, offsetof(Eeprom, eepromFloat3));
}

HeaterDriverM0::~HeaterDriverM0()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_data;
    delete m_dataFloat;
    delete m_dataChar0;
    delete m_dataChar1;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromFloat0;
    delete m_eepromFloat1;
    delete m_eepromFloat2;
    delete m_eepromFloat3;
    delete m_commandA;
    delete m_commandB;
}

void HeaterDriverM0::updateData(const KM6HTM0V0_Data_t &data)
{
    // Stored before the signal, so that a directly connected slot reading the property sees the
    // record being announced.
    m_data->setLocal(data);
    emit dataUpdated(data);
}

void HeaterDriverM0::updateEEPROM(const KM6HT0V0_EEPROM_Const_t &eeprom)
{
    m_eepromConst->setLocal(eeprom);
    emit eepromConstUpdated(eeprom);
}
