/*
 * Drives AdvancedRelayControl through a real TempDriverM1 against a simulated control unit and
 * checks the frames that reach it, the signals that come back and the timing between them. A
 * switch travels from the control to the driver to the unit, where the fake modules change their
 * relays and answer the read that follows. Every test starts with a new fixture and new modules,
 * and shares one clock and one list of recorded writes with the helpers. Relay states, silence or
 * stuck relays that the constructor's own read should meet must be set before the control is made;
 * recording or clearing frames comes after it, so that this read does not count.
 */
#include "advancedrelaycontrol.h"

#include "driverfixture.h"
#include "duringwait.h"
#include "fakemodules.h"
#include "tempdriverm1.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

namespace {
// Kept short because a silent module costs this wait for each try. Tests that delay answers by
// longer than this raise the driver's timeout first, or the delayed answer would count as silence.
constexpr int AnswerTimeoutMs = 30;
// Taken from the fixture, so the expected frames and the driver under test agree on the module.
// The texts checked further down spell it out as module 3.
constexpr quint8 Address = DriverFixture<TempDriverM1>::Address;
constexpr quint8 UdidRead = FakeModules::UdidRead;
constexpr quint8 RelaysRead = FakeModules::RelaysRead;
constexpr quint8 RelaysWrite = FakeModules::RelaysWrite;

// A relay write as the module saw it, and when.
struct RelayWrite
{
    // Milliseconds on m_clock, so it is only comparable with other times taken since that clock
    // was last started.
    qint64 atMs;
    // The high four bits select the relays to change and the low four bits give their new states:
    // 0x22 sets the second relay, 0x20 clears it, and neither touches the first.
    quint8 byte;
};
} // namespace

// Qt Test calls the private slots by name: init() and cleanup() run around each data row, and a
// slot ending in _data fills the table for the test it is named after. A new test therefore needs
// its declaration here as well as its body.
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
    void destructionWhileSwitchOffWaitsForTheDriverLeavesRelayOn();
    void outlivesItsDriver();
    void stepOvertakenDuringItsWriteEnds_data();
    void stepOvertakenDuringItsWriteEnds();
    void offPeriodBeyondAnIntRunsOn_data();
    void offPeriodBeyondAnIntRunsOn();
    void readInsideAnotherWaitIsNotAnEarlierAnswer();
    void switchBackToASilentModuleIsPendingUntilItAnswers();
    void switchOffNotTakenBeforeSwitchBackIsMissed_data();
    void switchOffNotTakenBeforeSwitchBackIsMissed();
    void switchOfRelaysHeldByAnotherIsRefused_data();
    void switchOfRelaysHeldByAnotherIsRefused();
    void replacedModuleGetsNoWrite_data();
    void replacedModuleGetsNoWrite();

private:
    // The module's relays are in states, follow the writes, and a read
    // answers them.
    void answerRelays(quint8 states);
    std::unique_ptr<AdvancedRelayControl> makeControl(int relayMask, bool activeLevel);
    // Records the relay writes the module receives from now on.
    void recordWrites();
    // The commands of the frames the module received.
    QList<quint8> receivedCommands() const;

    // Owns the transport, the driver and the fake unit that the other members and the controls
    // work on, so it has to be the last to go.
    std::unique_ptr<DriverFixture<TempDriverM1>> m_fixture;
    // Holds a pointer to the fixture's unit. Declared after m_fixture, so it is also destroyed
    // before it.
    std::unique_ptr<FakeModules> m_modules;
    // Time base for RelayWrite::atMs and for the times the tests take themselves. It is invalid
    // until recordWrites() or the test starts it.
    QElapsedTimer m_clock;
    // Filled from the frameReceived connection made in recordWrites(), in the order the unit
    // received the writes.
    QList<RelayWrite> m_writes;
};

// Builds everything anew, so that no relay state, silence, answer delay or connection to the unit
// carries over from the row before.
void tst_AdvancedRelayControl::init()
{
    m_fixture = std::make_unique<DriverFixture<TempDriverM1>>();
    QVERIFY(m_fixture->open(AnswerTimeoutMs));
    m_modules = std::make_unique<FakeModules>(&m_fixture->unit);
    // Gives the module an identity it can answer with. The control asks for it after its first
    // acknowledged switch, and replacedModuleGetsNoWrite() later swaps it for another.
    m_modules->setUdid(Address, FakeModules::udid(1));
    m_writes.clear();
}

// The controls are locals of the tests, so they are already gone here and their destructors could
// still write through the driver. The modules go before the fixture because they point at its
// unit.
void tst_AdvancedRelayControl::cleanup()
{
    m_modules.reset();
    m_fixture.reset();
}

void tst_AdvancedRelayControl::answerRelays(quint8 states)
{
    m_modules->setRelays(Address, states);
}

// The control gets a plain pointer to the fixture's driver. Its constructor reads the relays at
// once, so answerRelays() has to come first for the control to start from a known state.
std::unique_ptr<AdvancedRelayControl> tst_AdvancedRelayControl::makeControl(int relayMask,
                                                                            bool activeLevel)
{
    return std::make_unique<AdvancedRelayControl>(&m_fixture->driver, relayMask, activeLevel);
}

