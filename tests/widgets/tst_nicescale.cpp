/*
 * Checks the rounded limits and tick count that NiceScale derives from an interval, and what it
 * gives when the interval is empty, reversed or not a number.
 */
#include "nicescale.h"

#include <QTest>

class tst_NiceScale : public QObject
{
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void emptyIntervalKeepsItsLimits_data();
    void emptyIntervalKeepsItsLimits();
};

void tst_NiceScale::limits_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("niceMin");
    QTest::addColumn<double>("niceMax");
    QTest::addColumn<int>("tickCount");

    // The count includes both ends: 0.7 in steps of 0.1 makes 7 steps and 8 ticks.
    QTest::newRow("tenths") << 77.2 << 77.9 << 77.2 << 77.9 << 8;
    QTest::newRow("one more tick than asked") << 10.0 << 20.0 << 10.0 << 20.0 << 11;
    QTest::newRow("fifties") << 50.0 << 300.0 << 50.0 << 300.0 << 6;
    QTest::newRow("rounded outward") << 77.2 << 300.0 << 50.0 << 300.0 << 6;
    QTest::newRow("liquid helium") << 4.171 << 4.228 << 4.17 << 4.23 << 7;
    QTest::newRow("cool-down") << 3.9 << 295.0 << 0.0 << 300.0 << 7;
    // Each limit moves away from the interval, the lower one further below zero: -14 to 8 in steps
    // of 2 gives 12 ticks.
    QTest::newRow("below zero") << -12.5 << 7.5 << -14.0 << 8.0 << 12;
}

void tst_NiceScale::limits()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, niceMin);
    QFETCH(double, niceMax);
    QFETCH(int, tickCount);

    const NiceScale scale(minimum, maximum);
    // Multiples of steps such as 0.1 are not exact in binary, so the limits are compared within
    // 1e-9.
    QVERIFY2(qAbs(scale.niceMin() - niceMin) < 1e-9, qPrintable(QString::number(scale.niceMin())));
    QVERIFY2(qAbs(scale.niceMax() - niceMax) < 1e-9, qPrintable(QString::number(scale.niceMax())));
    QCOMPARE(scale.tickCount(), tickCount);
    QVERIFY(scale.niceMin() <= minimum + 1e-9);
    QVERIFY(scale.niceMax() >= maximum - 1e-9);
}

void tst_NiceScale::emptyIntervalKeepsItsLimits_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");

    QTest::newRow("equal") << 77.0 << 77.0;
    QTest::newRow("reversed") << 80.0 << 70.0;
    // Every ordering comparison with NaN is false, so a check for minimum >= maximum alone would
    // let this row through.
    QTest::newRow("not a number") << qQNaN() << 1.0;
}

void tst_NiceScale::emptyIntervalKeepsItsLimits()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);

    const NiceScale scale(minimum, maximum);
    // One tick means no step between ticks, so dividing by tickCount() - 1 would divide by zero.
    QCOMPARE(scale.tickCount(), 1);
    QCOMPARE(scale.niceMax(), maximum);
}

QTEST_APPLESS_MAIN(tst_NiceScale)
#include "tst_nicescale.moc"
