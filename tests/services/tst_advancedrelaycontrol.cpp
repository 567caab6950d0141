#include "advancedrelaycontrol.h"

#include "driverfixture.h"
#include "duringwait.h"
#include "tempdriverm1.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

namespace {
constexpr int AnswerTimeoutMs = 30;
constexpr quint8 RelaysRead = 42;
constexpr quint8 RelaysWrite = 43;

// A relay write as the module saw it, and when.
struct RelayWrite
{
    qint64 atMs;
    quint8 byte;
};
} // namespace

class tst_AdvancedRelayControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void metaObjectListsSignalThenSlots();
    void relayByteFollowsMaskAndPolarity_data();
    void relayByteFollowsMaskAndPolarity();
    void readsRelayOfItsMask_data();
    void readsRelayOfItsMask();
    void constructorTakesPresentStateAsRequested_data();
    void constructorTakesPresentStateAsRequested();
    void temporarySwitchOffComesBack();
    void scheduleSwitchesOffAfterMinimumDelay_data();
    void scheduleSwitchesOffAfterMinimumDelay();
    void newScheduleReplacesTheOld();
    void checkStateToleratesFiveMismatches();
    void switchBacksDueTogetherTakeTurns();
    void stopVoidsSwitchBackHeldBack();
    void destructionSwitchesRelayOn();
    void outlivesItsDriver();
    void stepOvertakenDuringItsWriteEnds_data();
    void stepOvertakenDuringItsWriteEnds();
    void offPeriodBeyondAnIntRunsOn_data();
    void offPeriodBeyondAnIntRunsOn();
    void readInsideAnotherWaitIsNotAnEarlierAnswer();

private:
    // The module answers every relay read with byte and acknowledges writes.
    void answerRelays(quint8 byte);
    std::unique_ptr<AdvancedRelayControl> makeControl(int relayMask, bool activeLevel);
    // Records the relay writes the module receives from now on.
    void recordWrites();

    std::unique_ptr<DriverFixture<TempDriverM1>> m_fixture;
    QElapsedTimer m_clock;
    QList<RelayWrite> m_writes;
};

void tst_AdvancedRelayControl::init()
{
    m_fixture = std::make_unique<DriverFixture<TempDriverM1>>();
    QVERIFY(m_fixture->open(AnswerTimeoutMs));
    m_writes.clear();
}

void tst_AdvancedRelayControl::cleanup()
{
    m_fixture.reset();
}

void tst_AdvancedRelayControl::answerRelays(quint8 byte)
{
    m_fixture->unit.setAnswer(DriverFixture<TempDriverM1>::Address, RelaysRead,
                              QByteArray(1, char(byte)));
    m_fixture->unit.setAnswer(DriverFixture<TempDriverM1>::Address, RelaysWrite, QByteArray());
}

std::unique_ptr<AdvancedRelayControl> tst_AdvancedRelayControl::makeControl(int relayMask,
                                                                            bool activeLevel)
{
    return std::make_unique<AdvancedRelayControl>(&m_fixture->driver, relayMask, activeLevel);
}

void tst_AdvancedRelayControl::recordWrites()
{
    m_clock.start();
    connect(&m_fixture->unit, &FakeControlUnit::frameReceived, this, [this](const FakeFrame &frame) {
        if (frame.command == RelaysWrite && frame.payload.size() == 1)
            m_writes.append({m_clock.elapsed(), quint8(frame.payload.at(0))});
    });
}

void tst_AdvancedRelayControl::metaObjectListsSignalThenSlots()
{
    const QMetaObject &meta = AdvancedRelayControl::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    QCOMPARE(methods,
             (QStringList{"processFinished()", "checkState()", "setRelay(bool)", "getRelayState()",
                          "temporarySetRelayOff(uint32_t)", "temporarySetRelayOff()", "stop()"}));
    QCOMPARE(meta.method(meta.methodOffset()).methodType(), QMetaMethod::Signal);
    for (int i = meta.methodOffset() + 1; i < meta.methodCount(); ++i) {
        QCOMPARE(meta.method(i).methodType(), QMetaMethod::Slot);
        QCOMPARE(meta.method(i).access(), QMetaMethod::Public);
    }
}

void tst_AdvancedRelayControl::relayByteFollowsMaskAndPolarity_data()
{
    QTest::addColumn<int>("relayMask");
    QTest::addColumn<bool>("activeLevel");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<int>("byte");

    QTest::newRow("relay 1, active high, on") << 2 << true << true << 0x22;
    QTest::newRow("relay 1, active high, off") << 2 << true << false << 0x20;
    QTest::newRow("relay 0, active low, on") << 1 << false << true << 0x10;
    QTest::newRow("relay 0, active low, off") << 1 << false << false << 0x11;
    QTest::newRow("both relays, active high, on") << 3 << true << true << 0x33;
}

