/*
 * Runs a simulated temperature module behind a server and talks to it through a client over a
 * local connection, comparing the answers with expected payloads, often byte for byte. A fresh
 * link is built before each test function or data row, so no write carries over into the next. The
 * module reads its time from a number held in that link: a test sets the number first and then
 * asks, and time stands still in between. The data tables give commands as plain numbers, while
 * the test bodies mostly use the module's own names. The finite-value test skips the link and
 * calls a module directly.
 */
#include "controlunitserver.h"
#include "driverfixture.h"
#include "payloadcodec.h"
#include "rawclient.h"
#include "simulatedtempmodulem0.h"

#include <QTest>

#include <cmath>
#include <cstddef>
#include <memory>

namespace {
using M0 = SimulatedTempModuleM0;
constexpr quint8 Address = 0;
constexpr double CooldownSeconds = 1000;

// Encodes a float as the codec does, so that comparisons are made on bytes. That is exact, whereas
// QCOMPARE on two floats allows a small relative difference.
QByteArray floatBytes(float value)
{
    return PayloadCodec<float>::toBytes(value);
}

QByteArray pairBytes(float first, float second)
{
    return PayloadCodec<pair_t<float>>::toBytes({first, second});
}

// Checks the six floats of the record and returns false at the first NaN or infinity. The
// connected flag is left out, as it cannot be either.
bool allFinite(const KM6TDM0V1_Data_t &data)
{
    const float values[] = {data.temperature,   data.dataFloat1, data.sensorCurrent,
                            data.sensorVoltage, data.dataFloat4, data.dataFloat5};
    for (float value : values) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

// The simulated unit with one temperature module whose clock the test sets,
// and one client on it.
struct ModuleLink
{
    // Call once, before any request. The clock lambda captures this, so the link must stay at the
    // same address afterwards; the test class keeps it on the heap for that.
    bool open()
    {
        auto created = std::make_unique<M0>(CooldownSeconds, 42);
        created->setClock([this] { return nowMs; });
        // Taken before the move below, which leaves created empty.
        module = created.get();
        // The order matters: the module is in place before a client can ask for it, and port 0
        // lets the system choose a free port, which serverPort() can report only once listen() has
        // succeeded.
        return server.addModule(Address, std::move(created))
               && server.listen(QHostAddress::LocalHost, 0)
               && client.connectTo(server.serverPort());
    }

    // The answer's payload; a missing answer fails the comparison with
    // any expected payload.
    QByteArray ask(quint8 command, const QByteArray &payload = {})
    {
        const std::optional<Message> answer = client.request(Address, command, payload);
        // An empty payload is a valid answer, for instance to Init, so a failure needs a text of
        // its own. Its 11 bytes also match none of the sizes the tests expect.
        if (!answer || answer->address != Address || answer->command != command)
            return QByteArrayLiteral("<no answer>");
        return answer->payload;
    }

    // Makes a new round trip on each call, so nowMs has to be set before it, and a test that needs
    // several fields of one measurement should keep the returned copy.
    KM6TDM0V1_Data_t record() { return PayloadCodec<KM6TDM0V1_Data_t>::fromBytes(ask(M0::Data)); }

    // A request that goes unanswered: the answer to a following request
    // comes first. Answers leave in order, so nothing has to time out.
    bool goesUnanswered(quint8 command, const QByteArray &payload)
    {
        // Frames left over from earlier requests would otherwise satisfy waitForFrames(1) at once.
        client.clear();
        client.send(Address, command, payload);
        // DeviceType serves as the marker, so the command under test must be a different one; its
        // own answer would look like the marker.
        client.send(Address, M0::DeviceType);
        return client.waitForFrames(1) && client.frames.constFirst().command == M0::DeviceType;
    }

    // Milliseconds, read by the module's clock whenever it is called. Declared before the server
    // so that it outlives the module that refers to it.
    qint64 nowMs = 0;
    ControlUnitServer server;
    // Not owned: ownership went to the server in open(). Null until then, and used only to look at
    // state directly, without a request.
    M0 *module = nullptr;
    // Declared last, so it is destroyed before the server it is connected to.
    RawClient client;
};
} // namespace

class tst_SimulatedTempModuleM0 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersHaveRecordSizes_data();
    void answersHaveRecordSizes();
    void fieldReadsAgreeWithRecord_data();
    void fieldReadsAgreeWithRecord();
    void coolsFromRoomTemperatureAndSettles();
    void voltageFollowsTemperatureAndCurrent();
    void valuesStayFinite_data();
    void valuesStayFinite();
    void connectedFlagShowsInNextRecord();
    void sensorCurrentWrite_data();
    void sensorCurrentWrite();
    void initRestoresMeasurement();
    void eepromPairWriteThenReadBack_data();
    void eepromPairWriteThenReadBack();
    void eepromRecordWriteThenReadBack();
    void writeEepromStoresConstants();
    void tableWriteThenReadBackChunkByChunk();
    void badRequestsGoUnanswered_data();
    void badRequestsGoUnanswered();

private:
    std::unique_ptr<ModuleLink> m_link;
};

