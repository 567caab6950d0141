/*
 * Creates the module's properties with their command codes and wires them to three records: live
 * data, parameters and EEPROM constants. A changed record comes back through the callback of its
 * RecordMirror to updateData, updateParams or updateEEPROM, which set the whole-record property
 * and then emit the record. The status byte takes a longer path: updateStatus merges it into the
 * live data, so it is announced as part of that record. The mirror of the live data is therefore a
 * member, while the other two are needed only during construction.
 */
#include "sspddriverm1.h"

#include <cstddef>

// Where a property has two codes, the first reads and the second writes: dataFloat0 is read by 17
// and written by 18. C++ initialises members in the order the class declares them, whatever the
// order of this list, so m_dataMirror must stay declared after m_data, whose pointer it takes.
SspdDriverM1::SspdDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<KM6SDM1_Data_t>(this, 16))
    , m_dataFloat0(new DriverProperty<float>(this, 17, 18))
    , m_dataFloat3(new DriverPropertyReadOnly<float>(this, 53))
    , m_dataFloat1(new DriverPropertyReadOnly<float>(this, 19))
    , m_dataFloat2(new DriverPropertyReadOnly<float>(this, 20))
    , m_status(new DriverProperty<KM6SDM1_Status_t>(this, 21, 22))
    , m_statusFlag1(new DriverPropertyWriteOnly<bool>(this, 23))
    , m_statusFlag2(new DriverPropertyWriteOnly<bool>(this, 24))
    , m_statusFlag3(new DriverPropertyWriteOnly<bool>(this, 56))
    , m_statusFlag4(new DriverPropertyWriteOnly<bool>(this, 26))
    , m_statusFlag5(new DriverPropertyWriteOnly<bool>(this, 27))
    , m_statusFlag6(new DriverPropertyWriteOnly<bool>(this, 28))
    , m_params(new DriverProperty<KM6SDM1_Param_t>(this, 29, 30))
    , m_paramFloat0(new DriverProperty<float>(this, 31, 32))
    , m_paramFloat1(new DriverProperty<float>(this, 33, 34))
    , m_paramFloat2(new DriverProperty<float>(this, 35, 36))
    , m_paramFloat3(new DriverProperty<float>(this, 37, 38))
    , m_paramUint(new DriverProperty<quint32>(this, 39, 40))
    , m_eepromConst(new DriverProperty<KM6SDM1_EEPROM_Const_t>(this, 41, 42))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 43, 44))
    , m_eepromPair4(new DriverProperty<pair_t<float>>(this, 54, 55))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 45, 46))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 47, 48))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 49, 50))
    // The one property of the module whose write code is below its read code.
    , m_eepromFloat0(new DriverProperty<float>(this, 58, 57))
    , m_boolSetting(new DriverProperty<bool>(this, 51, 52))
    , m_dataMirror(m_data, [this](const KM6SDM1_Data_t &data) { updateData(data); })
{
    // The status and parameter types are modification 0's under the names
    // of this modification, which its signals and slots carry.
    qRegisterMetaType<KM6SDM1_Status_t>("KM6SDM1_Status_t");
    qRegisterMetaType<KM6SDM1_Data_t>("KM6SDM1_Data_t");
    qRegisterMetaType<KM6SDM1_Param_t>("KM6SDM1_Param_t");
    qRegisterMetaType<KM6SDM1_EEPROM_Const_t>("KM6SDM1_EEPROM_Const_t");

    using Data = KM6SDM1_Data_t;
    // ReadAndWriteAnswers is given for the two writable fields, so that an acknowledged write
    // shows in the record at once; the other floats can only be read. The six switches share the
    // offset of the status byte and differ by bit number: setting bit 3 in a status of 0x02 gives
    // 0x0A. Bits 0 and 7 have no switch and are written only with the whole byte.
    m_dataMirror
            .field(m_dataFloat0, offsetof(Data, dataFloat0), RecordMirror<Data>::ReadAndWriteAnswers)
            .field(m_dataFloat3, offsetof(Data, dataFloat3))
            .field(m_dataFloat1, offsetof(Data, dataFloat1))
            .field(m_dataFloat2, offsetof(Data, dataFloat2))
            .field(m_status, offsetof(Data, status), RecordMirror<Data>::ReadAndWriteAnswers,
                   [this](const KM6SDM1_Status_t &status) { updateStatus(status); })
            .flag(m_statusFlag1, offsetof(Data, status), 1)
            .flag(m_statusFlag2, offsetof(Data, status), 2)
            .flag(m_statusFlag3, offsetof(Data, status), 3)
            .flag(m_statusFlag4, offsetof(Data, status), 4)
            .flag(m_statusFlag5, offsetof(Data, status), 5)
            .flag(m_statusFlag6, offsetof(Data, status), 6);

    using Params = KM6SDM1_Param_t;
    // This mirror is a temporary that ends with the statement; no slot calls it later, as
    // updateStatus does with m_dataMirror.
    RecordMirror<Params>(m_params, [this](const Params &params) { updateParams(params); })
            .field(m_paramFloat0, offsetof(Params, paramFloat0))
            .field(m_paramFloat1, offsetof(Params, paramFloat1))
            .field(m_paramFloat2, offsetof(Params, paramFloat2))
            .field(m_paramFloat3, offsetof(Params, paramFloat3))
            .field(m_paramUint, offsetof(Params, paramUint));

    using Eeprom = KM6SDM1_EEPROM_Const_t;
    // The offset, not the order of these calls, decides where a field lies: eepromPair4 is wired
    // second but starts at byte 24, followed by eepromFloat0 at 32 and eepromPair3 at 36.
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &eeprom) { updateEEPROM(eeprom); })
            .field(m_eepromPair0, offsetof(Eeprom, eepromPair0))
            .field(m_eepromPair4, offsetof(Eeprom, eepromPair4))
            .field(m_eepromPair1, offsetof(Eeprom, eepromPair1))
            .field(m_eepromPair2, offsetof(Eeprom, eepromPair2))
            .field(m_eepromPair3, offsetof(Eeprom, eepromPair3))
            .field(m_eepromFloat0, offsetof(Eeprom, eepromFloat0));
}