void tst_AdvancedRelayControl::relayByteFollowsMaskAndPolarity()
{
    QFETCH(int, relayMask);
    QFETCH(bool, activeLevel);
    QFETCH(bool, enable);
    QFETCH(int, byte);

    answerRelays(0);
    const auto control = makeControl(relayMask, activeLevel);
    m_fixture->unit.clearReceived();
    control->setRelay(enable);
    QCOMPARE(m_fixture->unit.receivedFrames(),
             (QList<FakeFrame>{{DriverFixture<TempDriverM1>::Address, RelaysWrite,
                                QByteArray(1, char(byte))}}));
    QCOMPARE(control->requested(), enable);
}

void tst_AdvancedRelayControl::readsRelayOfItsMask_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("relayMask");
    QTest::addColumn<bool>("state");

    QTest::newRow("relay 1 set, asked for relay 1") << 0x02 << 2 << true;
    QTest::newRow("relay 1 set, asked for relay 0") << 0x02 << 1 << false;
    QTest::newRow("mask bits are no state") << 0x30 << 3 << false;
    QTest::newRow("relay 0 set among others") << 0xF5 << 1 << true;
}

void tst_AdvancedRelayControl::readsRelayOfItsMask()
{
    QFETCH(int, answer);
    QFETCH(int, relayMask);
    QFETCH(bool, state);

    answerRelays(quint8(answer));
    const auto control = makeControl(relayMask, true);
    m_fixture->unit.clearReceived();
    QCOMPARE(control->getRelayState(), state);
    QCOMPARE(m_fixture->unit.receivedFrames(),
             (QList<FakeFrame>{{DriverFixture<TempDriverM1>::Address, RelaysRead, {}}}));

    // No answer reads as off, after the tries.
    m_fixture->unit.setSilent(true);
    m_fixture->unit.clearReceived();
    QVERIFY(!control->getRelayState());
    QCOMPARE(m_fixture->unit.receivedFrames().size(), AdvancedRelayControl::RelayTries);
}

void tst_AdvancedRelayControl::constructorTakesPresentStateAsRequested_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("activeLevel");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("requested");

    QTest::newRow("set, active high") << 0x01 << true << false << true;
    QTest::newRow("clear, active high") << 0x00 << true << false << false;
    QTest::newRow("set, active low") << 0x01 << false << false << false;
    QTest::newRow("clear, active low") << 0x00 << false << false << true;
    QTest::newRow("no answer, active low") << 0x01 << false << true << true;
}

void tst_AdvancedRelayControl::constructorTakesPresentStateAsRequested()
{
    QFETCH(int, answer);
    QFETCH(bool, activeLevel);
    QFETCH(bool, silent);
    QFETCH(bool, requested);

    answerRelays(quint8(answer));
    m_fixture->unit.setSilent(silent);
    const auto control = makeControl(1, activeLevel);
    QCOMPARE(control->requested(), requested);
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    // Nothing is written before it is asked for.
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames())
        QCOMPARE(frame.command, RelaysRead);
    m_fixture->unit.setSilent(false);
}

void tst_AdvancedRelayControl::temporarySwitchOffComesBack()
{
    constexpr int OffMs = 300;
    answerRelays(0x02);
    const auto control = makeControl(2, true);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    recordWrites();

    control->temporarySetRelayOff(OffMs);
    QCOMPARE(control->state(), int(AdvancedRelayControl::TemporarilyOff));
    QVERIFY2(control->remainingTime() > 0 && control->remainingTime() <= OffMs,
             qPrintable(QString::number(control->remainingTime())));
    QCOMPARE(m_writes.size(), 1);
    QCOMPARE(m_writes.at(0).byte, quint8(0x20));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3000);
    QCOMPARE(m_writes.size(), 2);
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    QVERIFY2(m_writes.at(1).atMs - m_writes.at(0).atMs >= OffMs - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(control->remainingTime(), qint64(0));

    // Without a time, the last one given is used again.
    m_writes.clear();
    m_clock.restart();
    control->temporarySetRelayOff();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 3000);
    QCOMPARE(m_writes.size(), 2);
    const qint64 offFor = m_writes.at(1).atMs - m_writes.at(0).atMs;
    QVERIFY2(offFor >= OffMs - 5 && offFor < 5000, qPrintable(QString::number(offFor)));
}

