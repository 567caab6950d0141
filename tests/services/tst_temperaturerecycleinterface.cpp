/*
 * Runs temperature recycles with TemperatureRecycleInterface and real drivers over TCP against a
 * fake control unit, and checks the states announced, the frames sent and what the modules hold at
 * the end. init() builds the unit, the fake modules, the transport and the drivers anew for a
 * test. The test then sets what the modules answer and only after that builds the sequencer, which
 * reads the relays while it is constructed. States and progress are recorded through signals,
 * while the write helpers pick their bytes out of the frames the unit received.
 */
#include "temperaturerecycleinterface.h"

#include "advancedrelaycontrol.h"
#include "cutcpsocketiointerface.h"
#include "duringwait.h"
#include "fakecontrolunit.h"
#include "fakemodules.h"
#include "payloadcodec.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
using State = TemperatureRecycleInterface::TemperatureRecycleState;

// Kept short because a silent module costs several such waits per exchange. Tests that delay the
// answers by 40 or 100 ms must raise the drivers' timeout first, or each exchange would time out.
constexpr int AnswerTimeoutMs = 30;
constexpr quint8 TemperatureAddress = 3;
constexpr quint8 SspdM0Address = 4;
constexpr quint8 SspdM1Address = 5;
constexpr quint8 OtherTemperatureAddress = 6;
constexpr quint8 DataFloat0Read = 17;
constexpr quint8 UdidRead = FakeModules::UdidRead;
constexpr quint8 StatusRead = FakeModules::SspdStatusRead;
constexpr quint8 StatusFlag1Write = FakeModules::SspdFlag1Write;
constexpr quint8 RelaysRead = FakeModules::RelaysRead;
constexpr quint8 RelaysWrite = FakeModules::RelaysWrite;

// The states a recycle announces, from its start to its end.
const QList<State> WholeRun{TemperatureRecycleInterface::StartingRecycle,
                            TemperatureRecycleInterface::SavingParams,
                            TemperatureRecycleInterface::SetupSspd,
                            TemperatureRecycleInterface::Heating,
                            TemperatureRecycleInterface::Thermalization,
                            TemperatureRecycleInterface::CoolingDown,
                            TemperatureRecycleInterface::FinishRecycling,
                            TemperatureRecycleInterface::Idle};

// A state as announced, and when.
struct Announcement
{
    qint64 atMs;
    State state;
};
} // namespace

class tst_TemperatureRecycleInterface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stateTexts_data();
    void stateTexts();
    void metaObjectListsSignalsThenSlots();
    void recycleRunsItsPhasesInOrder();
    void relaysWiredOtherwiseSwitchByTheirLevels();
    void flagOneIsForcedThenPutBack();
    void silentSspdIsPutBackWithFlagOn();
    void abortDuringHeatingSkipsFinish();
    void restoreBeforeAnyRecycleClearsFlagOne();
    void temperatureDriverInListIsSkipped();
    void bothSwitchBacksDueTogether();
    void secondStartDuringARecycleIsRefused();
    void relaySelectors_data();
    void relaySelectors();
    void abortTakesOverAndStartIsRefusedDuringAStep_data();
    void abortTakesOverAndStartIsRefusedDuringAStep();
    void phaseBeyondAnIntRunsOn_data();
    void phaseBeyondAnIntRunsOn();
    void silentModulesLeaveTheRecycleUndoneUntilTheyAnswer();
    void relaysThatNeverSwitchedOffFailTheRecycle();
    void startWhileAnotherOwnerHoldsAModuleIsRefused_data();
    void startWhileAnotherOwnerHoldsAModuleIsRefused();

private:
    // The modules answer: the temperature module, its relays reading 0x02,
    // and two SSPD modules.
    void answerModules(quint8 sspdM0Status, quint8 sspdM1Status);
    // A temperature module whose relays follow the writes it gets.
    void answerTemperature(quint8 address, quint8 relays);
    // An SSPD module whose status byte follows the flag-1 writes it gets.
    void answerSspd(quint8 address, quint8 status);
    void makeSequencer();
    // The flag-1 writes one address got, in order.
    QList<quint8> flagOneWrites(quint8 address) const;
    QList<quint8> relayWrites() const;
    // Whether the last write of writeCommand that address got was followed
    // by a read of readCommand.
    bool readBackAfterLastWrite(quint8 address, quint8 writeCommand, quint8 readCommand) const;
    QList<State> states() const;

    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<FakeModules> m_modules;
    std::unique_ptr<cuTcpSocketIOInterface> m_transport;
    std::unique_ptr<TempDriverM1> m_temperature;
    std::unique_ptr<SspdDriverM0> m_sspdM0;
    std::unique_ptr<SspdDriverM1> m_sspdM1;
    // The sequencer is given a pointer to this list, so the list has to stay in place while the
    // sequencer exists; a test that wants other drivers assigns it before makeSequencer().
    QList<QObject *> m_sspdDrivers;
    std::unique_ptr<TemperatureRecycleInterface> m_sequencer;
    QElapsedTimer m_clock;
    QList<Announcement> m_announced;
    QList<uint32_t> m_progress;
};

