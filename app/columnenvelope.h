#ifndef COLUMNENVELOPE_H
#define COLUMNENVELOPE_H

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
    // Adds points[from], points[from + 1] and so on to the end.
    void add(const QList<QPointF> &points, qsizetype from = 0);
    void clear();

    // Number of points added since construction or clear(), the passed over
    // ones included.
    qsizetype count() const { return m_count; }
    QList<QPointF> points() const;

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

    static bool isDrawable(const QPointF &point);
    qint64 columnOf(double position) const;
    // Folds in the lowest and highest; the caller sets the last point.
    static void extendRun(Run *run, const QPointF &point);
    static void appendRun(QList<QPointF> *points, const Run &run);

    double m_minimum = 0;
    double m_maximum = 0;
    int m_columns = 0;
    double m_columnsPerUnit = 0;
    // Runs that a point of another column has ended; they never change again.
    QList<QPointF> m_closed;
    // Empty (length 0) until the first drawable point: the count cannot
    // tell, as passed over points count too.
    Run m_open;
    // Positions, in columns from the left edge, of the open run's column.
    double m_openFrom = 0;
    double m_openTo = 0;
    qsizetype m_count = 0;
};

#endif // COLUMNENVELOPE_H
