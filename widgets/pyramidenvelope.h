#ifndef PYRAMIDENVELOPE_H
#define PYRAMIDENVELOPE_H

#include "columnenvelope.h"
#include "pointpyramid.h"

#include <QList>
#include <QPointF>

// The column envelope of a PointPyramid's points, kept up to date as points
// come and as the frame moves, at a cost that depends on the plot's width,
// not on the number of points.
//
// Where x is in order, a column is cut at the pyramid's block borders: it
// takes the blocks that begin in it, and their first, lowest, highest and
// last point come whole from the pyramid, without a point of the blocks
// read. Its last block may reach into the next column; the drawing then
// differs from the exact envelope by less than a column, and no point is
// lost from it. A stretch of blocks that would reach further (across a gap
// in the readings, or where a column holds fewer points than a block) is
// taken at the exact column borders instead, and so are the points outside
// whole blocks.
//
// What each stretch of blocks holds is kept from one build to the next. A
// frame a second wider than the last moves the borders of only a few
// columns across a block border; the other columns find their stretch as it
// was and read neither the pyramid nor the points, which at a month of
// points would each cost a cache miss.
class PyramidEnvelope
{
public:
    // Brings the envelope to the pyramid's points in that frame: on from the
    // points it has if the frame is the one it had, afresh otherwise. The
    // pyramid is the one of the calls before, unless clear() came between.
    void update(const PointPyramid &pyramid, double minimum, double maximum, int columns);
    const ColumnEnvelope &envelope() const { return m_envelope; }
    // Forgets the envelope and what it keeps of the points, as when they are
    // cleared.
    void clear();

private:
    // The first, lowest, highest and last finite point of the positions
    // from begin up to end, in order, each once.
    struct Stretch
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        int count = 0;
        QPointF kept[4];
    };

    void add(const PointPyramid &pyramid, qsizetype from);
    void addBlocks(const PointPyramid &pyramid, qsizetype block, qsizetype endBlock);
    // Whether a stretch given to column whose last finite point is last lies
    // in that column and at most the next, both on the plot.
    bool reachesOnlyNextColumn(qint64 column, const QPointF &last) const;
    // Column by column at the exact borders, within a span in which x never
    // falls.
    void addExactly(const PointPyramid &pyramid, qsizetype from, qsizetype to);
    // The kept stretch that begins there, if any; the build asks in order.
    const Stretch *keptFrom(qsizetype begin);
    // The stretch as the last build found it, or else from the pyramid.
    Stretch stretch(const PointPyramid &pyramid, qsizetype begin, qsizetype end);
    static Stretch stretchOf(const PointPyramid &pyramid, qsizetype begin, qsizetype end);

    ColumnEnvelope m_envelope;
    // The stretches of the builds since the envelope was last built afresh,
    // by position, and those of the build under way.
    QList<Stretch> m_kept;
    QList<Stretch> m_building;
    // The next of m_kept that the build under way may meet.
    qsizetype m_keptCursor = 0;
};

#endif // PYRAMIDENVELOPE_H
