#ifndef COLUMNENVELOPE_H
#define COLUMNENVELOPE_H

#include "pointpyramid.h"

#include <QList>
#include <QPointF>

// Thins a line for drawing without changing the pixels it covers. The x
// interval [minimum, maximum] is cut into as many columns as the plot is
// wide; of each run of consecutive points that fall into one column only
// the first, the lowest, the highest and the last are kept, in the order
// they came. A line through these reaches the same extremes in every column
// and joins the neighbouring columns at the same points as the full line,
// yet it holds at most four points per column while x keeps growing, however
// many points were added.
//
// All points left of the interval share one column, and so do all points
// right of it: the lines between them never reach the plot, and the last
// and first of such a run still give the slope at the plot's edge.
//
// A point with a NaN or infinite coordinate has no place on the plot and is
// passed over, as if it had never come: the line joins the finite points on
// either side. It still counts, so that a caller that adds from its own list
// can go on at the index count() gives.
//
// PyramidEnvelope builds the same from a PointPyramid without looking at
// every point.
class ColumnEnvelope
{
public:
    ColumnEnvelope() = default;
    ColumnEnvelope(double minimum, double maximum, int columns);

    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    int columns() const { return m_columns; }
    bool hasFrame(double minimum, double maximum, int columns) const;

    // Points are taken in the order of the line; adding the points of a line
    // one by one gives the same envelope as adding them all at once.
    void add(const QPointF &point);
    // Adds points[from], points[from + 1] and so on up to, not including,
    // to (by default the end).
    void add(const QList<QPointF> &points, qsizetype from = 0, qsizetype to = -1);
    // Adds the first, lowest, highest and last point of length points in the
    // order they came (count of them, each once), all as if they lay in that
    // column: so a caller that knows a stretch's extremes can add it whole,
    // and may give it to the column it mostly lies in.
    void addRun(qint64 column, const QPointF *kept, int count, qsizetype length);
    void clear();

    // The column of an x: -1 left of the plot, columns() + 1 right of it.
    qint64 columnAt(double x) const { return columnOf((x - m_origin) * m_columnsPerUnit); }

    // Number of points added since construction or clear(), the passed over
    // ones included.
    qsizetype count() const { return m_count; }
    // The envelope. Of a run whose highest point lies less than
    // minimumHeight above its lowest, only the first point: a column whose
    // points all fall within a fraction of a pixel draws the same with one.
    QList<QPointF> points(double minimumHeight = 0) const;

private:
    struct Run
    {
        qint64 column = 0;
        qsizetype length = 0;
        qsizetype lowestAt = 0;
        qsizetype highestAt = 0;
        QPointF first;
        QPointF lowest;
        QPointF highest;
        QPointF last;
    };

    qint64 columnOf(double position) const;
    void add(const QPointF &point, qint64 column);
    // Folds in the lowest and highest; the caller sets the last point.
    static void extendRun(Run *run, const QPointF &point);
    static void appendRun(QList<QPointF> *points, const Run &run);
    static void appendThinned(QList<QPointF> *points, const QPointF *run, qsizetype count,
                              double minimumHeight);

    double m_minimum = 0;
    double m_maximum = 0;
    int m_columns = 0;
    double m_columnsPerUnit = 0;
    // The minimum, or 0 where all points share one column: so the position
    // of any finite x is 0 there, and never NaN for an x that lies so far
    // off that its distance from the minimum overflows.
    double m_origin = 0;
    // Runs that a point of another column has ended; they never change again.
    QList<QPointF> m_closed;
    // Where each run begins in m_closed.
    QList<qsizetype> m_closedStarts;
    // Empty (length 0) until the first drawable point: the count cannot
    // tell, as passed over points count too.
    Run m_open;
    // Positions, in columns from the left edge, of the open run's column.
    double m_openFrom = 0;
    double m_openTo = 0;
    qsizetype m_count = 0;
};

#endif // COLUMNENVELOPE_H
