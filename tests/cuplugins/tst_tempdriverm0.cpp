/*
 * Checks how TempDriverM0 turns module frames into held records, and how it sends writes and table
 * transfers, against the simulated unit of the fixture. A test loads answers or a responder into
 * m_link->unit, acts on the driver, then compares the frames received and the values held.
 * Expected records are built as byte images by the helpers below, so layout and padding are
 * compared as well as values. init() gives each test row a new driver and unit, so nothing carries
 * over from the row before.
 */
#include "driverfixture.h"
#include "payloadcodec.h"
#include "tempdriverm0.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
constexpr quint8 Address = DriverFixture<TempDriverM0>::Address;

QByteArray floatBytes(float value)
{
    return PayloadCodec<float>::toBytes(value);
}

// A live-data record as the module sends it, padding bytes included.
QByteArray dataImage(float temperature, float current, float voltage, int connected,
                     const QByteArray &padding = bytesOf({0xA5, 0x5A, 0xC3}))
{
    // Seven fields and three padding bytes make 28 bytes: floats at offsets 0, 4, 8, 12, 16 and
    // 20, the connected byte at 24, padding at 25 to 27. The fixed values differ from one another
    // so that swapped fields show up.
    return floatBytes(temperature) + floatBytes(1.25f) + floatBytes(current) + floatBytes(voltage)
           + floatBytes(-2.5f) + floatBytes(1e-3f) + QByteArray(1, char(connected)) + padding;
}

// Twelve floats counting up from 0.5 give 48 bytes, so pair n starts at byte 8 * n and holds 2n +
// 0.5 and 2n + 1.5.
QByteArray eepromImage()
{
    QByteArray bytes;
    for (int i = 0; i < 12; ++i)
        bytes += floatBytes(float(i) + 0.5f);
    return bytes;
}

// Entry i is the pair (i, -i) in eight bytes, so both the place of an entry and the order inside
// it can be told from the bytes; start 30 with count 10 gives 80 bytes beginning with 30 and -30.
QByteArray tableChunk(int start, int count)
{
    QByteArray bytes;
    for (int i = start; i < start + count; ++i)
        bytes += floatBytes(float(i)) + floatBytes(float(-i));
    return bytes;
}
} // namespace

class tst_TempDriverM0 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeRecordSetsEveryField();
    void fieldAnswerMergesIntoRecord_data();
    void fieldAnswerMergesIntoRecord();
    void fieldBeforeAnyRecordReadsZeroElsewhere();
    void connectedFromTheWireIsZeroOrOne_data();
    void connectedFromTheWireIsZeroOrOne();
    void writeChangesNeitherValueNorRecord();
    void eepromRecordAndPairs();
    void commonCommandsStayRegistered();
    void recordsTravelThroughQueuedSignals();
    void metaObjectListsSignalsThenSlots();
    void tableWriteSendsTenChunks();
    void tableWriteStopsAtSilentChunk();
    void tableRead_data();
    void tableRead();

private:
    std::unique_ptr<DriverFixture<TempDriverM0>> m_link;
};

void tst_TempDriverM0::init()
{
    m_link = std::make_unique<DriverFixture<TempDriverM0>>();
    QVERIFY(m_link->open(60));
}

void tst_TempDriverM0::cleanup()
{
    m_link.reset();
}

// One answer to command 16 must reach the returned record, the signal and all seven field
// properties, at the cost of a single request with no payload.
void tst_TempDriverM0::wholeRecordSetsEveryField()
{
    TempDriverM0 &driver = m_link->driver;
    const QByteArray image = dataImage(77.35f, 1.5e-6f, 0.5f, 1);
    m_link->unit.setAnswer(Address, 16, image);
    QSignalSpy updated(&driver, &TempDriverM0::dataUpdated);

    bool ok = false;
    const KM6TDM0V1_Data_t record = driver.data()->readSync(&ok, 5);
    QVERIFY(ok);
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{Address, 16, {}}}));

    QCOMPARE(updated.size(), 1);
    // The record inside the signal has been copied into a QVariant, and copying a struct need not
    // keep its padding, so only the 25 bytes of real fields count here: six floats and the bool.
    QCOMPARE(imageOf(updated.first().first().value<KM6TDM0V1_Data_t>()).left(25), image.left(25));
    QCOMPARE(imageOf(record), image);
    QCOMPARE(driver.temperature()->value(), 77.35f);
    QCOMPARE(driver.dataFloat1()->value(), 1.25f);
    QCOMPARE(driver.sensorCurrent()->value(), 1.5e-6f);
    QCOMPARE(driver.sensorVoltage()->value(), 0.5f);
    QCOMPARE(driver.dataFloat4()->value(), -2.5f);
    QCOMPARE(driver.dataFloat5()->value(), 1e-3f);
    QCOMPARE(driver.connected()->value(), true);
}