// Call it once per test: each call adds another connection, and a second one would record each
// write twice. To start over, clear m_writes and restart the clock instead. The connection ends
// with the unit in cleanup().
void tst_AdvancedRelayControl::recordWrites()
{
    m_clock.start();
    connect(&m_fixture->unit, &FakeControlUnit::frameReceived, this, [this](const FakeFrame &frame) {
        // The size check guards at(0) and leaves out any frame that does not carry exactly one
        // relay byte.
        if (frame.command == RelaysWrite && frame.payload.size() == 1)
            m_writes.append({m_clock.elapsed(), quint8(frame.payload.at(0))});
    });
}

// Covers the frames since the last clearReceived(), in order, without address or payload. That is
// enough where a test only asks whether a write happened, or in what sequence.
QList<quint8> tst_AdvancedRelayControl::receivedCommands() const
{
    QList<quint8> commands;
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames())
        commands.append(frame.command);
    return commands;
}

// Pins the names, the order and the parameter spelling of the meta methods. String-based
// connections and invocations look methods up by these signatures, so a renamed slot or a changed
// parameter type would break them at run time and not when compiling.
void tst_AdvancedRelayControl::metaObjectListsSignalThenSlots()
{
    const QMetaObject &meta = AdvancedRelayControl::staticMetaObject;
    QStringList methods;
    // Starting at methodOffset() leaves out what QObject itself brings, such as destroyed() and
    // deleteLater().
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    // The signals of switches not taken and of refusals follow the first.
    QCOMPARE(methods,
             (QStringList{"processFinished()", "switchPending(QString)", "switchAcknowledged()",
                          "refused(QString)", "switchOffMissed(QString)", "checkState()", "setRelay(bool)", "getRelayState()",
                          "temporarySetRelayOff(uint32_t)", "temporarySetRelayOff()", "stop()"}));
    // The moc lists signals before slots, so the first five entries must be signals and the rest
    // slots. A new signal needs this number raised along with the list above.
    constexpr int Signals = 5;
    for (int i = meta.methodOffset(); i < meta.methodOffset() + Signals; ++i)
        QCOMPARE(meta.method(i).methodType(), QMetaMethod::Signal);
    for (int i = meta.methodOffset() + Signals; i < meta.methodCount(); ++i) {
        QCOMPARE(meta.method(i).methodType(), QMetaMethod::Slot);
        QCOMPARE(meta.method(i).access(), QMetaMethod::Public);
    }
}

// The byte is the mask shifted up by four, plus the mask again where the relays are to be set.
// Active low turns the second part round: for mask 1, on is 0x10 and off is 0x11.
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
    QSignalSpy acknowledged(control.get(), &AdvancedRelayControl::switchAcknowledged);
    // Drops the read made by the constructor, so that the list compared below starts with the
    // write.
    m_fixture->unit.clearReceived();
    control->setRelay(enable);
    // Written and read back; after the first switch acknowledged, the module
    // is asked who it is, to know it again after a silence.
    QCOMPARE(m_fixture->unit.receivedFrames(),
             (QList<FakeFrame>{{Address, RelaysWrite, QByteArray(1, char(byte))},
                               {Address, RelaysRead, {}},
                               {Address, UdidRead, {}}}));
    // The module keeps only the low four bits as states: after 0x22 its relays are 0x02, and after
    // 0x10 they are 0x00.
    QCOMPARE(m_modules->relays(Address), quint8(byte & 0x0F));
    QCOMPARE(control->requested(), enable);
    // The driver waits for its answers inside setRelay(), so the acknowledgement is already there
    // when the call returns and no waiting is needed.
    QCOMPARE(acknowledged.size(), 1);
    QVERIFY(!control->isPending());
}

void tst_AdvancedRelayControl::readsRelayOfItsMask_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("relayMask");
    QTest::addColumn<bool>("state");

    QTest::newRow("relay 1 set, asked for relay 1") << 0x02 << 2 << true;
    QTest::newRow("relay 1 set, asked for relay 0") << 0x02 << 1 << false;
    // The answer can repeat mask bits in its upper half. With 0x30 and mask 3 the low half is 0,
    // so both relays read as off although the mask bits would match if they were taken for states.
    QTest::newRow("mask bits are no state") << 0x30 << 3 << false;
    // The low half of 0xF5 is 5, which has bit 0 set, so mask 1 reads as on whatever the other
    // bits say.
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
    // Cleared again so that only the tries of the unanswered read are counted. Each try sends one
    // request.
    m_fixture->unit.clearReceived();
    QVERIFY(!control->getRelayState());
    QCOMPARE(m_fixture->unit.receivedFrames().size(), AdvancedRelayControl::RelayTries);
}

// With nothing requested yet, what the relay shows counts as requested: a set bit means on for
// active high and off for active low.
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
    // Silence reads as a clear bit, and a clear bit means on when the relay is active low. The
    // 0x01 in this row is never delivered; if it were, the result would be false.
    QTest::newRow("no answer, active low") << 0x01 << false << true << true;
}

