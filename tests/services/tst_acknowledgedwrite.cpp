/*
 * Checks how an AcknowledgedWrite carries an order to a module: done at once, retried while it is
 * not taken, overtaken by a newer order, cancelled, or deleted in the middle of an exchange. Each
 * test gets a fresh driver and fake unit from init() and hands the write an exchange made by
 * switchRelays(), which writes a relay byte and reads it back. The outcome is judged from the
 * write's signals and state, the frames the unit received and the relays the fake module ends up
 * with. Orders that must arrive in mid-exchange are injected with DuringWait while the driver
 * waits for an answer.
 */
#include "acknowledgedwrite.h"

#include "driverfixture.h"
#include "duringwait.h"
#include "fakemodules.h"
#include "tempdriverm1.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
// Short, so that a try against a silent module ends quickly. Tests that delay the answers must
// raise the driver's timeout above their delay.
constexpr int AnswerTimeoutMs = 30;
constexpr int RetryMs = 100;
constexpr quint8 Address = DriverFixture<TempDriverM1>::Address;
constexpr quint8 SwitcherModeRead = 44;
constexpr quint8 UdidRead = FakeModules::UdidRead;
constexpr quint8 RelaysRead = FakeModules::RelaysRead;
constexpr quint8 RelaysWrite = FakeModules::RelaysWrite;
// Carries the bus address in its text, so it fits only while the fixture's Address is 3.
const QString Silence = QStringLiteral("module 3 did not answer");
} // namespace

class tst_AcknowledgedWrite : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void doneOnFirstTry_data();
    void doneOnFirstTry();
    void pendingAndRetriedUntilTaken_data();
    void pendingAndRetriedUntilTaken();
    void moduleIsIdentifiedAfterASilence_data();
    void moduleIsIdentifiedAfterASilence();
    void newerOrderDuringATryOvertakesIt_data();
    void newerOrderDuringATryOvertakesIt();
    void tryWaitingForTheDriverMakesTheNewestWrite_data();
    void tryWaitingForTheDriverMakesTheNewestWrite();
    void cancelStopsRetries();
    void deletedWhileItsExchangeWaits_data();
    void deletedWhileItsExchangeWaits();
    void retriesOfTwoWritesLetTheCallerBack();

private:
    // Writes the relay byte (the relays its high nibble names, to the states
    // in its low one) in one try, and reads it back.
    AcknowledgedWrite::Exchange switchRelays(quint8 byte) const;
    QList<quint8> receivedCommands() const;
    QList<quint8> relayWrites() const;

    // Declared before m_modules, which is built on the unit inside it. Members are destroyed in
    // reverse order, so the unit outlasts its user.
    std::unique_ptr<DriverFixture<TempDriverM1>> m_fixture;
    std::unique_ptr<FakeModules> m_modules;
};

// Every test starts from UDID 1 and all relays off; the expected relay bytes and identities below
// build on that.
void tst_AcknowledgedWrite::init()
{
    m_fixture = std::make_unique<DriverFixture<TempDriverM1>>();
    QVERIFY(m_fixture->open(AnswerTimeoutMs));
    m_modules = std::make_unique<FakeModules>(&m_fixture->unit);
    m_modules->setUdid(Address, FakeModules::udid(1));
    m_modules->setRelays(Address, 0x00);
}

void tst_AcknowledgedWrite::cleanup()
{
    // Goes first because it was given a pointer to the fixture's unit.
    m_modules.reset();
    m_fixture.reset();
}