// Qt Test calls this before every test function and every data row. If the check fails, the test
// function is not run, so the tests may use m_link without checking it.
void tst_SimulatedTempModuleM0::init()
{
    m_link = std::make_unique<ModuleLink>();
    QVERIFY(m_link->open());
}

void tst_SimulatedTempModuleM0::cleanup()
{
    m_link.reset();
}

void tst_SimulatedTempModuleM0::answersHaveRecordSizes_data()
{
    // Commands are int here and are cast to quint8 when sent, because a quint8 is a character type
    // and awkward to write as a number.
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("size");

    QTest::newRow("udid") << 5 << QByteArray() << 12;
    // Six floats take 24 bytes, the connected flag 1 and the padding 3, which makes 28.
    QTest::newRow("live data") << 16 << QByteArray() << 28;
    // Code 20 is missing from the list because it writes the sensor current and needs a payload.
    for (int command : {17, 18, 19, 21, 22, 23})
        QTest::addRow("float field %d", command) << command << QByteArray() << 4;
    QTest::newRow("connected") << 24 << QByteArray() << 1;
    QTest::newRow("eeprom record") << 26 << QByteArray() << 48;
    // Reads and writes of the pairs alternate, hence the step of 2: pair 0 is read with 28, pair 1
    // with 30 and pair 5 with 38. Two floats make 8 bytes.
    for (int pair = 0; pair < 6; ++pair)
        QTest::addRow("eeprom pair %d", pair) << 28 + 2 * pair << QByteArray() << 8;
    // The request holds the first entry and the count; ten entries of 8 bytes give 80.
    QTest::newRow("table chunk of 10") << 40 << bytesOf({0, 10}) << 80;
    QTest::newRow("largest table chunk")
            << 40 << bytesOf({50, M0::MaxChunkEntries}) << 8 * M0::MaxChunkEntries;
    QTest::newRow("init") << 0 << QByteArray() << 0;
    QTest::newRow("writeEeprom") << 12 << QByteArray() << 0;
}

void tst_SimulatedTempModuleM0::answersHaveRecordSizes()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, size);

    QCOMPARE(m_link->ask(quint8(command), payload).size(), qsizetype(size));
}

void tst_SimulatedTempModuleM0::fieldReadsAgreeWithRecord_data()
{
    // The offsets come from the struct itself, so the rows follow its layout if fields move.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");

    QTest::newRow("temperature") << 17 << int(offsetof(KM6TDM0V1_Data_t, temperature)) << 4;
    QTest::newRow("dataFloat1") << 18 << int(offsetof(KM6TDM0V1_Data_t, dataFloat1)) << 4;
    QTest::newRow("sensorCurrent") << 19 << int(offsetof(KM6TDM0V1_Data_t, sensorCurrent)) << 4;
    QTest::newRow("sensorVoltage") << 21 << int(offsetof(KM6TDM0V1_Data_t, sensorVoltage)) << 4;
    QTest::newRow("dataFloat4") << 22 << int(offsetof(KM6TDM0V1_Data_t, dataFloat4)) << 4;
    QTest::newRow("dataFloat5") << 23 << int(offsetof(KM6TDM0V1_Data_t, dataFloat5)) << 4;
    QTest::newRow("connected") << 24 << int(offsetof(KM6TDM0V1_Data_t, connected)) << 1;
}

