/*
 * Checks a LongTimer against an elapsed clock: that it does not fire early when its interval is
 * cut into shorter periods, that it repeats or stops as told, and that an interval too large for
 * an int still runs. setPeriodLimit() makes the periods a few milliseconds long, so the chaining
 * can be seen without waiting. Firing times are bounded from below only, since a busy machine may
 * deliver a timeout late.
 */
#include "longtimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class tst_LongTimer : public QObject
{
    Q_OBJECT

private slots:
    void firesAtTheDeadlineThroughShortPeriods_data();
    void firesAtTheDeadlineThroughShortPeriods();
    void repeatsFromEachFiring();
    void setIntervalRestartsARunningTimer();
    void intervalBeyondAnIntRuns();
};

void tst_LongTimer::firesAtTheDeadlineThroughShortPeriods_data()
{
    QTest::addColumn<int>("periodLimit");
    QTest::addColumn<int>("interval");

    QTest::newRow("one period") << 1000 << 120;
    // 120 ms is four periods of 25 and a rest of 20, so the last period must be cut short; the
    // next row has four periods of 30 and no rest.
    QTest::newRow("a chain of periods") << 25 << 120;
    QTest::newRow("a period limit that divides it") << 30 << 120;
}

void tst_LongTimer::firesAtTheDeadlineThroughShortPeriods()
{
    QFETCH(int, periodLimit);
    QFETCH(int, interval);

    LongTimer timer;
    timer.setSingleShot(true);
    timer.setPeriodLimit(periodLimit);
    QSignalSpy fired(&timer, &LongTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.start(interval);
    QVERIFY(timer.isActive());

    QVERIFY(fired.wait(5000));
    QVERIFY2(clock.elapsed() >= interval, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!timer.isActive());
    QCOMPARE(timer.remainingTime(), qint64(-1));
    QTest::qWait(2 * interval);
    QCOMPARE(fired.size(), 1);
}

void tst_LongTimer::repeatsFromEachFiring()
{
    LongTimer timer;
    timer.setPeriodLimit(20);
    QList<qint64> firedAt;
    QElapsedTimer clock;
    connect(&timer, &LongTimer::timeout, this, [&] {
        firedAt.append(clock.elapsed());
        // Stops the timer from inside its own timeout; the 150 ms waited later, three intervals,
        // shows that no firing was left over.
        if (firedAt.size() == 3)
            timer.stop();
    });
    clock.start();
    timer.start(50);
    QTRY_COMPARE_WITH_TIMEOUT(firedAt.size(), 3, 5000);
    for (qsizetype i = 0; i < firedAt.size(); ++i)
        QVERIFY2(firedAt.at(i) >= 50 * (i + 1), qPrintable(QString::number(firedAt.at(i))));
    QTest::qWait(150);
    QCOMPARE(firedAt.size(), 3);
}

void tst_LongTimer::setIntervalRestartsARunningTimer()
{
    LongTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &LongTimer::timeout);
    timer.setInterval(40);
    QVERIFY(!timer.isActive());

    QElapsedTimer clock;
    clock.start();
    timer.start();
    QTest::qWait(20);
    // The new interval counts from this call: 20 ms already gone plus 100 make 120, which is why
    // the check below asks for 120 and not 100.
    timer.setInterval(100);
    QVERIFY(fired.wait(5000));
    QVERIFY2(clock.elapsed() >= 120, qPrintable(QString::number(clock.elapsed())));
}

void tst_LongTimer::intervalBeyondAnIntRuns()
{
    // 2^33 has 32 zero low bits, so cut down to a 32-bit int it would be 0 and the timer would
    // fire at once; the spy checked after 100 ms would show that.
    const qint64 interval = qint64(1) << 33;
    LongTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &LongTimer::timeout);
    timer.start(interval);
    QVERIFY(timer.isActive());
    const qint64 remaining = timer.remainingTime();
    QVERIFY2(remaining > interval - 1000 && remaining <= interval,
             qPrintable(QString::number(remaining)));

    QTest::qWait(100);
    QVERIFY(timer.isActive());
    QVERIFY(timer.remainingTime() < remaining);
    QCOMPARE(fired.size(), 0);
    timer.stop();
    QCOMPARE(timer.remainingTime(), qint64(-1));
}

QTEST_GUILESS_MAIN(tst_LongTimer)
#include "tst_longtimer.moc"
