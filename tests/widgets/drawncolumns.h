#ifndef DRAWNCOLUMNS_H
#define DRAWNCOLUMNS_H

#include <QList>
#include <QPointF>
#include <QString>

#include <algorithm>
#include <cmath>

// What a line through points covers on a plot, column by column: the lowest
// and highest y that its segments reach within each column from 0 to
// columns (the last takes a point right on the maximum). Points with a NaN
// or infinite coordinate are left out, and the line joins their neighbours,
// as the graph draws it. Worked out apart from the classes under test.
class DrawnColumns
{
public:
    DrawnColumns(const QList<QPointF> &points, double minimum, double maximum, int columns)
        : m_columns(columns + 1)
    {
        const double perUnit = maximum > minimum ? columns / (maximum - minimum) : 0;
        bool started = false;
        QPointF previous;
        for (const QPointF &point : points) {
            if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
                continue;
            const QPointF current((point.x() - minimum) * perUnit, point.y());
            draw(started ? previous : current, current);
            previous = current;
            started = true;
        }
    }

    // Empty if what this line covers in every column lies within what other
    // covers in that column and its two neighbours, widened by tolerance;
    // else the first column where it does not, told.
    QString outside(const DrawnColumns &other, double tolerance) const
    {
        for (qsizetype column = 0; column < m_columns.size(); ++column) {
            const Range &range = m_columns.at(column);
            if (range.isEmpty())
                continue;
            Range around;
            for (qsizetype near = qMax<qsizetype>(column - 1, 0);
                 near <= qMin(column + 1, other.m_columns.size() - 1); ++near) {
                around.extend(other.m_columns.at(near).lowest);
                around.extend(other.m_columns.at(near).highest);
            }
            if (range.lowest < around.lowest - tolerance
                || range.highest > around.highest + tolerance) {
                return QStringLiteral("column %1 reaches %2 to %3, the other line near it %4 to %5")
                        .arg(column)
                        .arg(range.lowest, 0, 'g', 17)
                        .arg(range.highest, 0, 'g', 17)
                        .arg(around.lowest, 0, 'g', 17)
                        .arg(around.highest, 0, 'g', 17);
            }
        }
        return QString();
    }

private:
    struct Range
    {
        double lowest = qInf();
        double highest = -qInf();

        bool isEmpty() const { return lowest > highest; }
        void extend(double y)
        {
            if (std::isfinite(y)) {
                lowest = qMin(lowest, y);
                highest = qMax(highest, y);
            }
        }
    };

    // The segment from a to b, x in columns from the left edge.
    void draw(const QPointF &a, const QPointF &b)
    {
        const QPointF &left = a.x() <= b.x() ? a : b;
        const QPointF &right = a.x() <= b.x() ? b : a;
        const double last = double(m_columns.size() - 1);
        if (left.x() == right.x()) {
            if (left.x() >= 0 && left.x() < last + 1) {
                m_columns[qsizetype(left.x())].extend(left.y());
                m_columns[qsizetype(left.x())].extend(right.y());
            }
            return;
        }
        const double from = std::max(std::floor(left.x()), 0.0);
        const double to = std::min(std::floor(right.x()), last);
        for (double column = from; column <= to; ++column) {
            const double begin = std::max(left.x(), column);
            const double end = std::min(right.x(), column + 1);
            Range &range = m_columns[qsizetype(column)];
            range.extend(yAt(left, right, begin));
            range.extend(yAt(left, right, end));
        }
    }

    static double yAt(const QPointF &left, const QPointF &right, double x)
    {
        const double t = std::clamp((x - left.x()) / (right.x() - left.x()), 0.0, 1.0);
        return left.y() + t * (right.y() - left.y());
    }

    QList<Range> m_columns;
};

#endif // DRAWNCOLUMNS_H