// Leaves the sequencer to the tests, since its constructor already talks to the modules and some
// tests need other relay levels or another driver list.
void tst_TemperatureRecycleInterface::init()
{
    m_unit = std::make_unique<FakeControlUnit>();
    QVERIFY(m_unit->listen());
    m_modules = std::make_unique<FakeModules>(m_unit.get());
    m_transport = std::make_unique<cuTcpSocketIOInterface>();
    m_transport->setHostAddress(m_unit->address());
    m_transport->setPort(m_unit->port());
    m_temperature = std::make_unique<TempDriverM1>();
    m_sspdM0 = std::make_unique<SspdDriverM0>();
    m_sspdM1 = std::make_unique<SspdDriverM1>();
    const QList<std::pair<AbstractDriver *, quint8>> drivers{{m_temperature.get(),
                                                              TemperatureAddress},
                                                             {m_sspdM0.get(), SspdM0Address},
                                                             {m_sspdM1.get(), SspdM1Address}};
    for (const auto &[driver, address] : drivers) {
        driver->setIOInterface(m_transport.get());
        driver->setAddress(address);
        driver->setAnswerTimeout(AnswerTimeoutMs);
    }
    m_sspdDrivers = {m_sspdM0.get(), m_sspdM1.get()};
    m_announced.clear();
    m_progress.clear();
}

// Takes things down in the reverse order of use: the sequencer holds plain pointers to the
// drivers, the drivers to the transport, and the fake modules to the unit. Resetting a lower one
// first would leave a pointer to a deleted object.
void tst_TemperatureRecycleInterface::cleanup()
{
    m_sequencer.reset();
    m_sspdM1.reset();
    m_sspdM0.reset();
    m_temperature.reset();
    m_transport.reset();
    m_modules.reset();
    m_unit.reset();
}

// The status bytes show flag 1 set as 0x02 and clear as 0x00. Relay byte 0x02 is the state in
// which a finished or aborted recycle leaves the relays, so a normal run ends where it began.
void tst_TemperatureRecycleInterface::answerModules(quint8 sspdM0Status, quint8 sspdM1Status)
{
    answerTemperature(TemperatureAddress, 0x02);
    answerSspd(SspdM0Address, sspdM0Status);
    answerSspd(SspdM1Address, sspdM1Status);
}

void tst_TemperatureRecycleInterface::answerTemperature(quint8 address, quint8 relays)
{
    m_modules->setRelays(address, relays);
    m_modules->setUdid(address, FakeModules::udid(address));
}

// The float is answered by the unit itself, next to the status and UDID that the fake modules
// keep. A module for which this is not called stays silent, which silentSspdIsPutBackWithFlagOn()
// relies on.
void tst_TemperatureRecycleInterface::answerSspd(quint8 address, quint8 status)
{
    m_modules->setSspdStatus(address, status);
    m_modules->setUdid(address, FakeModules::udid(address));
    m_unit->setAnswer(address, DataFloat0Read, PayloadCodec<float>::toBytes(1.5f));
}

// Connects after construction, so nothing from the constructor is recorded, and starts the clock
// that stamps the announcements. The signals arrive during the sequencer's own calls, so the lists
// are already filled when startRecycle() returns.
void tst_TemperatureRecycleInterface::makeSequencer()
{
    m_sequencer = std::make_unique<TemperatureRecycleInterface>(m_temperature.get(), &m_sspdDrivers);
    m_clock.start();
    connect(m_sequencer.get(), &TemperatureRecycleInterface::stateChanged, this,
            [this](State state) {
                // The sequencer's own state is already the new one.
                QCOMPARE(m_sequencer->state(), state);
                m_announced.append({m_clock.elapsed(), state});
            });
    connect(m_sequencer.get(), &TemperatureRecycleInterface::progress, this,
            [this](uint32_t value) { m_progress.append(value); });
}

// Gathers the payload bytes since the last clearReceived(). A write without payload is listed as
// 0xFF, which cannot pass for the 0x01 and 0x00 used to set and clear the flag.
QList<quint8> tst_TemperatureRecycleInterface::flagOneWrites(quint8 address) const
{
    QList<quint8> writes;
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == address && frame.command == StatusFlag1Write)
            writes.append(quint8(frame.payload.isEmpty() ? 0xFF : frame.payload.at(0)));
    }
    return writes;
}

// Relay writes carry a mask in the high nibble and the new level in the low one. 0x11 sets bit 0
// and 0x10 clears it; 0x22 sets bit 1 and 0x20 clears it. With the default levels a recycle starts
// with 0x11 and 0x20 and ends with 0x10 and 0x22.
QList<quint8> tst_TemperatureRecycleInterface::relayWrites() const
{
    QList<quint8> writes;
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == TemperatureAddress && frame.command == RelaysWrite)
            writes.append(quint8(frame.payload.isEmpty() ? 0xFF : frame.payload.at(0)));
    }
    return writes;
}

// Walks the frames once and starts over at each write: write, read gives true, but write, read,
// write gives false, since the last write is unread. A read before the first write does not count,
// as written is still false.
bool tst_TemperatureRecycleInterface::readBackAfterLastWrite(quint8 address, quint8 writeCommand,
                                                             quint8 readCommand) const
{
    bool written = false;
    bool readBack = false;
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address != address)
            continue;
        if (frame.command == writeCommand) {
            written = true;
            readBack = false;
        } else if (frame.command == readCommand) {
            readBack = written;
        }
    }
    return readBack;
}

QList<State> tst_TemperatureRecycleInterface::states() const
{
    QList<State> states;
    for (const Announcement &announcement : m_announced)
        states.append(announcement.state);
    return states;
}