void tst_AdvancedRelayControl::scheduleSwitchesOffAfterMinimumDelay_data()
{
    QTest::addColumn<bool>("singleShot");
    QTest::newRow("once") << true;
    QTest::newRow("repeating") << false;
}

void tst_AdvancedRelayControl::scheduleSwitchesOffAfterMinimumDelay()
{
    QFETCH(bool, singleShot);
    constexpr int OffMs = 200;
    constexpr int DelayMs = int(AdvancedRelayControl::MinimumScheduleDelayMs);
    constexpr quint8 On = 0x11;
    constexpr quint8 Off = 0x10;

    answerRelays(0x01);
    const auto control = makeControl(1, true);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    recordWrites();

    // The delay asked for is below the minimum.
    control->scheduleRelayOff(100, OffMs, singleShot);
    QCOMPARE(control->state(), int(AdvancedRelayControl::ScheduleRunning));
    QVERIFY2(control->remainingTime() > 100 && control->remainingTime() <= DelayMs,
             qPrintable(QString::number(control->remainingTime())));
    QCOMPARE(m_writes.size(), 1);
    QCOMPARE(m_writes.at(0).byte, On);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QCOMPARE(m_writes.size(), 3);
    QCOMPARE(m_writes.at(1).byte, Off);
    QCOMPARE(m_writes.at(2).byte, On);
    QVERIFY2(m_writes.at(1).atMs >= DelayMs - 5, qPrintable(QString::number(m_writes.at(1).atMs)));
    QVERIFY(m_writes.at(2).atMs - m_writes.at(1).atMs >= OffMs - 5);

    if (singleShot) {
        QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
        QTest::qWait(DelayMs + OffMs + 200);
        QCOMPARE(m_writes.size(), 3);
        return;
    }

    // The next switch-off comes off time + delay after the first one.
    QCOMPARE(control->state(), int(AdvancedRelayControl::ScheduleRunning));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    QCOMPARE(m_writes.size(), 5);
    QCOMPARE(m_writes.at(3).byte, Off);
    QCOMPARE(m_writes.at(4).byte, On);
    const qint64 period = m_writes.at(3).atMs - m_writes.at(1).atMs;
    // Measured between two receptions, each a little late.
    QVERIFY2(period >= OffMs + DelayMs - 25 && period < 2 * (OffMs + DelayMs),
             qPrintable(QString::number(period)));

    control->stop();
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(control->remainingTime(), qint64(0));
    const qsizetype afterStop = m_writes.size();
    QTest::qWait(DelayMs + OffMs + 200);
    QCOMPARE(m_writes.size(), afterStop);
}

void tst_AdvancedRelayControl::newScheduleReplacesTheOld()
{
    constexpr int DelayMs = int(AdvancedRelayControl::MinimumScheduleDelayMs);
    answerRelays(0x01);
    const auto control = makeControl(1, true);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);

    control->scheduleRelayOff(0, 100, false);
    control->scheduleRelayOff(0, 300, false);
    recordWrites();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // One switch-off per cycle, for the second schedule's time.
    QCOMPARE(m_writes.size(), 2);
    QVERIFY(m_writes.at(0).atMs >= DelayMs - 5);
    QVERIFY2(m_writes.at(1).atMs - m_writes.at(0).atMs >= 300 - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    control->stop();
}

void tst_AdvancedRelayControl::checkStateToleratesFiveMismatches()
{
    // The relay never follows: it reads off whatever is asked.
    answerRelays(0x00);
    const auto control = makeControl(1, true);
    control->setRelay(true);

    for (int i = 0; i < AdvancedRelayControl::MismatchBudget; ++i)
        QVERIFY2(control->checkState(), qPrintable(QString::number(i)));
    QVERIFY(!control->checkState());
    QVERIFY(!control->lastRelayState());

    // One match restores the whole budget.
    answerRelays(0x01);
    QVERIFY(control->checkState());
    QVERIFY(control->lastRelayState());
    answerRelays(0x00);
    for (int i = 0; i < AdvancedRelayControl::MismatchBudget; ++i)
        QVERIFY(control->checkState());
    QVERIFY(!control->checkState());

    // After stop only two mismatches pass.
    control->stop();
    QVERIFY(control->checkState());
    QVERIFY(control->checkState());
    QVERIFY(!control->checkState());
}

