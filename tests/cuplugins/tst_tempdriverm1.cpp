/*
 * Exercises the four-channel TempDriverM1 against a simulated unit: single reads and writes, the
 * packed flag and constant blocks, the chunked tables and the bounds of the accessors. Each test
 * sets an answer or a responder on m_link->unit, calls the driver, then compares the frames that
 * the unit received and the values that came back or are held, so that a refused answer is seen to
 * change nothing. Table and constant data come from entryFor() and constantsFor(), which give
 * every channel different numbers. init() builds a new driver for each row, so its tables start as
 * default pairs.
 */
#include "driverfixture.h"
#include "payloadcodec.h"
#include "tempdriverm1.h"

#include <QTest>

#include <array>

#include <initializer_list>
#include <memory>
#include <utility>

namespace {
constexpr quint8 Address = DriverFixture<TempDriverM1>::Address;
// Short, so that the retries of the table transfers stay fast.
constexpr int AnswerTimeoutMs = 40;
constexpr quint8 TemperatureCode = 17;
constexpr quint8 VoltageCode = 21;
// Stands in an answer frame in place of the command asked for, to show that the driver does not
// accept a reply to something else.
constexpr quint8 UnclaimedCode = 99;
// 100 entries in chunks of 10 give 10 chunks per channel, 40 over the four channels. A chunk's
// overall number is channel * 10 + start / 10.
constexpr int ChunksPerChannel = TempDriverM1::TableSize / TempDriverM1::TableChunk;

QByteArray floatBytes(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float value : values)
        bytes += PayloadCodec<float>::toBytes(value);
    return bytes;
}

// Echoes the address and command of the request. With an empty payload the result is still a
// frame, an acknowledgement, whereas a responder that returns an empty byte array keeps the unit
// silent.
QByteArray answerTo(const FakeFrame &frame, const QByteArray &payload)
{
    return FakeFrame{frame.address, frame.command, payload}.toBytes();
}

// Channel and index can both be read back from the first number: channel 2, index 5 gives 2005 and
// -5.5. The second number is never above -0.5, so no entry equals a default pair, and the first is
// never negative, so none equals the untouched marker (-1, -1) that the read tests use.
pair_t<float> entryFor(int channel, int index)
{
    return {float(channel * 1000 + index), -0.5f - float(index)};
}

QByteArray tableChunk(int channel, int start, int count)
{
    QByteArray bytes;
    for (int i = start; i < start + count; ++i)
        bytes += PayloadCodec<pair_t<float>>::toBytes(entryFor(channel, i));
    return bytes;
}

void fillTables(TempDriverM1 &driver)
{
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        pair_t<float> entries[TempDriverM1::TableSize];
        for (int i = 0; i < TempDriverM1::TableSize; ++i)
            entries[i] = entryFor(channel, i);
        driver.setChannelTable(channel, entries);
    }
}

// Channel 2 gets 2.25, 2.5, 2.75 and 3.0. All are exact in a float and no two channels share a
// number, so exact compares work and a mixed-up channel shows.
TempDriverM1::Constants constantsFor(int channel)
{
    return {channel + 0.25f, channel + 0.5f, channel + 0.75f, channel + 1.0f};
}
} // namespace

class tst_TempDriverM1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void singleReadNeedsExactAnswerLength_data();
    void singleReadNeedsExactAnswerLength();
    void channelOutOfRangeSendsNothing_data();
    void channelOutOfRangeSendsNothing();
    void setSensorCurrentSendsChannelAndFloat_data();
    void setSensorCurrentSendsChannelAndFloat();
    void writeChannelFlagValuesPacksFiveBytesEach();
    void readChannelFlagValues_data();
    void readChannelFlagValues();
    void channelConstantsRoundTrip();
    void writeChannelTablesSendsFortyChunks();
    void writeChannelTablesStopsAtSilentChunk();
    void readChannelTables_data();
    void readChannelTables();
    void tableChunkMovesOnlyItsEntries_data();
    void tableChunkMovesOnlyItsEntries();
    void accessorsStayWithinChannelsAndIndices();
    void relaysAndSwitcherTravelAsOneByte();

private:
    std::unique_ptr<DriverFixture<TempDriverM1>> m_link;
};