void tst_SimulatedTempModuleM0::fieldReadsAgreeWithRecord()
{
    QFETCH(int, command);
    QFETCH(int, offset);
    QFETCH(int, size);

    // Mid-way through the cool-down, where every float is non-zero and
    // different from the others.
    m_link->nowMs = qint64(CooldownSeconds * 1000 / 4);
    const QByteArray record = m_link->ask(M0::Data);
    QCOMPARE(record.size(), qsizetype(sizeof(KM6TDM0V1_Data_t)));
    // The clock has not moved since the record was read, so both answers must come from the same
    // measurement and agree to the last bit.
    QCOMPARE(m_link->ask(quint8(command)), record.mid(offset, size));
    // The padding travels as zeros.
    QCOMPARE(record.mid(25), QByteArray(3, '\0'));

    // A new measurement moves the field with the record.
    m_link->nowMs += 10 * M0::SampleIntervalMs;
    // Asked in the opposite order to the first check: the field read has to bring the measurement
    // up to date by itself, without a record read before it.
    const QByteArray later = m_link->ask(quint8(command));
    QCOMPARE(m_link->ask(M0::Data).mid(offset, size), later);
}

void tst_SimulatedTempModuleM0::coolsFromRoomTemperatureAndSettles()
{
    // Noise is bounded: a few millikelvin near base, some tens when warm.
    const float start = m_link->record().temperature;
    QVERIFY2(std::abs(start - M0::RoomTemperature) < 0.1, qPrintable(QString::number(start)));

    float previous = start;
    // Shares of the cool-down: with 1000 s these are 50, 100, 200, 400, 700 and 1000 s. Each step
    // must drop by more than 0.05 K, so that noise alone cannot pass for cooling.
    for (double share : {0.05, 0.1, 0.2, 0.4, 0.7, 1.0}) {
        m_link->nowMs = qint64(share * CooldownSeconds * 1000);
        const float temperature = m_link->record().temperature;
        QVERIFY2(temperature < previous - 0.05, qPrintable(QStringLiteral("%1 s: %2 K after %3 K")
                                                                   .arg(share * CooldownSeconds)
                                                                   .arg(temperature)
                                                                   .arg(previous)));
        previous = temperature;
    }
    // previous now holds the reading at the full cool-down time. The extra 0.01 K leaves room for
    // noise on top of the settling limit.
    QVERIFY2(std::abs(previous - M0::BaseTemperature) < M0::SettledWithin + 0.01,
             qPrintable(QString::number(previous)));

    // Settled: it scatters around base and stays there.
    QList<float> settled;
    // Starts at 2000 s, twice the cool-down, and moves one sample interval per pass so that each
    // reading is a new measurement.
    for (int i = 0; i < 50; ++i) {
        m_link->nowMs = qint64(2 * CooldownSeconds * 1000) + i * M0::SampleIntervalMs;
        settled.append(m_link->record().temperature);
    }
    const auto [low, high] = std::minmax_element(settled.cbegin(), settled.cend());
    QVERIFY2(*low > M0::BaseTemperature - 0.01 && *high < M0::BaseTemperature + 0.01,
             qPrintable(QStringLiteral("%1 .. %2").arg(*low).arg(*high)));
    // The lower bound matters too: a constant readout would pass the range check above.
    QVERIFY2(*high - *low > 0.001, "the readout shows no noise");
}

void tst_SimulatedTempModuleM0::voltageFollowsTemperatureAndCurrent()
{
    // A diode sensor: its forward voltage rises as it cools.
    const KM6TDM0V1_Data_t warm = m_link->record();
    QCOMPARE(warm.sensorCurrent, M0::DefaultSensorCurrent);
    QVERIFY2(warm.sensorVoltage > 0.4f && warm.sensorVoltage < 0.7f,
             qPrintable(QString::number(warm.sensorVoltage)));

    // A third of 1000 s is 333333 ms; the cold reading follows at 3000 s, well after settling.
    m_link->nowMs = qint64(CooldownSeconds * 1000 / 3);
    const KM6TDM0V1_Data_t cooler = m_link->record();
    m_link->nowMs = qint64(3 * CooldownSeconds * 1000);
    const KM6TDM0V1_Data_t cold = m_link->record();
    QVERIFY(cooler.temperature < warm.temperature && cold.temperature < cooler.temperature);
    QVERIFY(cooler.sensorVoltage > warm.sensorVoltage);
    QVERIFY(cold.sensorVoltage > cooler.sensorVoltage);
    QVERIFY2(cold.sensorVoltage > 1.4f && cold.sensorVoltage < 1.8f,
             qPrintable(QString::number(cold.sensorVoltage)));

    // The further floats are the sensor's resistance and power.
    QCOMPARE(cold.dataFloat1, cold.sensorVoltage / cold.sensorCurrent);
    // For example, 1.6 V at 10 µA would give 160 kΩ in dataFloat1 and 16 µW here. QCOMPARE's
    // tolerance absorbs the float rounding.
    QCOMPARE(cold.dataFloat5, cold.sensorVoltage * cold.sensorCurrent);

    // More current, a little more voltage at the same temperature.
    QCOMPARE(m_link->ask(M0::SetSensorCurrent, floatBytes(100e-6f)), floatBytes(100e-6f));
    // The clock still stands where cold was taken, so the temperature must be equal and the
    // current is the only cause left for a higher voltage.
    const KM6TDM0V1_Data_t driven = m_link->record();
    QCOMPARE(driven.temperature, cold.temperature);
    QVERIFY(driven.sensorVoltage > cold.sensorVoltage);
}