void tst_AdvancedRelayControl::constructorTakesPresentStateAsRequested()
{
    QFETCH(int, answer);
    QFETCH(bool, activeLevel);
    QFETCH(bool, silent);
    QFETCH(bool, requested);

    answerRelays(quint8(answer));
    // Has to come before makeControl(), because the read to be left unanswered is the one in the
    // constructor.
    m_fixture->unit.setSilent(silent);
    const auto control = makeControl(1, activeLevel);
    QCOMPARE(control->requested(), requested);
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    // Nothing is written before it is asked for.
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames())
        QCOMPARE(frame.command, RelaysRead);
    m_fixture->unit.setSilent(false);
}

// Follows one switch-off from its write to its switch-back, then repeats it without a time to show
// that the control remembers the last one.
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
    // The write has reached the unit before temporarySetRelayOff() returns, so it can be checked
    // without waiting. For mask 2, 0x20 is off and the later 0x22 is on.
    QCOMPARE(m_writes.size(), 1);
    QCOMPARE(m_writes.at(0).byte, quint8(0x20));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3000);
    QCOMPARE(m_writes.size(), 2);
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    // Both times are taken on reception, and timers have a granularity of their own, so five
    // milliseconds of slack are allowed: 295 ms is enough for an off time of 300.
    QVERIFY2(m_writes.at(1).atMs - m_writes.at(0).atMs >= OffMs - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(control->remainingTime(), qint64(0));

    // Without a time, the last one given is used again.
    m_writes.clear();
    // The connection from recordWrites() is still in place, so restarting the clock is enough.
    // Calling the helper again would double the entries.
    m_clock.restart();
    control->temporarySetRelayOff();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 3000);
    QCOMPARE(m_writes.size(), 2);
    const qint64 offFor = m_writes.at(1).atMs - m_writes.at(0).atMs;
    // The lower bound shows that the 300 ms were used again; the upper one rules out some much
    // longer default.
    QVERIFY2(offFor >= OffMs - 5 && offFor < 5000, qPrintable(QString::number(offFor)));
}

void tst_AdvancedRelayControl::scheduleSwitchesOffAfterMinimumDelay_data()
{
    QTest::addColumn<bool>("singleShot");
    QTest::newRow("once") << true;
    QTest::newRow("repeating") << false;
}

// A schedule writes on at once, off after the delay and on again after the off time. The
// single-shot row then ends, while the repeating one goes into its next cycle.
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
    // More than the 100 ms asked for must remain, which shows that the delay was raised to the
    // minimum when the schedule was set and not merely when it ran out.
    QVERIFY2(control->remainingTime() > 100 && control->remainingTime() <= DelayMs,
             qPrintable(QString::number(control->remainingTime())));
    QCOMPARE(m_writes.size(), 1);
    QCOMPARE(m_writes.at(0).byte, On);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // The writes so far are the on from setting the schedule, the off and the switch-back, and
    // processFinished comes only after the last of these.
    QCOMPARE(m_writes.size(), 3);
    QCOMPARE(m_writes.at(1).byte, Off);
    QCOMPARE(m_writes.at(2).byte, On);
    QVERIFY2(m_writes.at(1).atMs >= DelayMs - 5, qPrintable(QString::number(m_writes.at(1).atMs)));
    QVERIFY(m_writes.at(2).atMs - m_writes.at(1).atMs >= OffMs - 5);

    if (singleShot) {
        QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
        // Waits for longer than a whole further cycle, so a schedule that wrongly repeated would
        // have shown its next switch-off by now.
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
    // Measured from one switch-off to the next, so it covers the off time of the first cycle and
    // the delay of the second. Staying below two periods shows that no cycle was left out.
    const qint64 period = m_writes.at(3).atMs - m_writes.at(1).atMs;
    // Measured between two receptions, each a little late.
    QVERIFY2(period >= OffMs + DelayMs - 25 && period < 2 * (OffMs + DelayMs),
             qPrintable(QString::number(period)));

    control->stop();
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(control->remainingTime(), qint64(0));
    // Counted after stop(), because stop() may itself write the relay on. Only writes later than
    // that would mean the schedule still lives.
    const qsizetype afterStop = m_writes.size();
    QTest::qWait(DelayMs + OffMs + 200);
    QCOMPARE(m_writes.size(), afterStop);
}

// Sets two repeating schedules in a row, with off times of 100 and 300 ms. If the first survived,
// there would be extra writes or an off time that is too short.
void tst_AdvancedRelayControl::newScheduleReplacesTheOld()
{
    constexpr int DelayMs = int(AdvancedRelayControl::MinimumScheduleDelayMs);
    answerRelays(0x01);
    const auto control = makeControl(1, true);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);

    control->scheduleRelayOff(0, 100, false);
    control->scheduleRelayOff(0, 300, false);
    // Starts only now, so that the on writes made while setting the two schedules stay out of the
    // count.
    recordWrites();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // One switch-off per cycle, for the second schedule's time.
    QCOMPARE(m_writes.size(), 2);
    QVERIFY(m_writes.at(0).atMs >= DelayMs - 5);
    QVERIFY2(m_writes.at(1).atMs - m_writes.at(0).atMs >= 300 - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    control->stop();
}

