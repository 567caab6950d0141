/*
 * Moves the per-channel values of a four-channel temperature module between arrays in the driver
 * and untyped exchange properties, converting to and from wire bytes on the way. Getters and
 * setters touch only the arrays, so a changed flag, constant or table entry reaches the module
 * with the matching write call. The waiting reads check and copy the answer themselves. The
 * asynchronous ones just send; handlers that the constructor puts on the exchange properties copy
 * the answer when it comes.
 */
#include "tempdriverm1.h"

#include "payloadcodec.h"

#include <cstring>

namespace {
constexpr int FloatSize = int(sizeof(float));
// On the wire a flag and its value have no gap between them.
constexpr int FlagValueWireSize = 1 + FloatSize;

using Floats = std::array<float, TempDriverM1::ChannelCount>;

// One float for a channel of 0 to 3, or all four for AllChannels.
bool readChannelFloats(DriverProperty_p *exchange, quint8 channel, Floats &values)
{
    // The caller must have ruled out 4 to 254, because any value but AllChannels is used below as
    // an array index.
    const bool all = channel == TempDriverM1::AllChannels;
    const int count = all ? TempDriverM1::ChannelCount : 1;
    bool ok = false;
    const QByteArray answer = exchange->requestRead(QByteArray(1, char(channel)), &ok,
                                                    TempDriverM1::ReadTries);
    // The exact length keeps the copy within the array: 4 bytes for one channel, 16 for all four.
    if (!ok || answer.size() != count * FloatSize)
        return false;
    // Channel 2 alone goes to values[2], while a full answer fills the array from its start. The
    // bytes are copied as they are, so wire and host must share the float layout.
    std::memcpy(all ? values.data() : &values[channel], answer.constData(), size_t(answer.size()));
    return true;
}

// Takes an answer to a request for all channels: a handler of the exchange,
// which also hears the answers to single channels and to requests given up.
void takeAllChannels(const DriverProperty_p *exchange, Floats &values, const HandlerMap &handlers)
{
    const QByteArray answer = exchange->rawValue();
    // The request byte tells which question was answered. A waiting read of all channels sends the
    // same byte, so this test does not tell it from an asynchronous one.
    if (exchange->rawSent() != QByteArray(1, char(TempDriverM1::AllChannels))
        || answer.size() != TempDriverM1::ChannelCount * FloatSize)
        return;
    std::memcpy(values.data(), answer.constData(), size_t(answer.size()));
    // The handlers run after the copy, so they find the new values in the getters.
    handlers.run();
}

// The type is unsigned, so one comparison is enough. AllChannels (255) fails it, and a method that
// accepts that value has to test for it separately.
bool isChannel(quint8 channel)
{
    return channel < TempDriverM1::ChannelCount;
}

bool isTableIndex(int index)
{
    return index >= 0 && index < TempDriverM1::TableSize;
}
} // namespace

TempDriverM1::TempDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_relaysStatus(new DriverProperty<cRelaysStatus>(this, 42, 43))
    , m_switcherMode(new DriverProperty<cmd::enum_KM6TDM1_SwitcherMode>(this, 44, 45))
    , m_voltageExchange(new DriverProperty_p(this, 21, DriverProperty_p::NoCommand))
    , m_currentExchange(new DriverProperty_p(this, 20, 20))
    , m_temperatureExchange(new DriverProperty_p(this, 17, DriverProperty_p::NoCommand))
    , m_flagValueExchange(new DriverProperty_p(this, 46, 47))
    , m_constantsExchange(new DriverProperty_p(this, 26, 27))
    , m_tableExchange(new DriverProperty_p(this, 40, 41))
{
    // Registered once for the driver's whole life; readTemperaturesAsync() relies on this handler
    // to store its answer.
    m_temperatureExchange->readHandlers().addHandler(
            [this] { takeAllChannels(m_temperatureExchange, m_temperatures, m_temperaturesRead); });
    m_voltageExchange->readHandlers().addHandler(
            [this] { takeAllChannels(m_voltageExchange, m_sensorVoltages, m_sensorVoltagesRead); });
}

