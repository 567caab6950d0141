/*
 * Tests the thinning of a time series to what a plot can show: for each run of neighbouring points
 * in one pixel column, ColumnEnvelope keeps the first, lowest, highest and last point in their
 * order. The _data functions give frames and point lists, envelopeOf() feeds them in one by one,
 * and the result is compared with points worked out by hand or with summaries() computed on its
 * own. That one-by-one result is in turn the reference for the PointPyramid route, which must
 * match it to the bit. Random series use fixed seeds, so a failing row fails again.
 */
#include "columnenvelope.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

using Points = QList<QPointF>;

namespace {
ColumnEnvelope envelopeOf(const Points &points, double minimum, double maximum, int columns)
{
    ColumnEnvelope envelope(minimum, maximum, columns);
    for (const QPointF &point : points)
        envelope.add(point);
    return envelope;
}

// The column of x, worked out apart from the class under test (with the
// same rounding, so that points on a border fall on the same side): one
// column per pixel, and one on either side for everything beyond the plot.
long long columnOf(double x, double minimum, double maximum, int columns)
{
    // Clamped while still a double, since casting a value outside the range of long long is
    // undefined. With 0 to 10 in 10 columns, -9.5 gives -1, 10.5 gives 10 (the column that begins
    // at maximum) and 30.9 gives 11. Neither columns nor the span may be zero here.
    const double position = std::floor((x - minimum) * (columns / (maximum - minimum)));
    return static_cast<long long>(qBound(-1.0, position, columns + 1.0));
}

// Whether every point of part occurs in whole, in the same order.
bool isSubsequence(const Points &part, const Points &whole)
{
    // Each point of part takes the first match left in whole; since at only moves forward, a wrong
    // order or a point kept more often than it occurs runs off the end.
    qsizetype at = 0;
    for (const QPointF &point : part) {
        while (at < whole.size() && whole.at(at) != point)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Equal to the bit: a fuzzy comparison takes a neighbour a millisecond away
// at today's times for the same point.
QList<std::pair<double, double>> exactly(const Points &points)
{
    QList<std::pair<double, double>> values;
    for (const QPointF &point : points)
        values.append({point.x(), point.y()});
    return values;
}

// A noisy random walk at uneven times, from 0 on.
Points randomWalk(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    Points points;
    double x = 0;
    double y = 77;
    for (int i = 0; i < count; ++i) {
        x += 1 + random.bounded(2000);
        y += random.generateDouble() - 0.5;
        points.append(QPointF(x, y));
    }
    return points;
}

// What a column must show, whichever run its points came from. The extremes start at the
// infinities so that the first finite value replaces both, and count 0 means that first is not set
// yet.
struct ColumnSummary
{
    double lowest = qInf();
    double highest = -qInf();
    QPointF first;
    QPointF last;
    int count = 0;
};

std::map<long long, ColumnSummary> summaries(const Points &points, double minimum, double maximum,
                                             int columns)
{
    std::map<long long, ColumnSummary> byColumn;
    for (const QPointF &point : points) {
        // operator[] makes an empty summary at a column's first point. Points that return to a
        // column later join the same entry, whereas the envelope starts a new run for them.
        ColumnSummary &summary = byColumn[columnOf(point.x(), minimum, maximum, columns)];
        if (summary.count++ == 0)
            summary.first = point;
        summary.last = point;
        summary.lowest = qMin(summary.lowest, point.y());
        summary.highest = qMax(summary.highest, point.y());
    }
    return byColumn;
}
} // namespace

class tst_ColumnEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void keepsRunExtremesInOrder_data();
    void keepsRunExtremesInOrder();
    void holdsEveryColumnsExtremes_data();
    void holdsEveryColumnsExtremes();
    void clearStartsAfreshInTheSameFrame();
    void passesOverNonFinitePoints_data();
    void passesOverNonFinitePoints();
    void pyramidGivesTheSameEnvelope_data();
    void pyramidGivesTheSameEnvelope();
};

void tst_ColumnEnvelope::keepsRunExtremesInOrder_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("columns");
    QTest::addColumn<Points>("points");
    QTest::addColumn<Points>("kept");