void tst_TempDriverM1::init()
{
    m_link = std::make_unique<DriverFixture<TempDriverM1>>();
    QVERIFY(m_link->open(AnswerTimeoutMs));
}

void tst_TempDriverM1::cleanup()
{
    m_link.reset();
}

// All four channels take 16 bytes and one channel takes 4; a shorter or longer answer must be
// refused whole, even when it holds enough bytes for the value asked for, as with 16 bytes for
// temperature 2.
void tst_TempDriverM1::singleReadNeedsExactAnswerLength_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("channel"); // 255: all channels
    QTest::addColumn<int>("answerSize");
    QTest::addColumn<bool>("otherCommand");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("async");

    QTest::newRow("all temperatures, 16 bytes") << 17 << 255 << 16 << false << true << false;
    QTest::newRow("all temperatures, 12 bytes") << 17 << 255 << 12 << false << false << false;
    QTest::newRow("all temperatures, 20 bytes") << 17 << 255 << 20 << false << false << false;
    QTest::newRow("all temperatures, answered by another command")
            << 17 << 255 << 16 << true << false << false;
    QTest::newRow("temperature 2, 4 bytes") << 17 << 2 << 4 << false << true << false;
    QTest::newRow("temperature 2, 3 bytes") << 17 << 2 << 3 << false << false << false;
    QTest::newRow("temperature 2, 16 bytes") << 17 << 2 << 16 << false << false << false;
    QTest::newRow("all voltages, 16 bytes") << 21 << 255 << 16 << false << true << false;
    QTest::newRow("all voltages, 12 bytes") << 21 << 255 << 12 << false << false << false;
    QTest::newRow("voltage 3, 4 bytes") << 21 << 3 << 4 << false << true << false;
    QTest::newRow("voltage 0, empty") << 21 << 0 << 0 << false << false << false;
    QTest::newRow("all temperatures without waiting, 16 bytes")
            << 17 << 255 << 16 << false << true << true;
    QTest::newRow("all temperatures without waiting, 12 bytes")
            << 17 << 255 << 12 << false << false << true;
    QTest::newRow("all temperatures without waiting, answered by another command")
            << 17 << 255 << 16 << true << false << true;
    QTest::newRow("all voltages without waiting, 16 bytes")
            << 21 << 255 << 16 << false << true << true;
    QTest::newRow("all voltages without waiting, 20 bytes")
            << 21 << 255 << 20 << false << false << true;
}