// checkState() compares the relay with what was requested and puts up with a limited run of
// mismatches before it returns false. The test uses up that budget, restores it, uses it up again
// and then looks at the smaller one after stop().
void tst_AdvancedRelayControl::checkStateToleratesFiveMismatches()
{
    // The relay never follows: it reads off whatever is asked.
    answerRelays(0x00);
    // A stuck relay ignores writes but still answers reads, so setRelay(true) leaves request and
    // reading at odds. answerRelays() can still change what it reads as.
    m_modules->setStuck(Address, true);
    const auto control = makeControl(1, true);
    control->setRelay(true);

    for (int i = 0; i < AdvancedRelayControl::MismatchBudget; ++i)
        QVERIFY2(control->checkState(), qPrintable(QString::number(i)));
    // The budget is spent after the loop, so the next mismatch is the first to be reported.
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

// Two controls share one driver and one module. When their off times end together, the second must
// not write in the middle of the first one's wait but has to queue behind it.
void tst_AdvancedRelayControl::switchBacksDueTogetherTakeTurns()
{
    constexpr int AnswerDelayMs = 40;
    constexpr int OffMs = 200;
    answerRelays(0x01);
    // Longer than the answer delay of 40 ms; with the 30 ms set in init() each answer would come
    // too late.
    m_fixture->driver.setAnswerTimeout(500);
    // The first relay is active low and the second active high, so the bytes tell them apart: 0x10
    // switches the first on and 0x22 the second.
    const auto first = makeControl(1, false);
    const auto second = makeControl(2, true);
    QList<const AdvancedRelayControl *> finished;
    QList<qint64> finishedAt;
    for (const AdvancedRelayControl *control : {first.get(), second.get()}) {
        connect(control, &AdvancedRelayControl::processFinished, this,
                [this, control, &finished, &finishedAt] {
                    finished.append(control);
                    finishedAt.append(m_clock.elapsed());
                });
    }

    // Both relays come back at the same moment, and from then on each
    // answer keeps the driver waiting a while.
    first->temporarySetRelayOff(OffMs);
    second->temporarySetRelayOff(OffMs);
    // Set only after both switch-offs, so that these pass quickly and the two off times start
    // close together.
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);
    recordWrites();
    QTRY_COMPARE_WITH_TIMEOUT(finishedAt.size(), 2, 3000);

    // One switch-back after the other, each written and read back, each
    // answer awaited: the second begins once the first has finished, and
    // cannot be done before four answer delays have passed.
    QCOMPARE(finished, (QList<const AdvancedRelayControl *>{first.get(), second.get()}));
    QCOMPARE(m_writes.size(), 2);
    QCOMPARE(m_writes.at(0).byte, quint8(0x10));
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    // Write and read back take two delayed answers, 80 ms, so the first control may not report
    // itself finished earlier than about 75 ms after its write.
    QVERIFY2(finishedAt.at(0) >= m_writes.at(0).atMs + 2 * AnswerDelayMs - 5,
             qPrintable(QString::number(finishedAt.at(0) - m_writes.at(0).atMs)));
    QVERIFY2(m_writes.at(1).atMs >= finishedAt.at(0),
             qPrintable(QString::number(m_writes.at(1).atMs - finishedAt.at(0))));
    // Four answers one after the other take 160 ms. Overlapping switch-backs would be done sooner.
    QVERIFY2(finishedAt.at(1) >= m_writes.at(0).atMs + 4 * AnswerDelayMs - 5,
             qPrintable(QString::number(finishedAt.at(1) - m_writes.at(0).atMs)));
    QCOMPARE(m_modules->relays(Address), quint8(0x02));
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
    // Due after 30 ms, well inside the 150 ms for which the first relay's write will wait below.
    second->temporarySetRelayOff(30);

    // While the first relay's write waits, the second relay falls due and
    // then is stopped: the stop's write follows the waiting one, and the
    // switch-back held back meanwhile is void.
    m_fixture->unit.setAnswerDelay(AnswerDelayMs);
    // Fires at 80 ms, after the switch-back fell due at 30 ms and before the answer at 150 ms. It
    // can run at all because the driver's wait inside setRelay() keeps processing events.
    QTimer::singleShot(80, this, [&second] { second->stop(); });
    recordWrites();
    first->setRelay(false);
    QCOMPARE(second->state(), int(AdvancedRelayControl::Idle));

    QTRY_COMPARE_WITH_TIMEOUT(m_writes.size(), 2, 3000);
    QCOMPARE(m_writes.at(0).byte, quint8(0x10));
    QCOMPARE(m_writes.at(1).byte, quint8(0x22));
    // The stop is asked for at about 80 ms, but its write may reach the module only once the first
    // write has been answered, about 150 ms after it was sent.
    QVERIFY2(m_writes.at(1).atMs >= m_writes.at(0).atMs + AnswerDelayMs - 5,
             qPrintable(QString::number(m_writes.at(1).atMs - m_writes.at(0).atMs)));
    // Leaves more than another answer delay for a switch-back that was held back but not voided;
    // it would show up as a third write.
    QTest::qWait(AnswerDelayMs + 100);
    QCOMPARE(m_writes.size(), 2);
    // A switch-off ended by stop() does not count as finished.
    QCOMPARE(secondFinished.size(), 0);
}