// The rows use plain numbers, which pins the values of the enum too. They are not in running
// order: Starting Recycle is 3, yet it is announced before Saving Params, 1, and Setup SSPD, 2.
// Idle and the values 9 and -1, outside the range, give an empty text.
void tst_TemperatureRecycleInterface::stateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("idle") << 0 << "";
    QTest::newRow("saving") << 1 << "Saving Params";
    QTest::newRow("setup") << 2 << "Setup SSPD";
    QTest::newRow("starting") << 3 << "Starting Recycle";
    QTest::newRow("heating") << 4 << "Heating";
    QTest::newRow("thermalization") << 5 << "Thermalization";
    QTest::newRow("cooling") << 6 << "Cooling Down";
    QTest::newRow("finish") << 7 << "Finish Recycling";
    QTest::newRow("aborted") << 8 << "Process Aborted";
    QTest::newRow("beyond") << 9 << "";
    QTest::newRow("negative") << -1 << "";
}

void tst_TemperatureRecycleInterface::stateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(TemperatureRecycleInterface::stateText(State(state)), text);
}

// Pins the order of the signals and slots, so that a new one cannot slip in unseen and shift the
// others' indexes. Counting from methodOffset() leaves out what QObject brings; of the seven
// methods left, the first four must be signals and the rest slots.
void tst_TemperatureRecycleInterface::metaObjectListsSignalsThenSlots()
{
    const QMetaObject &meta = TemperatureRecycleInterface::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    // The signals of what is undone and of refusals follow the first two.
    QCOMPARE(methods, (QStringList{"stateChanged(TemperatureRecycleState)", "progress(uint32_t)",
                                   "undoneChanged()", "refused(QString)", "restoreSSPDParams()",
                                   "startWaitCoolingDown()", "reportProgress()"}));
    constexpr int Signals = 4;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        QCOMPARE(meta.method(i).methodType(),
                 i < meta.methodOffset() + Signals ? QMetaMethod::Signal : QMetaMethod::Slot);
    }
}

// The three lengths differ, so phases swapped by mistake would show in the times. Measured from
// the Heating announcement, Thermalization is due at 300 ms, CoolingDown at 700 and
// FinishRecycling at 1200.
void tst_TemperatureRecycleInterface::recycleRunsItsPhasesInOrder()
{
    constexpr int H = 300;
    constexpr int T = 400;
    constexpr int C = 500;
    answerModules(0x00, 0x00);
    makeSequencer();
    QCOMPARE(m_sequencer->remainingTime(), qint64(-1));
    // Built, the sequencer has read each relay once and written nothing.
    QCOMPARE(relayWrites(), QList<quint8>{});

    m_clock.restart();
    m_sequencer->startRecycle(H, T, C);
    // startRecycle() returns only after the setup exchanges, with the relays switched and Heating
    // announced.
    QCOMPARE(states(), (QList<State>{TemperatureRecycleInterface::StartingRecycle,
                                     TemperatureRecycleInterface::SavingParams,
                                     TemperatureRecycleInterface::SetupSspd,
                                     TemperatureRecycleInterface::Heating}));
    QVERIFY(m_sequencer->remainingTime() > 0 && m_sequencer->remainingTime() <= H);
    // First relay (active low) on, second (active high) off.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x11, 0x20}));

    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QCOMPARE(states(), WholeRun);
    // Index 3 of WholeRun is Heating. Counting from there keeps the setup exchanges before it out
    // of the measured times. The bounds allow 5 ms early and 200 or 300 ms late.
    const qint64 heatingAt = m_announced.at(3).atMs;
    const auto since = [&](int i) { return m_announced.at(i).atMs - heatingAt; };
    QVERIFY2(since(4) >= H - 5 && since(4) < H + 200, qPrintable(QString::number(since(4))));
    QVERIFY2(since(5) >= H + T - 5 && since(5) < H + T + 200, qPrintable(QString::number(since(5))));
    QVERIFY2(since(6) >= H + T + C - 5 && since(6) < H + T + C + 300,
             qPrintable(QString::number(since(6))));
    // Back where a stop leaves them: first relay bit clear, second set.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x10, 0x22}));

    // Ticks while it ran, rising; then 0 once it is idle, and nothing more.
    QVERIFY2(m_progress.size() >= 4, qPrintable(QString::number(m_progress.size())));
    QCOMPARE(m_progress.last(), 0u);
    // Compares neighbours up to the last but one value, since the closing 0 would break the rising
    // order.
    for (qsizetype i = 1; i + 1 < m_progress.size(); ++i)
        QVERIFY(m_progress.at(i) >= m_progress.at(i - 1));
    QVERIFY(m_progress.at(m_progress.size() - 2) > 0);
    QVERIFY(m_progress.at(m_progress.size() - 2) <= TemperatureRecycleInterface::ProgressScale);
    const qsizetype ticks = m_progress.size();
    QTest::qWait(3 * TemperatureRecycleInterface::ProgressTickMs);
    QCOMPARE(m_progress.size(), ticks);
    QCOMPARE(m_sequencer->remainingTime(), qint64(-1));
}

void tst_TemperatureRecycleInterface::relaysWiredOtherwiseSwitchByTheirLevels()
{
    answerModules(0x00, 0x00);
    // Built by hand, since makeSequencer() passes no relay levels; nothing is connected, so this
    // test relies on state() and the writes. RelayLevels{true, false} turns both bits round:
    // heating writes 0x10 and 0x22, where the default levels write 0x11 and 0x20, and the end
    // swaps them back.
    m_sequencer = std::make_unique<TemperatureRecycleInterface>(
            m_temperature.get(), &m_sspdDrivers,
            TemperatureRecycleInterface::RelayLevels{true, false});
    m_sequencer->startRecycle(50, 50, 50);
    // Heating: the first relay off, now its bit clear; the second off, now
    // its bit set.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x10, 0x22}));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x11, 0x20}));
}