// The exchange properties are deleted in the body, while the arrays and handler maps their
// handlers use still exist; members go only after it.
TempDriverM1::~TempDriverM1()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_relaysStatus;
    delete m_switcherMode;
    delete m_voltageExchange;
    delete m_currentExchange;
    delete m_temperatureExchange;
    delete m_flagValueExchange;
    delete m_constantsExchange;
    delete m_tableExchange;
}

// A 0 can also be a real value or mean that nothing has been read yet, so check the channel first
// if the difference matters.
float TempDriverM1::temperature(quint8 channel) const
{
    return isChannel(channel) ? m_temperatures[channel] : 0;
}

float TempDriverM1::sensorVoltage(quint8 channel) const
{
    return isChannel(channel) ? m_sensorVoltages[channel] : 0;
}

ChannelFlagValue TempDriverM1::channelFlagValue(quint8 channel) const
{
    return isChannel(channel) ? m_channelFlagValues[channel] : ChannelFlagValue{};
}

// Changes the local copy only, and ignores a channel above 3 without a sign to the caller.
void TempDriverM1::setChannelFlagValue(quint8 channel, const ChannelFlagValue &value)
{
    if (isChannel(channel))
        m_channelFlagValues[channel] = value;
}

TempDriverM1::Constants TempDriverM1::channelConstant(quint8 channel) const
{
    return isChannel(channel) ? m_channelConstants[channel] : Constants{};
}

void TempDriverM1::setChannelConstant(quint8 channel, const Constants &constants)
{
    if (isChannel(channel))
        m_channelConstants[channel] = constants;
}

pair_t<float> TempDriverM1::tableEntry(quint8 channel, int index) const
{
    if (!isChannel(channel) || !isTableIndex(index))
        return {};
    return m_channelTables[channel][size_t(index)];
}

void TempDriverM1::setTableEntry(quint8 channel, int index, const pair_t<float> &entry)
{
    if (isChannel(channel) && isTableIndex(index))
        m_channelTables[channel][size_t(index)] = entry;
}

// Writes through this pointer bypass the index check of setTableEntry() and send nothing; the
// pointer stays valid as long as the driver.
pair_t<float> *TempDriverM1::channelTable(quint8 channel)
{
    return isChannel(channel) ? m_channelTables[channel].data() : nullptr;
}

const pair_t<float> *TempDriverM1::channelTable(quint8 channel) const
{
    return isChannel(channel) ? m_channelTables[channel].data() : nullptr;
}

// The caller must supply at least 100 readable entries. Null is ignored, and for a channel above 3
// each setTableEntry() call does nothing.
void TempDriverM1::setChannelTable(quint8 channel, const pair_t<float> *entries)
{
    if (!entries)
        return;
    for (int index = 0; index < TableSize; ++index)
        setTableEntry(channel, index, entries[index]);
}

bool TempDriverM1::readTemperatures()
{
    return readChannelFloats(m_temperatureExchange, AllChannels, m_temperatures);
}

// The channel test comes first, so 255 is refused here instead of being taken as a request for all
// channels.
bool TempDriverM1::readTemperature(quint8 channel)
{
    return isChannel(channel) && readChannelFloats(m_temperatureExchange, channel, m_temperatures);
}

bool TempDriverM1::readSensorVoltages()
{
    return readChannelFloats(m_voltageExchange, AllChannels, m_sensorVoltages);
}

void TempDriverM1::readTemperaturesAsync()
{
    m_temperatureExchange->send(m_temperatureExchange->readCommand(),
                                QByteArray(1, char(AllChannels)));
}

void TempDriverM1::readSensorVoltagesAsync()
{
    m_voltageExchange->send(m_voltageExchange->readCommand(), QByteArray(1, char(AllChannels)));
}

bool TempDriverM1::readSensorVoltage(quint8 channel)
{
    return isChannel(channel) && readChannelFloats(m_voltageExchange, channel, m_sensorVoltages);
}

// The payload is 5 bytes, the channel byte and then the float. Success means only that the request
// was answered: the answer's content is not looked at and the value is not kept in the driver.
bool TempDriverM1::setSensorCurrent(quint8 channel, float value)
{
    if (!isChannel(channel) && channel != AllChannels)
        return false;
    bool ok = false;
    m_currentExchange->request(m_currentExchange->writeCommand(),
                               QByteArray(1, char(channel)) + PayloadCodec<float>::toBytes(value),
                               &ok, ReadTries);
    return ok;
}

