#include "pointpyramid.h"

#include <QRandomGenerator>
#include <QTest>

#include <array>
#include <utility>

using Points = QList<QPointF>;
using Spans = QList<std::pair<qsizetype, qsizetype>>;
using Extremes = std::array<qsizetype, 4>;

namespace {
bool isFinite(const QPointF &point)
{
    return qIsFinite(point.x()) && qIsFinite(point.y());
}

// First, lowest, highest and last finite point, found one by one.
Extremes scanned(const Points &points, qsizetype from, qsizetype to)
{
    Extremes found{-1, -1, -1, -1};
    for (qsizetype at = from; at < to; ++at) {
        const QPointF &point = points.at(at);
        if (!isFinite(point))
            continue;
        if (found[0] < 0) {
            found = {at, at, at, at};
            continue;
        }
        if (point.y() < points.at(found[1]).y())
            found[1] = at;
        if (point.y() > points.at(found[2]).y())
            found[2] = at;
        found[3] = at;
    }
    return found;
}

Extremes asArray(const PointPyramid::Extremes &extremes)
{
    return {extremes.first, extremes.lowest, extremes.highest, extremes.last};
}

// Appended in pieces of uneven size, as polls and fills would.
PointPyramid pyramidOf(const Points &points)
{
    QRandomGenerator pieces(5);
    PointPyramid pyramid;
    for (qsizetype at = 0; at < points.size();) {
        const qsizetype length = qMin<qsizetype>(1 + pieces.bounded(100), points.size() - at);
        pyramid.append(points.mid(at, length));
        at += length;
    }
    return pyramid;
}

Spans spansOf(const PointPyramid &pyramid)
{
    Spans spans;
    for (qsizetype at = 0; at < pyramid.size();) {
        const PointPyramid::Span span = pyramid.orderedSpanAfter(at);
        if (span.begin == span.end)
            break;
        spans.append({span.begin, span.end});
        at = span.end;
    }
    return spans;
}

// A random walk of 6000 points, over several levels of blocks, at times
// one second apart.
Points walk(quint32 seed)
{
    QRandomGenerator random(seed);
    Points points;
    double y = 77;
    for (int i = 0; i < 6000; ++i) {
        y += random.generateDouble() - 0.5;
        points.append(QPointF(i * 1000.0, y));
    }
    return points;
}
} // namespace

class tst_PointPyramid : public QObject
{
    Q_OBJECT

private slots:
    void findsTheExtremesOfAnyRange_data();
    void findsTheExtremesOfAnyRange();
    void spansWhereTimeNeverFalls_data();
    void spansWhereTimeNeverFalls();
    void clearGivesMemoryBack();
};

void tst_PointPyramid::findsTheExtremesOfAnyRange_data()
{
    QTest::addColumn<Points>("points");

    QTest::newRow("random walk") << walk(1);
    // Three values only: nearly every lowest and highest has earlier and
    // later equals, in the same block and in blocks far apart.
    QRandomGenerator steps(2);
    Points level = walk(2);
    for (QPointF &point : level)
        point.setY(double(steps.bounded(3)));
    QTest::newRow("ties go to the earliest") << level;
    // Readings lost for far longer than a block, at the start, in the
    // middle and at the end, and single ones of every kind. One gap is the
    // whole later half of a group of blocks and a little beyond, so that
    // the last finite point lies in its earlier half.
    Points gaps = walk(3);
    const double nan = qQNaN();
    const double inf = qInf();
    constexpr int block = int(PointPyramid::BlockSize);
    for (int i = 0; i < 6000; ++i) {
        if (i < 100 || (i >= 4 * block && i < 8 * block + 8) || (i >= 2000 && i < 3500)
            || i >= 5900) {
            gaps[i].setY(nan);
        }
    }
    gaps[4000].setY(inf);
    gaps[4001].setY(-inf);
    gaps[4002].setX(nan);
    gaps[4003].setX(-inf);
    QTest::newRow("non-finite readings over many blocks") << gaps;
    Points none = walk(4);
    for (QPointF &point : none)
        point.setY(nan);
    QTest::newRow("no finite reading") << none;
    QTest::newRow("fewer points than a block") << walk(5).mid(0, 20);
}

