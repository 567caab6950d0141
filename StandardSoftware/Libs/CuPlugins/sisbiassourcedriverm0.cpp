/*
 * Binds the module's command codes to typed properties and keeps its two records, live data and
 * EEPROM constants, in step with their field properties. The constructor creates the properties,
 * then lets one RecordMirror per record install answer handlers on them. A read answer for a
 * record or one of its fields runs through those handlers into updateData or updateEEPROM, which
 * store the whole record and then signal it.
 */
#include "sisbiassourcedriverm0.h"

#include "recordmirror.h"

#include <cstddef>

SisBiasSourceDriverM0::SisBiasSourceDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<KM6BSM0_Data_t>(this, 16))
    , m_dataFloat0(new DriverProperty<float>(this, 17, 18))
    , m_dataFloat1(new DriverProperty<float>(this, 19, 20))
    , m_dataBool(new DriverProperty<bool>(this, 21, 22))
    , m_dataChar(new DriverProperty<char>(this, 23, 24))
    , m_eepromConst(new DriverProperty<KM6BSM0V0_EEPROM_Const_t>(this, 27, 28))
    // In the module's own order, which is neither that of the codes nor
    // that of the record: eepromFloat0 (39/40) lies at offset 48, behind
    // eepromPair5 (41/42).
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 29, 30))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 33, 34))
    , m_eepromPair4(new DriverProperty<pair_t<float>>(this, 37, 38))
    , m_eepromFloat0(new DriverProperty<float>(this, 39, 40))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 31, 32))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 35, 36))
    , m_eepromPair5(new DriverProperty<pair_t<float>>(this, 41, 42))
    , m_eepromFloat1(new DriverProperty<float>(this, 43, 44))
    , m_eepromFloat2(new DriverProperty<float>(this, 45, 46))
    // Its codes lie between the live data's and the EEPROM's, but it is
    // mirrored in no record.
    , m_auxFlag(new DriverProperty<bool>(this, 25, 26))
    , m_sweepParams(new DriverProperty<KM6BSM0_SWEEP_PARAMS_t>(this, 47, 48))
    , m_commandA(new DriverCommand(this, 49))
    , m_commandB(new DriverCommand(this, 50))
{
    // A queued connection can carry a signal's argument only if its type is registered, so both
    // record types are registered before either signal can be emitted.
    qRegisterMetaType<KM6BSM0_Data_t>("KM6BSM0_Data_t");
    qRegisterMetaType<KM6BSM0V0_EEPROM_Const_t>("KM6BSM0V0_EEPROM_Const_t");

    using Data = KM6BSM0_Data_t;
    // The fields keep the default ReadAnswers, so an acknowledged field write does not by itself
    // reach the record through the mirror. A read answer for m_dataFloat1 replaces bytes 4 to 7 of
    // the 12-byte image and leaves the rest.
    RecordMirror<Data>(m_data, [this](const Data &data) { updateData(data); })
            .field(m_dataFloat0, offsetof(Data, dataFloat0))
            .field(m_dataFloat1, offsetof(Data, dataFloat1))
            .field(m_dataBool, offsetof(Data, dataBool))
            .field(m_dataChar, offsetof(Data, dataChar));

    using Eeprom = KM6BSM0V0_EEPROM_Const_t;
    // The order of these calls only sets the order in which a record answer is spread; the offsets
    // decide which bytes go where. eepromFloat0, fourth here, takes bytes 48 to 51.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &eeprom) { updateEEPROM(eeprom); })
            .field(m_eepromPair0, offsetof(Eeprom, eepromPair0))
            .field(m_eepromPair2, offsetof(Eeprom, eepromPair2))
            .field(m_eepromPair4, offsetof(Eeprom, eepromPair4))
            .field(m_eepromFloat0, offsetof(Eeprom, eepromFloat0))
            .field(m_eepromPair1, offsetof(Eeprom, eepromPair1))
            .field(m_eepromPair3, offsetof(Eeprom, eepromPair3))
            .field(m_eepromPair5, offsetof(Eeprom, eepromPair5))
            .field(m_eepromFloat1, offsetof(Eeprom, eepromFloat1))
            .field(m_eepromFloat2, offsetof(Eeprom, eepromFloat2));
}

// Handlers on the field properties reach m_data and m_eepromConst through plain pointers, and
// those two go before their fields, so no answer may be handled once deletion has begun.
SisBiasSourceDriverM0::~SisBiasSourceDriverM0()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_data;
    delete m_dataFloat0;
    delete m_dataFloat1;
    delete m_dataBool;
    delete m_dataChar;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair2;
    delete m_eepromPair4;
    delete m_eepromFloat0;
    delete m_eepromPair1;
    delete m_eepromPair3;
    delete m_eepromPair5;
    delete m_eepromFloat1;
    delete m_eepromFloat2;
    delete m_auxFlag;
    delete m_sweepParams;
    delete m_commandA;
    delete m_commandB;
}

void SisBiasSourceDriverM0::updateData(const KM6BSM0_Data_t &data)
{
    // The mirror builds each merge from this property's bytes and does not store the result
    // itself. Without this step, an answer for dataFloat1 following one for dataFloat0 would
    // announce the old dataFloat0 again.
    m_data->setLocal(data);
    emit dataUpdated(data);
}

// Until the whole record has been answered, a single field's answer arrives here with zeros in the
// fields not yet read, so a zero need not be the module's constant.
void SisBiasSourceDriverM0::updateEEPROM(const KM6BSM0V0_EEPROM_Const_t &eeprom)
{
    m_eepromConst->setLocal(eeprom);
    // Emitted after storing, so a directly connected slot runs when the property has already been
    // updated.
    emit eepromConstUpdated(eeprom);
}