void tst_TempDriverM1::singleReadNeedsExactAnswerLength()
{
    QFETCH(int, command);
    QFETCH(int, channel);
    QFETCH(int, answerSize);
    QFETCH(bool, otherCommand);
    QFETCH(bool, accepted);
    QFETCH(bool, async);

    TempDriverM1 &driver = m_link->driver;
    // One counter serves both handlers, so a temperature answer that set off the voltage handler
    // as well would also show as a wrong count.
    int handlerRuns = 0;
    driver.temperaturesRead().addHandler([&handlerRuns] { ++handlerRuns; });
    driver.sensorVoltagesRead().addHandler([&handlerRuns] { ++handlerRuns; });
    const QByteArray oldTemperatures = floatBytes({1, 2, 3, 4});
    const QByteArray oldVoltages = floatBytes({5, 6, 7, 8});
    m_link->unit.setAnswer(Address, TemperatureCode, oldTemperatures);
    m_link->unit.setAnswer(Address, VoltageCode, oldVoltages);
    QVERIFY(driver.readTemperatures());
    QVERIFY(driver.readSensorVoltages());
    QCOMPARE(handlerRuns, 2);
    handlerRuns = 0;
    m_link->unit.clearReceived();

    // Cut to the row's size: 16 bytes are 10, 20, 30 and 40, 12 bytes lack the last channel, and 3
    // bytes are not even one float.
    const QByteArray fresh = floatBytes({10, 20, 30, 40, 50}).left(answerSize);
    m_link->unit.setRawAnswer(Address, quint8(command),
                              FakeFrame{Address, otherCommand ? UnclaimedCode : quint8(command),
                                        fresh}
                                      .toBytes());

    const bool all = channel == TempDriverM1::AllChannels;
    const quint8 asked = quint8(channel);
    bool result = false;
    if (async) {
        if (command == TemperatureCode)
            driver.readTemperaturesAsync();
        else
            driver.readSensorVoltagesAsync();
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(handlerRuns, 1, 5000);
        } else {
            // Nothing to await: that the handlers do not run is the outcome.
            QTRY_COMPARE_WITH_TIMEOUT(m_link->unit.receivedFrames().size(), 1, 5000);
            // 100 ms is well over the answer timeout of 40 ms, so by then a refused answer would
            // have run the handlers if it was ever going to.
            QTest::qWait(100);
            QCOMPARE(handlerRuns, 0);
        }
        result = handlerRuns == 1;
    } else if (command == TemperatureCode) {
        result = all ? driver.readTemperatures() : driver.readTemperature(asked);
    } else {
        result = all ? driver.readSensorVoltages() : driver.readSensorVoltage(asked);
    }
    QCOMPARE(result, accepted);
    // Handlers run for accepted reads of all channels only; a single-channel read that succeeds
    // must leave them alone.
    QCOMPARE(handlerRuns, accepted && all ? 1 : 0);
    // Exactly one request, also after a refused answer: these reads are not repeated. Its payload
    // is the channel byte, 0xFF for all.
    QCOMPARE(m_link->unit.receivedFrames(),
             (QList<FakeFrame>{{Address, quint8(command), bytesOf({channel})}}));

    QByteArray temperatures = oldTemperatures;
    QByteArray voltages = oldVoltages;
    if (accepted) {
        QByteArray &changed = command == TemperatureCode ? temperatures : voltages;
        // A read of temperature 2 replaces bytes 8 to 11 alone; a read of all channels replaces
        // the 16 bytes from 0. The other quantity must not move in either case.
        changed.replace(all ? 0 : channel * 4, fresh.size(), fresh);
    }
    for (quint8 i = 0; i < TempDriverM1::ChannelCount; ++i) {
        QCOMPARE(driver.temperature(i), PayloadCodec<float>::fromBytes(temperatures.mid(i * 4)));
        QCOMPARE(driver.sensorVoltage(i), PayloadCodec<float>::fromBytes(voltages.mid(i * 4)));
    }
}

// Channel 255 means all channels on the wire, yet readTemperature() must refuse it as a single
// channel. The current rows stop at 254, since setSensorCurrent() does accept 255.
void tst_TempDriverM1::channelOutOfRangeSendsNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("channel");

    QTest::newRow("temperature, channel 4") << 17 << 4;
    QTest::newRow("temperature, channel 7") << 17 << 7;
    QTest::newRow("temperature, channel 255") << 17 << 255;
    QTest::newRow("voltage, channel 4") << 21 << 4;
    QTest::newRow("voltage, channel 7") << 21 << 7;
    QTest::newRow("current, channel 4") << 20 << 4;
    QTest::newRow("current, channel 7") << 20 << 7;
    QTest::newRow("current, channel 254") << 20 << 254;
}

void tst_TempDriverM1::channelOutOfRangeSendsNothing()
{
    QFETCH(int, command);
    QFETCH(int, channel);

    // The module answers everything, so only the driver can refuse.
    TempDriverM1 &driver = m_link->driver;
    // One-byte requests, which are the reads, get one float back and five-byte writes get an
    // acknowledgement, so a call that got past the range check would succeed and fail the test.
    m_link->unit.setResponder([](const FakeFrame &frame) {
        return answerTo(frame, frame.payload.size() == 1 ? floatBytes({9}) : QByteArray());
    });

    const quint8 asked = quint8(channel);
    bool result = true;
    if (command == TemperatureCode)
        result = driver.readTemperature(asked);
    else if (command == VoltageCode)
        result = driver.readSensorVoltage(asked);
    else
        result = driver.setSensorCurrent(asked, 1.5f);
    QVERIFY(!result);

    // The unit sees frames in the order they were sent: if the refused call
    // had sent anything, it would come before this one.
    QVERIFY(driver.readTemperature(0));
    QCOMPARE(m_link->unit.receivedFrames(),
             (QList<FakeFrame>{{Address, TemperatureCode, bytesOf({0})}}));
}

