#include "drawncolumns.h"
#include "pyramidenvelope.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <utility>

using Points = QList<QPointF>;

namespace {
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

// One reading a second from 0 on, cooling down with a little noise, and
// now and then a spike: what a long run of the graph holds.
Points readings(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    Points points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double spike = i % 7919 == 0 ? 30 : 0;
        points.append(QPointF(i * 1000.0, 4.2 + 295.8 * std::exp(-i / 40000.0)
                                                  + 0.1 * random.generateDouble() + spike));
    }
    return points;
}

ColumnEnvelope pointByPoint(const Points &points, double minimum, double maximum, int columns)
{
    ColumnEnvelope envelope(minimum, maximum, columns);
    for (const QPointF &point : points)
        envelope.add(point);
    return envelope;
}

PointPyramid pyramidOf(const Points &points)
{
    PointPyramid pyramid;
    pyramid.append(points);
    return pyramid;
}

Points built(const Points &points, double minimum, double maximum, int columns)
{
    PyramidEnvelope envelope;
    envelope.update(pyramidOf(points), minimum, maximum, columns);
    return envelope.envelope().points();
}
} // namespace

class tst_PyramidEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void drawsWithinAColumnOfEveryPoint_data();
    void drawsWithinAColumnOfEveryPoint();
    void keptStretchesGiveWhatAFreshBuildGives_data();
    void keptStretchesGiveWhatAFreshBuildGives();
    void clearedPointsAreNotTakenFromBefore();
};

void tst_PyramidEnvelope::drawsWithinAColumnOfEveryPoint_data()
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
    QTest::newRow("random walk, many points per column") << walk << 0.0 << end << 30;
    QTest::newRow("random walk, a block or two per column") << walk << 0.0 << end << 300;
    QTest::newRow("random walk, more columns than points") << walk << 0.0 << end << 100000;
    QTest::newRow("range cuts the series") << walk << end / 4 << end * 3 / 4 << 30;
    QTest::newRow("without width") << walk << 0.0 << end << 0;
    QTest::newRow("without span") << walk << end / 2 << end / 2 << 300;

    const Points month = readings(300000, 5);
    const double monthEnd = month.last().x();
    QTest::newRow("readings, plot as wide as a window") << month << 0.0 << monthEnd << 1130;
    QTest::newRow("readings, narrow plot") << month << 0.0 << monthEnd << 97;
    QTest::newRow("readings, the last tenth") << month << monthEnd * 0.9 << monthEnd << 1130;
    QTest::newRow("readings, a column less than a block")
            << month << 0.0 << monthEnd << 300000 / 40;
    QTest::newRow("readings, plot reaches beyond them")
            << month << -monthEnd / 3 << monthEnd * 1.5 << 700;

    // Days without a reading, some ending inside a block.
    Points gaps = month;
    for (int i = 0; i < gaps.size(); ++i)
        gaps[i].rx() += (i / 20011) * 3.0e7;
    QTest::newRow("gaps in the readings") << gaps << 0.0 << gaps.last().x() << 1130;

    // Hours without a reading and single odd ones, also at column borders.
    Points lost = walk;
    for (int i = 0; i < lost.size(); ++i) {
        if ((i >= 3000 && i < 9000) || i % 977 == 0)
            lost[i].setY(i % 3 == 0 ? qQNaN() : i % 3 == 1 ? qInf() : -qInf());
        if (i % 1231 == 0)
            lost[i].setX(i % 2 == 0 ? qQNaN() : qInf());
    }
    QTest::newRow("non-finite points") << lost << 0.0 << end << 30;

    // Set back by an hour's worth of points once, then by a few points
    // every now and then, and at the end back and forth in every step.
    Points setBack = walk;
    for (int i = 8000; i < setBack.size(); ++i)
        setBack[i].rx() -= setBack.at(8000).x() - setBack.at(6000).x();
    for (int i = 12000; i < setBack.size(); i += 1500)
        std::swap(setBack[i], setBack[i + 3]);
    for (int i = 19000; i + 1 < setBack.size(); i += 2)
        std::swap(setBack[i], setBack[i + 1]);
    QTest::newRow("clock set back") << setBack << 0.0 << end << 30;
    QTest::newRow("clock set back, range cuts the series") << setBack << end / 3 << end / 2 << 100;
}

