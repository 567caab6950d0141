#include "pyramidenvelope.h"

#include <algorithm>
#include <utility>

namespace {
constexpr qsizetype BlockSize = PointPyramid::BlockSize;

// The first index after inside, before end, for which isBeyond holds, or
// end; isBeyond holds for every index from some index on. Sought around
// guess first, by steps that double: neighbouring columns differ little in
// length, so the answer is mostly a step or two away.
template<typename IsBeyond>
qsizetype firstBeyond(qsizetype inside, qsizetype end, qsizetype guess, IsBeyond isBeyond)
{
    qsizetype beyond = end;
    if (guess > inside && guess < end) {
        if (isBeyond(guess)) {
            beyond = guess;
            for (qsizetype step = 1; guess - step > inside; step *= 2) {
                if (!isBeyond(guess - step)) {
                    inside = guess - step;
                    break;
                }
                beyond = guess - step;
            }
        } else {
            inside = guess;
            for (qsizetype step = 1; guess + step < beyond; step *= 2) {
                if (isBeyond(guess + step)) {
                    beyond = guess + step;
                    break;
                }
                inside = guess + step;
            }
        }
    }
    while (beyond - inside > 1) {
        const qsizetype middle = inside + (beyond - inside) / 2;
        if (isBeyond(middle))
            beyond = middle;
        else
            inside = middle;
    }
    return beyond;
}
} // namespace

void PyramidEnvelope::update(const PointPyramid &pyramid, double minimum, double maximum,
                             int columns)
{
    // Fewer points than the envelope holds: they were cleared, and what is
    // kept of them is stale.
    if (pyramid.size() < m_envelope.count())
        clear();
    if (!m_envelope.hasFrame(minimum, maximum, columns))
        m_envelope = ColumnEnvelope(minimum, maximum, columns);
    const qsizetype from = m_envelope.count();
    if (from == pyramid.size())
        return;

    m_building.clear();
    m_keptCursor = std::lower_bound(m_kept.cbegin(), m_kept.cend(), from,
                                    [](const Stretch &stretch, qsizetype position) {
                                        return stretch.begin < position;
                                    })
                   - m_kept.cbegin();
    add(pyramid, from);
    if (from == 0)
        std::swap(m_kept, m_building);
    else
        m_kept.append(m_building);
}

void PyramidEnvelope::clear()
{
    m_envelope = ColumnEnvelope();
    m_kept = QList<Stretch>();
    m_building = QList<Stretch>();
}

void PyramidEnvelope::add(const PointPyramid &pyramid, qsizetype from)
{
    const QList<QPointF> &points = pyramid.points();
    qsizetype at = from;
    while (at < points.size()) {
        const PointPyramid::Span span = pyramid.orderedSpanAfter(at);
        m_envelope.add(points, at, span.begin);
        at = qMax(at, span.begin);
        const qsizetype block = (at + BlockSize - 1) / BlockSize;
        const qsizetype endBlock = qMin(span.end / BlockSize, pyramid.blockCount());
        if (block < endBlock) {
            addExactly(pyramid, at, block * BlockSize);
            addBlocks(pyramid, block, endBlock);
            at = endBlock * BlockSize;
        }
        addExactly(pyramid, at, span.end);
        at = qMax(at, span.end);
    }
}

void PyramidEnvelope::addBlocks(const PointPyramid &pyramid, qsizetype block, qsizetype endBlock)
{
    qsizetype length = 1;
    while (block < endBlock) {
        const qint64 column = m_envelope.columnAt(pyramid.blockStartX(block));
        // Where the last build ended the stretch from this block is where it
        // mostly ends again.
        const Stretch *const before = keptFrom(block * BlockSize);
        const qsizetype guess = before ? before->end / BlockSize : block + length;
        const qsizetype next = firstBeyond(block, endBlock, guess, [&](qsizetype later) {
            return m_envelope.columnAt(pyramid.blockStartX(later)) > column;
        });
        const qsizetype begin = block * BlockSize;
        const qsizetype end = next * BlockSize;
        const Stretch found = stretch(pyramid, begin, end);
        if (found.count == 0 || reachesOnlyNextColumn(column, found.kept[found.count - 1]))
            m_envelope.addRun(column, found.kept, found.count, end - begin);
        else
            addExactly(pyramid, begin, end);
        length = next - block;
        block = next;
    }
}

bool PyramidEnvelope::reachesOnlyNextColumn(qint64 column, const QPointF &last) const
{
    // The columns beyond the plot's edges gather points from however far
    // off: there a line from a point of the stretch could come in at any
    // height.
    const qint64 reached = m_envelope.columnAt(last.x());
    return reached == column
           || (column >= 0 && reached == column + 1 && reached <= m_envelope.columns());
}

void PyramidEnvelope::addExactly(const PointPyramid &pyramid, qsizetype from, qsizetype to)
{
    const QList<QPointF> &points = pyramid.points();
    qsizetype length = 1;
    for (qsizetype at = from; at < to;) {
        const qint64 column = m_envelope.columnAt(points.at(at).x());
        const qsizetype end = firstBeyond(at, to, at + length, [&](qsizetype later) {
            return m_envelope.columnAt(points.at(later).x()) > column;
        });
        // Whatever a run held before, what it keeps of these points depends
        // on these alone: any other point is neither first nor last, and lies
        // above the lowest or level with it but later (and the same for the
        // highest).
        const Stretch found = stretchOf(pyramid, at, end);
        m_envelope.addRun(column, found.kept, found.count, end - at);
        length = end - at;
        at = end;
    }
}

const PyramidEnvelope::Stretch *PyramidEnvelope::keptFrom(qsizetype begin)
{
    while (m_keptCursor < m_kept.size() && m_kept.at(m_keptCursor).begin < begin)
        ++m_keptCursor;
    if (m_keptCursor < m_kept.size() && m_kept.at(m_keptCursor).begin == begin)
        return &m_kept.at(m_keptCursor);
    return nullptr;
}

PyramidEnvelope::Stretch PyramidEnvelope::stretch(const PointPyramid &pyramid, qsizetype begin,
                                                  qsizetype end)
{
    const Stretch *const known = keptFrom(begin);
    m_building.append(known && known->end == end ? *known : stretchOf(pyramid, begin, end));
    return m_building.last();
}

PyramidEnvelope::Stretch PyramidEnvelope::stretchOf(const PointPyramid &pyramid, qsizetype begin,
                                                    qsizetype end)
{
    const PointPyramid::Extremes extremes = pyramid.extremes(begin, end);
    const qsizetype positions[] = {extremes.first, qMin(extremes.lowest, extremes.highest),
                                   qMax(extremes.lowest, extremes.highest), extremes.last};
    Stretch found;
    found.begin = begin;
    found.end = end;
    // With no finite point all four are -1, and none is kept.
    qsizetype previous = -1;
    for (const qsizetype position : positions) {
        if (position != previous) {
            found.kept[found.count++] = pyramid.points().at(position);
            previous = position;
        }
    }
    return found;
}