// Five bytes go out: the channel, then the float with its low byte first. 1.5 is 0x3FC00000 and so
// travels as 00 00 C0 3F. Channel 255 and setSensorCurrentAll() must give the same bytes.
void tst_TempDriverM1::setSensorCurrentSendsChannelAndFloat_data()
{
    QTest::addColumn<int>("channel"); // -1: setSensorCurrentAll
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("channel 255") << 255 << 1.5f << true << bytesOf({0xFF, 0x00, 0x00, 0xC0, 0x3F});
    QTest::newRow("all channels") << -1 << 1.5f << true << bytesOf({0xFF, 0x00, 0x00, 0xC0, 0x3F});
    QTest::newRow("channel 0") << 0 << -2.0f << true << bytesOf({0x00, 0x00, 0x00, 0x00, 0xC0});
    QTest::newRow("channel 3") << 3 << 1.0f << true << bytesOf({0x03, 0x00, 0x00, 0x80, 0x3F});
    QTest::newRow("channel 1, silent module")
            << 1 << 1.0f << false << bytesOf({0x01, 0x00, 0x00, 0x80, 0x3F});
}

void tst_TempDriverM1::setSensorCurrentSendsChannelAndFloat()
{
    QFETCH(int, channel);
    QFETCH(float, value);
    QFETCH(bool, answered);
    QFETCH(QByteArray, payload);

    TempDriverM1 &driver = m_link->driver;
    if (answered)
        m_link->unit.setAnswer(Address, 20, {});
    const bool result = channel < 0 ? driver.setSensorCurrentAll(value)
                                    : driver.setSensorCurrent(quint8(channel), value);
    QCOMPARE(result, answered);
    // One try only, answered or not.
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{Address, 20, payload}}));
}

// Each channel is packed as one flag byte and a four-byte float with no padding between, 20 bytes
// in all, whatever the layout of the struct in memory.
void tst_TempDriverM1::writeChannelFlagValuesPacksFiveBytesEach()
{
    TempDriverM1 &driver = m_link->driver;
    driver.setChannelFlagValue(0, {false, 0.5f});
    driver.setChannelFlagValue(1, {true, -2.0f});
    driver.setChannelFlagValue(2, {true, 1.0f});
    driver.setChannelFlagValue(3, {false, 3.25f});
    m_link->unit.setAnswer(Address, 47, {});

    QVERIFY(driver.writeChannelFlagValues());
    const auto frames = m_link->unit.receivedFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().command, quint8(47));
    const QByteArray payload = frames.first().payload;
    // Channel 2 starts at 2 * 5 = 10. Its bytes are spelled out here so that the check does not
    // rest on floatBytes() alone; 1.0 is 0x3F800000, low byte first.
    QCOMPARE(payload.mid(10, 5), bytesOf({0x01, 0x00, 0x00, 0x80, 0x3F}));
    QCOMPARE(payload, bytesOf({0}) + floatBytes({0.5f}) + bytesOf({1}) + floatBytes({-2.0f})
                              + bytesOf({1}) + floatBytes({1.0f}) + bytesOf({0})
                              + floatBytes({3.25f}));
}

// Sizes are given as a change from the correct 20 bytes. The row with five bytes more would fit a
// fifth channel and must still be refused, not cut to the first four.
void tst_TempDriverM1::readChannelFlagValues_data()
{
    QTest::addColumn<int>("sizeChange");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("20 bytes") << 0 << true;
    QTest::newRow("19 bytes") << -1 << false;
    QTest::newRow("25 bytes") << 5 << false;
}

void tst_TempDriverM1::readChannelFlagValues()
{
    QFETCH(int, sizeChange);
    QFETCH(bool, accepted);

    TempDriverM1 &driver = m_link->driver;
    // Every channel starts at 9.0, a value that the answer does not contain, so a refused answer
    // that was partly stored cannot go unseen.
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        driver.setChannelFlagValue(channel, {true, 9.0f});
    // Flag bytes 0x0B and 0x80 are neither 0 nor 1 and must both read as true; 0x80 would also
    // catch a test of the low bit alone.
    QByteArray answer = bytesOf({0x00}) + floatBytes({0.5f}) + bytesOf({0x0B}) + floatBytes({-2.0f})
                        + bytesOf({0x01}) + floatBytes({1.0f}) + bytesOf({0x80})
                        + floatBytes({3.25f});
    if (sizeChange < 0)
        answer.chop(-sizeChange);
    else
        answer += QByteArray(sizeChange, '\x01');
    m_link->unit.setAnswer(Address, 46, answer);

    QCOMPARE(driver.readChannelFlagValues(), accepted);
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{Address, 46, {}}}));

    const ChannelFlagValue expected[] = {{false, 0.5f}, {true, -2.0f}, {true, 1.0f}, {true, 3.25f}};
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        const ChannelFlagValue held = driver.channelFlagValue(channel);
        const ChannelFlagValue want = accepted ? expected[channel] : ChannelFlagValue{true, 9.0f};
        // A flag byte such as 0x0B must arrive as a valid bool, 0 or 1.
        QCOMPARE(int(imageOf(held).at(0)), int(want.flag));
        QCOMPARE(held.value, want.value);
    }
}

