/*
 * Builds two indexes while points arrive and answers range queries from them. append() hands each
 * position to followOrder(), which tracks where x stops rising or staying level, and each
 * completed block to addBlock(), which stores its extremes and merges finished pairs upward.
 * extremes() reads single points at the ragged ends of a range and stored entries in between.
 * Entries do not record their first and last finite points, so firstAt() and lastAt() descend the
 * levels to find them. Merging runs in ascending position, because ties go to what was merged
 * first.
 */
#include "pointpyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A level halves the entries of the one below; no qsizetype needs more.
constexpr int MaxLevels = 64;
} // namespace

// What a walk over points has found so far; first stays -1 until a finite point is met, which also
// marks the walk as empty.
struct PointPyramid::Scan
{
    Entry entry = emptyEntry();
    qsizetype first = -1;
    qsizetype last = -1;
};

PointPyramid::Entry PointPyramid::emptyEntry()
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return Entry{infinity, -infinity, -1, -1};
}

void PointPyramid::include(Entry *entry, const Entry &later)
{
    // The strict comparison keeps the earlier point on a tie. An empty later entry holds
    // infinities and so changes nothing.
    if (later.lowestY < entry->lowestY) {
        entry->lowestY = later.lowestY;
        entry->lowestAt = later.lowestAt;
    }
    if (later.highestY > entry->highestY) {
        entry->highestY = later.highestY;
        entry->highestAt = later.highestAt;
    }
}

void PointPyramid::append(const QList<QPointF> &points)
{
    const qsizetype from = m_points.size();
    m_points.append(points);
    for (qsizetype at = from; at < m_points.size(); ++at) {
        followOrder(at);
        // With blocks of 64, position 63 completes block 0 and position 127 block 1; a partial
        // block gets no entry.
        if ((at + 1) % BlockSize == 0)
            addBlock(at / BlockSize);
    }
}

void PointPyramid::clear()
{
    // Assigning fresh lists drops the old buffers, whereas QList::clear() would keep their
    // capacity.
    m_points = QList<QPointF>();
    m_levels = QList<QList<Entry>>();
    m_blockStartX = QList<double>();
    m_orderedSpans = QList<Span>();
    m_openSpanBegin = 0;
}

void PointPyramid::followOrder(qsizetype at)
{
    const double x = m_points.at(at).x();
    const bool finite = std::isfinite(x);
    // The test against the span's begin comes first: it avoids reading position -1 for the first
    // point, and comparing with the non-finite x that ended the previous span.
    if (finite && (at == m_openSpanBegin || x >= m_points.at(at - 1).x()))
        return;
    if (at - m_openSpanBegin >= BlockSize)
        m_orderedSpans.append(Span{m_openSpanBegin, at});
    // A falling x starts the next span itself; a non-finite one belongs to no span, so the next
    // begins after it.
    m_openSpanBegin = finite ? at : at + 1;
}

void PointPyramid::addBlock(qsizetype block)
{
    Scan points;
    scan(block * BlockSize, (block + 1) * BlockSize, &points);
    Entry entry = points.entry;
    m_blockStartX.append(m_points.at(block * BlockSize).x());
    for (int level = 0;; ++level) {
        if (m_levels.size() == level)
            m_levels.append(QList<Entry>());
        QList<Entry> &entries = m_levels[level];
        entries.append(entry);
        // Works like the carry of a binary counter: an odd count leaves the entry waiting for its
        // partner. The fourth block makes level 0 even, then level 1 with its second entry, and
        // stops at level 2 with its first.
        if (entries.size() % 2 != 0)
            return;
        Entry pair = entries.at(entries.size() - 2);
        include(&pair, entry);
        entry = pair;
    }
}

void PointPyramid::scan(qsizetype from, qsizetype to, Scan *scan) const
{
    const QPointF *points = m_points.constData();
    for (qsizetype at = from; at < to; ++at) {
        const QPointF &point = points[at];
        if (!isFinite(point))
            continue;
        if (scan->first < 0)
            scan->first = at;
        scan->last = at;
        if (point.y() < scan->entry.lowestY) {
            scan->entry.lowestY = point.y();
            scan->entry.lowestAt = at;
        }
        if (point.y() > scan->entry.highestY) {
            scan->entry.highestY = point.y();
            scan->entry.highestAt = at;
        }
    }
}

