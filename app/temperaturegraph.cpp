#include "temperaturegraph.h"

#include "nicescale.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <cmath>

namespace {
// The graph range is empty until its first point; all four values are zero.
bool isEmptyRange(const QRectF &range)
{
    return range.width() == 0 && range.height() == 0 && qAbs(range.x()) <= 1e-12
           && qAbs(range.y()) <= 1e-12;
}
} // namespace

TemperatureGraph::TemperatureGraph(QChartView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    QChart *chart = view->chart();
    m_series = new QLineSeries(chart);
    chart->addSeries(m_series);

    m_timeAxis = new QDateTimeAxis(chart);
    m_timeAxis->setTickCount(10);
    m_timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("Time"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_series->attachAxis(m_timeAxis);

    m_valueAxis = new QValueAxis(chart);
    m_valueAxis->setLabelFormat(QStringLiteral("%g"));
    m_valueAxis->setTitleText(QStringLiteral("Temperature, [K]"));
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_series->attachAxis(m_valueAxis);

    // Whatever moves the time axis or resizes the plot changes the columns.
    connect(m_timeAxis, &QDateTimeAxis::rangeChanged, this, &TemperatureGraph::updateEnvelope);
    connect(chart, &QChart::plotAreaChanged, this, &TemperatureGraph::updateEnvelope);
    updateEnvelope();
}

void TemperatureGraph::append(const QPointF &point)
{
    append(QList<QPointF>{point});
}

void TemperatureGraph::append(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return;
    m_pyramid.append(points);

    // The axes end where they would after one update per point, but are set
    // once: each setting redraws and re-thins the series.
    bool timeChanged = false;
    bool valueChanged = false;
    for (const QPointF &point : points) {
        const double t = point.x();
        const double temperature = point.y();
        if (!PointPyramid::isFinite(point))
            continue;
        // The first point alone spans nothing: the axes keep their ranges.
        if (isEmptyRange(m_graphRange)) {
            m_graphRange = QRectF(t, temperature, 0, 0);
            continue;
        }
        double x = m_graphRange.x();
        double y = m_graphRange.y();
        double width = m_graphRange.width();
        double height = m_graphRange.height();
        if (t < x) {
            width += x - t;
            x = t;
            timeChanged = true;
        }
        if (t > x + width) {
            width = t - x;
            timeChanged = true;
        }
        if (temperature < y + height) {
            height = temperature - y;
            valueChanged = true;
        }
        if (temperature > y) {
            height -= temperature - y;
            y = temperature;
            valueChanged = true;
        }
        m_graphRange = QRectF(x, y, width, height);
    }

    if (timeChanged || valueChanged) {
        // A moved axis makes the chart redo the outline of the line drawn so
        // far, only to have it replaced by the new envelope right after; an
        // empty line costs nothing to redo. The envelope waits until both
        // axes are set.
        m_series->clear();
        m_settingAxes = true;
        if (timeChanged) {
            m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(m_graphRange.left())),
                                 QDateTime::fromMSecsSinceEpoch(qint64(m_graphRange.right())));
        }
        if (valueChanged) {
            const NiceScale scale(m_graphRange.y() + m_graphRange.height(), m_graphRange.y());
            m_valueAxis->setRange(scale.niceMin(), scale.niceMax());
            m_valueAxis->setTickCount(scale.tickCount());
        }
        m_settingAxes = false;
    }
    updateEnvelope();
    m_view->update();
}

void TemperatureGraph::clear()
{
    m_pyramid.clear();
    m_graphRange = QRectF();
    m_envelope.clear();
    m_series->clear();
}

int TemperatureGraph::plotColumns() const
{
    return int(std::ceil(m_view->chart()->plotArea().width() * m_view->devicePixelRatioF()));
}

void TemperatureGraph::updateEnvelope()
{
    if (m_settingAxes)
        return;
    const double minimum = double(m_timeAxis->min().toMSecsSinceEpoch());
    const double maximum = double(m_timeAxis->max().toMSecsSinceEpoch());
    const int columns = plotColumns();
    if (!m_envelope.hasFrame(minimum, maximum, columns))
        m_envelope = ColumnEnvelope(minimum, maximum, columns);
    if (m_envelope.count() == m_pyramid.size())
        return;
    m_envelope.add(m_pyramid, m_envelope.count());
    m_series->replace(m_envelope.points());
}