void tst_PointPyramid::findsTheExtremesOfAnyRange()
{
    QFETCH(Points, points);
    const PointPyramid pyramid = pyramidOf(points);

    // Every range that starts and ends at or next to the borders of the
    // first blocks and of larger and larger groups of them, and random ones.
    constexpr qsizetype block = PointPyramid::BlockSize;
    QList<qsizetype> edges;
    for (qsizetype edge = 0; edge <= 8 * block; edge += block)
        edges.append(edge);
    for (qsizetype edge = 16 * block; edge <= points.size(); edge *= 2)
        edges.append(edge);
    edges << points.size() / block * block << points.size();
    QList<qsizetype> ends;
    for (qsizetype edge : edges) {
        for (qsizetype offset = -1; offset <= 1; ++offset) {
            if (edge + offset >= 0 && edge + offset <= points.size())
                ends.append(edge + offset);
        }
    }
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype from : ends) {
        for (qsizetype to : ends)
            ranges.append({from, to});
    }
    QRandomGenerator random(9);
    for (int i = 0; i < 2000; ++i) {
        const qsizetype a = random.bounded(int(points.size()) + 1);
        const qsizetype b = random.bounded(int(points.size()) + 1);
        ranges.append({qMin(a, b), qMax(a, b)});
    }

    for (const auto &[from, to] : ranges) {
        const Extremes expected = scanned(points, from, to);
        const Extremes found = asArray(pyramid.extremes(from, to));
        if (found != expected) {
            QFAIL(qPrintable(QStringLiteral("from %1 to %2: %3 %4 %5 %6, expected %7 %8 %9 %10")
                                     .arg(from)
                                     .arg(to)
                                     .arg(found[0])
                                     .arg(found[1])
                                     .arg(found[2])
                                     .arg(found[3])
                                     .arg(expected[0])
                                     .arg(expected[1])
                                     .arg(expected[2])
                                     .arg(expected[3])));
        }
    }
}

void tst_PointPyramid::spansWhereTimeNeverFalls_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<Spans>("spans");

    const Points inOrder = walk(6).mid(0, 1000);
    QTest::newRow("in order") << inOrder << Spans{{0, 1000}};
    Points repeated = inOrder;
    for (int i = 100; i < 200; ++i)
        repeated[i].setX(repeated.at(99).x());
    QTest::newRow("a time repeated stays in order") << repeated << Spans{{0, 1000}};
    Points setBack = inOrder;
    for (int i = 400; i < 1000; ++i)
        setBack[i].rx() -= 3600000;
    QTest::newRow("clock set back") << setBack << Spans{{0, 400}, {400, 1000}};
    Points unreadable = inOrder;
    unreadable[300].setX(qQNaN());
    unreadable[600].setX(qInf());
    unreadable[601].setX(-qInf());
    unreadable[700].setY(qQNaN());
    QTest::newRow("non-finite times end a span, non-finite readings do not")
            << unreadable << Spans{{0, 300}, {301, 600}, {602, 1000}};
    // Spans of a block and a point, of a point less than a block, of a block
    // and a point again, of many and of a few at the end.
    constexpr qsizetype block = PointPyramid::BlockSize;
    const qsizetype falls[] = {block + 1, 2 * block, 3 * block + 1, 990};
    Points shortOnes = inOrder;
    for (qsizetype at : falls)
        shortOnes[at].setX(shortOnes.at(at - 1).x() - 1);
    QTest::newRow("spans shorter than a block are left out")
            << shortOnes << Spans{{0, block + 1}, {2 * block, 3 * block + 1}, {3 * block + 1, 990}};
    QTest::newRow("short line") << inOrder.mid(0, block - 1) << Spans{};
}

void tst_PointPyramid::spansWhereTimeNeverFalls()
{
    QFETCH(Points, points);
    QFETCH(Spans, spans);

    QCOMPARE(spansOf(pyramidOf(points)), spans);
}

void tst_PointPyramid::clearGivesMemoryBack()
{
    Points setBack = walk(7);
    for (qsizetype i = 3000; i < setBack.size(); ++i)
        setBack[i].rx() -= 3600000;
    PointPyramid pyramid = pyramidOf(setBack);
    const qsizetype pointBytes = setBack.size() * qsizetype(sizeof(QPointF));
    QVERIFY(pyramid.allocatedBytes() > pointBytes);

    pyramid.clear();
    QCOMPARE(pyramid.size(), 0);
    QCOMPARE(pyramid.allocatedBytes(), 0);
    QCOMPARE(pyramid.extremes(0, setBack.size()).first, -1);
    QVERIFY(spansOf(pyramid).isEmpty());

    // Nothing of before is left in the index.
    const Points after = walk(8);
    pyramid.append(after);
    QCOMPARE(asArray(pyramid.extremes(0, after.size())), scanned(after, 0, after.size()));
    QCOMPARE(spansOf(pyramid), (Spans{{0, after.size()}}));
}

QTEST_APPLESS_MAIN(tst_PointPyramid)
#include "tst_pointpyramid.moc"
