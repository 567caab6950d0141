#ifndef TEMPERATUREGRAPH_H
#define TEMPERATUREGRAPH_H

#include "pointpyramid.h"
#include "pyramidenvelope.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <vector>

class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// The temperature against time on a chart view: keeps every measured point
// (x the wall-clock time in milliseconds since the epoch, y the temperature
// in kelvin), grows the axes to cover them and draws them. It draws one line
// from the start; more lines, each a series of its own on the same axes,
// can be added, as for the channels of one module.
//
// A run of weeks at one point per second is more than a chart can redraw
// every second, so each series holds only the column envelope of its points
// for the visible time range and the plot's width. The envelope follows each
// new point; it is built again when that range or width changes, which the
// time axis does at every poll, from the points' pyramid in a time that does
// not grow with the run. Of a column whose points lie within half a device
// pixel of each other the series holds one point: the chart's cost grows
// with the points of its series, and a month of smooth readings would
// otherwise give it four times the points that a thousand do. The full data
// stays here for export.
//
// A reading that is NaN or infinite (a sensor that has come off, a module in
// trouble) is kept with the others, so that an export holds everything the
// module sent; but it moves neither axis, does not start the graph range and
// is not drawn: the line joins the finite readings on either side. One such
// value in the range would otherwise leave the axes unable to grow.
class TemperatureGraph : public QObject
{
    Q_OBJECT

public:
    // Adds the series and both axes to the view's chart.
    explicit TemperatureGraph(QChartView *view, QObject *parent = nullptr);

    // Gives a view the look of the program's graphs: antialiased, in the
    // light or dark theme that suits the palette, without shadow or legend.
    // Called before a graph is made on it: a theme restyles the series and
    // axes already there.
    static void dressView(QChartView *view);

    // Adds a line named name (shown in the legend) and returns its index.
    int addLine(const QString &name);
    int lineCount() const { return int(m_lines.size()); }

    // To the first line.
    void append(const QPointF &point);
    void append(const QList<QPointF> &points);
    // Element i to line i, the axes set once for all: a poll of several
    // channels redraws the chart once.
    void appendToLines(const QList<QList<QPointF>> &pointsOfLines);
    // Empties every line.
    void clear();

    // Every point of a line since the last clear(), in the order appended.
    const QList<QPointF> &points(int line = 0) const { return m_lines.at(line).pyramid.points(); }
    const PointPyramid &pyramid(int line = 0) const { return m_lines.at(line).pyramid; }
    // Extent of the finite points of all lines: time from x to x + width,
    // temperature from y + height (lowest) to y (highest); all zero is empty.
    QRectF graphRange() const { return m_graphRange; }

    QLineSeries *series(int line = 0) const { return m_lines.at(line).series; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *valueAxis() const { return m_valueAxis; }

private:
    struct Line
    {
        QLineSeries *series = nullptr;
        PointPyramid pyramid;
        PyramidEnvelope envelope;
        // The envelope's point count and the thinning height the series was
        // filled from; -1 once the series has been emptied.
        qsizetype drawnCount = -1;
        double drawnHeight = 0;
    };

    // Takes the points into the line and the graph range; returns whether
    // the range grew in time and in temperature.
    void take(Line *line, const QList<QPointF> &points, bool *timeChanged, bool *valueChanged);
    void updateAxes(bool timeChanged, bool valueChanged);
    void updateEnvelope();
    int plotColumns() const;
    // Half a device pixel of the value axis, in kelvin.
    double halfPixelHeight() const;

    QChartView *m_view;
    QDateTimeAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    std::vector<Line> m_lines;
    QRectF m_graphRange;
    bool m_settingAxes = false;
};

#endif // TEMPERATUREGRAPH_H