// The returned function captures the driver pointer and the byte by value and nothing of the
// AcknowledgedWrite that runs it. It can therefore finish after that object is deleted, but must
// not outlive the fixture.
AcknowledgedWrite::Exchange tst_AcknowledgedWrite::switchRelays(quint8 byte) const
{
    TempDriverM1 *const driver = &m_fixture->driver;
    return [driver, byte](QString *detail) {
        bool ok = false;
        // One attempt only: repeating is the job of the AcknowledgedWrite under test, and resends
        // here would blur the counts of frames.
        driver->relaysStatus()->writeSync(cRelaysStatus(byte), &ok, 1);
        // The detail stays unset when there is no answer; the text the tests expect for a silence
        // does not come from this function.
        if (!ok)
            return AcknowledgedWrite::Unanswered;
        const quint8 read = driver->relaysStatus()->readFresh(&ok, 1);
        if (!ok)
            return AcknowledgedWrite::Unanswered;
        // Only the named relays are compared. For 0x11 the mask is 0x1 and the wanted state 0x1: a
        // read of 0x01 is Done, a read of 0x00 Disagrees. For 0x10 the mask is the same but the
        // wanted state is 0, so the order switches that relay off.
        const quint8 mask = byte >> 4;
        if ((read & mask) == (byte & mask))
            return AcknowledgedWrite::Done;
        *detail = QStringLiteral("relay byte 0x%1").arg(read, 2, 16, QLatin1Char('0'));
        return AcknowledgedWrite::Disagrees;
    };
}

// Lists commands in the order the unit received them since the last clearReceived(), whether or
// not they were answered.
QList<quint8> tst_AcknowledgedWrite::receivedCommands() const
{
    QList<quint8> commands;
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames())
        commands.append(frame.command);
    return commands;
}

QList<quint8> tst_AcknowledgedWrite::relayWrites() const
{
    QList<quint8> writes;
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames()) {
        // The size check keeps at(0) within the payload.
        if (frame.command == RelaysWrite && frame.payload.size() == 1)
            writes.append(quint8(frame.payload.at(0)));
    }
    return writes;
}

void tst_AcknowledgedWrite::doneOnFirstTry_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QList<quint8>>("commands");

    // With the UDID given beforehand there is nothing to learn, so no UDID read follows the write.
    QTest::newRow("module named") << true << QList<quint8>{RelaysWrite, RelaysRead};
    // Learned from the module that took the first write.
    QTest::newRow("module not named") << false << QList<quint8>{RelaysWrite, RelaysRead, UdidRead};
}

void tst_AcknowledgedWrite::doneOnFirstTry()
{
    QFETCH(bool, named);
    QFETCH(QList<quint8>, commands);

    AcknowledgedWrite write(&m_fixture->driver);
    if (named)
        write.setUdid(FakeModules::udid(1));
    QSignalSpy acknowledged(&write, &AcknowledgedWrite::acknowledged);
    QSignalSpy notTaken(&write, &AcknowledgedWrite::notTaken);

    // The driver is free: the write is made before start() returns.
    write.start(switchRelays(0x11));
    // Checked without any waiting, which proves that start() itself made the whole exchange.
    QCOMPARE(acknowledged.size(), 1);
    QVERIFY(notTaken.isEmpty());
    QVERIFY(!write.isPending());
    QVERIFY(write.reason().isEmpty());
    QCOMPARE(receivedCommands(), commands);
    QCOMPARE(m_modules->relays(Address), quint8(0x01));
    QVERIFY(write.udid().has_value());
    QCOMPARE(*write.udid(), FakeModules::udid(1));
}

void tst_AcknowledgedWrite::pendingAndRetriedUntilTaken_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("reason");

    // The two ways of not being taken: no answer at all, or an answered write after which the
    // relays still read 0x00, as init() left them.
    QTest::newRow("module silent") << true << Silence;
    QTest::newRow("read-back disagrees") << false << "relay byte 0x00";
}