// The M1 module starts with flag 1 set, so its second write is 0x01 and not 0x00: the end restores
// the saved state and does not merely clear. In the status byte the flag is bit 0x02, while a
// write carries 0x01 or 0x00.
void tst_TemperatureRecycleInterface::flagOneIsForcedThenPutBack()
{
    answerModules(0x00, 0x02);
    makeSequencer();
    m_sequencer->startRecycle(50, 50, 50);
    QCOMPARE(flagOneWrites(SspdM0Address), QList<quint8>{0x01});
    QCOMPARE(flagOneWrites(SspdM1Address), QList<quint8>{0x01});

    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 3000);
    QCOMPARE(flagOneWrites(SspdM0Address), (QList<quint8>{0x01, 0x00}));
    QCOMPARE(flagOneWrites(SspdM1Address), (QList<quint8>{0x01, 0x01}));
}

void tst_TemperatureRecycleInterface::silentSspdIsPutBackWithFlagOn()
{
    // The M0 module answers nothing at all.
    answerTemperature(TemperatureAddress, 0x02);
    answerSspd(SspdM1Address, 0x00);
    makeSequencer();
    m_sequencer->startRecycle(50, 50, 50);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    // For a module whose state could not be saved, the end falls back to flag on. Only the last
    // write is compared, because a write without an answer is tried again and the same byte can
    // appear several times.
    QCOMPARE(flagOneWrites(SspdM0Address).last(), quint8(0x01));
    QCOMPARE(flagOneWrites(SspdM1Address).last(), quint8(0x00));
}

void tst_TemperatureRecycleInterface::abortDuringHeatingSkipsFinish()
{
    answerModules(0x00, 0x00);
    makeSequencer();
    // Five seconds a phase, so nothing but the abort can end Heating within the test. The lists
    // are cleared afterwards to leave out what the start announced, and the wait is longer than
    // one progress tick so that a tick has a chance to come before the abort.
    m_sequencer->startRecycle(5000, 5000, 5000);
    m_announced.clear();
    m_progress.clear();
    QTest::qWait(TemperatureRecycleInterface::ProgressTickMs + 50);
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Heating);

    m_sequencer->abortRecycle();
    QCOMPARE(states(), (QList<State>{TemperatureRecycleInterface::ProcessAborted,
                                     TemperatureRecycleInterface::Idle}));
    QCOMPARE(m_progress.last(), 0u);
    // The second relay is stopped first: bit 1 set, then bit 0 clear.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x22, 0x10}));
    QCOMPARE(flagOneWrites(SspdM0Address), (QList<quint8>{0x01, 0x00}));
    QCOMPARE(m_sequencer->remainingTime(), qint64(-1));

    // Nothing of the recycle follows.
    const qsizetype announced = m_announced.size();
    QTest::qWait(300);
    QCOMPARE(m_announced.size(), announced);
}

void tst_TemperatureRecycleInterface::restoreBeforeAnyRecycleClearsFlagOne()
{
    answerModules(0x02, 0x02);
    makeSequencer();
    // Nothing has been saved yet, so both modules get 0x00 although their flag reads as set. This
    // differs from a recycle that tried to save and got no answer, which puts the flag on.
    m_sequencer->restoreSSPDParams();
    QCOMPARE(states(), (QList<State>{TemperatureRecycleInterface::FinishRecycling,
                                     TemperatureRecycleInterface::Idle}));
    QCOMPARE(m_progress, QList<uint32_t>{0});
    QCOMPARE(flagOneWrites(SspdM0Address), QList<quint8>{0x00});
    QCOMPARE(flagOneWrites(SspdM1Address), QList<quint8>{0x00});
}

void tst_TemperatureRecycleInterface::temperatureDriverInListIsSkipped()
{
    answerModules(0x00, 0x00);
    // Two of the entries are no SSPD drivers: the temperature driver and the test object itself,
    // which is no driver at all. M0 is left out, so the test can also check that a module not
    // listed gets no write.
    m_sspdDrivers = {m_temperature.get(), m_sspdM1.get(), this};
    makeSequencer();
    m_sequencer->startRecycle(50, 50, 50);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 3000);
    // The temperature module is asked its relays, and, after the first
    // switch it acknowledged, its UDID; nothing an SSPD module is asked.
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == TemperatureAddress)
            QVERIFY2(frame.command == RelaysRead || frame.command == RelaysWrite
                             || frame.command == UdidRead,
                     qPrintable(QString::number(frame.command)));
    }
    QCOMPARE(flagOneWrites(SspdM1Address), (QList<quint8>{0x01, 0x00}));
    QVERIFY(flagOneWrites(SspdM0Address).isEmpty());
}