void tst_AdvancedRelayControl::switchBacksDueTogetherTakeTurns()
{
    constexpr int AnswerDelayMs = 40;
    constexpr int OffMs = 200;
    answerRelays(0x01);
    m_fixture->driver.setAnswerTimeout(500);
    const auto first = makeControl(1, false);
    const auto second = makeControl(2, true);
    QList<qint64> finishedAt;
    const auto recordFinish = [this, &finishedAt] { finishedAt.append(m_clock.elapsed()); };
    connect(first.get(), &AdvancedRelayControl::processFinished, this, recordFinish);
    connect(second.get(), &AdvancedRelayControl::processFinished, this, recordFinish);

    // Each answer keeps the driver waiting a while, and both relays come
    // back at the same moment.
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);
    first->temporarySetRelayOff(OffMs);
    second->temporarySetRelayOff(OffMs - AnswerDelayMs);
    recordWrites();
    QTRY_COMPARE_WITH_TIMEOUT(finishedAt.size(), 2, 3000);

    // One switch-back after the other, each ended by its own answer: the
    // second cannot be done before two answer delays have passed.
    QCOMPARE(m_writes.size(), 2);
    QCOMPARE(m_writes.at(0).byte, quint8(0x10));
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    QVERIFY2(finishedAt.at(0) >= m_writes.at(0).atMs + AnswerDelayMs - 5,
             qPrintable(QString::number(finishedAt.at(0) - m_writes.at(0).atMs)));
    QVERIFY2(finishedAt.at(1) >= m_writes.at(0).atMs + 2 * AnswerDelayMs - 5,
             qPrintable(QString::number(finishedAt.at(1) - m_writes.at(0).atMs)));
    QCOMPARE(first->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(second->state(), int(AdvancedRelayControl::Idle));
}

void tst_AdvancedRelayControl::stopVoidsSwitchBackHeldBack()
{
    constexpr int AnswerDelayMs = 150;
    answerRelays(0x01);
    m_fixture->driver.setAnswerTimeout(500);
    const auto first = makeControl(1, true);
    const auto second = makeControl(2, true);
    QSignalSpy secondFinished(second.get(), &AdvancedRelayControl::processFinished);
    second->temporarySetRelayOff(30);

    // While the first relay's write waits, the second relay falls due and
    // then is stopped: the stop's write follows the waiting one, and the
    // switch-back held back meanwhile is void.
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);
    QTimer::singleShot(80, this, [&second] { second->stop(); });
    recordWrites();
    first->setRelay(false);
    QCOMPARE(second->state(), int(AdvancedRelayControl::Idle));

    QTRY_COMPARE_WITH_TIMEOUT(m_writes.size(), 2, 3000);
    QCOMPARE(m_writes.at(0).byte, quint8(0x10));
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    QVERIFY2(m_writes.at(1).atMs >= m_writes.at(0).atMs + AnswerDelayMs - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    QTest::qWait(AnswerDelayMs + 100);
    QCOMPARE(m_writes.size(), 2);
    QCOMPARE(secondFinished.size(), 0);
}

void tst_AdvancedRelayControl::destructionSwitchesRelayOn()
{
    answerRelays(0x00);
    auto control = makeControl(2, false);
    control->temporarySetRelayOff(60000);
    m_fixture->unit.clearReceived();
    control.reset();
    QCOMPARE(m_fixture->unit.receivedFrames(),
             (QList<FakeFrame>{{DriverFixture<TempDriverM1>::Address, RelaysWrite,
                                QByteArray(1, char(0x20))}}));
}

void tst_AdvancedRelayControl::outlivesItsDriver()
{
    answerRelays(0x01);
    auto driver = std::make_unique<TempDriverM1>();
    driver->setIOInterface(&m_fixture->transport);
    driver->setAddress(DriverFixture<TempDriverM1>::Address);
    driver->setAnswerTimeout(AnswerTimeoutMs);
    auto control = std::make_unique<AdvancedRelayControl>(driver.get(), 1, true);
    QVERIFY(control->requested());

    driver.reset();
    m_fixture->unit.clearReceived();
    QVERIFY(!control->getRelayState());
    control.reset();
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
}

void tst_AdvancedRelayControl::stepOvertakenDuringItsWriteEnds_data()
{
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QList<quint8>>("writes");
    QTest::addColumn<int>("finished");

    // The first relay, active low: 0x11 switches it off, 0x10 on.
    QTest::newRow("stop during the switch-off")
            << false << 0x11 << true << QList<quint8>{0x11, 0x10} << 0;
    QTest::newRow("stop during the switch-back")
            << false << 0x10 << true << QList<quint8>{0x11, 0x10, 0x10} << 0;
    QTest::newRow("new switch-off during the switch-back")
            << false << 0x10 << false << QList<quint8>{0x11, 0x10, 0x11, 0x10} << 1;
    QTest::newRow("stop during a scheduled switch-off")
            << true << 0x11 << true << QList<quint8>{0x10, 0x11, 0x10} << 0;
}

