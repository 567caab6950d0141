#include "cratescan.h"

#include "servedcrate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");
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

    const QStringList kinds{"tempm0",   "tempm1",    "sspdm0",   "sspdm1",
                            "heaterm0", "sisbiasm0", "sislinem0"};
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

void tst_CrateScan::cancelEndsTheScan()
{
    CrateScan scan(m_served->transport());
    QSignalSpy finished(&scan, &CrateScan::finished);
    connect(&scan, &CrateScan::progress, &scan, [&scan](int done) {
        if (done == 3)
            scan.cancel();
    });
    scan.start();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(scan.results().size(), 3);
    QVERIFY(!scan.isRunning());
    QTest::qWait(2 * CrateScan::DefaultAnswerTimeoutMs);
    QCOMPARE(scan.results().size(), 3);
}

QTEST_GUILESS_MAIN(tst_CrateScan)
#include "tst_cratescan.moc"