void tst_TemperatureRecycleInterface::bothSwitchBacksDueTogether()
{
    constexpr int AnswerDelayMs = 40;
    answerModules(0x00, 0x00);
    for (AbstractDriver *driver :
         std::initializer_list<AbstractDriver *>{m_temperature.get(), m_sspdM0.get(),
                                                 m_sspdM1.get()}) {
        driver->setAnswerTimeout(500);
    }
    makeSequencer();
    // With no thermalization time both switch-backs are due at 300 ms. The second must wait for
    // the first one's exchange to finish and must neither be lost nor be sent into it.
    m_sequencer->startRecycle(300, 0, 100);
    // From now on each answer keeps the driver waiting a while.
    m_unit->setAnswerDelay(AnswerDelayMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);

    QCOMPARE(states().mid(3), (QList<State>{TemperatureRecycleInterface::Heating,
                                            TemperatureRecycleInterface::Thermalization,
                                            TemperatureRecycleInterface::CoolingDown,
                                            TemperatureRecycleInterface::FinishRecycling,
                                            TemperatureRecycleInterface::Idle}));
    // Each relay came back with a write of its own, one after the other,
    // each written and read back.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x10, 0x22}));
    QCOMPARE(m_modules->relays(TemperatureAddress), quint8(0x02));
    const qint64 thermalizationAt = m_announced.at(4).atMs;
    const qint64 coolingAt = m_announced.at(5).atMs;
    // A write and its read back take 40 ms each, so the two announcements lie at least 80 ms
    // apart, less 5 for timing: 75.
    QVERIFY2(coolingAt - thermalizationAt >= 2 * AnswerDelayMs - 5,
             qPrintable(QString::number(coolingAt - thermalizationAt)));
    QVERIFY(!m_sequencer->failed());
}

void tst_TemperatureRecycleInterface::secondStartDuringARecycleIsRefused()
{
    // The M0 module with flag 1 clear, the M1 module with it set.
    answerModules(0x00, 0x02);
    makeSequencer();
    QSignalSpy refused(m_sequencer.get(), &TemperatureRecycleInterface::refused);
    QVERIFY(m_sequencer->startRecycle(300, 300, 300));
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Heating);
    QCOMPARE(m_modules->sspdStatus(SspdM0Address), quint8(0x02));

    // Flag 1 is held on now: a second start would save that as the state
    // to put back, and leave the line shorted.
    m_unit->clearReceived();
    const qsizetype announced = m_announced.size();
    QVERIFY(!m_sequencer->startRecycle(50, 50, 50));
    QCOMPARE(refused.size(), 1);
    const QString reason = refused.first().first().toString();
    QVERIFY2(reason.contains(QLatin1String("runs")), qPrintable(reason));
    QCOMPARE(m_sequencer->heldBy(), reason);
    QVERIFY(m_unit->receivedFrames().isEmpty());
    QCOMPARE(m_announced.size(), announced);
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Heating);

    // The first recycle runs on and puts back what was there before it.
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    // The forced write of 0x01 was cleared with the frames before the second start, so a single
    // put-back write is left for each module: 0x00 for M0 and the saved 0x01 for M1.
    QCOMPARE(flagOneWrites(SspdM0Address), QList<quint8>{0x00});
    QCOMPARE(flagOneWrites(SspdM1Address), QList<quint8>{0x01});
    QCOMPARE(m_modules->sspdStatus(SspdM0Address), quint8(0x00));
    QCOMPARE(m_modules->sspdStatus(SspdM1Address), quint8(0x02));
    QVERIFY(!m_sequencer->failed());
}

void tst_TemperatureRecycleInterface::relaySelectors_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<bool>("state");

    // The module reads 0x02: the second relay set, the first clear.
    QTest::newRow("first") << 1 << false;
    QTest::newRow("second") << 2 << true;
    QTest::newRow("none") << 0 << false;
    QTest::newRow("beyond") << 3 << false;
}

void tst_TemperatureRecycleInterface::relaySelectors()
{
    QFETCH(int, relay);
    QFETCH(bool, state);

    answerModules(0x00, 0x00);
    makeSequencer();
    m_unit->clearReceived();
    QCOMPARE(m_sequencer->readRelayState(relay), state);
    // Selectors 1 and 2 cost one read each. 0 and 3 name no relay: they send nothing and read as
    // false.
    QCOMPARE(m_unit->receivedFrames().size(), relay == 1 || relay == 2 ? 1 : 0);
    // relayState() gives what checkRelays() last stored. A plain read does not store, so the
    // second relay still shows false here although the module has just answered true.
    QCOMPARE(m_sequencer->relayState(relay), false);

    // A check reads both relays, whatever the first one shows, and keeps
    // what it saw.
    m_unit->clearReceived();
    QVERIFY(m_sequencer->checkRelays());
    QCOMPARE(m_unit->receivedFrames().size(), 2);
    QCOMPARE(m_sequencer->relayState(relay), state);
}