    // Unless a row says otherwise, column n holds the x from n to n + 1.
    const Points one{{0.5, 1}};
    QTest::newRow("one point") << 0.0 << 10.0 << 10 << one << one;
    const Points spread{{0.5, 1}, {1.5, 3}, {2.5, 2}, {9.5, 7}};
    QTest::newRow("one point per column passes unchanged") << 0.0 << 10.0 << 10 << spread << spread;
    QTest::newRow("run keeps first, lowest, highest, last")
            << 0.0 << 10.0 << 10 << Points{{0.1, 5}, {0.2, 1}, {0.3, 9}, {0.4, 3}, {0.5, 4}}
            << Points{{0.1, 5}, {0.2, 1}, {0.3, 9}, {0.5, 4}};
    QTest::newRow("highest before lowest keeps that order")
            << 0.0 << 10.0 << 10 << Points{{0.1, 5}, {0.2, 9}, {0.3, 7}, {0.4, 1}, {0.5, 4}}
            << Points{{0.1, 5}, {0.2, 9}, {0.4, 1}, {0.5, 4}};
    QTest::newRow("extremes at the ends are not repeated")
            << 0.0 << 10.0 << 10 << Points{{0.1, 1}, {0.2, 5}, {0.3, 3}, {0.4, 9}}
            << Points{{0.1, 1}, {0.4, 9}};
    // Of the two points at 1 the one at 0.2 stays, of the two at 9 the one at 0.4; PointPyramid
    // must break ties alike to give the same points.
    QTest::newRow("equal extremes keep the earliest")
            << 0.0 << 10.0 << 10
            << Points{{0.1, 5}, {0.2, 1}, {0.3, 1}, {0.4, 9}, {0.5, 9}, {0.6, 5}}
            << Points{{0.1, 5}, {0.2, 1}, {0.4, 9}, {0.6, 5}};
    QTest::newRow("runs end where the column changes")
            << 0.0 << 10.0 << 10 << Points{{0.1, 2}, {0.5, 0}, {0.7, 1}, {0.9, 2},
                                           {1.0, 8}, {1.2, 3}, {1.4, 9}, {1.6, 4}}
            << Points{{0.1, 2}, {0.5, 0}, {0.9, 2}, {1.0, 8}, {1.2, 3}, {1.4, 9}, {1.6, 4}};
    // Column 0 is visited twice, before and after 1.5. Each visit gets its own first, lowest,
    // highest and last, so only (0.6, 4) goes; joining the visits would break the order of the
    // points.
    QTest::newRow("a point back in time starts a new run")
            << 0.0 << 10.0 << 10 << Points{{0.1, 1}, {0.2, 2}, {1.5, 5}, {0.3, 3},
                                           {0.4, 0}, {0.5, 9}, {0.6, 4}, {0.7, 3}}
            << Points{{0.1, 1}, {0.2, 2}, {1.5, 5}, {0.3, 3}, {0.4, 0}, {0.5, 9}, {0.7, 3}};
    QTest::newRow("points beyond either edge share one run per side")
            << 0.0 << 10.0 << 10 << Points{{-9.5, 1}, {-5.3, 4},   {-3.2, 7}, {-0.1, 2}, {5.5, 6},
                                           {11.1, 3}, {13.3, 3.5}, {20.5, 4}, {30.9, 0}}
            << Points{{-9.5, 1}, {-3.2, 7}, {-0.1, 2}, {5.5, 6}, {11.1, 3}, {20.5, 4}, {30.9, 0}};
    // With columns one wide, 10.0 and 10.5 fall in column 10 and 11.0 and 11.5 in the outer one.
    // If both were one run, the rising values 2, 3, 4, 5 would leave only its two ends.
    QTest::newRow("the right edge is a column of its own")
            << 0.0 << 10.0 << 10 << Points{{9.5, 1}, {10.0, 2}, {10.5, 3}, {11.0, 4}, {11.5, 5}}
            << Points{{9.5, 1}, {10.0, 2}, {10.5, 3}, {11.0, 4}, {11.5, 5}};
    // Each column is 1000 wide: the first five points share column 0, where 78 and 76 are the
    // extremes and 77.5 at 500 is dropped. The last point lies on maximum itself, in column 4.
    QTest::newRow("columns of a time range")
            << 1.7e12 << 1.7e12 + 4000 << 4
            << Points{{1.7e12, 77},        {1.7e12 + 400, 78}, {1.7e12 + 500, 77.5},
                      {1.7e12 + 700, 76},  {1.7e12 + 999, 77}, {1.7e12 + 1000, 80},
                      {1.7e12 + 3999, 70}, {1.7e12 + 4000, 71}}
            << Points{{1.7e12, 77},       {1.7e12 + 400, 78},  {1.7e12 + 700, 76},
                      {1.7e12 + 999, 77}, {1.7e12 + 1000, 80}, {1.7e12 + 3999, 70},
                      {1.7e12 + 4000, 71}};
    // In one column, (3.5, 1) is the lowest and (7.5, 9) the highest, and (2.0, 6) is the last
    // added though not the last in time; (9.5, 4) goes.
    const Points scattered{{0.5, 5}, {3.5, 1}, {7.5, 9}, {9.5, 4}, {2.0, 6}};
    const Points scatteredKept{{0.5, 5}, {3.5, 1}, {7.5, 9}, {2.0, 6}};
    QTest::newRow("without width all points share a column")
            << 0.0 << 10.0 << 0 << scattered << scatteredKept;
    QTest::newRow("without span all points share a column")
            << 5.0 << 5.0 << 100 << scattered << scatteredKept;
}

