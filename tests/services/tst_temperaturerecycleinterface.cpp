#include "temperaturerecycleinterface.h"

#include "bytesof.h"
#include "cutcpsocketiointerface.h"
#include "duringwait.h"
#include "fakecontrolunit.h"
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

constexpr int AnswerTimeoutMs = 30;
constexpr quint8 TemperatureAddress = 3;
constexpr quint8 SspdM0Address = 4;
constexpr quint8 SspdM1Address = 5;
constexpr quint8 DataFloat0Read = 17;
constexpr quint8 StatusRead = 21;
constexpr quint8 StatusFlag1Write = 23;
constexpr quint8 RelaysRead = 42;
constexpr quint8 RelaysWrite = 43;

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
    void secondStartSavesForcedFlag();
    void relaySelectors_data();
    void relaySelectors();
    void abortOrStartDuringAStepTakesOver_data();
    void abortOrStartDuringAStepTakesOver();
    void phaseBeyondAnIntRunsOn_data();
    void phaseBeyondAnIntRunsOn();

private:
    // The modules answer: the temperature module's relays, and two SSPD
    // modules whose status byte follows the flag-1 writes they get.
    void answerModules(quint8 sspdM0Status, quint8 sspdM1Status);
    void makeSequencer();
    // The flag-1 writes one address got, in order.
    QList<quint8> flagOneWrites(quint8 address) const;
    QList<quint8> relayWrites() const;
    QList<State> states() const;

    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<cuTcpSocketIOInterface> m_transport;
    std::unique_ptr<TempDriverM1> m_temperature;
    std::unique_ptr<SspdDriverM0> m_sspdM0;
    std::unique_ptr<SspdDriverM1> m_sspdM1;
    QList<QObject *> m_sspdDrivers;
    std::unique_ptr<TemperatureRecycleInterface> m_sequencer;
    QHash<quint8, quint8> m_status;
    QElapsedTimer m_clock;
    QList<Announcement> m_announced;
    QList<uint32_t> m_progress;
};

void tst_TemperatureRecycleInterface::init()
{
    m_unit = std::make_unique<FakeControlUnit>();
    QVERIFY(m_unit->listen());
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

void tst_TemperatureRecycleInterface::cleanup()
{
    m_sequencer.reset();
    m_sspdM1.reset();
    m_sspdM0.reset();
    m_temperature.reset();
    m_transport.reset();
    m_unit.reset();
}

void tst_TemperatureRecycleInterface::answerModules(quint8 sspdM0Status, quint8 sspdM1Status)
{
    m_status = {{SspdM0Address, sspdM0Status}, {SspdM1Address, sspdM1Status}};
    m_unit->setResponder([this](const FakeFrame &frame) -> QByteArray {
        QByteArray payload;
        if (frame.address == TemperatureAddress && frame.command == RelaysRead) {
            payload = bytesOf({0x02});
        } else if (frame.address == TemperatureAddress && frame.command == RelaysWrite) {
        } else if (!m_status.contains(frame.address)) {
            return QByteArray();
        } else if (frame.command == DataFloat0Read) {
            payload = PayloadCodec<float>::toBytes(1.5f);
        } else if (frame.command == StatusRead) {
            payload = QByteArray(1, char(m_status.value(frame.address)));
        } else if (frame.command == StatusFlag1Write && frame.payload.size() == 1) {
            quint8 &status = m_status[frame.address];
            status = frame.payload.at(0) ? quint8(status | 0x02) : quint8(status & ~0x02);
        } else {
            return QByteArray();
        }
        return QByteArray(1, char(frame.address)) + char(frame.command) + char(payload.size())
               + payload;
    });
}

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

QList<quint8> tst_TemperatureRecycleInterface::flagOneWrites(quint8 address) const
{
    QList<quint8> writes;
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == address && frame.command == StatusFlag1Write)
            writes.append(quint8(frame.payload.isEmpty() ? 0xFF : frame.payload.at(0)));
    }
    return writes;
}