void tst_AcknowledgedWrite::pendingAndRetriedUntilTaken()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);

    AcknowledgedWrite write(&m_fixture->driver);
    write.setRetryInterval(RetryMs);
    QSignalSpy acknowledged(&write, &AcknowledgedWrite::acknowledged);
    QSignalSpy notTaken(&write, &AcknowledgedWrite::notTaken);
    QElapsedTimer clock;
    clock.start();
    // Times the end of every failed try, the first included, since the connection is made before
    // start().
    QList<qint64> notTakenAt;
    connect(&write, &AcknowledgedWrite::notTaken, this,
            [&clock, &notTakenAt] { notTakenAt.append(clock.elapsed()); });
    if (silent)
        m_modules->setSilent(true);
    else
        m_modules->setStuck(Address, true);

    write.start(switchRelays(0x11));
    // The first try has already failed inside start(), so state, reason and signal are there
    // without waiting.
    QVERIFY(write.isPending());
    QCOMPARE(write.reason(), reason);
    QCOMPARE(notTaken.size(), 1);
    QCOMPARE(notTaken.first().first().toString(), reason);

    // Tried again, each try an interval after the end of the one before.
    QTRY_VERIFY_WITH_TIMEOUT(notTaken.size() >= 4, 5000);
    for (qsizetype i = 1; i < notTakenAt.size(); ++i) {
        const qint64 gap = notTakenAt.at(i) - notTakenAt.at(i - 1);
        // The time between two failures is the retry interval plus the length of the later try:
        // about 130 ms for a silent module, 100 of pause and 30 of timeout. The 5 ms of slack
        // allow for a timer that fires slightly early, the extra second for a busy machine.
        QVERIFY2(gap >= RetryMs - 5 && gap < RetryMs + 1000, qPrintable(QString::number(gap)));
    }
    // This write was never named and never acknowledged, so there is no identity to check first
    // and each try sends the relay write, even after a silence.
    QVERIFY(relayWrites().size() >= 4);
    QVERIFY(write.isPending());
    QCOMPARE(write.reason(), reason);
    QVERIFY(acknowledged.isEmpty());

    // Taken once the module answers and switches.
    m_modules->setSilent(false);
    // Both faults are lifted whichever row runs; clearing the one that was not set changes
    // nothing.
    m_modules->setStuck(Address, false);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.size(), 1, 3000);
    QVERIFY(!write.isPending());
    QVERIFY(write.reason().isEmpty());
    QCOMPARE(m_modules->relays(Address), quint8(0x01));
    // Once taken, the order must be finished: three intervals pass with no further try and no
    // frame at all.
    const qsizetype tries = notTaken.size();
    m_fixture->unit.clearReceived();
    QTest::qWait(3 * RetryMs);
    QCOMPARE(notTaken.size(), tries);
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
}

void tst_AcknowledgedWrite::moduleIsIdentifiedAfterASilence_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("comesBackAs");
    QTest::addColumn<QList<quint8>>("commands");

    // Which UDID the write knows, the UDID of the module that answers after
    // the silence, and what the module is sent once it answers: no write
    // when it is another module.
    const QList<quint8> identifiedFirst{UdidRead, RelaysWrite, RelaysRead};
    // When the wrong module answers, the UDID read is the whole of a try, and it is repeated with
    // each retry.
    const QList<quint8> identityOnly{UdidRead};
    QTest::newRow("learned, the same module") << "learned" << 1 << identifiedFirst;
    QTest::newRow("learned, another module") << "learned" << 2 << identityOnly;
    QTest::newRow("named, the same module") << "named" << 1 << identifiedFirst;
    QTest::newRow("named, another module") << "named" << 2 << identityOnly;
    // A module that never took a write and was never named has nothing to
    // be checked against: it is asked after its first acknowledged write.
    QTest::newRow("never identified, another module")
            << "none" << 2 << QList<quint8>{RelaysWrite, RelaysRead, UdidRead};
}