void tst_ColumnEnvelope::keepsRunExtremesInOrder()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, columns);
    QFETCH(Points, points);
    QFETCH(Points, kept);

    const ColumnEnvelope envelope = envelopeOf(points, minimum, maximum, columns);
    QCOMPARE(envelope.points(), kept);
    // count() tells the points offered, not those kept: five points thinned to four still count as
    // five.
    QCOMPARE(envelope.count(), points.size());
    QVERIFY(envelope.hasFrame(minimum, maximum, columns));
}

void tst_ColumnEnvelope::holdsEveryColumnsExtremes_data()
{
    QTest::addColumn<bool>("inOrder");
    QTest::addColumn<int>("columns");

    QTest::newRow("in time order, many points per column") << true << 300;
    QTest::newRow("in time order, about one point per column") << true << 40000;
    QTest::newRow("partly out of order") << false << 300;
}

void tst_ColumnEnvelope::holdsEveryColumnsExtremes()
{
    QFETCH(bool, inOrder);
    QFETCH(int, columns);

    // A noisy random walk sampled at uneven times, some before and after
    // the frame.
    QRandomGenerator random(7);
    Points points;
    double x = -5000;
    double y = 77;
    for (int i = 0; i < 50000; ++i) {
        x += 1 + random.bounded(2000);
        y += random.generateDouble() - 0.5;
        points.append(QPointF(x, y));
    }
    if (!inOrder) {
        // Swaps neighbours at strides of 1 to 50, so that time steps back at many places and a
        // column can be entered again after the next one.
        for (int i = 0; i + 1 < points.size(); i += 1 + int(random.bounded(50)))
            std::swap(points[i], points[i + 1]);
    }
    const double minimum = 0;
    // x still holds the latest time, which after the swaps need not be that of the last point.
    // Steps average about 1000, so a few points lie beyond this edge and a few before 0.
    const double maximum = x - 5000;

    const Points kept = envelopeOf(points, minimum, maximum, columns).points();
    QVERIFY(isSubsequence(kept, points));

    const auto all = summaries(points, minimum, maximum, columns);
    const auto drawn = summaries(kept, minimum, maximum, columns);
    // Kept points are a part of all points, so equal numbers of columns mean the same columns, and
    // at() below finds each one.
    QCOMPARE(drawn.size(), all.size());
    for (const auto &[column, summary] : all) {
        const ColumnSummary &shown = drawn.at(column);
        QCOMPARE(shown.lowest, summary.lowest);
        QCOMPARE(shown.highest, summary.highest);
        QCOMPARE(shown.first, summary.first);
        QCOMPARE(shown.last, summary.last);
        // Holds in time order only, where a column is one run; a column entered again may show
        // four points for each run.
        if (inOrder)
            QVERIFY(shown.count <= 4);
    }
    // The points past maximum reach 5000 further, far less than one of the 300 columns (about
    // 167000 wide), so besides the columns of the plot only the two next to it hold points: at
    // most 4 * 302 = 1208. For 40000 columns the bound would exceed the number of points.
    if (inOrder && columns < 1000)
        QVERIFY(kept.size() <= 4 * (columns + 2));
}