// A control that goes away during an off period must not leave its relay off. Its destructor
// switches on and reads back before it returns.
void tst_AdvancedRelayControl::destructionSwitchesRelayOn()
{
    answerRelays(0x00);
    auto control = makeControl(2, false);
    control->temporarySetRelayOff(60000);
    m_fixture->unit.clearReceived();
    // The relay is active low, so on is 0x20 with the state bit clear. The module was already
    // asked for its UDID after the first switch, so only the write and the read appear here.
    control.reset();
    QCOMPARE(m_fixture->unit.receivedFrames(),
             (QList<FakeFrame>{{Address, RelaysWrite, QByteArray(1, char(0x20))},
                               {Address, RelaysRead, {}}}));
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
}

void tst_AdvancedRelayControl::destructionWhileSwitchOffWaitsForTheDriverLeavesRelayOn()
{
    answerRelays(0x01);
    m_fixture->unit.setAnswer(Address, 44, QByteArray(1, '\0'));
    m_fixture->driver.setAnswerTimeout(1000);
    auto control = makeControl(1, true);
    // The constructor has only read so far, so the list holds nothing but what the code run during
    // the wait brings about.
    recordWrites();

    // The switch-off is asked for while the driver waits for another
    // answer, and the control is gone before the driver is free: the write
    // the driver makes then is the destructor's.
    DuringWait during([&control] {
        control->temporarySetRelayOff(60000);
        control.reset();
    });
    // Arms the callback before the blocking read below; it then runs inside that read's wait,
    // which the 100 ms answer delay keeps open for long enough.
    during.fire();
    m_fixture->unit.setAnswerDelay(100);
    bool ok = false;
    m_fixture->driver.switcherMode()->readSync(&ok, 1);
    // Without this, the test could pass with the callback never having run during the wait.
    QVERIFY(during.hasRun());
    QTRY_COMPARE_WITH_TIMEOUT(m_writes.size(), 1, 3000);
    // On for mask 1, active high. The switch-off asked for first would have been 0x10, and as this
    // is the only write, that one was dropped and not merely overtaken.
    QCOMPARE(m_writes.at(0).byte, quint8(0x11));
    // Read back, as any switch.
    QTRY_VERIFY_WITH_TIMEOUT(receivedCommands().indexOf(RelaysRead,
                                                        receivedCommands().indexOf(RelaysWrite))
                                     > 0,
                             3000);
    QCOMPARE(m_modules->relays(Address), quint8(0x01));
    QCOMPARE(m_writes.size(), 1);
}

void tst_AdvancedRelayControl::outlivesItsDriver()
{
    answerRelays(0x01);
    // Uses a driver of its own on the fixture's transport, because it has to be destroyed in the
    // middle of the test while the transport and the unit stay alive.
    auto driver = std::make_unique<TempDriverM1>();
    driver->setIOInterface(&m_fixture->transport);
    driver->setAddress(DriverFixture<TempDriverM1>::Address);
    driver->setAnswerTimeout(AnswerTimeoutMs);
    auto control = std::make_unique<AdvancedRelayControl>(driver.get(), 1, true);
    QVERIFY(control->requested());

    // From here on the control has no driver: a read must come back as off, and the destructor
    // must skip its usual switch to on. Neither may send a frame.
    driver.reset();
    m_fixture->unit.clearReceived();
    QVERIFY(!control->getRelayState());
    control.reset();
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
}

// Each row names the byte whose write is interrupted, what interrupts it, all the writes expected
// and how often processFinished may come.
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
    // The interrupted switch-back has already been sent, and stop() then writes on once more,
    // hence 0x10 twice. The cut-off switch-back does not report itself finished.
    QTest::newRow("stop during the switch-back")
            << false << 0x10 << true << QList<quint8>{0x11, 0x10, 0x10} << 0;
    // The new switch-off takes over: the interrupted switch-back stays silent, and only the second
    // one, at the end of the new off time, emits processFinished.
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
    // Runs about 33 ms after the matching write was received, while its answer is still some 67 ms
    // away, so the control is caught in the middle of that step.
    DuringWait during([relay, stop] { stop ? relay->stop() : relay->temporarySetRelayOff(OffMs); },
                      AnswerDelayMs / 3);
    // Picks the moment by the byte and not by time alone: the scheduled row must let the first
    // 0x10 pass and wait for the 0x11 that comes after the delay.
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
    // Checked first, because the number of writes means nothing until the interruption has
    // happened.
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_writes.size(), writes.size(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.size(), finished, 5000);

    // Nothing of the overtaken step follows: no switch-back of its own, no
    // further schedule.
    QTest::qWait(int(AdvancedRelayControl::MinimumScheduleDelayMs) + OffMs + 3 * AnswerDelayMs);
    // Collected after a wait longer than a full schedule cycle with its answers, so a step that
    // went on regardless would be in the list.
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

    // An int holds at most 2147483647, so 3000000000 would turn negative in one and the
    // switch-back would come at once or not be timed at all.
    QTest::newRow("32 bits, past an int") << qint64(3000000000u) << false;
    // 2^33 is 8589934592, of which the low 32 bits are all zero. Cut down to 32 bits anywhere, the
    // off time would be 0.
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
    // The integer calls take 32 bits, so times up to 4294967295 go through them and longer ones
    // through the overload for std::chrono::milliseconds.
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
    // The lower bound catches a time that was cut short, and the upper one a time that grew on its
    // way into the timer.
    QVERIFY2(remaining > offMs - 1000 && remaining <= offMs, qPrintable(QString::number(remaining)));

    // Still running a while later, and counting down.
    QTest::qWait(200);
    QVERIFY(control->remainingTime() < remaining);
    QVERIFY(control->remainingTime() > offMs - 2000);
    QCOMPARE(finished.size(), 0);
    // Only the write made when starting: off for the temporary switch-off, on for the schedule. A
    // time that overflowed would have brought a second write by now.
    QCOMPARE(m_writes.size(), 1);
    control->stop();
}