void tst_TempDriverM1::channelConstantsRoundTrip()
{
    TempDriverM1 &driver = m_link->driver;
    QByteArray stored;
    // The responder plays the module's memory: it keeps the payload of command 27 and returns it
    // for command 26. It holds stored by reference, so the assignment further down changes the
    // next answer.
    m_link->unit.setResponder([&stored](const FakeFrame &frame) {
        if (frame.command == 27)
            stored = frame.payload;
        return answerTo(frame, frame.command == 26 ? stored : QByteArray());
    });
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        driver.setChannelConstant(channel, constantsFor(channel));

    QVERIFY(driver.writeChannelConstants());
    QByteArray expected;
    for (int channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        const TempDriverM1::Constants constants = constantsFor(channel);
        // Sixteen floats in channel order make 64 bytes; the payload is compared byte for byte,
        // since a round trip alone would also pass with a layout that is wrong in both directions.
        expected += floatBytes({constants[0], constants[1], constants[2], constants[3]});
    }
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{Address, 27, expected}}));

    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        driver.setChannelConstant(channel, {});
    QVERIFY(driver.readChannelConstants());
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        QCOMPARE(driver.channelConstant(channel), constantsFor(channel));
    QCOMPARE(m_link->unit.receivedFrames().last(), (FakeFrame{Address, 26, {}}));

    // One byte short: nothing of it is taken.
    stored = QByteArray(63, '\x7F');
    QVERIFY(!driver.readChannelConstants());
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel)
        QCOMPARE(driver.channelConstant(channel), constantsFor(channel));
}

// Frames go channel by channel, start by start: frame 23 is channel 2 from entry 30. Each holds
// channel, start and count, then ten pairs, 3 + 80 = 83 bytes.
void tst_TempDriverM1::writeChannelTablesSendsFortyChunks()
{
    TempDriverM1 &driver = m_link->driver;
    fillTables(driver);
    m_link->unit.setAnswer(Address, 41, {});

    QVERIFY(driver.writeChannelTables());
    const auto frames = m_link->unit.receivedFrames();
    QCOMPARE(frames.size(), TempDriverM1::ChannelCount * ChunksPerChannel);
    for (int i = 0; i < frames.size(); ++i) {
        const int channel = i / ChunksPerChannel;
        const int start = i % ChunksPerChannel * TempDriverM1::TableChunk;
        const FakeFrame &frame = frames.at(i);
        QCOMPARE(frame.command, quint8(41));
        QCOMPARE(frame.payload.size(), 83);
        QCOMPARE(frame.payload.left(3), bytesOf({channel, start, 10}));
        QCOMPARE(frame.payload.mid(3), tableChunk(channel, start, 10));
    }
}

void tst_TempDriverM1::writeChannelTablesStopsAtSilentChunk()
{
    int chunks = 0;
    // Thirteen acknowledgements cover channel 0's ten chunks and the first three of channel 1.
    // After that the unit is silent, so the writer must give up there, and not go on with the
    // chunk at 40.
    m_link->unit.setResponder([&chunks](const FakeFrame &frame) {
        if (frame.command != 41 || ++chunks > 13)
            return QByteArray();
        return answerTo(frame, {});
    });

    QVERIFY(!m_link->driver.writeChannelTables());
    // Thirteen answered chunks, then channel 1's chunk at 30 tried five times.
    const auto frames = m_link->unit.receivedFrames();
    QCOMPARE(frames.size(), 13 + TempDriverM1::TransferTries);
    for (int i = 13; i < frames.size(); ++i)
        QCOMPARE(frames.at(i).payload.left(3), bytesOf({1, 30, 10}));
}

