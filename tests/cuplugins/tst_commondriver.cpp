/*
 * Drives a CommonDriver against a scripted unit that DriverFixture joins to it, and checks both
 * directions of the exchange. Before each test run init() opens a new fixture. The test then sets
 * the unit's answers, calls the driver and compares the frames the unit received with what the
 * driver now reports. The last test needs no traffic: it pins the signals and slots that the
 * classes expose through their meta-objects.
 */
#include "commondriver.h"
#include "driverfixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Payload for command 5. The driver is expected to render it as 0A1B-2CFF-FFFF-FFFF-FFFF-FFFF.
const QByteArray UdidBytes = bytesOf(
        {0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
} // namespace

class tst_CommonDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getDeviceInfoStopsAtFirstSilence_data();
    void getDeviceInfoStopsAtFirstSilence();
    void commandsSendTheirCodes_data();
    void commandsSendTheirCodes();
    void eepromWritedOncePerAcknowledgement();
    void metaObjects_data();
    void metaObjects();

private:
    // Rebuilt for every data row as well, since Qt Test calls init() and cleanup() around each
    // one; no answer or received frame carries over.
    std::unique_ptr<DriverFixture<CommonDriver>> m_link;
};

void tst_CommonDriver::init()
{
    m_link = std::make_unique<DriverFixture<CommonDriver>>();
    // The argument is the answer timeout in milliseconds. If opening fails, Qt Test skips the test
    // function instead of running it on a dead link.
    QVERIFY(m_link->open(100));
}

void tst_CommonDriver::cleanup()
{
    m_link.reset();
}

void tst_CommonDriver::getDeviceInfoStopsAtFirstSilence_data()
{
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<int>>("sent");

    // The expected order is 6 to 10 and then 5, so the identifier is asked for last.
    QTest::newRow("all six answered")
            << QList<int>{6, 7, 8, 9, 10, 5} << true << QList<int>{6, 7, 8, 9, 10, 5};
    // Command 8 is sent once, meets silence and ends the sequence, so 9, 10 and 5 must not appear
    // in the sent list.
    QTest::newRow("only type and modification") << QList<int>{6, 7} << false << QList<int>{6, 7, 8};
    QTest::newRow("no module") << QList<int>{} << false << QList<int>{6};
    QTest::newRow("identifier missing")
            << QList<int>{6, 7, 8, 9, 10} << false << QList<int>{6, 7, 8, 9, 10, 5};
}

void tst_CommonDriver::getDeviceInfoStopsAtFirstSilence()
{
    QFETCH(QList<int>, answered);
    QFETCH(bool, result);
    QFETCH(QList<int>, sent);

    // The accented letter takes two bytes in UTF-8, so the text for code 10 travels as five bytes
    // and compares equal only if the driver decodes UTF-8.
    const QHash<int, QString> texts{{6, "KM6TDM0"},
                                    {7, "M0"},
                                    {8, "HW 1.2"},
                                    {9, "FW 3.4.5"},
                                    {10, "t\u00E9st"}};
    // Codes left out of the row get no answer, which is how the silence is produced.
    for (int code : std::as_const(answered))
        m_link->unit.setAnswer(3, quint8(code), code == 5 ? UdidBytes : texts[code].toUtf8());

    QCOMPARE(m_link->driver.getDeviceInfo(), result);

    // Every request must go to address 3 with an empty payload; the codes are gathered in order of
    // arrival, so a skipped, repeated or reordered request fails the comparison.
    QList<int> codes;
    for (const FakeFrame &frame : m_link->unit.receivedFrames()) {
        codes.append(frame.command);
        QCOMPARE(frame.address, quint8(3));
        QCOMPARE(frame.payload, QByteArray());
    }
    QCOMPARE(codes, sent);

    const CommonDriver &driver = m_link->driver;
    // The order must follow codes 6 to 10, because the loop below finds a property at index code -
    // 6: firmwareVersion() is at 3 for code 9.
    const DriverPropertyReadOnly<QString> *properties[] = {driver.deviceType(),
                                                           driver.modification(),
                                                           driver.hardwareVersion(),
                                                           driver.firmwareVersion(),
                                                           driver.description()};
    // Answers received before the silence are kept even though the call as a whole failed; the
    // other properties still hold an empty string.
    for (int code = 6; code <= 10; ++code)
        QCOMPARE(properties[code - 6]->value(), answered.contains(code) ? texts[code] : QString());
    QCOMPARE(driver.udid()->value().toString(),
             answered.contains(5) ? QStringLiteral("0A1B-2CFF-FFFF-FFFF-FFFF-FFFF")
                                  : QStringLiteral("0000-0000-0000-0000-0000-0000"));
}

