/*
 * Tests a scan that asks bus addresses in turn which module answers there. Two set-ups serve it: a
 * simulated full crate on a loopback port, made afresh for each test, and a scripted control unit
 * that drops chosen answers and counts the frames it receives. The scan reports through signals,
 * so each test attaches its spies, starts the scan, waits for its finish and then reads the
 * results, which hold one entry for each address dealt with. The frame counts show how often
 * questions were repeated.
 */
#include "cratescan.h"

#include "cutcpsocketiointerface.h"
#include "fakecontrolunit.h"
#include "servedcrate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");
// An upper bound on waiting for a scan, so that one that never finishes fails its test instead of
// hanging the run.
constexpr int WaitMs = 20000;
} // namespace

class tst_CrateScan : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findsEveryModuleOfTheCrate();
    void lateAnswersCountAsSilence();
    void lostAnswersAreAskedAgain_data();
    void lostAnswersAreAskedAgain();
    void lostTypeIsAskedAgainWhenAskedTo_data();
    void lostTypeIsAskedAgainWhenAskedTo();
    void cancelEndsTheScan();

private:
    std::unique_ptr<ServedCrate> m_served;
};

void tst_CrateScan::init()
{
    m_served = std::make_unique<ServedCrate>();
    QString error;
    QVERIFY2(m_served->start(FullCrate, &error), qPrintable(error));
}

void tst_CrateScan::cleanup()
{
    // Runs after a failed test too, so the port and the crate are released before the next init()
    // makes new ones.
    m_served.reset();
}

void tst_CrateScan::findsEveryModuleOfTheCrate()
{
    CrateScan scan(m_served->transport());
    QSignalSpy found(&scan, &CrateScan::moduleFound);
    QSignalSpy progress(&scan, &CrateScan::progress);
    QSignalSpy finished(&scan, &CrateScan::finished);
    QElapsedTimer clock;
    clock.start();
    scan.start();
    QVERIFY(scan.isRunning());
    QVERIFY(finished.wait(WaitMs));
    const qint64 elapsed = clock.elapsed();
    qInfo("bus addresses 0 to 31 with 7 modules: %lld ms", elapsed);
    // Measured with benchmarks; this bound only catches a scan that waits
    // far longer than one time-out per silent address.
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));

    // The index is the address: the seven modules sit at 0 to 6, and address 7 is the first one
    // expected to be silent.
    const QStringList kinds{"tempm0",   "tempm1",    "sspdm0",   "sspdm1",
                            "heaterm0", "sisbiasm0", "sislinem0"};
    // No range was set, so this also pins the default of 0 to 31. The 25 silent addresses get an
    // entry as well.
    QCOMPARE(scan.results().size(), 32);
    for (const CrateScan::Module &module : scan.results()) {
        QCOMPARE(module.answered, module.address < kinds.size());
        if (!module.answered) {
            QVERIFY(module.kind.isEmpty() && module.identity.deviceType.isEmpty());
            continue;
        }
        QCOMPARE(module.kind, kinds.at(module.address));
        QVERIFY(module.identity.deviceType.startsWith(QLatin1String("KM6")));
        QVERIFY(!module.identity.modification.isEmpty());
        QVERIFY(!module.identity.description.isEmpty());
        QVERIFY(module.identity.udid != cUDID());
    }
    QCOMPARE(found.size(), kinds.size());
    QCOMPARE(progress.size(), 32);
    QCOMPARE(progress.last(), (QList<QVariant>{32, 32}));
    QVERIFY(!scan.isRunning());
}

void tst_CrateScan::lateAnswersCountAsSilence()
{
    // Every answer comes after the scan has given its address up; none may
    // be taken for the next address's.
    FaultSettings faults;
    // Equal limits make the delay fixed. With a time-out of 50 ms, the answer of address 0 arrives
    // after 150 ms, about when address 3 is asked. All four addresses have modules, so a mix-up
    // would show as one that answered.
    faults.minDelayMs = faults.maxDelayMs = 150;
    m_served->server()->setFaults(faults);
    CrateScan scan(m_served->transport());
    scan.setRange(0, 3);
    scan.setAnswerTimeout(50);
    QSignalSpy finished(&scan, &CrateScan::finished);
    scan.start();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(scan.results().size(), 4);
    for (const CrateScan::Module &module : scan.results())
        QVERIFY2(!module.answered, qPrintable(QString::number(module.address)));
}

void tst_CrateScan::lostAnswersAreAskedAgain_data()
{
    QTest::addColumn<int>("lost");
    QTest::addColumn<bool>("udidAnswered");
    QTest::addColumn<int>("frames");

    // Two empty addresses asked once each, the type once, then each of the
    // five questions after it twice.
    QTest::newRow("one answer lost") << 1 << true << 2 + 1 + 5 * 2;
    // The module counts as silent after the modification's last try.
    QTest::newRow("as many as the tries")
            << CrateScan::IdentityTries << false << 2 + 1 + CrateScan::IdentityTries;
}