// A row names a frame by address, command and payload byte, says whether to abort or start anew
// while its answer is pending, and lists the states that must follow. The frame places the moment:
// 0x01 for flag 1 or relay byte 0x11 belong to the setup, relay byte 0x10 comes when heating ends,
// 0x22 when thermalization ends and flag byte 0x00 at the end.
void tst_TemperatureRecycleInterface::abortTakesOverAndStartIsRefusedDuringAStep_data()
{
    QTest::addColumn<int>("heatingMs");
    QTest::addColumn<int>("thermalizationMs");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<QList<State>>("after");
    QTest::addColumn<int>("flagOne");

    const QList<State> aborted{TemperatureRecycleInterface::ProcessAborted,
                               TemperatureRecycleInterface::Idle};
    // A refused start leaves the recycle to run on from where it was.
    const QList<State> fromHeating = WholeRun.mid(3);
    // A phase is announced after the exchange that opens it. While the first relay's 0x10 is in
    // flight Thermalization has not been announced, so it is the first state to follow; during the
    // setup that is Heating.
    const QList<State> fromThermalization = WholeRun.mid(4);
    // The exchange in flight when the abort or the new start comes: -1 for
    // a byte means any payload.
    QTest::newRow("abort while saving") << 200 << 1000 << int(SspdM1Address) << int(StatusRead)
                                        << -1 << true << aborted << 0x00;
    QTest::newRow("abort while setting up")
            << 200 << 1000 << int(SspdM0Address) << int(StatusFlag1Write) << 0x01 << true << aborted
            << 0x00;
    QTest::newRow("abort while the first relay goes off")
            << 200 << 1000 << int(TemperatureAddress) << int(RelaysWrite) << 0x11 << true << aborted
            << 0x00;
    QTest::newRow("abort while the first relay comes back")
            << 200 << 1000 << int(TemperatureAddress) << int(RelaysWrite) << 0x10 << true << aborted
            << 0x00;
    QTest::newRow("abort while the second relay comes back")
            << 100 << 200 << int(TemperatureAddress) << int(RelaysWrite) << 0x22 << true << aborted
            << 0x00;
    QTest::newRow("abort while flag 1 is put back")
            << 100 << 100 << int(SspdM0Address) << int(StatusFlag1Write) << 0x00 << true << aborted
            << 0x00;
    // Flag 1 is held on by then: a new start would save that as the state
    // to put back.
    QTest::newRow("new start while setting up is refused")
            << 200 << 1000 << int(SspdM0Address) << int(StatusFlag1Write) << 0x01 << false
            << fromHeating << 0x00;
    QTest::newRow("new start while the first relay comes back is refused")
            << 200 << 1000 << int(TemperatureAddress) << int(RelaysWrite) << 0x10 << false
            << fromThermalization << 0x00;
}

void tst_TemperatureRecycleInterface::abortTakesOverAndStartIsRefusedDuringAStep()
{
    QFETCH(int, heatingMs);
    QFETCH(int, thermalizationMs);
    QFETCH(int, address);
    QFETCH(int, command);
    QFETCH(int, byte);
    QFETCH(bool, abort);
    QFETCH(QList<State>, after);
    QFETCH(int, flagOne);
    constexpr int AnswerDelayMs = 100;
    constexpr int CoolingMs = 100;

    answerModules(0x00, 0x00);
    makeSequencer();
    for (AbstractDriver *driver :
         std::initializer_list<AbstractDriver *>{m_temperature.get(), m_sspdM0.get(),
                                                 m_sspdM1.get()}) {
        // Ten times the answer delay used here, so a delayed answer is not taken for silence.
        driver->setAnswerTimeout(1000);
    }
    TemperatureRecycleInterface *const sequencer = m_sequencer.get();
    qsizetype announcedBefore = -1;
    bool startedAnew = false;
    // The action is given 33 ms against an answer delay of 100, so it runs while the driver still
    // waits for its reply, inside the sequencer's own step. It notes the number of announcements
    // first, because abortRecycle() announces states before it returns.
    DuringWait during(
            [this, sequencer, abort, &announcedBefore, &startedAnew] {
                announcedBefore = m_announced.size();
                if (abort)
                    sequencer->abortRecycle();
                else
                    startedAnew = sequencer->startRecycle(50, 50, 50);
            },
            AnswerDelayMs / 3);
    during.when(m_unit.get(), &FakeControlUnit::frameReceived,
                [address, command, byte](const FakeFrame &frame) {
                    return frame.address == address && frame.command == command
                           && (byte < 0 || frame.payload == QByteArray(1, char(byte)));
                });
    m_unit->setAnswerDelay(AnswerDelayMs);

    // In the setup rows the action runs inside this call, so an abort can end the recycle before
    // startRecycle() has returned.
    m_sequencer->startRecycle(uint32_t(heatingMs), uint32_t(thermalizationMs), CoolingMs);
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 10000);
    // Long enough for anything left of the old plan to come due.
    QTest::qWait(heatingMs + thermalizationMs + CoolingMs + 4 * AnswerDelayMs);
    // Cuts off the states announced before the action. If the old plan had lived on past an abort,
    // its later states would be at the end of this list.
    QCOMPARE(states().mid(announcedBefore), after);
    QVERIFY(!startedAnew);
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Idle);
    QCOMPARE(m_sequencer->remainingTime(), qint64(-1));
    // Both relays where a stop or an end leaves them, and flag 1 put back
    // as the last save found it.
    const auto lastWriteOf = [this](quint8 mask) {
        // Starts at 0, which matches neither byte expected below, so a relay that was never
        // written fails the test. The relays are searched one by one because an abort writes 0x22
        // then 0x10 and a normal end 0x10 then 0x22.
        quint8 last = 0;
        for (const quint8 write : relayWrites()) {
            if ((write & 0xF0) == mask)
                last = write;
        }
        return last;
    };
    QCOMPARE(lastWriteOf(0x10), quint8(0x10));
    QCOMPARE(lastWriteOf(0x20), quint8(0x22));
    QCOMPARE(flagOneWrites(SspdM0Address).last(), quint8(flagOne));
    QCOMPARE(flagOneWrites(SspdM1Address).last(), quint8(flagOne));
    QCOMPARE(m_progress.last(), 0u);
    // And the modules took it all.
    QTRY_VERIFY_WITH_TIMEOUT(m_sequencer->undone().isEmpty(), 3000);
    QCOMPARE(m_modules->relays(TemperatureAddress), quint8(0x02));
    QCOMPARE(m_modules->sspdStatus(SspdM0Address), quint8(flagOne ? 0x02 : 0x00));
    QCOMPARE(m_modules->sspdStatus(SspdM1Address), quint8(flagOne ? 0x02 : 0x00));
}