void tst_SimulatedTempModuleM0::valuesStayFinite_data()
{
    QTest::addColumn<double>("cooldownSeconds");
    QTest::addColumn<qint64>("nowMs");

    // Each row is an extreme for elapsed time against duration: 0 over 0, then 1 s over a
    // billionth of a second, then 1e11 ms, about three years, over 300 s. The last two have an
    // infinite duration and a negative elapsed time.
    QTest::newRow("starts cold") << 0.0 << qint64(0);
    QTest::newRow("very short cool-down, late") << 1e-9 << qint64(1000);
    QTest::newRow("after years") << 300.0 << qint64(1e11);
    QTest::newRow("endless cool-down") << qInf() << qint64(1e6);
    QTest::newRow("clock before power-on") << 300.0 << qint64(-5000);
}

void tst_SimulatedTempModuleM0::valuesStayFinite()
{
    QFETCH(double, cooldownSeconds);
    QFETCH(qint64, nowMs);

    M0 module(cooldownSeconds, 7);
    module.setClock([nowMs] { return nowMs; });
    const KM6TDM0V1_Data_t data = module.data();
    QVERIFY(allFinite(data));
    QVERIFY(data.temperature > 0);
    // The 0.1 K allows for noise when warm. With a clock before power-on, this also rules out a
    // curve extended backwards above room temperature.
    QVERIFY(data.temperature <= M0::RoomTemperature + 0.1);
}

void tst_SimulatedTempModuleM0::connectedFlagShowsInNextRecord()
{
    QCOMPARE(m_link->record().connected, true);

    QCOMPARE(m_link->ask(M0::SetConnected, bytesOf({0})), bytesOf({0}));
    // Same measurement interval: only the command can have changed it.
    KM6TDM0V1_Data_t data = m_link->record();
    QCOMPARE(data.connected, false);
    QCOMPARE(m_link->ask(M0::Connected), bytesOf({0}));
    // A disconnected sensor gives no reading.
    QCOMPARE(data.temperature, 0.0f);
    QCOMPARE(data.sensorCurrent, 0.0f);
    QCOMPARE(data.sensorVoltage, 0.0f);

    QCOMPARE(m_link->ask(M0::SetConnected, bytesOf({1})), bytesOf({1}));
    data = m_link->record();
    QCOMPARE(data.connected, true);
    // The clock is still at 0, so the reading returns close to room temperature; disconnecting hid
    // the value and did not reset it to something else.
    QVERIFY(data.temperature > 200);
    QCOMPARE(data.sensorCurrent, M0::DefaultSensorCurrent);
}

void tst_SimulatedTempModuleM0::sensorCurrentWrite_data()
{
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("applied");

    // The answer to a write carries the current now in force, not the one requested: asking for 1
    // A returns the maximum, and -1 µA returns 0. A value that is not finite is ignored, so the
    // default comes back.
    QTest::newRow("within range") << 20e-6f << 20e-6f;
    QTest::newRow("zero") << 0.0f << 0.0f;
    QTest::newRow("negative is clamped to zero") << -1e-6f << 0.0f;
    QTest::newRow("too large is clamped") << 1.0f << M0::MaxSensorCurrent;
    QTest::newRow("NaN changes nothing") << float(qQNaN()) << M0::DefaultSensorCurrent;
    QTest::newRow("infinity changes nothing") << float(qInf()) << M0::DefaultSensorCurrent;
}