void tst_CrateScan::lostAnswersAreAskedAgain()
{
    QFETCH(int, lost);
    QFETCH(bool, udidAnswered);
    QFETCH(int, frames);

    // The module at 3 leaves the first answers to each question after its
    // type unsent, as a line that drops them.
    FakeControlUnit unit;
    QVERIFY(unit.listen());
    const cUDID udid(cUDID::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Keyed by command number. Command 6 asks for the type and command 5 for the UDID, whose
    // payload is raw bytes rather than text.
    const QHash<quint8, QByteArray> answers{
            {6, "KM6SDM0V1"}, {7, "M0"}, {8, "1.0"}, {9, "2.0"}, {10, "SSPD driver"},
            {5, QByteArray(reinterpret_cast<const char *>(udid.bytes().data()), cUDID::Size)}};
    QHash<quint8, int> asked;
    unit.setResponder([&](const FakeFrame &frame) {
        if (frame.address != 3 || !answers.contains(frame.command))
            return QByteArray();
        // The type is exempt and, by short circuit, not even counted. With lost = 1, the first
        // question of a command raises its count to 1 and meets silence; the second raises it to 2
        // and gets the answer.
        if (frame.command != 6 && ++asked[frame.command] <= lost)
            return QByteArray();
        return Message{frame.address, frame.command, answers.value(frame.command)}.toBytes();
    });
    cuTcpSocketIOInterface transport;
    transport.setHostAddress(unit.address());
    transport.setPort(unit.port());

    CrateScan scan(&transport);
    scan.setRange(2, 4);
    scan.setAnswerTimeout(50);
    QSignalSpy finished(&scan, &CrateScan::finished);
    scan.start();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(scan.results().size(), 3);
    const CrateScan::Module &module = scan.results().at(1);
    // The type came through, so the module counts as present in both rows, even when a later
    // question was given up.
    QVERIFY(module.answered);
    QVERIFY(!scan.results().at(0).answered && !scan.results().at(2).answered);
    // Questions left unanswered are counted as well, so this fixes the exact number of tries: 2 +
    // 1 + 10 = 13 in the first row.
    QCOMPARE(unit.receivedFrames().size(), frames);
    QCOMPARE(module.udidAnswered, udidAnswered);
    if (udidAnswered) {
        QCOMPARE(module.kind, QStringLiteral("sspdm0"));
        QCOMPARE(module.identity.description, QStringLiteral("SSPD driver"));
        QCOMPARE(module.knownUdid(), std::optional<cUDID>(udid));
    } else {
        QCOMPARE(module.identity.modification, QString());
        QCOMPARE(module.knownUdid(), std::nullopt);
    }
}

void tst_CrateScan::lostTypeIsAskedAgainWhenAskedTo_data()
{
    QTest::addColumn<int>("typeTries");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("frames");

    // Addresses 2 and 4 are empty; the module at 3 loses its first answer
    // to the question of its type.
    QTest::newRow("asked once") << 1 << false << 3;
    // The two empty addresses are asked twice each (4), the type twice (2) and the five questions
    // after it once each (5), 11 frames in all.
    QTest::newRow("asked twice") << 2 << true << 2 * 2 + 2 + 5;
}

void tst_CrateScan::lostTypeIsAskedAgainWhenAskedTo()
{
    QFETCH(int, typeTries);
    QFETCH(bool, found);
    QFETCH(int, frames);

    FakeControlUnit unit;
    QVERIFY(unit.listen());
    bool typeLost = false;
    unit.setResponder([&typeLost](const FakeFrame &frame) {
        if (frame.address != 3)
            return QByteArray();
        // Just the first type question to address 3 is dropped. The flag is captured by reference,
        // so it keeps its value from one frame to the next.
        if (frame.command == 6 && !typeLost) {
            typeLost = true;
            return QByteArray();
        }
        const QByteArray payload = frame.command == 6   ? QByteArray("KM6HTM0V0")
                                   : frame.command == 5 ? QByteArray(cUDID::Size, '\1')
                                                        : QByteArray("M0");
        return Message{frame.address, frame.command, payload}.toBytes();
    });
    cuTcpSocketIOInterface transport;
    transport.setHostAddress(unit.address());
    transport.setPort(unit.port());

    CrateScan scan(&transport);
    // One try is the default, and the frame counts in the test of lost answers rest on it.
    QCOMPARE(scan.typeTries(), 1);
    scan.setTypeTries(typeTries);
    scan.setRange(2, 4);
    scan.setAnswerTimeout(50);
    QSignalSpy finished(&scan, &CrateScan::finished);
    scan.start();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(scan.results().at(1).answered, found);
    QCOMPARE(unit.receivedFrames().size(), frames);
}

void tst_CrateScan::cancelEndsTheScan()
{
    CrateScan scan(m_served->transport());
    QSignalSpy finished(&scan, &CrateScan::finished);
    // The scan is cancelled from within its own signal, while it is still in the middle of a step.
    // The lambda takes just the first of the signal's two arguments, which Qt permits.
    connect(&scan, &CrateScan::progress, &scan, [&scan](int done) {
        if (done == 3)
            scan.cancel();
    });
    scan.start();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(scan.results().size(), 3);
    QVERIFY(!scan.isRunning());
    // Two time-outs give a left-over answer or timer the chance to add a fourth result.
    QTest::qWait(2 * CrateScan::DefaultAnswerTimeoutMs);
    QCOMPARE(scan.results().size(), 3);
}

QTEST_GUILESS_MAIN(tst_CrateScan)
#include "tst_cratescan.moc"
