#ifndef TEMPERATUREGRAPH_H
#define TEMPERATUREGRAPH_H

#include "columnenvelope.h"
#include "pointpyramid.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// The temperature against time on a chart view: keeps every measured point
// (x the wall-clock time in milliseconds since the epoch, y the temperature
// in kelvin), grows the axes to cover them and draws them.
//
// A run of weeks at one point per second is more than a chart can redraw
// every second, so the chart's series holds only the column envelope of the
// points for the visible time range and the plot's width. The envelope
// follows each new point; it is built afresh when that range or width
// changes, which the time axis does at every poll, from the points' pyramid
// in a time that does not grow with the run. The full data stays here for
// export.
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

    void append(const QPointF &point);
    void append(const QList<QPointF> &points);
    void clear();

    // Every point since the last clear(), in the order they were appended.
    const QList<QPointF> &points() const { return m_pyramid.points(); }
    const PointPyramid &pyramid() const { return m_pyramid; }
    // Extent of the finite points: time from x to x + width, temperature
    // from y + height (lowest) to y (highest); all zero is empty.
    QRectF graphRange() const { return m_graphRange; }

    QLineSeries *series() const { return m_series; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *valueAxis() const { return m_valueAxis; }

private:
    void updateEnvelope();
    int plotColumns() const;

    QChartView *m_view;
    QLineSeries *m_series;
    QDateTimeAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    PointPyramid m_pyramid;
    QRectF m_graphRange;
    ColumnEnvelope m_envelope;
    bool m_settingAxes = false;
};

#endif // TEMPERATUREGRAPH_H