QList<quint8> tst_TemperatureRecycleInterface::relayWrites() const
{
    QList<quint8> writes;
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == TemperatureAddress && frame.command == RelaysWrite)
            writes.append(quint8(frame.payload.isEmpty() ? 0xFF : frame.payload.at(0)));
    }
    return writes;
}

QList<State> tst_TemperatureRecycleInterface::states() const
{
    QList<State> states;
    for (const Announcement &announcement : m_announced)
        states.append(announcement.state);
    return states;
}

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

void tst_TemperatureRecycleInterface::metaObjectListsSignalsThenSlots()
{
    const QMetaObject &meta = TemperatureRecycleInterface::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    QCOMPARE(methods,
             (QStringList{"stateChanged(TemperatureRecycleState)", "progress(uint32_t)",
                          "restoreSSPDParams()", "startWaitCoolingDown()", "reportProgress()"}));
}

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
    QCOMPARE(states(), (QList<State>{TemperatureRecycleInterface::StartingRecycle,
                                     TemperatureRecycleInterface::SavingParams,
                                     TemperatureRecycleInterface::SetupSspd,
                                     TemperatureRecycleInterface::Heating}));
    QVERIFY(m_sequencer->remainingTime() > 0 && m_sequencer->remainingTime() <= H);
    // First relay (active low) on, second (active high) off.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x11, 0x20}));

    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QCOMPARE(states(), (QList<State>{TemperatureRecycleInterface::StartingRecycle,
                                     TemperatureRecycleInterface::SavingParams,
                                     TemperatureRecycleInterface::SetupSspd,
                                     TemperatureRecycleInterface::Heating,
                                     TemperatureRecycleInterface::Thermalization,
                                     TemperatureRecycleInterface::CoolingDown,
                                     TemperatureRecycleInterface::FinishRecycling,
                                     TemperatureRecycleInterface::Idle}));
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
    answerModules(0x00, 0x00);
    // The M0 module answers nothing at all.
    m_status.remove(SspdM0Address);
    makeSequencer();
    m_sequencer->startRecycle(50, 50, 50);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);
    QCOMPARE(flagOneWrites(SspdM0Address).last(), quint8(0x01));
    QCOMPARE(flagOneWrites(SspdM1Address).last(), quint8(0x00));
}

void tst_TemperatureRecycleInterface::abortDuringHeatingSkipsFinish()
{
    answerModules(0x00, 0x00);
    makeSequencer();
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
    m_sspdDrivers = {m_temperature.get(), m_sspdM1.get(), this};
    makeSequencer();
    m_sequencer->startRecycle(50, 50, 50);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 3000);
    for (const FakeFrame &frame : m_unit->receivedFrames()) {
        if (frame.address == TemperatureAddress)
            QVERIFY2(frame.command == RelaysRead || frame.command == RelaysWrite,
                     qPrintable(QString::number(frame.command)));
    }
    QCOMPARE(flagOneWrites(SspdM1Address), (QList<quint8>{0x01, 0x00}));
    QVERIFY(flagOneWrites(SspdM0Address).isEmpty());
}

void tst_TemperatureRecycleInterface::bothSwitchBacksDueTogether()
{
    constexpr int AnswerDelayMs = 40;
    answerModules(0x00, 0x00);
    m_temperature->setAnswerTimeout(500);
    makeSequencer();
    m_unit->setAnswerDelay(AnswerDelayMs);
    m_sequencer->startRecycle(300, 0, 100);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 5000);

    QCOMPARE(states().mid(3), (QList<State>{TemperatureRecycleInterface::Heating,
                                            TemperatureRecycleInterface::Thermalization,
                                            TemperatureRecycleInterface::CoolingDown,
                                            TemperatureRecycleInterface::FinishRecycling,
                                            TemperatureRecycleInterface::Idle}));
    // Each relay came back with a write of its own, one after the other.
    QCOMPARE(relayWrites().mid(relayWrites().size() - 2), (QList<quint8>{0x10, 0x22}));
    const qint64 thermalizationAt = m_announced.at(4).atMs;
    const qint64 coolingAt = m_announced.at(5).atMs;
    QVERIFY2(coolingAt - thermalizationAt >= AnswerDelayMs - 5,
             qPrintable(QString::number(coolingAt - thermalizationAt)));
}

