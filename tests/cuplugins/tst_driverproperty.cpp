/*
 * Tests the property and command classes against a scripted unit: which operations they offer,
 * what they send, how often they retry and when their handlers run. The access rules are settled
 * at compile time by the static assertions. At run time init() builds a float property on a new
 * link and counts its handler calls in two members. To prove that nothing more was sent, tests
 * send a marker frame and count frames once it has arrived.
 */
#include "abstractdriver.h"
#include "drivercommand.h"
#include "driverfixture.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"

#include <QTest>

#include <ctime>
#include <memory>
#include <type_traits>

namespace {
// Which operations a property class lets its users reach.
template<typename P, typename = void>
struct canRead : std::false_type
{};
// Chosen only if value() can be called on a P from outside. A missing or inaccessible member makes
// the substitution fail, which falls back to the false_type above instead of breaking the build.
template<typename P>
struct canRead<P, std::void_t<decltype(std::declval<P &>().value())>> : std::true_type
{};
template<typename P, typename = void>
struct canWrite : std::false_type
{};
// The empty braces stand for a default value of whatever type writeAsync() takes, so the check
// need not know it.
template<typename P>
struct canWrite<P, std::void_t<decltype(std::declval<P &>().writeAsync({}))>> : std::true_type
{};

static_assert(canRead<DriverProperty<float>>::value && canWrite<DriverProperty<float>>::value);
static_assert(canRead<DriverPropertyReadOnly<float>>::value);
static_assert(!canWrite<DriverPropertyReadOnly<float>>::value);
static_assert(!canRead<DriverPropertyWriteOnly<bool>>::value);
static_assert(canWrite<DriverPropertyWriteOnly<bool>>::value);

constexpr quint8 ReadCode = 19;
constexpr quint8 WriteCode = 20;
constexpr int AnswerTimeoutMs = 100;

// std::clock() counts processor time by the C standard, not elapsed time, so a wait that sleeps
// adds little while one that spins adds nearly its full length.
double cpuMsSince(std::clock_t start)
{
    return double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}
} // namespace

class tst_DriverProperty : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readSyncRetries_data();
    void readSyncRetries();
    void setLocalMakesNoTraffic();
    void writeSendsValueBytes_data();
    void writeSendsValueBytes();
    void readEmptiesSentBytes_data();
    void readEmptiesSentBytes();
    void lateAnswerIsAppliedWhenItArrives();
    void requestReadTakesNoEarlierAnswer();
    void commandRunsWriteHandlers_data();
    void commandRunsWriteHandlers();

private:
    static void bothForms();
    // Sends a frame nobody answers and waits until the unit has it, so that
    // the unit has seen everything sent before.
    void flushWithMarker();

    std::unique_ptr<DriverFixture<AbstractDriver>> m_link;
    // Built on the driver inside m_link, so it must go first. cleanup() resets the two in that
    // order, and declaring it after m_link gives the same order on destruction.
    std::unique_ptr<DriverProperty<float>> m_current;
    int m_readRuns = 0;
    int m_writeRuns = 0;
};

void tst_DriverProperty::init()
{
    m_link = std::make_unique<DriverFixture<AbstractDriver>>();
    QVERIFY(m_link->open(AnswerTimeoutMs));
    m_current = std::make_unique<DriverProperty<float>>(&m_link->driver, ReadCode, WriteCode);
    // Qt Test runs all functions on one object, so the counts would otherwise carry over from the
    // test before.
    m_readRuns = 0;
    m_writeRuns = 0;
    m_current->readHandlers().addHandler([this] { ++m_readRuns; });
    m_current->writeHandlers().addHandler([this] { ++m_writeRuns; });
}

void tst_DriverProperty::cleanup()
{
    m_current.reset();
    m_link.reset();
}

void tst_DriverProperty::flushWithMarker()
{
    // Taken before the marker is sent. Frames arrive in order, so once the marker is the last one,
    // whatever the driver sent earlier is already in the list. Tests must not script an answer for
    // command 250.
    const int before = int(m_link->unit.receivedFrames().size());
    m_link->driver.sendCommand(250, bytesOf({0xEE}));
    QTRY_COMPARE(m_link->unit.receivedFrames().size(), before + 1);
    QCOMPARE(m_link->unit.receivedFrames().last(), (FakeFrame{3, 250, bytesOf({0xEE})}));
}

void tst_DriverProperty::readSyncRetries_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("answeredAttempt"); // 0: the module stays silent
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("ok");

    // Each try sends one frame and a try that is answered ends the series, so five silent tries
    // give 5 frames, and an answer to the second gives 2.
    QTest::newRow("silence, five tries") << 5 << 0 << 5 << false;
    QTest::newRow("second attempt answered") << 5 << 2 << 2 << true;
    QTest::newRow("first attempt answered") << 1 << 1 << 1 << true;
    QTest::newRow("silence, one try") << 1 << 0 << 1 << false;
    // The unit would answer the first attempt, but with no try allowed nothing is sent and the
    // read reports failure.
    QTest::newRow("no tries") << 0 << 1 << 0 << false;
    QTest::newRow("negative tries") << -1 << 1 << 0 << false;
}