void tst_AcknowledgedWrite::moduleIsIdentifiedAfterASilence()
{
    QFETCH(QString, identity);
    QFETCH(int, comesBackAs);
    QFETCH(QList<quint8>, commands);
    // The expected commands also choose the path below: rows with a relay write end acknowledged,
    // the others stay pending.
    const bool written = commands.contains(RelaysWrite);

    AcknowledgedWrite write(&m_fixture->driver);
    write.setRetryInterval(RetryMs);
    if (identity == QLatin1String("named"))
        write.setUdid(FakeModules::udid(1));
    if (identity == QLatin1String("learned")) {
        // Switches off a relay that is already off. The write is acknowledged and learns UDID 1,
        // yet the relays remain 0x00 for the checks that follow.
        write.start(switchRelays(0x10));
        QVERIFY(!write.isPending());
    }
    QSignalSpy acknowledged(&write, &AcknowledgedWrite::acknowledged);
    QSignalSpy notTaken(&write, &AcknowledgedWrite::notTaken);
    m_modules->setSilent(true);
    write.start(switchRelays(0x11));
    QCOMPARE(write.reason(), Silence);

    // The module changes identity and the frame list is emptied while it is still silent, and no
    // event loop runs in between. The next retry is thus the first to meet the new module, and its
    // commands head the list.
    m_modules->setUdid(Address, FakeModules::udid(quint8(comesBackAs)));
    m_fixture->unit.clearReceived();
    m_modules->setSilent(false);
    if (written) {
        QTRY_COMPARE_WITH_TIMEOUT(acknowledged.size(), 1, 3000);
        QCOMPARE(receivedCommands(), commands);
        QCOMPARE(m_modules->relays(Address), quint8(0x01));
        // For the row that was never identified this is UDID 2: the module that took the write
        // becomes the known one.
        QCOMPARE(*write.udid(), FakeModules::udid(quint8(comesBackAs)));
        return;
    }
    // Asked at every try, never written to.
    QTRY_VERIFY_WITH_TIMEOUT(notTaken.size() >= 3, 3000);
    QVERIFY(write.isPending());
    QVERIFY(acknowledged.isEmpty());
    const QString reason = write.reason();
    QVERIFY2(reason.contains(QLatin1String("another module"))
                     && reason.contains(FakeModules::udid(2).toString())
                     && reason.contains(FakeModules::udid(1).toString()),
             qPrintable(reason));
    // Only the first command is compared, as the number of retries so far depends on timing. The
    // next check covers the rest.
    QCOMPARE(receivedCommands().mid(0, 1), commands);
    QVERIFY(!receivedCommands().contains(RelaysWrite));
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
    // Meeting another module must not replace the identity the write holds on to.
    QCOMPARE(*write.udid(), FakeModules::udid(1));
}

void tst_AcknowledgedWrite::newerOrderDuringATryOvertakesIt_data()
{
    // The command whose arrival triggers the second order, then whether that order is a cancel,
    // and what has to come of it. The pair 0x11, 0x10 switches the relay on and off again and ends
    // at 0x00.
    QTest::addColumn<int>("during");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QList<quint8>>("writes");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<int>("relays");

    // A cancel leaves what was written as it is.
    QTest::newRow("start during the write")
            << int(RelaysWrite) << false << QList<quint8>{0x11, 0x10} << 1 << 0x00;
    QTest::newRow("start during the read-back")
            << int(RelaysRead) << false << QList<quint8>{0x11, 0x10} << 1 << 0x00;
    QTest::newRow("cancel during the write")
            << int(RelaysWrite) << true << QList<quint8>{0x11} << 0 << 0x01;
    QTest::newRow("cancel during the read-back")
            << int(RelaysRead) << true << QList<quint8>{0x11} << 0 << 0x01;
}

void tst_AcknowledgedWrite::newerOrderDuringATryOvertakesIt()
{
    QFETCH(int, during);
    QFETCH(bool, cancel);
    QFETCH(QList<quint8>, writes);
    QFETCH(int, acknowledged);
    QFETCH(int, relays);
    constexpr int AnswerDelayMs = 100;

    // The fixture's 30 ms would run out before an answer delayed by 100 ms, and the try would
    // count as a silence.
    m_fixture->driver.setAnswerTimeout(1000);
    AcknowledgedWrite write(&m_fixture->driver);
    write.setUdid(FakeModules::udid(1));
    QSignalSpy acknowledgedSpy(&write, &AcknowledgedWrite::acknowledged);
    QSignalSpy notTaken(&write, &AcknowledgedWrite::notTaken);
    // Runs about 33 ms after the chosen frame reaches the unit and so well before its answer at
    // 100 ms, while start() is still waiting inside the exchange.
    DuringWait order(
            [this, &write, cancel] {
                if (cancel)
                    write.cancel();
                else
                    write.start(switchRelays(0x10));
            },
            AnswerDelayMs / 3);
    order.when(&m_fixture->unit, &FakeControlUnit::frameReceived,
               [during](const FakeFrame &frame) { return frame.command == during; });
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);

    write.start(switchRelays(0x11));
    QVERIFY(order.hasRun());
    // The overtaking try may come after start() has returned, hence the waiting comparisons.
    QTRY_COMPARE_WITH_TIMEOUT(relayWrites(), writes, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgedSpy.size(), acknowledged, 3000);
    QVERIFY(!write.isPending());
    QVERIFY(write.reason().isEmpty());
    // An overtaken try reports nothing: two starts give one acknowledgement and no failure, and a
    // cancelled one gives neither.
    QVERIFY(notTaken.isEmpty());
    QCOMPARE(m_modules->relays(Address), quint8(relays));
}

