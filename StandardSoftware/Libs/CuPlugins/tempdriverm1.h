#ifndef TEMPDRIVERM1_H
#define TEMPDRIVERM1_H

#include "commondriver.h"
#include "crelaysstatus.h"
#include "driverproperty.h"
#include "handlermap.h"
#include "pair_t.h"
#include "tabletransfer.h"
#include "tempdriverm1records.h"

#include <array>

// The temperature module, modification 1: four measuring channels, two
// relays and a channel switcher. The relays and the switcher are typed
// properties; the per-channel values live in arrays inside the driver and
// are moved by explicit operations, each one request or a series of chunked
// requests, on untyped exchange properties. The driver keeps no records in
// step and starts no traffic of its own.
//
// Channels are 0 to 3; AllChannels asks for all four at once.
class TempDriverM1 : public CommonDriver
{
    Q_OBJECT

public:
    static constexpr int ChannelCount = 4;
    static constexpr quint8 AllChannels = 255;
    static constexpr int TableSize = 100;
    static constexpr int TableChunk = 10;
    static constexpr int ReadTries = 1;
    static constexpr int TransferTries = 5;
    static constexpr int TableReadTries = 10;
    using Constants = std::array<float, 4>;

    explicit TempDriverM1(QObject *parent = nullptr);
    ~TempDriverM1() override;

    DriverProperty<cRelaysStatus> *relaysStatus() const { return m_relaysStatus; }
    DriverProperty<cmd::enum_KM6TDM1_SwitcherMode> *switcherMode() const { return m_switcherMode; }

    // The values last exchanged or set; zero or empty for a channel above 3.
    float temperature(quint8 channel) const;
    float sensorVoltage(quint8 channel) const;
    ChannelFlagValue channelFlagValue(quint8 channel) const;
    void setChannelFlagValue(quint8 channel, const ChannelFlagValue &value);
    Constants channelConstant(quint8 channel) const;
    void setChannelConstant(quint8 channel, const Constants &constants);
    pair_t<float> tableEntry(quint8 channel, int index) const;
    void setTableEntry(quint8 channel, int index, const pair_t<float> &entry);
    // The first of the channel's TableSize entries; null above 3.
    pair_t<float> *channelTable(quint8 channel);
    const pair_t<float> *channelTable(quint8 channel) const;
    // Stores TableSize consecutive entries.
    void setChannelTable(quint8 channel, const pair_t<float> *entries);

    // Each exchange reports only success. A single read whose answer is not
    // exactly the expected length fails and changes nothing; a table
    // transfer stops at the first chunk that fails, the chunks before it
    // moved.
    bool readTemperatures();
    bool readTemperature(quint8 channel);
    bool readSensorVoltages();
    // Ask for all four channels without waiting, for a poll that must not
    // hold up its caller. Whenever an answer to such a request comes with a
    // value for each channel, temperature() or sensorVoltage() holds it and
    // the handlers of temperaturesRead() or sensorVoltagesRead() run; an
    // answer of another length changes nothing.
    void readTemperaturesAsync();
    void readSensorVoltagesAsync();
    HandlerMap &temperaturesRead() { return m_temperaturesRead; }
    HandlerMap &sensorVoltagesRead() { return m_sensorVoltagesRead; }
    bool readSensorVoltage(quint8 channel);
    bool setSensorCurrent(quint8 channel, float value);
    bool setSensorCurrentAll(float value);
    bool readChannelFlagValues();
    bool writeChannelFlagValues();
    bool readChannelConstants();
    bool writeChannelConstants();
    bool writeChannelTables();
    bool readChannelTables();
    // One channel's table; false above 3.
    bool writeChannelTable(quint8 channel);
    bool readChannelTable(quint8 channel);
    // The chunked walk over one channel's table, for a caller that moves it
    // a chunk at a time; the channel byte leads every request. It moves
    // entries the caller holds, not the driver's own.
    TableTransfer<pair_t<float>> tableTransfer(quint8 channel) const;

private:
    DriverProperty<cRelaysStatus> *m_relaysStatus;
    DriverProperty<cmd::enum_KM6TDM1_SwitcherMode> *m_switcherMode;
    std::array<float, ChannelCount> m_sensorVoltages{};
    DriverProperty_p *m_voltageExchange;
    DriverProperty_p *m_currentExchange;
    std::array<float, ChannelCount> m_temperatures{};
    DriverProperty_p *m_temperatureExchange;
    std::array<ChannelFlagValue, ChannelCount> m_channelFlagValues{};
    DriverProperty_p *m_flagValueExchange;
    DriverProperty_p *m_constantsExchange;
    std::array<Constants, ChannelCount> m_channelConstants{};
    DriverProperty_p *m_tableExchange;
    std::array<std::array<pair_t<float>, TableSize>, ChannelCount> m_channelTables{};
    HandlerMap m_temperaturesRead;
    HandlerMap m_sensorVoltagesRead;

    // The constants travel as their image, channel 0 first.
    static_assert(sizeof(m_channelConstants) == 64);
};

#endif // TEMPDRIVERM1_H