void tst_AdvancedRelayControl::stepOvertakenDuringItsWriteEnds()
{
    QFETCH(bool, scheduled);
    QFETCH(int, inFlight);
    QFETCH(bool, stop);
    QFETCH(QList<quint8>, writes);
    QFETCH(int, finished);
    constexpr int AnswerDelayMs = 100;
    constexpr int OffMs = 50;

    answerRelays(0x01);
    m_fixture->driver.setAnswerTimeout(1000);
    const auto control = makeControl(1, false);
    QSignalSpy finishedSpy(control.get(), &AdvancedRelayControl::processFinished);
    AdvancedRelayControl *const relay = control.get();
    DuringWait during([relay, stop] { stop ? relay->stop() : relay->temporarySetRelayOff(OffMs); },
                      AnswerDelayMs / 3);
    during.when(&m_fixture->unit, &FakeControlUnit::frameReceived,
                [inFlight](const FakeFrame &frame) {
                    return frame.command == RelaysWrite
                           && frame.payload == QByteArray(1, char(inFlight));
                });
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);
    recordWrites();

    if (scheduled)
        control->scheduleRelayOff(0, OffMs, false);
    else
        control->temporarySetRelayOff(OffMs);
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_writes.size(), writes.size(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.size(), finished, 5000);

    // Nothing of the overtaken step follows: no switch-back of its own, no
    // further schedule.
    QTest::qWait(int(AdvancedRelayControl::MinimumScheduleDelayMs) + OffMs + 3 * AnswerDelayMs);
    QList<quint8> bytes;
    for (const RelayWrite &write : std::as_const(m_writes))
        bytes.append(write.byte);
    QCOMPARE(bytes, writes);
    QCOMPARE(finishedSpy.size(), finished);
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(control->remainingTime(), qint64(0));
}

void tst_AdvancedRelayControl::offPeriodBeyondAnIntRunsOn_data()
{
    QTest::addColumn<qint64>("offMs");
    QTest::addColumn<bool>("scheduled");

    QTest::newRow("32 bits, past an int") << qint64(3000000000u) << false;
    QTest::newRow("past 32 bits") << (qint64(1) << 33) << false;
    // The cycle runs off time plus delay, past 32 bits.
    QTest::newRow("schedule of two long times") << qint64(4000000000u) << true;
}

void tst_AdvancedRelayControl::offPeriodBeyondAnIntRunsOn()
{
    QFETCH(qint64, offMs);
    QFETCH(bool, scheduled);

    answerRelays(0x01);
    const auto control = makeControl(1, false);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    recordWrites();
    if (scheduled) {
        control->scheduleRelayOff(uint32_t(offMs), uint32_t(offMs), false);
        QCOMPARE(control->state(), int(AdvancedRelayControl::ScheduleRunning));
    } else if (offMs <= std::numeric_limits<uint32_t>::max()) {
        control->temporarySetRelayOff(uint32_t(offMs));
        QCOMPARE(control->state(), int(AdvancedRelayControl::TemporarilyOff));
    } else {
        control->temporarySetRelayOff(std::chrono::milliseconds(offMs));
        QCOMPARE(control->state(), int(AdvancedRelayControl::TemporarilyOff));
    }
    const qint64 remaining = control->remainingTime();
    QVERIFY2(remaining > offMs - 1000 && remaining <= offMs, qPrintable(QString::number(remaining)));

    // Still running a while later, and counting down.
    QTest::qWait(200);
    QVERIFY(control->remainingTime() < remaining);
    QVERIFY(control->remainingTime() > offMs - 2000);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_writes.size(), 1);
    control->stop();
}

void tst_AdvancedRelayControl::readInsideAnotherWaitIsNotAnEarlierAnswer()
{
    answerRelays(0x01);
    m_fixture->unit.setAnswer(DriverFixture<TempDriverM1>::Address, 44, QByteArray(1, '\0'));
    m_fixture->driver.setAnswerTimeout(1000);
    const auto control = makeControl(1, true);
    QVERIFY(control->getRelayState());

    // The relay has gone off since. A read made while the switcher's read
    // waits sees that read's answer end its wait first.
    answerRelays(0x00);
    m_fixture->unit.setAnswerDelay(100);
    bool stateInside = true;
    AdvancedRelayControl *const relay = control.get();
    DuringWait during([relay, &stateInside] { stateInside = relay->getRelayState(); }, 20);
    during.fire();
    bool ok = false;
    m_fixture->driver.switcherMode()->readSync(&ok, 1);
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 3000);
    QVERIFY(!stateInside);
}

QTEST_MAIN(tst_AdvancedRelayControl)
#include "tst_advancedrelaycontrol.moc"