// Each row pairs a field's read command with the field's byte offset in the record. Codes 20 and
// 25 are left out because they write sensor current and connected, as
// writeChangesNeitherValueNorRecord() shows.
void tst_TempDriverM0::fieldAnswerMergesIntoRecord_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("offset");

    QTest::newRow("temperature") << 17 << floatBytes(4.2f) << 0;
    QTest::newRow("first spare float") << 18 << floatBytes(9.0f) << 4;
    QTest::newRow("sensor current") << 19 << floatBytes(1e-5f) << 8;
    QTest::newRow("sensor voltage") << 21 << floatBytes(1.6f) << 12;
    QTest::newRow("fourth float") << 22 << floatBytes(7.0f) << 16;
    QTest::newRow("fifth float") << 23 << floatBytes(8.0f) << 20;
    QTest::newRow("connected keeps the padding") << 24 << bytesOf({1}) << 24;
}

void tst_TempDriverM0::fieldAnswerMergesIntoRecord()
{
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, offset);

    TempDriverM0 &driver = m_link->driver;
    const QByteArray image = dataImage(77.35f, 1.5e-6f, 0.5f, 0);
    m_link->unit.setAnswer(Address, 16, image);
    m_link->unit.setAnswer(Address, quint8(command), answer);
    bool ok = false;
    driver.data()->readSync(&ok, 5);
    QVERIFY(ok);

    // Created after the full read, so that the one signal counted is the one from the field
    // answer.
    QSignalSpy updated(&driver, &TempDriverM0::dataUpdated);
    // The unit pushes this frame without having been asked, so the driver handles it only when the
    // event loop runs; hence the waiting compare on the next line.
    m_link->unit.sendToClients(FakeFrame{Address, quint8(command), answer}.toBytes());
    QTRY_COMPARE(updated.size(), 1);

    // For the sensor voltage row the four bytes of 1.6 replace bytes 12 to 15 of the image, and
    // the other 24 bytes stay.
    QByteArray expected = image;
    expected.replace(offset, answer.size(), answer);
    QCOMPARE(imageOf(driver.data()->value()), expected);
    QCOMPARE(imageOf(updated.first().first().value<KM6TDM0V1_Data_t>()).left(25), expected.left(25));
}

void tst_TempDriverM0::fieldBeforeAnyRecordReadsZeroElsewhere()
{
    TempDriverM0 &driver = m_link->driver;
    m_link->unit.setAnswer(Address, 17, floatBytes(300.0f));
    QSignalSpy updated(&driver, &TempDriverM0::dataUpdated);

    bool ok = false;
    QCOMPARE(driver.temperature()->readSync(&ok, 5), 300.0f);
    QVERIFY(ok);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(imageOf(driver.data()->value()), floatBytes(300.0f) + QByteArray(24, '\0'));
}

void tst_TempDriverM0::connectedFromTheWireIsZeroOrOne_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("wireByte");
    QTest::addColumn<bool>("connected");

    QTest::newRow("record, 00") << 16 << 0x00 << false;
    QTest::newRow("record, 01") << 16 << 0x01 << true;
    QTest::newRow("record, 0B") << 16 << 0x0B << true;
    QTest::newRow("record, FF") << 16 << 0xFF << true;
    QTest::newRow("field, 00") << 24 << 0x00 << false;
    QTest::newRow("field, 0B") << 24 << 0x0B << true;
    QTest::newRow("field, FF") << 24 << 0xFF << true;
}