void tst_AdvancedRelayControl::readInsideAnotherWaitIsNotAnEarlierAnswer()
{
    answerRelays(0x01);
    m_fixture->unit.setAnswer(DriverFixture<TempDriverM1>::Address, 44, QByteArray(1, '\0'));
    m_fixture->driver.setAnswerTimeout(1000);
    const auto control = makeControl(1, true);
    // Leaves an answer of on behind in the driver, which the nested read below must not mistake
    // for its own.
    QVERIFY(control->getRelayState());

    // The relay has gone off since. A read made while the switcher's read
    // waits sees that read's answer end its wait first.
    answerRelays(0x00);
    m_fixture->unit.setAnswerDelay(100);
    // Starts as true, so it ends up false only if the nested read has run and returned the present
    // state.
    bool stateInside = true;
    AdvancedRelayControl *const relay = control.get();
    // Runs 20 ms into the outer wait, whose answer is due at 100 ms. The outer answer therefore
    // arrives while the nested read is still waiting for its own.
    DuringWait during([relay, &stateInside] { stateInside = relay->getRelayState(); }, 20);
    during.fire();
    bool ok = false;
    m_fixture->driver.switcherMode()->readSync(&ok, 1);
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 3000);
    QVERIFY(!stateInside);
}

// The switch-back falls into a silence. The off period still ends on time, but the switch stays
// pending and keeps its hold on the relay until a retry is acknowledged.
void tst_AdvancedRelayControl::switchBackToASilentModuleIsPendingUntilItAnswers()
{
    constexpr int OffMs = 200;
    constexpr int RetryMs = 50;
    const QString silence = QStringLiteral("module %1 did not answer").arg(Address);
    answerRelays(0x02);
    const auto control = makeControl(2, true);
    // A second control for the same relay, made while nothing holds it, to show who may switch
    // during and after the pending time.
    const auto other = makeControl(2, true);
    control->setRetryInterval(RetryMs);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QSignalSpy pending(control.get(), &AdvancedRelayControl::switchPending);
    QSignalSpy acknowledged(control.get(), &AdvancedRelayControl::switchAcknowledged);
    QSignalSpy refused(other.get(), &AdvancedRelayControl::refused);

    m_clock.start();
    control->temporarySetRelayOff(OffMs);
    QCOMPARE(acknowledged.size(), 1);
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
    // Silent only after the switch-off was acknowledged, so the relay is really off and it is the
    // switch-back that goes unanswered.
    m_modules->setSilent(true);

    // The switch-off ends on time, its switch-back not taken.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3000);
    const qint64 finishedAt = m_clock.elapsed();
    // The end may come later than the off time by the tries, each waiting 30 ms for an answer, and
    // by 200 ms of slack.
    QVERIFY2(finishedAt >= OffMs - 5
                     && finishedAt
                                < OffMs + AdvancedRelayControl::RelayTries * AnswerTimeoutMs + 200,
             qPrintable(QString::number(finishedAt)));
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QVERIFY(control->isPending());
    QCOMPARE(control->pendingReason(), silence);
    QVERIFY(pending.size() >= 1);
    QCOMPARE(pending.first().first().toString(), silence);
    QCOMPARE(acknowledged.size(), 1);

    // Until the relay is back on, it is the control's.
    QVERIFY(control->heldBy().isEmpty());
    // Mask 2 is bit 1 and is therefore called relay1. The holder itself sees an empty text, since
    // its own hold does not stand in its way.
    QVERIFY(other->heldBy().contains(QLatin1String("relay1 of module 3")));
    m_fixture->unit.clearReceived();
    other->setRelay(false);
    QCOMPARE(refused.size(), 1);
    // The refused call runs no event loop, so none of the control's retries could slip a frame in
    // since clearReceived().
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());

    // Tried again and again while silent, each time asking who the module is
    // first, and writing nothing to a module that does not say.
    const qsizetype pendingBefore = pending.size();
    // Three more reports stand for three failed retries, about 50 ms apart plus the waiting for
    // answers that do not come.
    QTRY_VERIFY_WITH_TIMEOUT(pending.size() >= pendingBefore + 3, 3000);
    QVERIFY(!receivedCommands().contains(RelaysWrite));
    QVERIFY(control->isPending());

    m_fixture->unit.clearReceived();
    m_modules->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.size(), 2, 3000);
    QVERIFY(!control->isPending());
    QVERIFY(control->pendingReason().isEmpty());
    QCOMPARE(m_modules->relays(Address), quint8(0x02));
    const QList<quint8> commands = receivedCommands();
    // Only the last three commands count, because earlier ones may belong to a retry that was
    // still running when the module came back. Identity first, then the write, then the read that
    // acknowledges it.
    QCOMPARE(commands.mid(commands.size() - 3), (QList<quint8>{UdidRead, RelaysWrite, RelaysRead}));
    // The late success is reported by switchAcknowledged; processFinished came when the off period
    // ended and does not come again.
    QCOMPARE(finished.size(), 1);
    // The relay is free for others now.
    QVERIFY(other->heldBy().isEmpty());
    other->setRelay(false);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
}