void tst_ColumnEnvelope::clearStartsAfreshInTheSameFrame()
{
    const Points before{{0.1, 5}, {0.2, 1}, {0.3, 9}, {0.4, 3}, {0.5, 4}};
    const Points after{{3.1, 2}, {3.2, 8}, {3.3, 2}, {4.5, 1}};

    ColumnEnvelope envelope = envelopeOf(before, 0, 10, 10);
    envelope.clear();
    QCOMPARE(envelope.count(), 0);
    QVERIFY(envelope.points().isEmpty());
    QVERIFY(envelope.hasFrame(0, 10, 10));

    for (const QPointF &point : after)
        envelope.add(point);
    QCOMPARE(envelope.points(), envelopeOf(after, 0, 10, 10).points());
    QCOMPARE(envelope.count(), after.size());
}

void tst_ColumnEnvelope::passesOverNonFinitePoints_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<Points>("kept");

    // Column n holds the x from n to n + 1.
    const double nan = qQNaN();
    const double inf = qInf();
    QTest::newRow("NaN inside a run") << Points{{0.1, 5}, {0.2, nan}, {0.3, 1}, {0.4, 9}, {0.5, 4}}
                                      << Points{{0.1, 5}, {0.3, 1}, {0.4, 9}, {0.5, 4}};
    // Taken as values, the infinities would become the highest and lowest of the run and push
    // (0.4, 3) out.
    QTest::newRow("infinities inside a run are no extremes")
            << Points{{0.1, 5}, {0.2, inf}, {0.3, -inf}, {0.4, 3}, {0.5, 4}}
            << Points{{0.1, 5}, {0.4, 3}, {0.5, 4}};
    QTest::newRow("non-finite first point starts no run")
            << Points{{0.2, nan}, {0.5, 3}, {0.6, 1}, {0.7, 2}, {1.5, 2}}
            << Points{{0.5, 3}, {0.6, 1}, {0.7, 2}, {1.5, 2}};
    QTest::newRow("non-finite last point ends no run")
            << Points{{0.1, 5}, {0.2, 3}, {1.5, 2}, {1.6, 4}, {1.7, 3}, {1.8, -inf}}
            << Points{{0.1, 5}, {0.2, 3}, {1.5, 2}, {1.6, 4}, {1.7, 3}};
    // The infinite and NaN positions must not end the run in column 0 either: split after (0.1,
    // 5), it would keep (0.2, 4) as the first point of a second run.
    QTest::newRow("non-finite positions belong to no column, not even an outer one")
            << Points{{-2, 1},  {-inf, 0}, {-1, 2}, {0.1, 5}, {nan, 3}, {inf, 7},
                      {0.2, 4}, {0.3, 2},  {12, 1}, {inf, 9}, {13, 3},  {nan, nan}}
            << Points{{-2, 1}, {-1, 2}, {0.1, 5}, {0.3, 2}, {12, 1}, {13, 3}};
    QTest::newRow("only non-finite points")
            << Points{{0.5, nan}, {nan, 1}, {inf, -inf}} << Points{};
}

void tst_ColumnEnvelope::passesOverNonFinitePoints()
{
    QFETCH(Points, points);
    QFETCH(Points, kept);

    // Skipped points still count, so that a caller can go on adding from
    // the index count() gives.
    const ColumnEnvelope oneByOne = envelopeOf(points, 0, 10, 10);
    QCOMPARE(oneByOne.points(), kept);
    QCOMPARE(oneByOne.count(), points.size());

    ColumnEnvelope atOnce(0, 10, 10);
    atOnce.add(points);
    QCOMPARE(atOnce.points(), kept);
    QCOMPARE(atOnce.count(), points.size());

    // A run in the same column before clear() must leave nothing behind
    // for the points that follow a skipped one.
    ColumnEnvelope afterClear = envelopeOf(Points{{0.4, 8}, {0.9, 6}}, 0, 10, 10);
    afterClear.clear();
    afterClear.add(points);
    QCOMPARE(afterClear.points(), kept);
    QCOMPARE(afterClear.count(), points.size());
}