bool TempDriverM1::setSensorCurrentAll(float value)
{
    return setSensorCurrent(AllChannels, value);
}

bool TempDriverM1::readChannelFlagValues()
{
    bool ok = false;
    const QByteArray answer = m_flagValueExchange->requestRead(QByteArray(), &ok, TransferTries);
    // Four channels of 5 bytes make 20. Checking this before the loop means a bad answer leaves
    // all the flags and values as they were.
    if (!ok || answer.size() != ChannelCount * FlagValueWireSize)
        return false;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        // Channel 2 starts at byte 10: its flag is byte 10 and its float is bytes 11 to 14.
        const int at = channel * FlagValueWireSize;
        ChannelFlagValue &flagValue = m_channelFlagValues[size_t(channel)];
        flagValue.flag = PayloadCodec<bool>::fromBytes(answer.mid(at, 1));
        flagValue.value = PayloadCodec<float>::fromBytes(answer.mid(at + 1, FloatSize));
    }
    return true;
}

bool TempDriverM1::writeChannelFlagValues()
{
    QByteArray payload;
    payload.reserve(ChannelCount * FlagValueWireSize);
    // Field by field, since copying the structs whole would send 8 bytes per channel with the
    // padding instead of 5.
    for (const ChannelFlagValue &flagValue : m_channelFlagValues) {
        payload += PayloadCodec<bool>::toBytes(flagValue.flag);
        payload += PayloadCodec<float>::toBytes(flagValue.value);
    }
    bool ok = false;
    m_flagValueExchange->request(m_flagValueExchange->writeCommand(), payload, &ok, TransferTries);
    return ok;
}

bool TempDriverM1::readChannelConstants()
{
    bool ok = false;
    const QByteArray answer = m_constantsExchange->requestRead(QByteArray(), &ok, TransferTries);
    // Four channels of four floats make 64 bytes, and the array is left alone unless exactly that
    // many came.
    if (!ok || answer.size() != int(sizeof(m_channelConstants)))
        return false;
    PayloadCodec<decltype(m_channelConstants)>::decodeInto(answer, m_channelConstants);
    return true;
}

// Sends all four channels at once, so a caller that changes one channel should have read the
// others first, or their local values overwrite the module's.
bool TempDriverM1::writeChannelConstants()
{
    bool ok = false;
    m_constantsExchange->request(m_constantsExchange->writeCommand(),
                                 PayloadCodec<decltype(m_channelConstants)>::toBytes(
                                         m_channelConstants),
                                 &ok, TransferTries);
    return ok;
}

// The channel is put into the request as given; checking its range is up to the caller.
TableTransfer<pair_t<float>> TempDriverM1::tableTransfer(quint8 channel) const
{
    return TableTransfer<pair_t<float>>(m_tableExchange, TableChunk, QByteArray(1, char(channel)));
}

// The range test must precede the call, as the channel also indexes m_channelTables.
bool TempDriverM1::writeChannelTable(quint8 channel)
{
    if (channel >= ChannelCount)
        return false;
    return tableTransfer(channel).write(m_channelTables[channel].data(), TableSize, TransferTries);
}

// Reads into the driver's own table with 10 tries, where writing uses 5.
bool TempDriverM1::readChannelTable(quint8 channel)
{
    if (channel >= ChannelCount)
        return false;
    return tableTransfer(channel).read(m_channelTables[channel].data(), TableSize, TableReadTries);
}

// Stops at the first channel that fails: if channel 2 does, channels 0 and 1 are fully written and
// channel 3 is not attempted.
bool TempDriverM1::writeChannelTables()
{
    for (quint8 channel = 0; channel < ChannelCount; ++channel) {
        if (!writeChannelTable(channel))
            return false;
    }
    return true;
}

// After a false return the tables before the failing channel are new, and those after it keep
// their old entries.
bool TempDriverM1::readChannelTables()
{
    for (quint8 channel = 0; channel < ChannelCount; ++channel) {
        if (!readChannelTable(channel))
            return false;
    }
    return true;
}