void tst_TemperatureRecycleInterface::secondStartSavesForcedFlag()
{
    answerModules(0x00, 0x00);
    makeSequencer();
    m_sequencer->startRecycle(5000, 5000, 5000);
    // Flag 1 is on now, and that is what the second start saves.
    m_sequencer->startRecycle(50, 50, 50);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 3000);
    QCOMPARE(flagOneWrites(SspdM0Address), (QList<quint8>{0x01, 0x01, 0x01}));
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
    QCOMPARE(m_unit->receivedFrames().size(), relay == 1 || relay == 2 ? 1 : 0);
    QCOMPARE(m_sequencer->relayState(relay), false);

    // A check reads both relays, whatever the first one shows, and keeps
    // what it saw.
    m_unit->clearReceived();
    QVERIFY(m_sequencer->checkRelays());
    QCOMPARE(m_unit->receivedFrames().size(), 2);
    QCOMPARE(m_sequencer->relayState(relay), state);
}

void tst_TemperatureRecycleInterface::abortOrStartDuringAStepTakesOver_data()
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
    const QList<State> anew{TemperatureRecycleInterface::StartingRecycle,
                            TemperatureRecycleInterface::SavingParams,
                            TemperatureRecycleInterface::SetupSspd,
                            TemperatureRecycleInterface::Heating,
                            TemperatureRecycleInterface::Thermalization,
                            TemperatureRecycleInterface::CoolingDown,
                            TemperatureRecycleInterface::FinishRecycling,
                            TemperatureRecycleInterface::Idle};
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
    QTest::newRow("new start while the first relay comes back")
            << 200 << 1000 << int(TemperatureAddress) << int(RelaysWrite) << 0x10 << false << anew
            << 0x01;
}

void tst_TemperatureRecycleInterface::abortOrStartDuringAStepTakesOver()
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
        driver->setAnswerTimeout(1000);
    }
    TemperatureRecycleInterface *const sequencer = m_sequencer.get();
    qsizetype announcedBefore = -1;
    DuringWait during(
            [this, sequencer, abort, &announcedBefore] {
                announcedBefore = m_announced.size();
                if (abort)
                    sequencer->abortRecycle();
                else
                    sequencer->startRecycle(50, 50, 50);
            },
            AnswerDelayMs / 3);
    during.when(m_unit.get(), &FakeControlUnit::frameReceived,
                [address, command, byte](const FakeFrame &frame) {
                    return frame.address == address && frame.command == command
                           && (byte < 0 || frame.payload == QByteArray(1, char(byte)));
                });
    m_unit->setAnswerDelay(AnswerDelayMs);

    m_sequencer->startRecycle(uint32_t(heatingMs), uint32_t(thermalizationMs), CoolingMs);
    QTRY_VERIFY_WITH_TIMEOUT(during.hasRun(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_sequencer->state(), TemperatureRecycleInterface::Idle, 10000);
    // Long enough for anything left of the old plan to come due.
    QTest::qWait(heatingMs + thermalizationMs + CoolingMs + 4 * AnswerDelayMs);
    QCOMPARE(states().mid(announcedBefore), after);
    QCOMPARE(m_sequencer->state(), TemperatureRecycleInterface::Idle);
    QCOMPARE(m_sequencer->remainingTime(), qint64(-1));
    // Both relays where a stop or an end leaves them, and flag 1 put back
    // as the last save found it.
    const auto lastWriteOf = [this](quint8 mask) {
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
}

void tst_TemperatureRecycleInterface::phaseBeyondAnIntRunsOn_data()
{
    QTest::addColumn<uint32_t>("heatingMs");
    QTest::addColumn<uint32_t>("thermalizationMs");
    QTest::addColumn<uint32_t>("coolingMs");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("remaining");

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

QTEST_GUILESS_MAIN(tst_TemperatureRecycleInterface)
#include "tst_temperaturerecycleinterface.moc"