void tst_ColumnEnvelope::pyramidGivesTheSameEnvelope_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<int>("columns");

    const Points walk = randomWalk(20000, 11);
    const double end = walk.last().x();
    QTest::newRow("empty") << Points{} << 0.0 << 10.0 << 10;
    QTest::newRow("one point") << Points{{5, 1}} << 0.0 << 10.0 << 10;
    QTest::newRow("all points in one column") << walk << 0.0 << end * 100 << 10;
    QTest::newRow("all points right of the plot") << walk << -end * 100 << -1.0 << 100;
    QTest::newRow("random walk, many points per column") << walk << 0.0 << end << 300;
    QTest::newRow("random walk, more columns than points") << walk << 0.0 << end << 100000;
    QTest::newRow("range cuts the series") << walk << end / 4 << end * 3 / 4 << 300;
    QTest::newRow("without width") << walk << 0.0 << end << 0;
    QTest::newRow("without span") << walk << end / 2 << end / 2 << 300;
    // Still one column, though the distance from the edge overflows.
    Points farOff = walk.mid(0, 1000);
    // 1.5e308 minus -1e308 passes the largest double, about 1.8e308, and gives infinity from two
    // finite numbers; the point must not be taken for one with a non-finite position.
    for (int i = 0; i < 100; ++i)
        farOff.append(QPointF(1.5e308, 70 + (i * 37) % 11));
    QTest::newRow("without span, times too far apart to subtract")
            << farOff << -1e308 << -1e308 << 300;

    // Forty points on each border of a column and forty in its middle, so
    // that columns begin inside blocks and at their edges.
    Points edges;
    QRandomGenerator noise(12);
    // Points 0 to 39 lie at 0, 40 to 79 at 0.5, 80 to 119 at 1, so column n starts at index 80 *
    // n. Only ten different values occur, which makes equal extremes frequent.
    for (int i = 0; i < 8000; ++i)
        edges.append(QPointF(std::floor(i / 40) * 0.5, noise.bounded(10)));
    QTest::newRow("points on column borders") << edges << 0.0 << 100.0 << 100;

    // Hours without a reading and single odd ones, also at column borders.
    Points lost = walk;
    // Index 0 is a multiple of both 977 and 1231, so the series begins with a point lost in time
    // and value. The frame uses end, taken from the walk before.
    for (int i = 0; i < lost.size(); ++i) {
        if ((i >= 3000 && i < 9000) || i % 977 == 0)
            lost[i].setY(i % 3 == 0 ? qQNaN() : i % 3 == 1 ? qInf() : -qInf());
        if (i % 1231 == 0)
            lost[i].setX(i % 2 == 0 ? qQNaN() : qInf());
    }
    QTest::newRow("non-finite points") << lost << 0.0 << end << 300;

    // Set back by an hour's worth of points once, then by a few points
    // every now and then, and at the end back and forth in every step.
    Points setBack = walk;
    for (int i = 8000; i < setBack.size(); ++i)
        setBack[i].rx() -= setBack.at(8000).x() - setBack.at(6000).x();
    for (int i = 12000; i < setBack.size(); i += 1500)
        std::swap(setBack[i], setBack[i + 3]);
    for (int i = 19000; i + 1 < setBack.size(); i += 2)
        std::swap(setBack[i], setBack[i + 1]);
    QTest::newRow("clock set back") << setBack << 0.0 << end << 300;
    QTest::newRow("clock set back, range cuts the series") << setBack << end / 3 << end / 2 << 1000;
}

void tst_ColumnEnvelope::pyramidGivesTheSameEnvelope()
{
    QFETCH(Points, points);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, columns);

    const ColumnEnvelope expected = envelopeOf(points, minimum, maximum, columns);

    PointPyramid pyramid;
    pyramid.append(points);
    ColumnEnvelope whole(minimum, maximum, columns);
    whole.add(pyramid);
    QCOMPARE(exactly(whole.points()), exactly(expected.points()));
    QCOMPARE(whole.count(), points.size());

    // Going on from the envelope of the points so far, as the graph does
    // when a poll leaves the frame as it was: the run open at the split
    // and the span the split cuts carry on.
    for (const qsizetype split : {points.size() / 3, qMax<qsizetype>(points.size() - 1, 0)}) {
        PointPyramid growing;
        growing.append(points.mid(0, split));
        ColumnEnvelope continued(minimum, maximum, columns);
        continued.add(growing);
        growing.append(points.mid(split));
        // count() equals split here, skipped points included, so it is the index of the first
        // point not yet added; a count of kept points would add some twice.
        continued.add(growing, continued.count());
        QCOMPARE(exactly(continued.points()), exactly(expected.points()));
        QCOMPARE(continued.count(), points.size());
    }
}

QTEST_APPLESS_MAIN(tst_ColumnEnvelope)
#include "tst_columnenvelope.moc"