// Chunk 17 is channel 1 from entry 70, in the middle of the tables, with good chunks on both
// sides. Silence is tried ten times, but a wrong answer is final after one, whether it is short or
// bears another command.
void tst_TempDriverM1::readChannelTables_data()
{
    QTest::addColumn<int>("faultyChunk"); // counted over all channels; -1: none
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("attempts"); // of the faulty chunk
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("every chunk answered") << -1 << "" << 0 << true;
    QTest::newRow("chunk answered at its tenth try") << 17 << "nine silences" << 10 << true;
    QTest::newRow("chunk silent ten times") << 17 << "silent" << 10 << false;
    QTest::newRow("chunk answer one byte short") << 17 << "short" << 1 << false;
    QTest::newRow("chunk answered by another command") << 17 << "other command" << 1 << false;
}

void tst_TempDriverM1::readChannelTables()
{
    QFETCH(int, faultyChunk);
    QFETCH(QString, fault);
    QFETCH(int, attempts);
    QFETCH(bool, succeeds);

    TempDriverM1 &driver = m_link->driver;
    // Marks every entry with a value that neither a default pair nor the module's data has, so
    // unread entries can be told from filled ones.
    const pair_t<float> untouched{-1.0f, -1.0f};
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        for (int i = 0; i < TempDriverM1::TableSize; ++i)
            driver.setTableEntry(channel, i, untouched);
    }

    int faultyAttempts = 0;
    m_link->unit.setResponder([&](const FakeFrame &frame) {
        if (frame.command != 40 || frame.payload.size() != 3)
            return QByteArray();
        const int channel = quint8(frame.payload.at(0));
        const int start = quint8(frame.payload.at(1));
        const int count = quint8(frame.payload.at(2));
        QByteArray entries = tableChunk(channel, start, count);
        if (channel * ChunksPerChannel + start / TempDriverM1::TableChunk == faultyChunk) {
            ++faultyAttempts;
            // With nine silences the tenth request gets past this line and is answered in full,
            // which is the last try allowed.
            if (fault == "silent" || (fault == "nine silences" && faultyAttempts < 10))
                return QByteArray();
            if (fault == "short")
                entries.chop(1);
            if (fault == "other command")
                return FakeFrame{frame.address, UnclaimedCode, entries}.toBytes();
        }
        return answerTo(frame, entries);
    });

    QCOMPARE(driver.readChannelTables(), succeeds);

    QList<FakeFrame> expectedFrames;
    const int chunks = TempDriverM1::ChannelCount * ChunksPerChannel;
    // A failed read ends at the faulty chunk, so none after it may be requested. That gives 18
    // frames for a wrong answer, 17 + 10 = 27 for silence, and 39 + 10 = 49 when the tenth try
    // succeeds.
    for (int chunk = 0; chunk < chunks && (succeeds || chunk <= faultyChunk); ++chunk) {
        const int channel = chunk / ChunksPerChannel;
        const int start = chunk % ChunksPerChannel * TempDriverM1::TableChunk;
        for (int i = 0; i < (chunk == faultyChunk ? attempts : 1); ++i)
            expectedFrames.append(FakeFrame{Address, 40, bytesOf({channel, start, 10})});
    }
    QCOMPARE(m_link->unit.receivedFrames(), expectedFrames);

    // The chunks before a failing one are read; it and those after keep
    // what they held, none partly filled.
    const int filledChunks = succeeds ? chunks : faultyChunk;
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        for (int i = 0; i < TempDriverM1::TableSize; ++i) {
            // With chunk 17 failing, channel 0 and entries 0 to 69 of channel 1 are filled; from
            // entry 70 on, every entry still holds the marker.
            const bool filled = channel * ChunksPerChannel + i / TempDriverM1::TableChunk
                                < filledChunks;
            QCOMPARE(driver.tableEntry(channel, i), filled ? entryFor(channel, i) : untouched);
        }
    }
}

