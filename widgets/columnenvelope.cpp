#include "columnenvelope.h"

#include <cmath>
#include <limits>

ColumnEnvelope::ColumnEnvelope(double minimum, double maximum, int columns)
    : m_minimum(minimum)
    , m_maximum(maximum)
    , m_columns(qMax(columns, 0))
{
    // Without a width or a span to spread over, all points share one column:
    // nothing of them could be told apart on the screen anyway.
    if (columns > 0 && maximum > minimum) {
        m_columnsPerUnit = double(columns) / (maximum - minimum);
        m_origin = minimum;
    }
}

bool ColumnEnvelope::hasFrame(double minimum, double maximum, int columns) const
{
    return m_minimum == minimum && m_maximum == maximum && m_columns == qMax(columns, 0);
}

qint64 ColumnEnvelope::columnOf(double position) const
{
    // Written so that a NaN lands left of the plot.
    if (!(position >= 0))
        return -1;
    if (position >= double(m_columns) + 1)
        return m_columns + 1;
    return qint64(position);
}

void ColumnEnvelope::add(const QPointF &point)
{
    ++m_count;
    if (PointPyramid::isFinite(point))
        add(point, columnAt(point.x()));
}

void ColumnEnvelope::add(const QPointF &point, qint64 column)
{
    if (m_open.length == 0 || column != m_open.column) {
        if (m_open.length > 0) {
            m_closedStarts.append(m_closed.size());
            appendRun(&m_closed, m_open);
        }
        m_open = Run{column, 0, 0, 0, point, point, point, point};
        // The outer runs end at the largest finite positions, not at
        // infinity, so that the border test alone keeps infinite x out.
        m_openFrom = column < 0 ? std::numeric_limits<double>::lowest() : double(column);
        m_openTo = column > m_columns ? std::numeric_limits<double>::max() : double(column) + 1;
    }
    extendRun(&m_open, point);
    m_open.last = point;
}

void ColumnEnvelope::addRun(qint64 column, const QPointF *kept, int count, qsizetype length)
{
    for (int i = 0; i < count; ++i)
        add(kept[i], column);
    m_count += length;
}

void ColumnEnvelope::add(const QList<QPointF> &points, qsizetype from, qsizetype to)
{
    if (to < 0 || to > points.size())
        to = points.size();
    qsizetype at = qMax<qsizetype>(from, 0);
    while (at < to) {
        add(points.at(at++));
        // Only points to pass over so far: no run is open, and its borders
        // may still be those of a run from before clear().
        if (m_open.length == 0)
            continue;
        // The rest of the open run, told by three comparisons and folded
        // into a local copy that the compiler keeps in registers: this loop
        // is what rebuilding a week of points costs. A point to pass over is
        // left to add(): a non-finite x fails the border test, a non-finite
        // y the last comparison. isDrawable() in its place made a rebuild
        // half again as slow.
        Run run = m_open;
        const qsizetype lengthBefore = run.length;
        const double openFrom = m_openFrom;
        const double openTo = m_openTo;
        for (; at < to; ++at) {
            const QPointF &point = points.at(at);
            const double position = (point.x() - m_origin) * m_columnsPerUnit;
            if (!(position >= openFrom && position < openTo
                  && std::abs(point.y()) <= std::numeric_limits<double>::max())) {
                break;
            }
            extendRun(&run, point);
        }
        // The point add() took may have been one to pass over.
        if (run.length > lengthBefore)
            run.last = points.at(at - 1);
        m_count += run.length - lengthBefore;
        m_open = run;
    }
}

void ColumnEnvelope::extendRun(Run *run, const QPointF &point)
{
    if (point.y() < run->lowest.y()) {
        run->lowest = point;
        run->lowestAt = run->length;
    }
    if (point.y() > run->highest.y()) {
        run->highest = point;
        run->highestAt = run->length;
    }
    ++run->length;
}

void ColumnEnvelope::clear()
{
    m_closed.clear();
    m_closedStarts.clear();
    m_open = Run();
    m_count = 0;
}

QList<QPointF> ColumnEnvelope::points(double minimumHeight) const
{
    QList<QPointF> points;
    points.reserve(m_closed.size() + 4);
    if (minimumHeight > 0) {
        const QPointF *closed = m_closed.constData();
        for (qsizetype run = 0; run < m_closedStarts.size(); ++run) {
            const qsizetype start = m_closedStarts.at(run);
            const qsizetype end = run + 1 < m_closedStarts.size() ? m_closedStarts.at(run + 1)
                                                                  : m_closed.size();
            appendThinned(&points, closed + start, end - start, minimumHeight);
        }
    } else {
        points.append(m_closed);
    }
    if (m_open.length > 0) {
        QList<QPointF> open;
        appendRun(&open, m_open);
        appendThinned(&points, open.constData(), open.size(), minimumHeight);
    }
    return points;
}

void ColumnEnvelope::appendThinned(QList<QPointF> *points, const QPointF *run, qsizetype count,
                                   double minimumHeight)
{
    double lowest = run[0].y();
    double highest = lowest;
    for (qsizetype i = 1; i < count; ++i) {
        lowest = qMin(lowest, run[i].y());
        highest = qMax(highest, run[i].y());
    }
    if (highest - lowest < minimumHeight)
        count = 1;
    for (qsizetype i = 0; i < count; ++i)
        points->append(run[i]);
}

void ColumnEnvelope::appendRun(QList<QPointF> *points, const Run &run)
{
    // Lowest and highest in the order they came, each point only once.
    const bool lowestFirst = run.lowestAt <= run.highestAt;
    const qsizetype middleAt[2] = {lowestFirst ? run.lowestAt : run.highestAt,
                                   lowestFirst ? run.highestAt : run.lowestAt};
    const QPointF middle[2] = {lowestFirst ? run.lowest : run.highest,
                               lowestFirst ? run.highest : run.lowest};

    points->append(run.first);
    qsizetype previousAt = 0;
    for (int i = 0; i < 2; ++i) {
        if (middleAt[i] != previousAt) {
            points->append(middle[i]);
            previousAt = middleAt[i];
        }
    }
    if (run.length - 1 != previousAt)
        points->append(run.last);
}
