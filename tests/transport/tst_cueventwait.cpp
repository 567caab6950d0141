#include "cueventwait.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <ctime>

class tst_cuEventWait : public QObject
{
    Q_OBJECT

private slots:
    void returnsWhenConditionHolds();
    void returnsFalseAtDeadline_data();
    void returnsFalseAtDeadline();
    void servesEventsWhileWaiting();
    void sleepsInsteadOfSpinning();
};

void tst_cuEventWait::returnsWhenConditionHolds()
{
    bool done = false;
    QTimer::singleShot(20, this, [&done] { done = true; });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cuEventWait::until([&done] { return done; }, 5000));
    QVERIFY(clock.elapsed() < 4000);
}

void tst_cuEventWait::returnsFalseAtDeadline_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("short") << 50;
}

void tst_cuEventWait::returnsFalseAtDeadline()
{
    QFETCH(int, timeoutMs);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!cuEventWait::until([] { return false; }, timeoutMs));
    QVERIFY(clock.elapsed() >= qMax(timeoutMs, 0));
}

void tst_cuEventWait::servesEventsWhileWaiting()
{
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    cuEventWait::sleep(100);
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void tst_cuEventWait::sleepsInsteadOfSpinning()
{
    // Process CPU time, not wall time: a loop that polls burns about as much
    // CPU as the wait lasts, one that sleeps in the dispatcher next to none.
    const std::clock_t before = std::clock();
    cuEventWait::sleep(500);
    const double cpuMs = double(std::clock() - before) * 1000.0 / CLOCKS_PER_SEC;
    qInfo("CPU time of a 500 ms wait: %.1f ms", cpuMs);
    QVERIFY(cpuMs < 250);
}

QTEST_GUILESS_MAIN(tst_cuEventWait)
#include "tst_cueventwait.moc"