// The chunk count rounds up: 95 entries make ten chunks, the last with entries 90 to 94, while 90
// entries make nine, so chunk 9 is then already past the end.
void tst_TempDriverM1::tableChunkMovesOnlyItsEntries_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("start"); // -1: a chunk the table does not have
    QTest::addColumn<int>("count");

    QTest::newRow("read of the first chunk") << false << 100 << 10 << 0 << 0 << 10;
    QTest::newRow("write of a middle chunk") << true << 100 << 10 << 4 << 40 << 10;
    QTest::newRow("read of the last, short chunk") << false << 95 << 10 << 9 << 90 << 5;
    QTest::newRow("write of the last, short chunk") << true << 95 << 10 << 9 << 90 << 5;
    QTest::newRow("read past the end") << false << 100 << 10 << 10 << -1 << 0;
    QTest::newRow("write past the end of a whole number of chunks")
            << true << 90 << 9 << 9 << -1 << 0;
    QTest::newRow("read before the start") << false << 100 << 10 << -1 << -1 << 0;
}

// Works a TableTransfer directly on a table owned by the test, one chunk at a time, where the
// other table tests go through the driver's own storage.
void tst_TempDriverM1::tableChunkMovesOnlyItsEntries()
{
    QFETCH(bool, write);
    QFETCH(int, size);
    QFETCH(int, chunks);
    QFETCH(int, chunk);
    QFETCH(int, start);
    QFETCH(int, count);

    constexpr quint8 Channel = 2;
    TempDriverM1 &driver = m_link->driver;
    const TableTransfer<pair_t<float>> transfer = driver.tableTransfer(Channel);
    QCOMPARE(transfer.chunkCount(size), chunks);

    m_link->unit.setResponder([](const FakeFrame &frame) {
        if (frame.command == 41)
            return answerTo(frame, {});
        if (frame.command != 40 || frame.payload.size() != 3)
            return QByteArray();
        return answerTo(frame, tableChunk(quint8(frame.payload.at(0)), quint8(frame.payload.at(1)),
                                          quint8(frame.payload.at(2))));
    });

    const pair_t<float> untouched{-1.0f, -1.0f};
    std::array<pair_t<float>, TempDriverM1::TableSize> entries;
    // Filled up to TableSize even when the transfer is told of only 95 entries, so that an overrun
    // into entries 95 to 99 would show.
    for (int i = 0; i < TempDriverM1::TableSize; ++i)
        entries[size_t(i)] = write ? entryFor(Channel, i) : untouched;

    const bool moved = write ? transfer.writeChunk(entries.data(), size, chunk,
                                                   TempDriverM1::TransferTries)
                             : transfer.readChunk(entries.data(), size, chunk,
                                                  TempDriverM1::TableReadTries);
    QCOMPARE(moved, start >= 0);

    QList<FakeFrame> expectedFrames;
    if (start >= 0) {
        const QByteArray header = bytesOf({Channel, start, count});
        // The header's count is that of the chunk, not a fixed ten: the last write of a 95-entry
        // table sends 90 and 5 and then 40 bytes of pairs.
        expectedFrames.append(
                write ? FakeFrame{Address, 41, header + tableChunk(Channel, start, count)}
                      : FakeFrame{Address, 40, header});
    }
    QCOMPARE(m_link->unit.receivedFrames(), expectedFrames);

    // A read fills the chunk's entries of the caller's table and no others;
    // the driver's own table is not the caller's.
    for (int i = 0; i < TempDriverM1::TableSize; ++i) {
        const bool inChunk = start >= 0 && i >= start && i < start + count;
        QCOMPARE(entries[size_t(i)], write || inChunk ? entryFor(Channel, i) : untouched);
        QCOMPARE(driver.tableEntry(Channel, i), pair_t<float>{});
    }
}

