/*
 * Builds the property set of a temperature module and ties two whole records to properties for
 * their single fields. The constructor does nearly all the work: it gives each property its
 * command numbers, then hands each record to a mirror with a callback that stores the record
 * locally and emits a signal. The table stands outside that scheme: it lives in an array of the
 * driver and is moved in chunks by explicit calls that report success or failure.
 */
#include "tempdriverm0.h"

#include "recordmirror.h"

#include <cstddef>

// A read-only property takes one command number; the others take two, the read command first, so
// 19 reads and 20 writes the sensor current.
TempDriverM0::TempDriverM0(QObject *parent)
    : CommonDriver(parent)
    , m_data(new DriverPropertyReadOnly<KM6TDM0V1_Data_t>(this, 16))
    , m_temperature(new DriverPropertyReadOnly<float>(this, 17))
    , m_dataFloat1(new DriverPropertyReadOnly<float>(this, 18))
    , m_sensorCurrent(new DriverProperty<float>(this, 19, 20))
    , m_sensorVoltage(new DriverPropertyReadOnly<float>(this, 21))
    , m_dataFloat4(new DriverPropertyReadOnly<float>(this, 22))
    , m_dataFloat5(new DriverPropertyReadOnly<float>(this, 23))
    , m_connected(new DriverProperty<bool>(this, 24, 25))
    , m_eepromConst(new DriverProperty<KM6TDM0V1_EEPROM_Const_t>(this, 26, 27))
    , m_eepromPair0(new DriverProperty<pair_t<float>>(this, 28, 29))
    , m_eepromPair1(new DriverProperty<pair_t<float>>(this, 30, 31))
    , m_eepromPair2(new DriverProperty<pair_t<float>>(this, 32, 33))
    , m_eepromPair3(new DriverProperty<pair_t<float>>(this, 34, 35))
    , m_eepromPair4(new DriverProperty<pair_t<float>>(this, 36, 37))
    , m_eepromPair5(new DriverProperty<pair_t<float>>(this, 38, 39))
    , m_tempTableExchange(new DriverProperty_p(this, 40, 41))
{
    // Qt needs the types registered under these names to carry them through queued signal
    // connections.
    qRegisterMetaType<KM6TDM0V1_Data_t>("KM6TDM0V1_Data_t");
    qRegisterMetaType<KM6TDM0V1_EEPROM_Const_t>("KM6TDM0V1_EEPROM_Const_t");

    using Data = KM6TDM0V1_Data_t;
    // An offset carries no type, so each property must have the type of the field it points at:
    // m_connected is a bool and sits at byte 24.
    RecordMirror<Data>(m_data, [this](const Data &record) { updateData(record); })
            .field(m_temperature, offsetof(Data, temperature))
            .field(m_dataFloat1, offsetof(Data, dataFloat1))
            .field(m_sensorCurrent, offsetof(Data, sensorCurrent))
            .field(m_sensorVoltage, offsetof(Data, sensorVoltage))
            .field(m_dataFloat4, offsetof(Data, dataFloat4))
            .field(m_dataFloat5, offsetof(Data, dataFloat5))
            .field(m_connected, offsetof(Data, connected));

    using Eeprom = KM6TDM0V1_EEPROM_Const_t;
    RecordMirror<Eeprom>(m_eepromConst, [this](const Eeprom &record) { updateEEPROM(record); })
            .field(m_eepromPair0, offsetof(Eeprom, pair0))
            .field(m_eepromPair1, offsetof(Eeprom, pair1))
            .field(m_eepromPair2, offsetof(Eeprom, pair2))
            .field(m_eepromPair3, offsetof(Eeprom, pair3))
            .field(m_eepromPair4, offsetof(Eeprom, pair4))
            .field(m_eepromPair5, offsetof(Eeprom, pair5));
}

TempDriverM0::~TempDriverM0()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_data;
    delete m_temperature;
    delete m_dataFloat1;
    delete m_sensorCurrent;
    delete m_sensorVoltage;
    delete m_dataFloat4;
    delete m_dataFloat5;
    delete m_connected;
    delete m_eepromConst;
    delete m_eepromPair0;
    delete m_eepromPair1;
    delete m_eepromPair2;
    delete m_eepromPair3;
    delete m_eepromPair4;
    delete m_eepromPair5;
    delete m_tempTableExchange;
}

// The property is set before the signal goes out, so a directly connected slot runs after the
// store.
void TempDriverM0::updateData(const KM6TDM0V1_Data_t &data)
{
    m_data->setLocal(data);
    emit dataUpdated(data);
}

void TempDriverM0::updateEEPROM(const KM6TDM0V1_EEPROM_Const_t &eeprom)
{
    m_eepromConst->setLocal(eeprom);
    emit eepromConstUpdated(eeprom);
}

TableTransfer<pair_t<float>> TempDriverM0::tableTransfer() const
{
    return TableTransfer<pair_t<float>>(m_tempTableExchange, TempTableChunk);
}

// After a false return the module may hold a mixed table: if the fourth chunk fails, entries 0 to
// 29 have already gone out.
bool TempDriverM0::writeTempTable()
{
    return tableTransfer().write(m_tempTable.data(), TempTableSize, TempTableTries);
}

// Answers land straight in m_tempTable, so a failed read can leave new entries in front of old
// ones.
bool TempDriverM0::readTempTable()
{
    return tableTransfer().read(m_tempTable.data(), TempTableSize, TempTableTries);
}