void tst_DriverProperty::readSyncRetries()
{
    QFETCH(int, tries);
    QFETCH(int, answeredAttempt);
    QFETCH(int, frames);
    QFETCH(bool, ok);

    int attempts = 0;
    m_link->unit.setResponder([&](const FakeFrame &frame) {
        // The order of the conditions matters: attempts goes up only for read frames, so the
        // marker is not counted. Counting starts at 1, so an answeredAttempt of 0 never matches,
        // and the empty array means no answer.
        if (frame.command != ReadCode || ++attempts != answeredAttempt)
            return QByteArray();
        return FakeFrame{frame.address, ReadCode, PayloadCodec<float>::toBytes(2.5f)}.toBytes();
    });
    // Differs from the 2.5 in the answer, to show that a failed read keeps the held value and
    // returns it.
    m_current->setLocal(7.0f);

    // Starts as the opposite of the expected result, so a readSync() that leaves the flag alone
    // fails the test.
    bool reported = !ok;
    const std::clock_t cpu = std::clock();
    const float result = m_current->readSync(&reported, tries);
    // Only logged, with no limit checked, since the figure depends on the machine.
    if (!ok && tries > 0)
        qInfo("CPU time of %d unanswered tries of %d ms: %.1f ms", tries, AnswerTimeoutMs,
              cpuMsSince(cpu));

    QCOMPARE(reported, ok);
    QCOMPARE(result, ok ? 2.5f : 7.0f);
    QCOMPARE(m_current->value(), result);
    QCOMPARE(m_readRuns, ok ? 1 : 0);
    flushWithMarker();
    const QList<FakeFrame> sent = m_link->unit.receivedFrames().mid(0, frames);
    QCOMPARE(m_link->unit.receivedFrames().size(), frames + 1);
    for (const FakeFrame &frame : sent)
        QCOMPARE(frame, (FakeFrame{3, ReadCode, {}}));
}

void tst_DriverProperty::setLocalMakesNoTraffic()
{
    m_current->setLocal(-3.25f);
    QCOMPARE(m_current->value(), -3.25f);
    flushWithMarker();
    // The marker is the only frame, so setLocal() sent none; nor may it run either kind of
    // handler.
    QCOMPARE(m_link->unit.receivedFrames().size(), 1);
    QCOMPARE(m_readRuns + m_writeRuns, 0);
}

void tst_DriverProperty::bothForms()
{
    QTest::addColumn<bool>("synchronous");
    QTest::newRow("asynchronous") << false;
    QTest::newRow("synchronous") << true;
}

void tst_DriverProperty::writeSendsValueBytes_data()
{
    bothForms();
}

void tst_DriverProperty::writeSendsValueBytes()
{
    QFETCH(bool, synchronous);

    m_current->setLocal(4.0f);
    // The module's answer to a write carries a payload that must not be
    // taken for the value.
    m_link->unit.setAnswer(3, WriteCode, bytesOf({0, 0, 0x80, 0xBF}));
    if (synchronous) {
        bool ok = false;
        m_current->writeSync(1.5f, &ok, 5);
        QVERIFY(ok);
        QCOMPARE(m_link->unit.receivedFrames().size(), 1);
    } else {
        m_current->writeAsync(1.5f);
        // The write handlers run on the module's answer, so this waits for the whole exchange and
        // not just for the sending.
        QTRY_COMPARE(m_writeRuns, 1);
    }
    // 1.5 is 0x3FC00000 as an IEEE 754 float and goes out with the lowest byte first.
    QCOMPARE(m_link->unit.receivedFrames().first(),
             (FakeFrame{3, WriteCode, bytesOf({0x00, 0x00, 0xC0, 0x3F})}));
    QCOMPARE(m_writeRuns, 1);
    QCOMPARE(m_readRuns, 0);
    // The value stays at what setLocal() put there: neither the 1.5 just written nor the -1.0 that
    // the answer's payload would decode to. A written value shows up in sentValue() only.
    QCOMPARE(m_current->value(), 4.0f);
    QCOMPARE(m_current->sentValue(), 1.5f);
}

void tst_DriverProperty::readEmptiesSentBytes_data()
{
    bothForms();
}

