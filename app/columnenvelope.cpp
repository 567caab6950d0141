#include "columnenvelope.h"

#include <QtNumeric>

ColumnEnvelope::ColumnEnvelope(double minimum, double maximum, int columns)
    : m_minimum(minimum)
    , m_maximum(maximum)
    , m_columns(qMax(columns, 0))
{
    // Without a width or a span to spread over, all points share one column:
    // nothing of them could be told apart on the screen anyway.
    if (columns > 0 && maximum > minimum)
        m_columnsPerUnit = double(columns) / (maximum - minimum);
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
    const qint64 column = columnOf((point.x() - m_minimum) * m_columnsPerUnit);
    if (m_count == 0 || column != m_open.column) {
        if (m_count > 0)
            appendRun(&m_closed, m_open);
        m_open = Run{column, 0, 0, 0, point, point, point, point};
        m_openFrom = column < 0 ? -qInf() : double(column);
        m_openTo = column > m_columns ? qInf() : double(column) + 1;
    }
    extendRun(&m_open, point);
    m_open.last = point;
    ++m_count;
}

void ColumnEnvelope::add(const QList<QPointF> &points, qsizetype from)
{
    qsizetype at = qMax<qsizetype>(from, 0);
    while (at < points.size()) {
        add(points.at(at++));
        // The rest of the open run, told by two comparisons and folded into
        // a local copy that the compiler keeps in registers: this loop is
        // what rebuilding a week of points costs.
        Run run = m_open;
        const qsizetype lengthBefore = run.length;
        const double openFrom = m_openFrom;
        const double openTo = m_openTo;
        for (; at < points.size(); ++at) {
            const QPointF &point = points.at(at);
            const double position = (point.x() - m_minimum) * m_columnsPerUnit;
            if (!(position >= openFrom && position < openTo))
                break;
            extendRun(&run, point);
        }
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
    m_open = Run();
    m_count = 0;
}

QList<QPointF> ColumnEnvelope::points() const
{
    QList<QPointF> points;
    points.reserve(m_closed.size() + 4);
    points.append(m_closed);
    if (m_count > 0)
        appendRun(&points, m_open);
    return points;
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