void tst_TempDriverM1::accessorsStayWithinChannelsAndIndices()
{
    TempDriverM1 &driver = m_link->driver;
    m_link->unit.setAnswer(Address, TemperatureCode, floatBytes({1, 2, 3, 4}));
    m_link->unit.setAnswer(Address, VoltageCode, floatBytes({5, 6, 7, 8}));
    QVERIFY(driver.readTemperatures());
    QVERIFY(driver.readSensorVoltages());
    fillTables(driver);
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        driver.setChannelFlagValue(channel, {true, float(channel)});
        driver.setChannelConstant(channel, constantsFor(channel));
    }

    // 4 is the first channel past the end, and 255 is the wire's code for all channels, which the
    // accessors must not treat as a channel or as all.
    for (quint8 channel : {4, 7, 255}) {
        QCOMPARE(driver.temperature(channel), 0.0f);
        QCOMPARE(driver.sensorVoltage(channel), 0.0f);
        // Fields, not the image: a value handed out need not keep padding.
        QCOMPARE(driver.channelFlagValue(channel).flag, false);
        QCOMPARE(driver.channelFlagValue(channel).value, 0.0f);
        QCOMPARE(driver.channelConstant(channel), TempDriverM1::Constants{});
        QCOMPARE(driver.tableEntry(channel, 0), pair_t<float>{});
        // There is no table to point to, so callers get null and must test for it before indexing.
        QCOMPARE(driver.channelTable(channel), nullptr);
        QCOMPARE(std::as_const(driver).channelTable(channel), nullptr);
    }
    QCOMPARE(driver.tableEntry(0, 100), pair_t<float>{});
    QCOMPARE(driver.tableEntry(3, -1), pair_t<float>{});
    QCOMPARE(driver.tableEntry(2, 99), entryFor(2, 99));
    QCOMPARE(driver.channelTable(2) + 5, &driver.channelTable(2)[5]);
    QCOMPARE(driver.channelTable(2)[5], entryFor(2, 5));

    // Stores out of range are dropped; none may land in a neighbouring
    // channel or past the last one.
    const pair_t<float> stray{77.0f, 77.0f};
    // Only the first entry is 77, the others are default pairs; no stored entry equals either, so
    // any of them landing in a table is caught below.
    const pair_t<float> strayTable[TempDriverM1::TableSize] = {stray};
    // If the tables lie end to end, an unchecked (0, 100) would hit channel 1's first entry, (1,
    // -1) channel 0's last, and (3, 100) the memory past the last table.
    driver.setTableEntry(0, 100, stray);
    driver.setTableEntry(1, -1, stray);
    driver.setTableEntry(3, 100, stray);
    driver.setTableEntry(4, 0, stray);
    driver.setChannelTable(4, strayTable);
    driver.setChannelFlagValue(4, {false, 77.0f});
    driver.setChannelConstant(4, {77.0f, 77.0f, 77.0f, 77.0f});
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        for (int i = 0; i < TempDriverM1::TableSize; ++i)
            QCOMPARE(driver.tableEntry(channel, i), entryFor(channel, i));
        QCOMPARE(driver.channelFlagValue(channel).value, float(channel));
        QCOMPARE(driver.channelConstant(channel), constantsFor(channel));
        QCOMPARE(driver.temperature(channel), float(channel + 1));
        QCOMPARE(driver.sensorVoltage(channel), float(channel + 5));
    }
}

void tst_TempDriverM1::relaysAndSwitcherTravelAsOneByte()
{
    TempDriverM1 &driver = m_link->driver;
    m_link->unit.setAnswer(Address, 42, bytesOf({0x21}));
    m_link->unit.setAnswer(Address, 43, {});
    m_link->unit.setAnswer(Address, 44, bytesOf({0x01}));
    m_link->unit.setAnswer(Address, 45, {});

    bool ok = false;
    const cRelaysStatus status = driver.relaysStatus()->readSync(&ok, 5);
    QVERIFY(ok);
    // 0x21 has bits 0 and 5 set, so status[0] is true and status[1] false.
    QCOMPARE(int(uint8_t(status)), 0x21);
    QVERIFY(status[0]);
    QVERIFY(!status[1]);
    QCOMPARE(driver.switcherMode()->readSync(&ok, 5), cmd::SwitcherAuto);
    QVERIFY(ok);

    driver.relaysStatus()->writeSync(cRelaysStatus(2, 2), &ok, 5);
    QVERIFY(ok);
    driver.switcherMode()->writeSync(cmd::SwitcherManual, &ok, 5);
    QVERIFY(ok);
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{Address, 42, {}},
                                                              {Address, 44, {}},
                                                              {Address, 43, bytesOf({0x22})},
                                                              {Address, 45, bytesOf({0x00})}}));

    // The module may report a mode the program has no name for; it is kept.
    m_link->unit.setAnswer(Address, 44, bytesOf({0x07}));
    // Compared as a number because no enumerator stands for 7; the read must succeed and not fall
    // back to a known mode.
    QCOMPARE(int(driver.switcherMode()->readSync(&ok, 5)), 7);
    QVERIFY(ok);
}

QTEST_GUILESS_MAIN(tst_TempDriverM1)
#include "tst_tempdriverm1.moc"