void tst_AcknowledgedWrite::tryWaitingForTheDriverMakesTheNewestWrite_data()
{
    // Names what follows the first start(). The test matches the beginning and the end of this
    // text, so "start, delete" triggers both steps.
    QTest::addColumn<QString>("then");
    QTest::addColumn<QList<quint8>>("writes");
    QTest::addColumn<int>("acknowledged");

    QTest::newRow("started again") << "start" << QList<quint8>{0x10} << 1;
    QTest::newRow("cancelled") << "cancel" << QList<quint8>{} << 0;
    // The write is the driver's: made although its object is gone.
    QTest::newRow("deleted") << "delete" << QList<quint8>{0x11} << 0;
    // The newer order replaces the one held back, and the driver still makes it after the
    // deletion; only the signal is lost with the object.
    QTest::newRow("started again, then deleted") << "start, delete" << QList<quint8>{0x10} << 0;
}

void tst_AcknowledgedWrite::tryWaitingForTheDriverMakesTheNewestWrite()
{
    QFETCH(QString, then);
    QFETCH(QList<quint8>, writes);
    QFETCH(int, acknowledged);

    // The switcher mode read serves only to keep the driver busy, but it needs an answer to end
    // well within the raised timeout.
    m_fixture->unit.setAnswer(Address, SwitcherModeRead, QByteArray(1, '\0'));
    m_fixture->driver.setAnswerTimeout(1000);
    auto write = std::make_unique<AcknowledgedWrite>(&m_fixture->driver);
    write->setUdid(FakeModules::udid(1));
    QSignalSpy acknowledgedSpy(write.get(), &AcknowledgedWrite::acknowledged);

    // Both orders come while the driver waits for another answer: the try
    // waits for the driver, and the second order finds it not begun.
    DuringWait orders([this, &write, then] {
        write->start(switchRelays(0x11));
        if (then.startsWith(QLatin1String("start")))
            write->start(switchRelays(0x10));
        if (then == QLatin1String("cancel"))
            write->cancel();
        if (then.endsWith(QLatin1String("delete")))
            write.reset();
    });
    // Set off before the read, so that the orders run while readSync() waits for its answer,
    // delayed by 100 ms.
    orders.fire();
    m_fixture->unit.setAnswerDelay(100);
    bool ok = false;
    m_fixture->driver.switcherMode()->readSync(&ok, 1);
    QVERIFY(orders.hasRun());

    // The driver is free now, and what was held back has run.
    QCOMPARE(relayWrites(), writes);
    QCOMPARE(acknowledgedSpy.size(), acknowledged);
    if (write)
        QVERIFY(!write->isPending());
    // All writes here name the same relay and the others start off, so the low nibble of the last
    // one is the final state: 0x11 leaves 0x01, while 0x10 or no write leaves 0x00.
    const quint8 relays = writes.isEmpty() ? 0x00 : quint8(writes.last() & 0x0F);
    QCOMPARE(m_modules->relays(Address), relays);
}

void tst_AcknowledgedWrite::cancelStopsRetries()
{
    AcknowledgedWrite write(&m_fixture->driver);
    write.setRetryInterval(RetryMs);
    QSignalSpy notTaken(&write, &AcknowledgedWrite::notTaken);
    m_modules->setSilent(true);
    write.start(switchRelays(0x11));
    QCOMPARE(notTaken.size(), 1);

    // Comes while a retry is due in 100 ms, which the cancel has to call off along with the
    // reason.
    write.cancel();
    QVERIFY(!write.isPending());
    QVERIFY(write.reason().isEmpty());
    m_fixture->unit.clearReceived();
    QTest::qWait(3 * RetryMs);
    m_modules->setSilent(false);
    // The second wait shows that a module that answers again does not revive the cancelled order
    // either.
    QTest::qWait(3 * RetryMs);
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
    QCOMPARE(notTaken.size(), 1);
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
}