void tst_DriverProperty::readEmptiesSentBytes()
{
    QFETCH(bool, synchronous);

    m_link->unit.setAnswer(3, ReadCode, PayloadCodec<float>::toBytes(8.0f));
    m_current->writeAsync(1.5f);
    // The sent bytes are available as soon as writeAsync() returns, before any answer. The unit
    // has none for the write code here.
    QCOMPARE(m_current->sentValue(), 1.5f);

    if (synchronous) {
        bool ok = false;
        m_current->readSync(&ok, 1);
        QVERIFY(ok);
    } else {
        m_current->readAsync();
        QTRY_COMPARE(m_readRuns, 1);
    }
    QCOMPARE(m_current->value(), 8.0f);
    // Nothing was sent with the read, so there is nothing to decode.
    QCOMPARE(m_current->sentValue(), 0.0f);
}

void tst_DriverProperty::lateAnswerIsAppliedWhenItArrives()
{
    DriverPropertyReadOnly<float> other(&m_link->driver, 21);
    m_link->unit.setAnswer(3, ReadCode, PayloadCodec<float>::toBytes(6.5f));
    // The answer comes after 200 ms while a try waits 100 ms, so the first read gives up before it
    // arrives.
    m_link->unit.setAnswerDelay(2 * AnswerTimeoutMs);

    bool ok = true;
    QCOMPARE(m_current->readSync(&ok, 1), 0.0f);
    QVERIFY(!ok);
    QCOMPARE(m_readRuns, 0);

    // The next request, of another command that gets no answer of its own,
    // takes the late answer for its own.
    m_link->driver.setAnswerTimeout(20 * AnswerTimeoutMs);
    // The longer timeout, 2000 ms, keeps this wait open until the late answer is in.
    other.readSync(&ok, 1);
    QVERIFY(ok);
    // The wait ends on any message, but the payload goes by its command code: 19 belongs to
    // m_current, which takes 6.5 and runs its handler, while the other property stays at 0 even
    // though ok is true.
    QCOMPARE(m_readRuns, 1);
    QCOMPARE(m_current->value(), 6.5f);
    QCOMPARE(other.value(), 0.0f);
}

void tst_DriverProperty::requestReadTakesNoEarlierAnswer()
{
    DriverProperty_p exchange(&m_link->driver, 40, 41);
    m_link->unit.setAnswer(3, 40, bytesOf({1, 2, 3}));
    bool ok = false;
    // requestRead() sends a payload with the read and returns the raw answer bytes without
    // decoding them.
    QCOMPARE(exchange.requestRead(bytesOf({0, 10}), &ok, 1), bytesOf({1, 2, 3}));
    QVERIFY(ok);

    // A message of another command ends the wait but brings no answer; the
    // one held from before must not stand in for it.
    m_link->unit.setRawAnswer(3, 40, FakeFrame{3, 99, bytesOf({1, 2, 3})}.toBytes());
    QCOMPARE(exchange.requestRead(bytesOf({10, 10}), &ok, 1), QByteArray());
    // Here ok means that the wait ended with a message, not that data came, so a caller must look
    // at the returned bytes too.
    QVERIFY(ok);
    QCOMPARE(m_link->unit.receivedFrames(),
             (QList<FakeFrame>{{3, 40, bytesOf({0, 10})}, {3, 40, bytesOf({10, 10})}}));
}

void tst_DriverProperty::commandRunsWriteHandlers_data()
{
    QTest::addColumn<bool>("synchronous");
    QTest::addColumn<bool>("answered");

    QTest::newRow("executeAsync answered") << false << true;
    QTest::newRow("executeSync answered") << true << true;
    // Both tries run out, so two frames are sent and the handler never runs.
    QTest::newRow("executeSync unanswered") << true << false;
}

void tst_DriverProperty::commandRunsWriteHandlers()
{
    QFETCH(bool, synchronous);
    QFETCH(bool, answered);

    DriverCommand command(&m_link->driver, 12);
    int runs = 0;
    command.writeHandlers().addHandler([&runs] { ++runs; });
    if (answered)
        m_link->unit.setAnswer(3, 12, bytesOf({1}));

    if (synchronous) {
        bool ok = !answered;
        command.executeSync(&ok, 2);
        QCOMPARE(ok, answered);
    } else {
        command.executeAsync();
    }
    // By now executeSync() has used up its tries, so a count of zero is final; for executeAsync()
    // this line does the waiting.
    QTRY_COMPARE(runs, answered ? 1 : 0);
    flushWithMarker();
    const int frames = answered ? 1 : 2;
    QCOMPARE(m_link->unit.receivedFrames().size(), frames + 1);
    // The command itself goes out with an empty payload, even though the module's answer carries a
    // byte.
    QCOMPARE(m_link->unit.receivedFrames().first(), (FakeFrame{3, 12, {}}));
}

QTEST_GUILESS_MAIN(tst_DriverProperty)
#include "tst_driverproperty.moc"