// A module may send any non-zero byte for true. Every record handed out must
// hold a valid bool, 0 or 1, at offset 24, with all its other bytes as sent.
void tst_TempDriverM0::connectedFromTheWireIsZeroOrOne()
{
    QFETCH(int, command);
    QFETCH(int, wireByte);
    QFETCH(bool, connected);

    TempDriverM0 &driver = m_link->driver;
    const QByteArray before = dataImage(77.35f, 1.5e-6f, 0.5f, 0);
    // A field row starts from a record whose connected byte is 0, so a result of true can only
    // come from the field answer itself.
    const QByteArray answer = command == 16 ? dataImage(77.35f, 1.5e-6f, 0.5f, wireByte) : before;
    QByteArray expected = answer;
    // The wire byte is replaced by the normalised one: 0x0B or 0xFF sent means 0x01 expected, with
    // the padding still as sent.
    expected[24] = char(connected);
    bool ok = false;

    if (command == 16) {
        m_link->unit.setAnswer(Address, 16, answer);
    } else {
        m_link->unit.setAnswer(Address, 16, before);
        driver.data()->readSync(&ok, 5);
        QVERIFY(ok);
        m_link->unit.setRawAnswer(Address, 24, bytesOf({Address, 24, 1, wireByte}));
    }
    QSignalSpy updated(&driver, &TempDriverM0::dataUpdated);

    if (command == 16) {
        const KM6TDM0V1_Data_t record = driver.data()->readSync(&ok, 5);
        QVERIFY(ok);
        QCOMPARE(record.connected, connected);
        QCOMPARE(imageOf(record), expected);
    } else {
        QCOMPARE(driver.connected()->readSync(&ok, 5), connected);
        QVERIFY(ok);
    }

    QCOMPARE(updated.size(), 1);
    const auto announced = updated.first().first().value<KM6TDM0V1_Data_t>();
    QCOMPARE(announced.connected, connected);
    QCOMPARE(imageOf(announced).left(25), expected.left(25));
    const KM6TDM0V1_Data_t held = driver.data()->value();
    QCOMPARE(held.connected, connected);
    QCOMPARE(imageOf(held), expected);
    QCOMPARE(driver.connected()->value(), connected);
}

// A value written is a request, not a measurement: value() keeps what was last read, sentValue()
// holds what was written, and no update is signalled. Both answers carry the written value back,
// which must not be taken for a reading either.
void tst_TempDriverM0::writeChangesNeitherValueNorRecord()
{
    TempDriverM0 &driver = m_link->driver;
    const QByteArray image = dataImage(77.35f, 1.5e-6f, 0.5f, 1);
    m_link->unit.setAnswer(Address, 16, image);
    m_link->unit.setAnswer(Address, 20, floatBytes(2.5f));
    m_link->unit.setAnswer(Address, 25, bytesOf({0}));
    bool ok = false;
    driver.data()->readSync(&ok, 5);
    QVERIFY(ok);
    m_link->unit.clearReceived();

    QSignalSpy updated(&driver, &TempDriverM0::dataUpdated);
    driver.sensorCurrent()->writeSync(2.5f, &ok, 5);
    QVERIFY(ok);
    driver.connected()->writeSync(false, nullptr, 5);

    QCOMPARE(m_link->unit.receivedFrames(),
             (QList<FakeFrame>{{Address, 20, floatBytes(2.5f)}, {Address, 25, bytesOf({0})}}));
    QCOMPARE(updated.size(), 0);
    QCOMPARE(driver.sensorCurrent()->value(), 1.5e-6f);
    QCOMPARE(driver.sensorCurrent()->sentValue(), 2.5f);
    QCOMPARE(driver.connected()->value(), true);
    QCOMPARE(imageOf(driver.data()->value()), image);
}

