#ifndef POINTPYRAMID_H
#define POINTPYRAMID_H

#include <QList>
#include <QPointF>

#include <cmath>

// Keeps the points of a line in the order they came and tells, for any
// range of positions, which are its first, lowest, highest and last point,
// in O(log n): a drawing of weeks of points has to look at a few per column
// instead of at every one.
//
// Over each block of points it keeps the lowest and the highest point, over
// each pair of blocks those of the pair, and so on up. An entry is made once
// the points or the two entries below it are complete, so each point costs
// the same small work however many came before, and the index holds about
// one byte per point beside the sixteen of the point itself.
//
// It also keeps the spans of positions in which x never falls. Within one,
// the points of an interval of x are a range of positions that a bisection
// finds. Where the clock was set back, or x is NaN or infinite, a span ends.
// Spans shorter than a block are not kept: they are as quick to go through
// point by point, and a line in no order at all would otherwise cost more
// memory than its points.
//
// A point with a NaN or infinite coordinate is kept like any other, but is
// never the first, lowest, highest or last point of a range.
class PointPyramid
{
public:
    // Small enough that the points at either end of a range are read in a
    // moment, large enough that the index stays a small part of the memory.
    static constexpr qsizetype BlockSize = 64;

    // Positions in the points; -1 where the range holds no finite point.
    // Of equal lowest or equal highest points, the earliest.
    struct Extremes
    {
        qsizetype first = -1;
        qsizetype lowest = -1;
        qsizetype highest = -1;
        qsizetype last = -1;
    };
    // The positions from begin up to, not including, end.
    struct Span
    {
        qsizetype begin = 0;
        qsizetype end = 0;
    };

    // Inline, as it runs for every point that a scan passes.
    static bool isFinite(const QPointF &point)
    {
        return std::isfinite(point.x()) && std::isfinite(point.y());
    }

    void append(const QList<QPointF> &points);
    // Gives the memory back.
    void clear();

    const QList<QPointF> &points() const { return m_points; }
    qsizetype size() const { return m_points.size(); }
    // Of the points at the positions from, from + 1, ..., to - 1.
    Extremes extremes(qsizetype from, qsizetype to) const;
    // The first span in which x never falls that ends after position; it
    // may begin before it. Empty at size() when there is none.
    Span orderedSpanAfter(qsizetype position) const;
    // Complete blocks, and the x of the first point of each: a column
    // envelope finds where its columns change by these alone, in a list
    // small enough to stay in the cache, instead of in the points.
    qsizetype blockCount() const { return m_blockStartX.size(); }
    double blockStartX(qsizetype block) const { return m_blockStartX.at(block); }
    // What the points and the index hold on the heap.
    qsizetype allocatedBytes() const;

private:
    // The lowest and highest finite point of a block or of a pair of
    // entries; with no finite point the positions are -1 and the values
    // such that any finite point is lower and higher.
    struct Entry
    {
        double lowestY;
        double highestY;
        qsizetype lowestAt;
        qsizetype highestAt;
    };
    struct Scan;

    static Entry emptyEntry();
    // An entry for what follows it, ties going to the earlier one.
    static void include(Entry *entry, const Entry &later);
    void scan(qsizetype from, qsizetype to, Scan *scan) const;
    void addBlock(qsizetype block);
    void followOrder(qsizetype at);
    qsizetype firstAt(int level, qsizetype index) const;
    qsizetype lastAt(int level, qsizetype index) const;

    QList<QPointF> m_points;
    // Level 0 has one entry per complete block, level k + 1 one per
    // complete pair of level k.
    QList<QList<Entry>> m_levels;
    QList<double> m_blockStartX;
    // Closed spans of at least one block, in order.
    QList<Span> m_orderedSpans;
    // Where the span that the last point belongs to began; size() after a
    // point whose x is not finite.
    qsizetype m_openSpanBegin = 0;
};

#endif // POINTPYRAMID_H