// The body runs before the CommonDriver part is destroyed, so the driver pointer each property was
// given still leads to a live base. m_dataMirror is destroyed after the body, when its properties
// are already gone.
SspdDriverM1::~SspdDriverM1()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_data;
    delete m_dataFloat0;
    delete m_dataFloat3;
    delete m_dataFloat1;
    delete m_dataFloat2;
    delete m_status;
    delete m_statusFlag1;
    delete m_statusFlag2;
    delete m_statusFlag3;
    delete m_statusFlag4;
    delete m_statusFlag5;
    delete m_statusFlag6;
    delete m_params;
    delete m_paramFloat0;
    delete m_paramFloat1;
    delete m_paramFloat2;
    delete m_paramFloat3;
    delete m_paramUint;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair4;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromPair3;
    delete m_eepromFloat0;
    delete m_boolSetting;
}

void SspdDriverM1::updateData(const KM6SDM1_Data_t &data)
{
    m_data->setLocal(data);
    emit dataUpdated(data);
}

void SspdDriverM1::updateStatus(const KM6SDM1_Status_t &status)
{
    // Only the byte at offset 16 is replaced; the floats before it keep their values. Nothing is
    // emitted here, and there is no signal for the status alone: listeners learn of it from
    // dataUpdated, with the full record.
    m_dataMirror.mergeField(offsetof(KM6SDM1_Data_t, status), status);
}

void SspdDriverM1::updateParams(const KM6SDM1_Param_t &params)
{
    // As with the other records, the property is set first, so a slot connected directly to the
    // signal runs after the update.
    m_params->setLocal(params);
    emit paramsUpdated(params);
}

void SspdDriverM1::updateEEPROM(const KM6SDM1_EEPROM_Const_t &eeprom)
{
    m_eepromConst->setLocal(eeprom);
    emit eepromConstUpdated(eeprom);
}