void tst_TempDriverM0::eepromRecordAndPairs()
{
    TempDriverM0 &driver = m_link->driver;
    const QByteArray image = eepromImage();
    m_link->unit.setAnswer(Address, 26, image);
    QSignalSpy updated(&driver, &TempDriverM0::eepromConstUpdated);

    bool ok = false;
    driver.eepromConst()->readSync(&ok, 5);
    QVERIFY(ok);
    QCOMPARE(updated.size(), 1);
    const DriverProperty<pair_t<float>> *pairs[] = {driver.eepromPair0(), driver.eepromPair1(),
                                                    driver.eepromPair2(), driver.eepromPair3(),
                                                    driver.eepromPair4(), driver.eepromPair5()};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(pairs[i]->value(), (pair_t<float>{2 * i + 0.5f, 2 * i + 1.5f}));

    // A pair answer goes into its place of the record as it stands.
    const pair_t<float> fresh{-1.0f, 42.0f};
    m_link->unit.setAnswer(Address, 34, PayloadCodec<pair_t<float>>::toBytes(fresh));
    QCOMPARE(driver.eepromPair3()->readSync(&ok, 5), fresh);
    QVERIFY(ok);
    QCOMPARE(updated.size(), 2);
    QByteArray expected = image;
    expected.replace(24, 8, PayloadCodec<pair_t<float>>::toBytes(fresh));
    QCOMPARE(imageOf(updated.last().first().value<KM6TDM0V1_EEPROM_Const_t>()), expected);
    QCOMPARE(imageOf(driver.eepromConst()->value()), expected);

    // A write of the whole record is acknowledged but changes nothing held.
    m_link->unit.setAnswer(Address, 27, {});
    driver.eepromConst()->writeSync(KM6TDM0V1_EEPROM_Const_t{}, &ok, 5);
    QVERIFY(ok);
    QCOMPARE(updated.size(), 2);
    QCOMPARE(imageOf(driver.eepromConst()->value()), expected);
}

// Answers commands 5 to 10 so that getDeviceInfo() can succeed. Each text ends in its own code, so
// "KM6TDM0 6" proves that the device type came from command 6 and not from a neighbour.
void tst_TempDriverM0::commonCommandsStayRegistered()
{
    TempDriverM0 &driver = m_link->driver;
    for (quint8 code : {6, 7, 8, 9, 10})
        m_link->unit.setAnswer(Address, code, QByteArray("KM6TDM0 ") + QByteArray::number(code));
    m_link->unit.setAnswer(Address, 5, QByteArray(12, '\x11'));
    m_link->unit.setAnswer(Address, 0, {});

    QVERIFY(driver.getDeviceInfo());
    QCOMPARE(driver.deviceType()->value(), QStringLiteral("KM6TDM0 6"));
    bool ok = false;
    driver.init()->executeSync(&ok, 1);
    QVERIFY(ok);
}

// A queued connection stores a copy of the argument until the event loop delivers it, which works
// only for types known to the meta-type system; the two names are looked up first to show that
// they are.
void tst_TempDriverM0::recordsTravelThroughQueuedSignals()
{
    QVERIFY(QMetaType::fromName("KM6TDM0V1_Data_t").isValid());
    QVERIFY(QMetaType::fromName("KM6TDM0V1_EEPROM_Const_t").isValid());

    TempDriverM0 &driver = m_link->driver;
    float received = 0;
    connect(
            &driver, &TempDriverM0::dataUpdated, this,
            [&received](KM6TDM0V1_Data_t data) { received = data.temperature; },
            Qt::QueuedConnection);
    m_link->unit.setAnswer(Address, 16, dataImage(4.2f, 1e-5f, 1.6f, 1));
    bool ok = false;
    driver.data()->readSync(&ok, 5);
    QVERIFY(ok);
    QTRY_COMPARE(received, 4.2f);
}

// Pins the names, order and parameter names of the driver's own signals and slots; a renamed
// parameter or a reordered declaration fails it. Counting starts at methodOffset() to pass over
// what is inherited.
void tst_TempDriverM0::metaObjectListsSignalsThenSlots()
{
    const QMetaObject &meta = TempDriverM0::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        methods.append(QString::fromLatin1(method.methodSignature()) + QLatin1Char(' ')
                       + QString::fromLatin1(method.parameterNames().join(',')));
    }
    QCOMPARE(methods, (QStringList{"dataUpdated(KM6TDM0V1_Data_t) data",
                                   "eepromConstUpdated(KM6TDM0V1_EEPROM_Const_t) eeprom",
                                   "updateData(KM6TDM0V1_Data_t) data",
                                   "updateEEPROM(KM6TDM0V1_EEPROM_Const_t) eeprom"}));
    QCOMPARE(meta.method(meta.methodOffset() + 2).access(), QMetaMethod::Private);
}