void tst_AdvancedRelayControl::switchOffNotTakenBeforeSwitchBackIsMissed_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<QString>("reason");
    // The byte in the text is what the module read back: 0x02 still shows the relay on after it
    // was told to go off.
    const QString stuck = QStringLiteral("relay1 of module %1 did not switch (relay byte 0x02)")
                                  .arg(Address);
    const QString silence = QStringLiteral("module %1 did not answer").arg(Address);
    QTest::newRow("relay stuck on") << false << false << stuck;
    QTest::newRow("module silent, back before the switch-back") << true << false << silence;
    QTest::newRow("scheduled off, relay stuck on") << false << true << stuck;
}

void tst_AdvancedRelayControl::switchOffNotTakenBeforeSwitchBackIsMissed()
{
    QFETCH(bool, silent);
    QFETCH(bool, scheduled);
    QFETCH(QString, reason);
    constexpr int OffMs = 200;
    answerRelays(0x02);
    const auto control = makeControl(2, true);
    // No retry of the switch-off before its switch-back.
    control->setRetryInterval(60000);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QSignalSpy missed(control.get(), &AdvancedRelayControl::switchOffMissed);
    QStringList order;
    connect(control.get(), &AdvancedRelayControl::switchOffMissed, this,
            [&order] { order.append(QStringLiteral("missed")); });
    connect(control.get(), &AdvancedRelayControl::processFinished, this,
            [&order] { order.append(QStringLiteral("finished")); });

    // Each row has just one of the two faults: the relay is stuck but answers, or the module is
    // silent with a relay that works.
    m_modules->setStuck(Address, !silent);
    m_modules->setSilent(silent);
    if (scheduled)
        control->scheduleRelayOff(0, OffMs, true);
    else
        control->temporarySetRelayOff(OffMs);
    // In the scheduled row the switch-off only comes after the delay, so its failure has to be
    // waited for.
    QTRY_VERIFY_WITH_TIMEOUT(control->isPending(), 3000);
    m_modules->setSilent(false);

    // The switch-back reads back as asked: the relay was on all along.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QVERIFY(!control->isPending());
    QCOMPARE(m_modules->relays(Address), quint8(0x02));
    QCOMPARE(control->missedSwitchOff(), reason);
    QCOMPARE(missed.size(), 1);
    QCOMPARE(missed.first().first().toString(), reason);
    // The miss is announced before the end, so whoever acts on processFinished already knows
    // whether the relay was off at all.
    QCOMPARE(order, (QStringList{"missed", "finished"}));

    // A switch-off that is taken is no longer missed.
    m_modules->setStuck(Address, false);
    control->temporarySetRelayOff(OffMs);
    // Empty as soon as the new switch-off is acknowledged; it does not wait for the switch-back.
    QVERIFY(control->missedSwitchOff().isEmpty());
    QCOMPARE(m_modules->relays(Address), quint8(0x00));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 3000);
    QVERIFY(control->missedSwitchOff().isEmpty());
    QCOMPARE(missed.size(), 1);
}

void tst_AdvancedRelayControl::switchOfRelaysHeldByAnotherIsRefused_data()
{
    QTest::addColumn<int>("relayMask");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("refused");

    QTest::newRow("switch-off for a while of the same relay") << 1 << "off for a while" << true;
    QTest::newRow("switch of the same relay") << 1 << "switch" << true;
    QTest::newRow("schedule of the same relay") << 1 << "schedule" << true;
    // Mask 3 shares only bit 0 with the holder, but one relay in common is enough to refuse the
    // whole switch. The next row, with mask 2, shares none and goes through.
    QTest::newRow("switch of both relays") << 3 << "switch" << true;
    QTest::newRow("switch-off for a while of the other relay") << 2 << "off for a while" << false;
}