void tst_TemperatureRecycleInterface::phaseBeyondAnIntRunsOn_data()
{
    QTest::addColumn<uint32_t>("heatingMs");
    QTest::addColumn<uint32_t>("thermalizationMs");
    QTest::addColumn<uint32_t>("coolingMs");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("remaining");

    // 3000000000 fits a uint32_t but not an int, whose largest value is 2147483647; forced into a
    // 32-bit int it would turn negative, -1294967296.
    QTest::newRow("heating") << 3000000000u << 50u << 50u
                             << int(TemperatureRecycleInterface::Heating) << qint64(3000000000u);
    // Heating and thermalisation together pass 32 bits.
    QTest::newRow("thermalisation")
            << 50u << 4200000000u << 50u << int(TemperatureRecycleInterface::Thermalization)
            << qint64(4200000000u);
    QTest::newRow("cooling down") << 50u << 0u << 3000000000u
                                  << int(TemperatureRecycleInterface::CoolingDown)
                                  << qint64(3000000000u);
}

void tst_TemperatureRecycleInterface::phaseBeyondAnIntRunsOn()
{
    QFETCH(uint32_t, heatingMs);
    QFETCH(uint32_t, thermalizationMs);
    QFETCH(uint32_t, coolingMs);
    QFETCH(int, phase);
    QFETCH(qint64, remaining);

    answerModules(0x00, 0x00);
    makeSequencer();
    m_sequencer->startRecycle(heatingMs, thermalizationMs, coolingMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_sequencer->state()), phase, 3000);
    const qint64 left = m_sequencer->remainingTime();
    QVERIFY2(left > remaining - 1000 && left <= remaining, qPrintable(QString::number(left)));

    // The phase goes on, counting down.
    QTest::qWait(300);
    QCOMPARE(int(m_sequencer->state()), phase);
    QVERIFY(m_sequencer->remainingTime() < left);
    QVERIFY(m_sequencer->remainingTime() > remaining - 2000);
    m_sequencer->abortRecycle();
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Idle);
}