void tst_AcknowledgedWrite::deletedWhileItsExchangeWaits_data()
{
    QTest::addColumn<bool>("silent");

    QTest::newRow("module answers") << false;
    // Its try ends unanswered, with a retry due that goes with the object.
    QTest::newRow("module silent") << true;
}

void tst_AcknowledgedWrite::deletedWhileItsExchangeWaits()
{
    QFETCH(bool, silent);

    // In both rows the timeout lies beyond the deletion at 20 ms, so the object is always deleted
    // during the wait. With answers it also has to exceed their delay of 60 ms.
    m_fixture->driver.setAnswerTimeout(silent ? 100 : 1000);
    // A plain pointer is right here because deleteLater() does the deleting; the QPointer turns
    // null when that has happened.
    QPointer<AcknowledgedWrite> write = new AcknowledgedWrite(&m_fixture->driver);
    write->setRetryInterval(RetryMs);
    DuringWait deletion(DuringWait::deleteLater(write), 20);
    deletion.when(&m_fixture->unit, &FakeControlUnit::frameReceived,
                  [](const FakeFrame &frame) { return frame.command == RelaysWrite; });
    m_fixture->unit.setAnswerDelay(60);
    m_modules->setSilent(silent);

    write->start(switchRelays(0x11));
    QVERIFY(deletion.hasRun());
    // A deferred deletion may be carried out only once control is back in the event loop, so it
    // can come after start() has returned.
    QTRY_VERIFY_WITH_TIMEOUT(write.isNull(), 3000);
    // The exchange under way is not cut short: an answering module has switched its relay although
    // the object was being deleted.
    QCOMPARE(m_modules->relays(Address), quint8(silent ? 0x00 : 0x01));

    // Nothing of it is left to run.
    m_fixture->unit.clearReceived();
    // The module could answer again now, so a surviving retry would have every chance to show up
    // as a frame.
    m_modules->setSilent(false);
    QTest::qWait(3 * RetryMs);
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
}

void tst_AcknowledgedWrite::retriesOfTwoWritesLetTheCallerBack()
{
    // Each try waits longer than the interval before the next: a retry of
    // one write falls due during every try of the other.
    constexpr int ShortRetryMs = 10;
    AcknowledgedWrite first(&m_fixture->driver);
    AcknowledgedWrite second(&m_fixture->driver);
    QSignalSpy firstNotTaken(&first, &AcknowledgedWrite::notTaken);
    QSignalSpy secondNotTaken(&second, &AcknowledgedWrite::notTaken);
    for (AcknowledgedWrite *write : {&first, &second})
        write->setRetryInterval(ShortRetryMs);
    m_modules->setSilent(true);
    // Should the caller be held, it gets back once the module answers.
    QTimer::singleShot(1500, this, [this] { m_modules->setSilent(false); });

    first.start(switchRelays(0x11));
    QElapsedTimer clock;
    clock.start();
    second.start(switchRelays(0x22));
    // Far below the 1500 ms at which the module is released, so a pass cannot be owed to that
    // timer. Normally the call takes little more than one timeout.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(first.isPending());
    QVERIFY(second.isPending());

    // Both are tried again, in turn, while the module is silent.
    QTRY_VERIFY_WITH_TIMEOUT(firstNotTaken.size() >= 3 && secondNotTaken.size() >= 3, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!first.isPending() && !second.isPending(), 5000);
    // Each order touches only its own relay: 0x11 sets 0x01 and 0x22 sets 0x02, which together
    // give 0x03 in either order.
    QCOMPARE(m_modules->relays(Address), quint8(0x03));
}

// No widgets are used, so a QCoreApplication is enough; its event loop drives the retry timers.
QTEST_GUILESS_MAIN(tst_AcknowledgedWrite)
#include "tst_acknowledgedwrite.moc"
