/*
 * Feeds number series into a MovingAverage and compares each mean returned by add(), the current
 * average() and the trend(). The trend checked here is the newest mean minus the oldest of the
 * means kept, of which there are at most as many as the window is wide. The other two tests check
 * that narrowing the window drops the values beyond it and that clear() leaves nothing behind.
 */
#include "movingaverage.h"

#include <QTest>

class tst_MovingAverage : public QObject
{
    Q_OBJECT

private slots:
    void followsSeries_data();
    void followsSeries();
    void smallerWindowDropsOldValuesAtOnce();
    void clearStartsAfresh();
};

void tst_MovingAverage::followsSeries_data()
{
    QTest::addColumn<uint>("window");
    QTest::addColumn<QList<double>>("series");
    QTest::addColumn<QList<double>>("means");
    QTest::addColumn<double>("trend");

    QTest::newRow("nothing yet") << 4u << QList<double>{} << QList<double>{} << 0.0;
    // The trend starts once more than half the window is filled.
    QTest::newRow("half full has no trend")
            << 4u << QList<double>{1, 2} << QList<double>{1, 1.5} << 0.0;
    // The last four means are 2, 2.5, 3.5 and 4.5, so the trend is 4.5 - 2 = 2.5.
    QTest::newRow("rising") << 4u << QList<double>{1, 2, 3, 4, 5, 6}
                            << QList<double>{1, 1.5, 2, 2.5, 3.5, 4.5} << 2.5;
    // The trend spans the last window of means only.
    QTest::newRow("means beyond the window") << 4u << QList<double>{1, 2, 3, 4, 5, 6, 7}
                                             << QList<double>{1, 1.5, 2, 2.5, 3.5, 4.5, 5.5} << 3.0;
    QTest::newRow("falling, odd window")
            << 3u << QList<double>{9, 6, 3, 0} << QList<double>{9, 7.5, 6, 3} << -4.5;
    // With one mean kept, newest and oldest are the same and the trend is 0; a window of none
    // gives 0 for each mean too.
    QTest::newRow("window of one") << 1u << QList<double>{4, 8} << QList<double>{4, 8} << 0.0;
    QTest::newRow("window of none") << 0u << QList<double>{4, 8} << QList<double>{0, 0} << 0.0;
}

void tst_MovingAverage::followsSeries()
{
    QFETCH(uint, window);
    QFETCH(QList<double>, series);
    QFETCH(QList<double>, means);
    QFETCH(double, trend);

    MovingAverage average(window);
    QList<double> returned;
    for (double x : series)
        returned.append(average.add(x));
    QCOMPARE(returned, means);
    QCOMPARE(average.average(), means.isEmpty() ? 0.0 : means.last());
    QCOMPARE(average.trend(), trend);
}

void tst_MovingAverage::smallerWindowDropsOldValuesAtOnce()
{
    MovingAverage average(6);
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
        average.add(x);
    average.setWindowSize(2);
    // Of the six values only 6 still counts beside the new one: (6 + 7) / 2 = 6.5, then (7 + 9) /
    // 2 = 8. The trend is 8 - 6.5 = 1.5.
    QCOMPARE(average.add(7), 6.5);
    QCOMPARE(average.add(9), 8.0);
    // The means left from the wider window are gone too.
    QCOMPARE(average.trend(), 1.5);
}

void tst_MovingAverage::clearStartsAfresh()
{
    MovingAverage average(2);
    average.add(10);
    average.add(20);
    average.add(40);
    // The means were 10, 15 and 30, and the last two give a trend of 15; without this check the
    // zero after clear() would prove nothing.
    QVERIFY(average.trend() != 0);
    average.clear();
    QCOMPARE(average.average(), 0.0);
    QCOMPARE(average.trend(), 0.0);
    QCOMPARE(average.add(3), 3.0);
    QCOMPARE(average.trend(), 0.0);
}

QTEST_GUILESS_MAIN(tst_MovingAverage)
#include "tst_movingaverage.moc"