PointPyramid::Extremes PointPyramid::extremes(qsizetype from, qsizetype to) const
{
    from = qMax<qsizetype>(from, 0);
    to = qMin(to, m_points.size());
    if (from >= to)
        return Extremes();

    Scan found;
    // Rounded up here and down below, so only whole blocks lie between. For 100 to 300, left is 2
    // and right is 4: points 100 to 127 and 256 to 299 are scanned singly, and blocks 2 and 3 come
    // from one entry, index 1 of level 1.
    qsizetype left = (from + BlockSize - 1) / BlockSize;
    qsizetype right = qMin(to / BlockSize, m_levels.isEmpty() ? 0 : m_levels.first().size());
    if (left >= right) {
        scan(from, to, &found);
        return Extremes{found.first, found.entry.lowestAt, found.entry.highestAt, found.last};
    }
    scan(from, left * BlockSize, &found);
    Scan tail;
    scan(right * BlockSize, to, &tail);

    // The fewest entries that cover the whole blocks between, gathered from
    // the bottom level up: those at the left end in the order of the points,
    // those at the right end from the back of the array.
    struct Place
    {
        int level;
        qsizetype index;
    };
    // Each level adds at most one place at either end, so two per level are enough.
    Place places[2 * MaxLevels];
    int leftCount = 0;
    int rightEnd = 2 * MaxLevels;
    for (int level = 0; left < right; ++level, left /= 2, right /= 2) {
        // An odd left is the second half of its pair, whose parent would reach back before the
        // range; it is taken alone. An odd right likewise leaves a first half whose parent would
        // reach past the end.
        if (left % 2 != 0)
            places[leftCount++] = Place{level, left++};
        if (right % 2 != 0)
            places[--rightEnd] = Place{level, --right};
    }
    // Those of the right end, moved next to the others, read in order.
    const Place *placesEnd = std::copy(places + rightEnd, places + 2 * MaxLevels,
                                       places + leftCount);
    const Place *lastFinite = nullptr;
    for (const Place *place = places; place != placesEnd; ++place) {
        const Entry &entry = m_levels.at(place->level).at(place->index);
        if (entry.lowestAt < 0)
            continue;
        // The descent runs at most once, for the earliest entry with a finite point, and not at
        // all if the head scan found one.
        if (found.first < 0)
            found.first = firstAt(place->level, place->index);
        include(&found.entry, entry);
        lastFinite = place;
    }

    // The tail is merged after the blocks, although scanned before them, so that equal values
    // still go to the earlier position.
    include(&found.entry, tail.entry);
    if (found.first < 0)
        found.first = tail.first;
    if (tail.last >= 0)
        found.last = tail.last;
    else if (lastFinite)
        found.last = lastAt(lastFinite->level, lastFinite->index);
    return Extremes{found.first, found.entry.lowestAt, found.entry.highestAt, found.last};
}

// Expects an entry that holds a finite point; if the earlier half has none, the later half must.
qsizetype PointPyramid::firstAt(int level, qsizetype index) const
{
    // Down the earlier half wherever it holds a finite point.
    for (; level > 0; --level) {
        index *= 2;
        if (m_levels.at(level - 1).at(index).lowestAt < 0)
            ++index;
    }
    for (qsizetype at = index * BlockSize; at < (index + 1) * BlockSize; ++at) {
        if (isFinite(m_points.at(at)))
            return at;
    }
    return -1;
}

// Mirrors firstAt(): starts from the later half, 2 * index + 1, and steps back to the earlier one
// if that is empty.
qsizetype PointPyramid::lastAt(int level, qsizetype index) const
{
    for (; level > 0; --level) {
        index = 2 * index + 1;
        if (m_levels.at(level - 1).at(index).lowestAt < 0)
            --index;
    }
    for (qsizetype at = (index + 1) * BlockSize - 1; at >= index * BlockSize; --at) {
        if (isFinite(m_points.at(at)))
            return at;
    }
    return -1;
}

PointPyramid::Span PointPyramid::orderedSpanAfter(qsizetype position) const
{
    // The bisection relies on the spans' ends ascending. As end is exclusive, a span ending at 128
    // is passed over for position 128.
    const auto span = std::upper_bound(m_orderedSpans.cbegin(), m_orderedSpans.cend(), position,
                                       [](qsizetype position, const Span &span) {
                                           return position < span.end;
                                       });
    if (span != m_orderedSpans.cend())
        return *span;
    const qsizetype size = m_points.size();
    // The open span counts once it is a block long. Its end is the current size, so later appends
    // can extend it.
    if (size - m_openSpanBegin >= BlockSize && position < size)
        return Span{m_openSpanBegin, size};
    return Span{size, size};
}

qsizetype PointPyramid::allocatedBytes() const
{
    // Capacity rather than size, since a growing list reserves room ahead of its elements.
    qsizetype bytes = m_points.capacity() * qsizetype(sizeof(QPointF))
                      + m_levels.capacity() * qsizetype(sizeof(QList<Entry>))
                      + m_orderedSpans.capacity() * qsizetype(sizeof(Span))
                      + m_blockStartX.capacity() * qsizetype(sizeof(double));
    for (const QList<Entry> &entries : m_levels)
        bytes += entries.capacity() * qsizetype(sizeof(Entry));
    return bytes;
}
