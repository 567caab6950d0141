/*
 * Feeds points to ColumnEnvelope and checks which ones it keeps: from each run of successive
 * points in one column the first, lowest, highest and last, in the order they came. Hand-worked
 * tables fix single cases, while a long random walk is summed up per column twice, from the input
 * and from the kept points, and the two summaries must agree. Further tests cover clear(), NaN and
 * infinite coordinates, and points() with a minimum height. Many cases use a frame of 0 to 10 in
 * ten columns, so that inside it the whole part of x is the column.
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
// Adds the points singly. The overload of add() that takes a whole list is tried in
// passesOverNonFinitePoints(), against the same expected points.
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
    // The scale is divided out first, since multiplying by columns before dividing could round
    // differently at a border. For 0 to 10 in 10 columns, 9.5 gives 9, 10.0 gives 10, and 30.9
    // gives 30, which is then bound to 11. Needs maximum above minimum, or there is no usable
    // scale.
    const double position = std::floor((x - minimum) * (columns / (maximum - minimum)));
    // Bound before the cast, because converting a double that does not fit into long long is
    // undefined.
    return static_cast<long long>(qBound(-1.0, position, columns + 1.0));
}

// Whether every point of part occurs in whole, in the same order.
bool isSubsequence(const Points &part, const Points &whole)
{
    // Never goes back, and each match uses up its point, so a point that occurs twice in part must
    // occur twice in whole. An empty part always passes.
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

struct ColumnSummary
{
    // Starting from the opposite infinities lets the first point set both limits without a special
    // case.
    double lowest = qInf();
    double highest = -qInf();
    QPointF first;
    QPointF last;
    int count = 0;
};

// Gathers by column, not by run: a column that the line leaves and enters again gets one summary
// over all its visits, with the first point of the earliest and the last point of the latest.
std::map<long long, ColumnSummary> summaries(const Points &points, double minimum, double maximum,
                                             int columns)
{
    std::map<long long, ColumnSummary> byColumn;
    for (const QPointF &point : points) {
        ColumnSummary &summary = byColumn[columnOf(point.x(), minimum, maximum, columns)];
        // A column seen for the first time is created by the lookup above with a count of 0, which
        // marks this point as its first.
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
    void thinsRunsLowerThanTheHeight_data();
    void thinsRunsLowerThanTheHeight();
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
    // The first point is also the lowest and the last also the highest, so four roles come down to
    // two points.
    QTest::newRow("extremes at the ends are not repeated")
            << 0.0 << 10.0 << 10 << Points{{0.1, 1}, {0.2, 5}, {0.3, 3}, {0.4, 9}}
            << Points{{0.1, 1}, {0.4, 9}};
    QTest::newRow("equal extremes keep the earliest")
            << 0.0 << 10.0 << 10
            << Points{{0.1, 5}, {0.2, 1}, {0.3, 1}, {0.4, 9}, {0.5, 9}, {0.6, 5}}
            << Points{{0.1, 5}, {0.2, 1}, {0.4, 9}, {0.6, 5}};
    // 0.9 still belongs to column 0 and 1.0 opens column 1. Only {0.7, 1} is dropped: the highest
    // value of the first run, 2, is already held by its first point.
    QTest::newRow("runs end where the column changes")
            << 0.0 << 10.0 << 10 << Points{{0.1, 2}, {0.5, 0}, {0.7, 1}, {0.9, 2},
                                           {1.0, 8}, {1.2, 3}, {1.4, 9}, {1.6, 4}}
            << Points{{0.1, 2}, {0.5, 0}, {0.9, 2}, {1.0, 8}, {1.2, 3}, {1.4, 9}, {1.6, 4}};
    // Going back from 1.5 to 0.3 does not reopen the earlier run of column 0. That column ends up
    // with 2 + 4 = 6 kept points, so four is a limit per run, not per column.
    QTest::newRow("a point back in time starts a new run")
            << 0.0 << 10.0 << 10 << Points{{0.1, 1}, {0.2, 2}, {1.5, 5}, {0.3, 3},
                                           {0.4, 0}, {0.5, 9}, {0.6, 4}, {0.7, 3}}
            << Points{{0.1, 1}, {0.2, 2}, {1.5, 5}, {0.3, 3}, {0.4, 0}, {0.5, 9}, {0.7, 3}};
    // On the right 11.1 is the first, 20.5 the highest, and 30.9 both lowest and last; 13.3 has no
    // role and goes, although these points lie many column widths apart.
    QTest::newRow("points beyond either edge share one run per side")
            << 0.0 << 10.0 << 10 << Points{{-9.5, 1}, {-5.3, 4},   {-3.2, 7}, {-0.1, 2}, {5.5, 6},
                                           {11.1, 3}, {13.3, 3.5}, {20.5, 4}, {30.9, 0}}
            << Points{{-9.5, 1}, {-3.2, 7}, {-0.1, 2}, {5.5, 6}, {11.1, 3}, {20.5, 4}, {30.9, 0}};
    // 10.0 and 10.5 form column 10, while 11.0 and 11.5 fall into the shared one beyond it. No run
    // has more than two points, so nothing is dropped.
    QTest::newRow("the right edge is a column of its own")
            << 0.0 << 10.0 << 10 << Points{{9.5, 1}, {10.0, 2}, {10.5, 3}, {11.0, 4}, {11.5, 5}}
            << Points{{9.5, 1}, {10.0, 2}, {10.5, 3}, {11.0, 4}, {11.5, 5}};
    // Each column spans 1000: the point at +999 closes the first and the one at +1000 starts the
    // next. Only the 77.5 at +500 has no role.
    QTest::newRow("columns of a time range")
            << 1.7e12 << 1.7e12 + 4000 << 4
            << Points{{1.7e12, 77},        {1.7e12 + 400, 78}, {1.7e12 + 500, 77.5},
                      {1.7e12 + 700, 76},  {1.7e12 + 999, 77}, {1.7e12 + 1000, 80},
                      {1.7e12 + 3999, 70}, {1.7e12 + 4000, 71}}
            << Points{{1.7e12, 77},       {1.7e12 + 400, 78},  {1.7e12 + 700, 76},
                      {1.7e12 + 999, 77}, {1.7e12 + 1000, 80}, {1.7e12 + 3999, 70},
                      {1.7e12 + 4000, 71}};
    // With a single column the step back from 9.5 to 2.0 starts no new run, so just {9.5, 4} is
    // dropped.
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
    // count() covers the points added, not those kept.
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

// Compares against summaries() instead of a fixed list, so it holds for any input. The seed is
// fixed, which makes a failure repeatable.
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
        // Steps run from 1 to 2000, so x rises strictly and a column is never entered twice unless
        // points are swapped below.
        x += 1 + random.bounded(2000);
        y += random.generateDouble() - 0.5;
        points.append(QPointF(x, y));
    }
    if (!inOrder) {
        // Swapping neighbours makes time fall at irregular places. After a step of 1 the same
        // point is moved on once more.
        for (int i = 0; i + 1 < points.size(); i += 1 + int(random.bounded(50)))
            std::swap(points[i], points[i + 1]);
    }
    const double minimum = 0;
    // The walk starts at -5000 and ends 5000 past maximum, which leaves points on both sides of
    // the frame.
    const double maximum = x - 5000;

    const Points kept = envelopeOf(points, minimum, maximum, columns).points();
    QVERIFY(isSubsequence(kept, points));

    const auto all = summaries(points, minimum, maximum, columns);
    const auto drawn = summaries(kept, minimum, maximum, columns);
    // The kept points come from the input, so their columns are among those of the input. Equal
    // sizes then mean the same columns, and drawn.at() below finds each one.
    QCOMPARE(drawn.size(), all.size());
    for (const auto &[column, summary] : all) {
        const ColumnSummary &shown = drawn.at(column);
        QCOMPARE(shown.lowest, summary.lowest);
        QCOMPARE(shown.highest, summary.highest);
        QCOMPARE(shown.first, summary.first);
        QCOMPARE(shown.last, summary.last);
        // Out of order, a column can hold several runs of up to four points each, so the limit is
        // checked for ordered input only.
        if (inOrder)
            QVERIFY(shown.count <= 4);
    }
    // The walk is about 50 million long, so one of 300 columns is far wider than the 5000 past
    // maximum. Columns -1 to 300 are therefore the most that can be reached, which makes columns +
    // 2.
    if (inOrder && columns < 1000)
        QVERIFY(kept.size() <= 4 * (columns + 2));
}

void tst_ColumnEnvelope::clearStartsAfreshInTheSameFrame()
{
    // All in column 0, with no later point to end the run, so clear() has an open run to discard.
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
    // The 5 stays as first and highest and the 3 becomes the lowest; had the infinities counted,
    // they would have taken both roles.
    QTest::newRow("infinities inside a run are no extremes")
            << Points{{0.1, 5}, {0.2, inf}, {0.3, -inf}, {0.4, 3}, {0.5, 4}}
            << Points{{0.1, 5}, {0.4, 3}, {0.5, 4}};
    QTest::newRow("non-finite first point starts no run")
            << Points{{0.2, nan}, {0.5, 3}, {0.6, 1}, {0.7, 2}, {1.5, 2}}
            << Points{{0.5, 3}, {0.6, 1}, {0.7, 2}, {1.5, 2}};
    QTest::newRow("non-finite last point ends no run")
            << Points{{0.1, 5}, {0.2, 3}, {1.5, 2}, {1.6, 4}, {1.7, 3}, {1.8, -inf}}
            << Points{{0.1, 5}, {0.2, 3}, {1.5, 2}, {1.6, 4}, {1.7, 3}};
    // {inf, 7} must not end the run in column 0: otherwise {0.2, 4} would be kept as the first
    // point of a new run. Likewise -2 and -1 stay in one run across {-inf, 0}.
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

void tst_ColumnEnvelope::thinsRunsLowerThanTheHeight_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<double>("minimumHeight");
    QTest::addColumn<Points>("expected");

    // The height of a run is its highest minus its lowest y: 0.015 for flat and 2 for tall, on
    // either side of the 0.1 used below.
    const Points flat{{0.1, 5}, {0.5, 5.01}, {0.9, 4.995}};
    const Points tall{{1.1, 5}, {1.5, 6}, {1.7, 5.5}, {1.9, 4}};
    QTest::newRow("without a height, every kept point") << flat << 0.0 << flat;
    QTest::newRow("a flat column, its first point") << flat << 0.1 << Points{{0.1, 5}};
    QTest::newRow("a tall column, its extremes")
            << tall << 0.1 << Points{{1.1, 5}, {1.5, 6}, {1.9, 4}};
    // 5, 5.5 and 0.5 are exact in binary, so the height equals the limit exactly and shows that
    // only lower runs are thinned.
    QTest::newRow("as tall as the height, kept")
            << Points{{0.1, 5}, {0.5, 5.5}} << 0.5 << Points{{0.1, 5}, {0.5, 5.5}};
    // Closed runs and the open one at the end.
    QTest::newRow("flat, tall, flat") << flat + tall + Points{{2.1, 3}, {2.2, 3.01}} << 0.1
                                      << Points{{0.1, 5}, {1.1, 5}, {1.5, 6}, {1.9, 4}, {2.1, 3}};
}

void tst_ColumnEnvelope::thinsRunsLowerThanTheHeight()
{
    QFETCH(Points, points);
    QFETCH(double, minimumHeight);
    QFETCH(Points, expected);

    const ColumnEnvelope envelope = envelopeOf(points, 0, 10, 10);
    // Compared through exactly(), as the comparison of QPointF is fuzzy.
    QCOMPARE(exactly(envelope.points(minimumHeight)), exactly(expected));
}

QTEST_APPLESS_MAIN(tst_ColumnEnvelope)
#include "tst_columnenvelope.moc"
