#ifndef TEMPDRIVERM0_H
#define TEMPDRIVERM0_H

#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "pair_t.h"
#include "tabletransfer.h"
#include "tempdriverm0records.h"

#include <array>

// The temperature module, modification 0 (type "KM6TDM0"): a temperature
// sensor read out as a live-data record, six pairs of constants in the
// module's EEPROM, and a table of 100 entries moved in chunks.
//
// Each record is kept in step with the properties of its fields in both
// directions, and every change of a record is announced whole. The driver
// starts no traffic of its own.
class TempDriverM0 : public CommonDriver
{
    Q_OBJECT

public:
    static constexpr int TempTableSize = 100;
    static constexpr int TempTableChunk = 10;
    static constexpr int TempTableTries = 5;

    explicit TempDriverM0(QObject *parent = nullptr);
    ~TempDriverM0() override;

    DriverPropertyReadOnly<KM6TDM0V1_Data_t> *data() const { return m_data; }
    DriverPropertyReadOnly<float> *temperature() const { return m_temperature; }
    DriverPropertyReadOnly<float> *dataFloat1() const { return m_dataFloat1; }
    DriverProperty<float> *sensorCurrent() const { return m_sensorCurrent; }
    DriverPropertyReadOnly<float> *sensorVoltage() const { return m_sensorVoltage; }
    DriverPropertyReadOnly<float> *dataFloat4() const { return m_dataFloat4; }
    DriverPropertyReadOnly<float> *dataFloat5() const { return m_dataFloat5; }
    DriverProperty<bool> *connected() const { return m_connected; }
    DriverProperty<KM6TDM0V1_EEPROM_Const_t> *eepromConst() const { return m_eepromConst; }
    DriverProperty<pair_t<float>> *eepromPair0() const { return m_eepromPair0; }
    DriverProperty<pair_t<float>> *eepromPair1() const { return m_eepromPair1; }
    DriverProperty<pair_t<float>> *eepromPair2() const { return m_eepromPair2; }
    DriverProperty<pair_t<float>> *eepromPair3() const { return m_eepromPair3; }
    DriverProperty<pair_t<float>> *eepromPair4() const { return m_eepromPair4; }
    DriverProperty<pair_t<float>> *eepromPair5() const { return m_eepromPair5; }
    DriverProperty_p *tempTableExchange() const { return m_tempTableExchange; }

    // The first of the TempTableSize entries.
    pair_t<float> *tempTable() { return m_tempTable.data(); }
    const pair_t<float> *tempTable() const { return m_tempTable.data(); }

    // Ten requests of ten entries each; the first chunk that gets no answer
    // ends the transfer with false, the chunks before it moved.
    bool readTempTable();
    bool writeTempTable();
    // The chunked walk over the table, for a caller that moves it a chunk
    // at a time. It moves entries the caller holds, not the driver's own.
    TableTransfer<pair_t<float>> tableTransfer() const;

signals:
    void dataUpdated(KM6TDM0V1_Data_t data);
    void eepromConstUpdated(KM6TDM0V1_EEPROM_Const_t eeprom);

private slots:
    void updateData(const KM6TDM0V1_Data_t &data);
    void updateEEPROM(const KM6TDM0V1_EEPROM_Const_t &eeprom);

private:
    DriverPropertyReadOnly<KM6TDM0V1_Data_t> *m_data;
    DriverPropertyReadOnly<float> *m_temperature;
    DriverPropertyReadOnly<float> *m_dataFloat1;
    DriverProperty<float> *m_sensorCurrent;
    DriverPropertyReadOnly<float> *m_sensorVoltage;
    DriverPropertyReadOnly<float> *m_dataFloat4;
    DriverPropertyReadOnly<float> *m_dataFloat5;
    DriverProperty<bool> *m_connected;
    DriverProperty<KM6TDM0V1_EEPROM_Const_t> *m_eepromConst;
    DriverProperty<pair_t<float>> *m_eepromPair0;
    DriverProperty<pair_t<float>> *m_eepromPair1;
    DriverProperty<pair_t<float>> *m_eepromPair2;
    DriverProperty<pair_t<float>> *m_eepromPair3;
    DriverProperty<pair_t<float>> *m_eepromPair4;
    DriverProperty<pair_t<float>> *m_eepromPair5;
    DriverProperty_p *m_tempTableExchange;
    std::array<pair_t<float>, TempTableSize> m_tempTable{};
};

#endif // TEMPDRIVERM0_H