void tst_SimulatedTempModuleM0::sensorCurrentWrite()
{
    QFETCH(float, requested);
    QFETCH(float, applied);

    QCOMPARE(m_link->ask(M0::SetSensorCurrent, floatBytes(requested)), floatBytes(applied));
    QCOMPARE(m_link->ask(M0::SensorCurrent), floatBytes(applied));
    const KM6TDM0V1_Data_t data = m_link->record();
    QVERIFY(allFinite(data));
    QCOMPARE(data.sensorCurrent, applied);
    // Without current there is nothing to measure.
    QCOMPARE(data.sensorVoltage > 0, applied > 0);
    // Compares two booleans, so one line covers both cases: the rows with 0 applied must read
    // exactly no temperature, and the others a positive one.
    QCOMPARE(data.temperature > 0, applied > 0);
}

void tst_SimulatedTempModuleM0::initRestoresMeasurement()
{
    // The last check of this test compares a reading at 5 s with the curve at 4 s. Had Init
    // restarted the cool-down, the module would be back near room temperature, above that limit.
    m_link->nowMs = 5000;
    QCOMPARE(m_link->ask(M0::SetConnected, bytesOf({0})), bytesOf({0}));
    QCOMPARE(m_link->ask(M0::SetSensorCurrent, floatBytes(0.5e-3f)), floatBytes(0.5e-3f));

    QCOMPARE(m_link->ask(M0::Init), QByteArray());
    const KM6TDM0V1_Data_t data = m_link->record();
    QCOMPARE(data.connected, true);
    QCOMPARE(data.sensorCurrent, M0::DefaultSensorCurrent);
    // The cryostat does not warm up because the module was initialised.
    QVERIFY(data.temperature < M0::cooldownTemperature(4, CooldownSeconds));
}

void tst_SimulatedTempModuleM0::eepromPairWriteThenReadBack_data()
{
    QTest::addColumn<int>("pair");
    for (int pair = 0; pair < 6; ++pair)
        QTest::addRow("pair %d", pair) << pair;
}

void tst_SimulatedTempModuleM0::eepromPairWriteThenReadBack()
{
    QFETCH(int, pair);

    const QByteArray before = m_link->ask(M0::EepromConst);
    QCOMPARE(before.size(), 48);
    // Pair 2 gets 3.5 and -0.5, for example. For pair 0 the second value is negative zero, whose
    // sign bit only a byte comparison notices.
    const QByteArray written = pairBytes(1.5f + pair, -0.25f * pair);

    // The write code is the read code plus one: pair 2 is read with EepromPair0 + 4 and written
    // with EepromPair0 + 5.
    QCOMPARE(m_link->ask(quint8(M0::EepromPair0 + 2 * pair + 1), written), written);
    QCOMPARE(m_link->ask(quint8(M0::EepromPair0 + 2 * pair)), written);

    QByteArray expected = before;
    // Pair n fills bytes 8n to 8n + 7 of the record, so pair 2 replaces bytes 16 to 23. The rest
    // must equal the earlier copy, which shows that no neighbour was touched.
    expected.replace(8 * pair, 8, written);
    QCOMPARE(m_link->ask(M0::EepromConst), expected);
}

void tst_SimulatedTempModuleM0::eepromRecordWriteThenReadBack()
{
    KM6TDM0V1_EEPROM_Const_t constants;
    constants.pair0 = {0.5f, 1.5f};
    constants.pair3 = {-2.0f, 3.25f};
    constants.pair5 = {1e-6f, 1e6f};
    const QByteArray written = PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(constants);

    // The whole record is written at once, then read back both as a record and pair by pair, so
    // both ways of access must share one set of constants.
    QCOMPARE(m_link->ask(M0::SetEepromConst, written), written);
    QCOMPARE(m_link->ask(M0::EepromConst), written);
    for (int pair = 0; pair < 6; ++pair)
        QCOMPARE(m_link->ask(quint8(M0::EepromPair0 + 2 * pair)), written.mid(8 * pair, 8));
}

void tst_SimulatedTempModuleM0::writeEepromStoresConstants()
{
    const KM6TDM0V1_EEPROM_Const_t powerOn = m_link->module->storedEepromConst();
    const QByteArray written = pairBytes(7.0f, 8.0f);
    // 5 is 2 * 2 + 1, the write code of pair 2.
    QCOMPARE(m_link->ask(quint8(M0::EepromPair0 + 5), written), written);
    // Written, not yet stored.
    QCOMPARE(m_link->module->storedEepromConst().pair2, powerOn.pair2);

    QCOMPARE(m_link->ask(M0::WriteEeprom), QByteArray());
    // The module keeps a working copy and a stored one. Requests read and write the first, and
    // WriteEeprom copies it to the second, which is read here through the module pointer.
    QCOMPARE(m_link->module->storedEepromConst().pair2, (pair_t<float>{7.0f, 8.0f}));
}