void tst_TemperatureRecycleInterface::silentModulesLeaveTheRecycleUndoneUntilTheyAnswer()
{
    // Both relays off, flag 1 off on both SSPD modules: what the end puts
    // back differs from what the modules hold.
    answerModules(0x00, 0x00);
    // Overrides the 0x02 set above: the end asks for bit 0 clear and bit 1 set, and 0x01 has both
    // the other way round.
    m_modules->setRelays(TemperatureAddress, 0x01);
    makeSequencer();
    // Shorter than a try on a silent module (five tries of 30 ms), as the
    // defaults are: the retries of one module fall due during each other's
    // tries.
    m_sequencer->setRetryInterval(100);
    QSignalSpy undoneChanged(m_sequencer.get(), &TemperatureRecycleInterface::undoneChanged);

    // Silent only from here on, so the constructor still got its answers and the failures all come
    // from the recycle.
    m_modules->setSilent(true);
    QVERIFY(m_sequencer->startRecycle(50, 50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 10000);
    QCOMPARE(states(), WholeRun);

    // It ran its course and failed: nothing it asked for was taken. Flag 1
    // of a module that did not answer the save is put back on.
    QVERIFY(m_sequencer->failed());
    QStringList atEnd = m_sequencer->undoneAtEnd();
    // Sorted because the order in which the entries were noted is no part of the check. Six are
    // expected: two per relay, for off and back on, and one per SSPD module.
    atEnd.sort();
    QCOMPARE(atEnd, (QStringList{"flag 1 of SSPD module 4 not put back: module 4 did not answer",
                                 "flag 1 of SSPD module 5 not put back: module 5 did not answer",
                                 "relay0 not back on: module 3 did not answer",
                                 "relay0 not switched off: module 3 did not answer",
                                 "relay1 not back on: module 3 did not answer",
                                 "relay1 not switched off: module 3 did not answer"}));
    QVERIFY(undoneChanged.size() > 0);
    QVERIFY(!m_sequencer->undone().isEmpty());
    // Until it is settled the recycle holds the modules.
    QSignalSpy refused(m_sequencer.get(), &TemperatureRecycleInterface::refused);
    // The state is Idle again, yet a start is refused: open retries keep the claims, and heldBy()
    // of another control on the same relay shows them too.
    QVERIFY(!m_sequencer->startRecycle(50, 50, 50));
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.first().first().toString().contains(QLatin1String("not settled")),
             qPrintable(refused.first().first().toString()));
    AdvancedRelayControl other(m_temperature.get(), 0x01, false);
    QVERIFY(!other.heldBy().isEmpty());

    // Once the modules answer, everything is written and read back.
    m_unit->clearReceived();
    const qsizetype changes = undoneChanged.size();
    m_modules->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(m_sequencer->undone().isEmpty(), 5000);
    QVERIFY(undoneChanged.size() > changes);
    QCOMPARE(m_modules->relays(TemperatureAddress), quint8(0x02));
    QCOMPARE(m_modules->sspdStatus(SspdM0Address), quint8(0x02));
    QCOMPARE(m_modules->sspdStatus(SspdM1Address), quint8(0x02));
    // One write for each relay: the switch-offs that failed are not sent any more once the
    // switch-backs have taken their place.
    QCOMPARE(relayWrites().size(), 2);
    QVERIFY(readBackAfterLastWrite(TemperatureAddress, RelaysWrite, RelaysRead));
    for (const quint8 address : {SspdM0Address, SspdM1Address}) {
        QCOMPARE(flagOneWrites(address), QList<quint8>{0x01});
        QVERIFY(readBackAfterLastWrite(address, StatusFlag1Write, StatusRead));
    }
    // What the last recycle left undone stays on its record.
    QVERIFY(m_sequencer->failed());
    // undone() is the open work and is empty by now; undoneAtEnd() and failed() describe how the
    // last recycle ended and keep their six entries and their verdict although everything has been
    // settled since.
    QCOMPARE(m_sequencer->undoneAtEnd().size(), 6);

    // The modules are free again.
    QVERIFY(other.heldBy().isEmpty());
    QVERIFY(m_sequencer->heldBy().isEmpty());
    QVERIFY(m_sequencer->startRecycle(50, 50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QVERIFY(!m_sequencer->failed());
}

void tst_TemperatureRecycleInterface::relaysThatNeverSwitchedOffFailTheRecycle()
{
    // Both relays on, and so they stay: their switch-backs read back as
    // asked, their switch-offs never did.
    answerModules(0x00, 0x00);
    m_modules->setRelays(TemperatureAddress, 0x02);
    // A stuck module answers but keeps its byte at 0x02. The switch-offs ask for bit 0 set and bit
    // 1 clear and read back wrong; the switch-backs ask for 0x02, which is already there, and
    // count as done.
    m_modules->setStuck(TemperatureAddress, true);
    makeSequencer();
    // No retry of a switch-off before its switch-back.
    m_sequencer->setRetryInterval(60000);

    QVERIFY(m_sequencer->startRecycle(50, 50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QCOMPARE(states(), WholeRun);
    // Nothing is left to do, and still the recycle failed: a relay that stayed on during heating
    // cannot be made good afterwards by a switch-back that reads right.
    QVERIFY(m_sequencer->undone().isEmpty());
    QVERIFY(m_sequencer->failed());
    QCOMPARE(m_sequencer->undoneAtEnd(),
             (QStringList{"relay0 not switched off: relay0 of module 3 did not switch (relay "
                          "byte 0x02)",
                          "relay1 not switched off: relay1 of module 3 did not switch (relay "
                          "byte 0x02)"}));
    // Nothing is left to try: the modules are free, and a recycle whose
    // relays switch is no failure.
    QVERIFY(m_sequencer->heldBy().isEmpty());
    m_modules->setStuck(TemperatureAddress, false);
    QVERIFY(m_sequencer->startRecycle(50, 50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QVERIFY(!m_sequencer->failed());
}

void tst_TemperatureRecycleInterface::startWhileAnotherOwnerHoldsAModuleIsRefused_data()
{
    QTest::addColumn<bool>("otherRecycle");
    QTest::addColumn<QString>("holder");

    QTest::newRow("a relay off for a while") << false << "relay1 of module 3 off for a while";
    // A second temperature module recycles with the same SSPD modules.
    QTest::newRow("another recycle's SSPD lines") << true << "a recycle of module 6";
}

// Both holders are built, but the row decides which one is put to use. The pause holds relay1 of
// module 3, which this recycle needs; the other recycle runs on module 6 and collides through the
// SSPD modules 4 and 5 in the shared list.
void tst_TemperatureRecycleInterface::startWhileAnotherOwnerHoldsAModuleIsRefused()
{
    QFETCH(bool, otherRecycle);
    QFETCH(QString, holder);

    answerModules(0x00, 0x00);
    answerTemperature(OtherTemperatureAddress, 0x02);
    TempDriverM1 otherTemperature;
    otherTemperature.setIOInterface(m_transport.get());
    otherTemperature.setAddress(OtherTemperatureAddress);
    otherTemperature.setAnswerTimeout(AnswerTimeoutMs);
    AdvancedRelayControl pause(m_temperature.get(), 0x02, true);
    TemperatureRecycleInterface other(&otherTemperature, &m_sspdDrivers);
    if (otherRecycle) {
        QVERIFY(other.startRecycle(60000, 60000, 60000));
    } else {
        pause.temporarySetRelayOff(60000);
        QCOMPARE(pause.state(), int(AdvancedRelayControl::TemporarilyOff));
    }
    makeSequencer();
    QSignalSpy refused(m_sequencer.get(), &TemperatureRecycleInterface::refused);

    // Refused before anything is sent or announced.
    m_unit->clearReceived();
    QVERIFY(!m_sequencer->startRecycle(50, 50, 50));
    QCOMPARE(refused.size(), 1);
    const QString reason = refused.first().first().toString();
    QVERIFY2(reason.contains(holder), qPrintable(reason));
    QCOMPARE(m_sequencer->heldBy(), reason);
    QVERIFY(m_unit->receivedFrames().isEmpty());
    QVERIFY(m_announced.isEmpty());
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Idle);

    // Once the other owner is done, it starts.
    if (otherRecycle)
        other.abortRecycle();
    else
        pause.stop();
    // Waited for, as the holder may still have to settle what it puts back before its claims go.
    QTRY_VERIFY_WITH_TIMEOUT(m_sequencer->heldBy().isEmpty(), 3000);
    QVERIFY(m_sequencer->startRecycle(50, 50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QVERIFY(!m_sequencer->failed());
}

QTEST_GUILESS_MAIN(tst_TemperatureRecycleInterface)
#include "tst_temperaturerecycleinterface.moc"