void tst_PyramidEnvelope::drawsWithinAColumnOfEveryPoint()
{
    QFETCH(Points, points);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(int, columns);

    const DrawnColumns exact(pointByPoint(points, minimum, maximum, columns).points(), minimum,
                             maximum, columns);

    // Built at once, and built on from a part of the points, as when a poll
    // leaves the frame as it was.
    for (const qsizetype split : {qsizetype(0), points.size() / 3, points.size() - 1}) {
        PointPyramid pyramid;
        PyramidEnvelope envelope;
        if (split > 0) {
            pyramid.append(points.mid(0, split));
            envelope.update(pyramid, minimum, maximum, columns);
        }
        pyramid.append(points.mid(qMax<qsizetype>(split, 0)));
        envelope.update(pyramid, minimum, maximum, columns);
        QCOMPARE(envelope.envelope().count(), points.size());

        const Points drawn = envelope.envelope().points();
        const DrawnColumns aligned(drawn, minimum, maximum, columns);
        const QString wider = aligned.outside(exact, 0);
        QVERIFY2(wider.isEmpty(), qPrintable(QStringLiteral("split %1: %2").arg(split).arg(wider)));
        const QString missing = exact.outside(aligned, 0);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("split %1: %2").arg(split).arg(missing)));
        // Thinned, a column that is less than the height tall shows as a
        // point, and the line to it comes in less than the height off.
        constexpr double Height = 0.05;
        const DrawnColumns thinned(envelope.envelope().points(Height), minimum, maximum, columns);
        QVERIFY2(thinned.outside(exact, Height).isEmpty(),
                 qPrintable(thinned.outside(exact, Height)));
        QVERIFY2(exact.outside(thinned, Height).isEmpty(),
                 qPrintable(exact.outside(thinned, Height)));
    }
}

void tst_PyramidEnvelope::keptStretchesGiveWhatAFreshBuildGives_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<int>("columns");

    QTest::newRow("readings") << readings(200000, 7) << 1130;
    QTest::newRow("random walk") << randomWalk(100000, 3) << 300;
    Points setBack = readings(200000, 8);
    for (int i = 120000; i < setBack.size(); ++i)
        setBack[i].rx() -= 3.0e7;
    QTest::newRow("clock set back") << setBack << 1130;
}

void tst_PyramidEnvelope::keptStretchesGiveWhatAFreshBuildGives()
{
    QFETCH(Points, points);
    QFETCH(int, columns);

    // As the graph polls: a point comes, the time axis grows to it; now and
    // then the plot is resized or the range jumps.
    PointPyramid pyramid;
    const qsizetype start = points.size() - 400;
    pyramid.append(points.mid(0, start));
    PyramidEnvelope envelope;
    double minimum = points.first().x();
    for (qsizetype at = start; at < points.size(); ++at) {
        pyramid.append({points.at(at)});
        const double maximum = points.at(at).x();
        int width = columns;
        if (at % 97 == 0)
            width = columns - 13;
        if (at % 131 == 0)
            minimum += (maximum - minimum) / 3;
        envelope.update(pyramid, minimum, maximum, width);

        PyramidEnvelope fresh;
        fresh.update(pyramid, minimum, maximum, width);
        QCOMPARE(exactly(envelope.envelope().points()), exactly(fresh.envelope().points()));
        QCOMPARE(envelope.envelope().count(), pyramid.size());
    }
}

void tst_PyramidEnvelope::clearedPointsAreNotTakenFromBefore()
{
    const Points before = readings(50000, 1);
    Points after = before;
    for (QPointF &point : after)
        point.ry() = -point.y();
    const double end = before.last().x();

    // Cleared with the envelope, and cleared behind its back and filled
    // with fewer points: neither may draw a stretch of the old points.
    for (const bool clearEnvelope : {true, false}) {
        PointPyramid pyramid;
        pyramid.append(before);
        PyramidEnvelope envelope;
        envelope.update(pyramid, 0, end, 1130);
        pyramid.clear();
        if (clearEnvelope)
            envelope.clear();
        const Points fewer = after.mid(0, after.size() - 1000);
        pyramid.append(fewer);
        envelope.update(pyramid, 0, end, 1131);
        QCOMPARE(exactly(envelope.envelope().points()), exactly(built(fewer, 0, end, 1131)));
    }
}

QTEST_APPLESS_MAIN(tst_PyramidEnvelope)
#include "tst_pyramidenvelope.moc"