// Each payload is a start index, a count and ten pairs: 2 + 10 * 8 = 82 bytes. Chunk 3, for
// instance, opens with 30 and 10 and carries entries 30 to 39.
void tst_TempDriverM0::tableWriteSendsTenChunks()
{
    TempDriverM0 &driver = m_link->driver;
    for (int i = 0; i < TempDriverM0::TempTableSize; ++i)
        driver.tempTable()[i] = {float(i), float(-i)};
    m_link->unit.setAnswer(Address, 41, {});

    QVERIFY(driver.writeTempTable());
    const auto frames = m_link->unit.receivedFrames();
    QCOMPARE(frames.size(), 10);
    for (int chunk = 0; chunk < 10; ++chunk) {
        const FakeFrame &frame = frames.at(chunk);
        QCOMPARE(frame.command, quint8(41));
        QCOMPARE(frame.payload.size(), 82);
        QCOMPARE(frame.payload.left(2), bytesOf({chunk * 10, 10}));
        QCOMPARE(frame.payload.mid(2), tableChunk(chunk * 10, 10));
    }
}

void tst_TempDriverM0::tableWriteStopsAtSilentChunk()
{
    int chunks = 0;
    // An empty byte array means that the unit stays silent, while a frame with an empty payload is
    // an acknowledgement. The counter rises only for command 41, because the left side of the test
    // is evaluated first.
    m_link->unit.setResponder([&chunks](const FakeFrame &frame) {
        if (frame.command != 41 || ++chunks > 3)
            return QByteArray();
        return FakeFrame{frame.address, frame.command, {}}.toBytes();
    });

    QVERIFY(!m_link->driver.writeTempTable());
    // Three answered chunks, then the fourth tried five times.
    const auto frames = m_link->unit.receivedFrames();
    QCOMPARE(frames.size(), 3 + TempDriverM0::TempTableTries);
    for (int i = 3; i < frames.size(); ++i)
        QCOMPARE(frames.at(i).payload.left(2), bytesOf({30, 10}));
}

// Chunks are counted from 0, so 4 is the fifth; -1 matches no chunk and leaves all of them
// answered.
void tst_TempDriverM0::tableRead_data()
{
    QTest::addColumn<int>("failingChunk");
    QTest::addColumn<bool>("shortAnswer");

    QTest::newRow("every chunk answered") << -1 << false;
    QTest::newRow("fifth chunk silent") << 4 << false;
    QTest::newRow("third chunk short") << 2 << true;
}

// A silent chunk is asked for again until the tries run out, but a short answer ends the read at
// once. In both cases the entries read before stay and the rest keep their default.
void tst_TempDriverM0::tableRead()
{
    QFETCH(int, failingChunk);
    QFETCH(bool, shortAnswer);

    m_link->unit.setResponder([&](const FakeFrame &frame) {
        if (frame.command != 40 || frame.payload.size() != 2)
            return QByteArray();
        const int start = quint8(frame.payload.at(0));
        const int count = quint8(frame.payload.at(1));
        QByteArray entries = tableChunk(start, count);
        if (start / 10 == failingChunk) {
            if (!shortAnswer)
                return QByteArray();
            // 79 bytes instead of 80: the tenth pair is incomplete, and the whole chunk must be
            // refused, not only that pair.
            entries.chop(1);
        }
        return FakeFrame{frame.address, frame.command, entries}.toBytes();
    });

    TempDriverM0 &driver = m_link->driver;
    QCOMPARE(driver.readTempTable(), failingChunk < 0);

    const int filled = failingChunk < 0 ? TempDriverM0::TempTableSize : failingChunk * 10;
    for (int i = 0; i < TempDriverM0::TempTableSize; ++i) {
        const pair_t<float> expected = i < filled ? pair_t<float>{float(i), float(-i)}
                                                  : pair_t<float>{};
        QCOMPARE(driver.tempTable()[i], expected);
    }
    const auto frames = m_link->unit.receivedFrames();
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames.at(i).command, quint8(40));
        QCOMPARE(frames.at(i).payload.size(), 2);
    }
    // Silence at chunk 4 gives four good requests and five tries, nine frames; a short answer to
    // chunk 2 gives three.
    const int expectedFrames = failingChunk < 0 ? 10
                               : shortAnswer    ? failingChunk + 1
                                                : failingChunk + TempDriverM0::TempTableTries;
    QCOMPARE(frames.size(), expectedFrames);
}

QTEST_GUILESS_MAIN(tst_TempDriverM0)
#include "tst_tempdriverm0.moc"