void tst_SimulatedTempModuleM0::tableWriteThenReadBackChunkByChunk()
{
    QByteArray table;
    // Entry 40 becomes (40, 80), for example. No two entries are alike, so a chunk stored at the
    // wrong place shows up.
    for (int i = 0; i < M0::TableSize; ++i)
        table.append(pairBytes(float(i), 100.0f - 0.5f * i));

    for (int start = 0; start < M0::TableSize; start += 10) {
        const QByteArray chunk = bytesOf({start, 10}) + table.mid(8 * start, 80);
        // Two header bytes and 80 bytes of entries. This also fails if the table size stops being
        // a multiple of 10, since mid() would then return a shorter last piece.
        QCOMPARE(chunk.size(), 82);
        // A table write is answered with its start and count only, unlike the other writes, which
        // return the value.
        QCOMPARE(m_link->ask(M0::SetTempTable, chunk), bytesOf({start, 10}));
    }
    for (int start = 0; start < M0::TableSize; start += 10)
        QCOMPARE(m_link->ask(M0::TempTable, bytesOf({start, 10})), table.mid(8 * start, 80));

    // Chunks of another size see the same table.
    QByteArray read;
    for (int start = 0; start < M0::TableSize; start += M0::MaxChunkEntries) {
        // Shortens the last chunk, as a read past the end gets no answer. With 100 entries and
        // chunks of 30, say, the last start is 90 and the count 10.
        const int count = std::min(M0::MaxChunkEntries, M0::TableSize - start);
        read.append(m_link->ask(M0::TempTable, bytesOf({start, count})));
    }
    QCOMPARE(read, table);
}

void tst_SimulatedTempModuleM0::badRequestsGoUnanswered_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("table read past the end") << 40 << bytesOf({95, 10});
    QTest::newRow("table read too large for a frame") << 40 << bytesOf({0, 32});
    QTest::newRow("table read without count") << 40 << bytesOf({0});
    // The 16 bytes are right for two entries, so only the range can be the reason for refusal: 99
    // + 2 goes one past 100.
    QTest::newRow("table write past the end") << 41 << bytesOf({99, 2}) + QByteArray(16, '\0');
    // The range is valid here, but two entries need 16 bytes and only 8 follow.
    QTest::newRow("table write shorter than its count")
            << 41 << bytesOf({0, 2}) + QByteArray(8, '\0');
    QTest::newRow("current write of 2 bytes") << 20 << bytesOf({0, 0});
    QTest::newRow("connected write of 2 bytes") << 25 << bytesOf({1, 1});
    // One byte short of the 48 of the record; the next row is one byte over the 8 of a pair.
    QTest::newRow("eeprom record write too short") << 27 << QByteArray(47, '\0');
    QTest::newRow("pair write too long") << 29 << QByteArray(9, '\0');
    QTest::newRow("code 3, claimed by no one") << 3 << QByteArray();
    QTest::newRow("code 13") << 13 << QByteArray();
    QTest::newRow("code 42") << 42 << QByteArray();
    QTest::newRow("code 255") << 255 << QByteArray();
}

void tst_SimulatedTempModuleM0::badRequestsGoUnanswered()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);

    // State is read before the bad request, to compare with afterwards. The table chunk covers
    // entries 90 to 99, where the requests that run past the end begin.
    const QByteArray eeprom = m_link->ask(M0::EepromConst);
    const QByteArray table = m_link->ask(M0::TempTable, bytesOf({90, 10}));
    const QByteArray current = m_link->ask(M0::SensorCurrent);

    QVERIFY(m_link->goesUnanswered(quint8(command), payload));

    // And it changed nothing.
    QCOMPARE(m_link->ask(M0::EepromConst), eeprom);
    QCOMPARE(m_link->ask(M0::TempTable, bytesOf({90, 10})), table);
    QCOMPARE(m_link->ask(M0::SensorCurrent), current);
    QCOMPARE(m_link->ask(M0::Connected), bytesOf({1}));
}

// Provides a core application without a GUI, so the test runs without a display while the sockets
// still have an event loop. The moc file is included below because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(tst_SimulatedTempModuleM0)
#include "tst_simulatedtempmodulem0.moc"