void tst_AdvancedRelayControl::switchOfRelaysHeldByAnotherIsRefused()
{
    QFETCH(int, relayMask);
    QFETCH(QString, action);
    QFETCH(bool, refused);

    answerRelays(0x03);
    const auto holder = makeControl(1, true);
    // The purpose becomes part of the text others get when they are refused, so that it tells who
    // holds the relay and why.
    holder->setPurpose(QStringLiteral("the pump heater's pause"));
    // Long enough for the hold to last through the whole test unless stop() ends it.
    holder->temporarySetRelayOff(60000);
    // The holder's 0x10 clears bit 0 of 0x03 and leaves 0x02, the value that must still stand
    // after a refusal.
    QCOMPARE(m_modules->relays(Address), quint8(0x02));
    const auto control = makeControl(relayMask, true);
    QSignalSpy refusals(control.get(), &AdvancedRelayControl::refused);
    // Kept as one function so that the very same call can be made while the relay is held and
    // again after it is released.
    const auto act = [&] {
        if (action == QLatin1String("off for a while"))
            control->temporarySetRelayOff(60000);
        else if (action == QLatin1String("switch"))
            control->setRelay(true);
        else
            control->scheduleRelayOff(0, 100, true);
    };

    m_fixture->unit.clearReceived();
    act();
    if (!refused) {
        // The write of 0x20 clears the second relay as well, so both are off, each held by its own
        // control.
        QVERIFY(refusals.isEmpty());
        QCOMPARE(control->state(), int(AdvancedRelayControl::TemporarilyOff));
        QCOMPARE(m_modules->relays(Address), quint8(0x00));
        return;
    }
    // A refusal waits for nothing: a write would have been made before the
    // call returned.
    QCOMPARE(refusals.size(), 1);
    const QString reason = refusals.first().first().toString();
    QVERIFY2(reason.contains(QLatin1String("module 3"))
                     && reason.contains(QLatin1String("the pump heater's pause")),
             qPrintable(reason));
    // heldBy() gives the same text as the signal, so a caller can ask beforehand instead of trying
    // and being refused.
    QCOMPARE(control->heldBy(), reason);
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
    QCOMPARE(control->state(), int(AdvancedRelayControl::Idle));
    QCOMPARE(m_modules->relays(Address), quint8(0x02));

    // Once the holder is done, the same call goes through.
    holder->stop();
    QVERIFY(control->heldBy().isEmpty());
    m_fixture->unit.clearReceived();
    act();
    QCOMPARE(refusals.size(), 1);
    QVERIFY(receivedCommands().contains(RelaysWrite));
}

void tst_AdvancedRelayControl::replacedModuleGetsNoWrite_data()
{
    QTest::addColumn<bool>("udidGiven");

    // Either the module is named, or the control learns it from the module
    // that took its first switch.
    QTest::newRow("UDID given") << true;
    QTest::newRow("UDID of the first switch") << false;
}

// A pending switch is meant for one particular module. If another answers at the same address, the
// control must go on asking and hold the write back until the right one returns.
void tst_AdvancedRelayControl::replacedModuleGetsNoWrite()
{
    QFETCH(bool, udidGiven);
    const QString silence = QStringLiteral("module %1 did not answer").arg(Address);

    answerRelays(0x01);
    const auto control = makeControl(1, true);
    control->setRetryInterval(50);
    QSignalSpy pending(control.get(), &AdvancedRelayControl::switchPending);
    if (udidGiven) {
        control->setModuleUdid(FakeModules::udid(1));
    } else {
        // This first switch is acknowledged by the module with UDID 1, which is how the control
        // comes to know it. It also leaves the relay off, so the later comparisons differ between
        // the rows.
        control->setRelay(false);
        QVERIFY(!control->isPending());
    }
    m_modules->setSilent(true);
    // Asks for the opposite of the present state: off in the first row, where the relay is on, and
    // on in the second, where it was just switched off.
    control->setRelay(!udidGiven);
    QVERIFY(control->isPending());
    QCOMPARE(control->pendingReason(), silence);

    // Meanwhile another module has taken the address.
    m_modules->setUdid(Address, FakeModules::udid(2));
    m_fixture->unit.clearReceived();
    m_modules->setSilent(false);
    // The reason changes once a retry gets an answer, which shows that the control has noticed the
    // exchange and is no longer just waiting out a silence.
    QTRY_VERIFY_WITH_TIMEOUT(control->pendingReason() != silence, 3000);
    const QString reason = control->pendingReason();
    QVERIFY2(reason.contains(QLatin1String("another module"))
                     && reason.contains(FakeModules::udid(2).toString()),
             qPrintable(reason));
    // Two more reports show that retries go on after the mismatch was found, and that the check
    // for writes below covers several of them.
    const qsizetype pendingBefore = pending.size();
    QTRY_VERIFY_WITH_TIMEOUT(pending.size() >= pendingBefore + 2, 3000);
    QVERIFY(control->isPending());
    QVERIFY(receivedCommands().contains(UdidRead));
    QVERIFY(!receivedCommands().contains(RelaysWrite));
    // Unchanged since the switch was asked for: still on in the first row and still off in the
    // second.
    QCOMPARE(m_modules->relays(Address), quint8(udidGiven ? 0x01 : 0x00));

    // The module meant is back: it gets the switch.
    m_modules->setUdid(Address, FakeModules::udid(1));
    // Nobody calls setRelay() again; the next retry finds UDID 1 and delivers the switch that was
    // pending all along.
    QTRY_VERIFY_WITH_TIMEOUT(!control->isPending(), 3000);
    QCOMPARE(m_modules->relays(Address), quint8(udidGiven ? 0x00 : 0x01));
}

// Provides the application object whose event loop the timers and waits rely on. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_AdvancedRelayControl)
#include "tst_advancedrelaycontrol.moc"
