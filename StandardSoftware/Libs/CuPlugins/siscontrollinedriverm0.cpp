/*
 * Creates one property per value or record of the module, ties the field properties to their
 * records by byte offset, and turns each changed record into a signal. A change arrives in
 * updateData or updateEEPROM through the callback given to that record's RecordMirror; the slot
 * sets the whole-record property and then emits the record. All the wiring is done once, in the
 * constructor.
 */
#include "siscontrollinedriverm0.h"

#include "recordmirror.h"

#include <cstddef>

SisControlLineDriverM0::SisControlLineDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<KM6CLM0V0_Data_t>(this, 16))
    , m_dataFloat(new DriverProperty<float>(this, 17, 18))
    , m_dataBool(new DriverProperty<bool>(this, 19, 20))
    , m_eepromConst(new DriverProperty<KM6CLM0V0_EEPROM_Const_t>(this, 23, 24))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 25, 26))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 27, 28))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 29, 30))
    , m_eepromFloat0(new DriverProperty<float>(this, 31, 32))
    // Made last although its codes lie between the live data's and the
    // EEPROM's; it is mirrored in no record.
    , m_auxFlag(new DriverProperty<bool>(this, 21, 22))
{
    // The names are spelled as in the signals' signatures, because Qt looks a type up by that name
    // when a queued connection has to copy the argument.
    qRegisterMetaType<KM6CLM0V0_Data_t>("KM6CLM0V0_Data_t");
    qRegisterMetaType<KM6CLM0V0_EEPROM_Const_t>("KM6CLM0V0_EEPROM_Const_t");

    using Data = KM6CLM0V0_Data_t;
    RecordMirror<Data>(m_data, [this](const Data &data) { updateData(data); })
            .field(m_dataFloat, offsetof(Data, dataFloat))
            .field(m_dataBool, offsetof(Data, dataBool));

    using Eeprom = KM6CLM0V0_EEPROM_Const_t;
    // Offsets place the fields in the record: eepromPair2 starts at byte 16, after two pairs of 8
    // bytes, and eepromFloat0 at 24.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &eeprom) { updateEEPROM(eeprom); })
            .field(m_eepromPair0, offsetof(Eeprom, eepromPair0))
            .field(m_eepromPair1, offsetof(Eeprom, eepromPair1))
            .field(m_eepromPair2, offsetof(Eeprom, eepromPair2))
            .field(m_eepromFloat0, offsetof(Eeprom, eepromFloat0));
}

SisControlLineDriverM0::~SisControlLineDriverM0()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_data;
    delete m_dataFloat;
    delete m_dataBool;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromFloat0;
    delete m_auxFlag;
}

void SisControlLineDriverM0::updateData(const KM6CLM0V0_Data_t &data)
{
    // Set before the signal goes out, so that a directly connected slot which turns to data()
    // comes after the update.
    m_data->setLocal(data);
    emit dataUpdated(data);
}

void SisControlLineDriverM0::updateEEPROM(const KM6CLM0V0_EEPROM_Const_t &eeprom)
{
    m_eepromConst->setLocal(eeprom);
    emit eepromConstUpdated(eeprom);
}