void tst_CommonDriver::commandsSendTheirCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("init") << 0;
    QTest::newRow("auxCommand1") << 1;
    QTest::newRow("auxCommand2") << 2;
    QTest::newRow("enterBootloader") << 11;
    QTest::newRow("writeEeprom") << 12;
}

void tst_CommonDriver::commandsSendTheirCodes()
{
    QFETCH(int, code);

    const CommonDriver &driver = m_link->driver;
    // Every code in the data rows needs an entry here, as value() returns a null pointer for a
    // missing key and the command is dereferenced right after.
    const QHash<int, DriverCommand *> commands{{0, driver.init()},
                                               {1, driver.auxCommand1()},
                                               {2, driver.auxCommand2()},
                                               {11, driver.enterBootloader()},
                                               {12, driver.writeEeprom()}};
    DriverCommand *command = commands.value(code);
    int runs = 0;
    command->writeHandlers().addHandler([&runs] { ++runs; });
    // An answer with no payload is enough to count as an acknowledgement.
    m_link->unit.setAnswer(3, quint8(code), {});

    bool ok = false;
    command->executeSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(runs, 1);
    QCOMPARE(m_link->unit.receivedFrames(), (QList<FakeFrame>{{3, quint8(code), {}}}));
}

void tst_CommonDriver::eepromWritedOncePerAcknowledgement()
{
    QSignalSpy written(&m_link->driver, &CommonDriver::eepromWrited);
    m_link->unit.setAnswer(3, 12, {});

    bool ok = false;
    // Five tries are allowed, but the first is answered, so the signal comes once and a single
    // frame goes out.
    m_link->driver.writeEeprom()->executeSync(&ok, 5);
    QVERIFY(ok);
    QCOMPARE(written.size(), 1);

    m_link->driver.writeEeprom()->executeAsync();
    QTRY_COMPARE(written.size(), 2);

    // Unrequested, and two in one read.
    m_link->unit.sendToClients(FakeFrame{3, 12, {}}.toBytes() + FakeFrame{3, 12, {}}.toBytes());
    QTRY_COMPARE(written.size(), 4);
    // From another module: not ours.
    m_link->unit.sendToClients(FakeFrame{4, 12, {}}.toBytes() + FakeFrame{3, 12, {}}.toBytes());
    // Of the two frames only the one from address 3 counts, taking the total from 4 to 5 and not
    // to 6.
    QTRY_COMPARE(written.size(), 5);
    // One frame from the synchronous write and one from the asynchronous write; the unrequested
    // messages made the driver send nothing.
    QCOMPARE(m_link->unit.receivedFrames().size(), 2);
}

void tst_CommonDriver::metaObjects_data()
{
    QTest::addColumn<const QMetaObject *>("meta");
    QTest::addColumn<QStringList>("methods");

    // Each entry is the signature, a space and the parameter names joined by commas. A method
    // without parameters therefore ends in a space, as in the row for the common driver.
    QTest::newRow("endpoint") << &cuIODeviceImpl::staticMetaObject
                              << QStringList{"sendMsg(uchar,uchar,quint8*) command,dataLength,data",
                                             "msgReceived(uchar,uchar,uchar,quint8*) "
                                             "address,command,dataLength,data"};
    QTest::newRow("common driver")
            << &CommonDriver::staticMetaObject << QStringList{"eepromWrited() "};
}

void tst_CommonDriver::metaObjects()
{
    QFETCH(const QMetaObject *, meta);
    QFETCH(QStringList, methods);

    QStringList listed;
    // Starting at methodOffset() leaves out the methods inherited from QObject. The comparison is
    // exact, so adding a signal or slot, or renaming a parameter, must be matched in the rows
    // above.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        listed.append(QString::fromLatin1(method.methodSignature()) + QLatin1Char(' ')
                      + QString::fromLatin1(method.parameterNames().join(',')));
    }
    QCOMPARE(listed, methods);
}

// Runs on a QCoreApplication, which supplies the event loop the waits need without a display.
QTEST_GUILESS_MAIN(tst_CommonDriver)
#include "tst_commondriver.moc"
