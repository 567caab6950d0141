/*
 * Feeds measured points into one pyramid per line and draws a thinned envelope of each on shared
 * axes. An append runs in a fixed order: take() stores the points and widens the common range,
 * updateAxes() sets the axes that have to move, and updateEnvelope() refills the series. The last
 * step also runs by signal when an axis or the plot area changes, so m_settingAxes holds it back
 * while the axes are being set. Each line remembers what its series was filled from, so that an
 * unchanged one is left alone.
 */
#include "temperaturegraph.h"

#include "nicescale.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
// The graph range is empty until its first point; all four values are zero.
bool isEmptyRange(const QRectF &range)
{
    // After the first point width and height are still zero; only its position then tells the
    // range from an empty one.
    return range.width() == 0 && range.height() == 0 && qAbs(range.x()) <= 1e-12
           && qAbs(range.y()) <= 1e-12;
}
} // namespace

TemperatureGraph::TemperatureGraph(QChartView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    QChart *chart = view->chart();
    m_timeAxis = new QDateTimeAxis(chart);
    m_timeAxis->setTickCount(10);
    m_timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("Time"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);

    m_valueAxis = new QValueAxis(chart);
    m_valueAxis->setLabelFormat(QStringLiteral("%g"));
    m_valueAxis->setTitleText(QStringLiteral("Temperature, [K]"));
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // Both axes must exist by now, since addLine() attaches the series to them.
    addLine(QString());

    // Whatever moves an axis or resizes the plot changes the columns or
    // what half a pixel is.
    connect(m_timeAxis, &QDateTimeAxis::rangeChanged, this, &TemperatureGraph::updateEnvelope);
    connect(m_valueAxis, &QValueAxis::rangeChanged, this, &TemperatureGraph::updateEnvelope);
    connect(chart, &QChart::plotAreaChanged, this, &TemperatureGraph::updateEnvelope);
    updateEnvelope();
}

void TemperatureGraph::dressView(QChartView *view)
{
    view->setRenderHint(QPainter::Antialiasing);
    QChart *chart = view->chart();
    const QColor base = QApplication::palette().color(QPalette::Base);
    // Each channel runs from 0 to 1, so 1.5 is the middle of their sum.
    const bool darkBase = base.redF() + base.greenF() + base.blueF() < 1.5;
    chart->setTheme(darkBase ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->setDropShadowEnabled(false);
    chart->legend()->hide();
}

int TemperatureGraph::addLine(const QString &name)
{
    QChart *chart = m_view->chart();
    Line line;
    line.series = new QLineSeries(chart);
    line.series->setName(name);
    chart->addSeries(line.series);
    // A series can be attached to an axis only once both belong to the same chart.
    line.series->attachAxis(m_timeAxis);
    line.series->attachAxis(m_valueAxis);
    m_lines.push_back(std::move(line));
    updateEnvelope();
    return lineCount() - 1;
}

void TemperatureGraph::append(const QPointF &point)
{
    append(QList<QPointF>{point});
}

void TemperatureGraph::append(const QList<QPointF> &points)
{
    appendToLines({points});
}

void TemperatureGraph::appendToLines(const QList<QList<QPointF>> &pointsOfLines)
{
    // Lists beyond the last line are ignored, and lines without a list get nothing.
    const qsizetype lines = qMin<qsizetype>(pointsOfLines.size(), lineCount());
    if (std::all_of(pointsOfLines.cbegin(), pointsOfLines.cbegin() + lines,
                    [](const QList<QPointF> &points) { return points.isEmpty(); })) {
        return;
    }
    // The axes end where they would after one update per point, but are set
    // once: each setting redraws and re-thins the series.
    bool timeChanged = false;
    bool valueChanged = false;
    for (qsizetype line = 0; line < lines; ++line)
        take(&m_lines[size_t(line)], pointsOfLines.at(line), &timeChanged, &valueChanged);
    updateAxes(timeChanged, valueChanged);
    updateEnvelope();
    m_view->update();
}

void TemperatureGraph::take(Line *line, const QList<QPointF> &points, bool *timeChanged,
                            bool *valueChanged)
{
    // The pyramid takes the non-finite points too; the loop below passes over them for the range
    // only.
    line->pyramid.append(points);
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
        // The rectangle stands upside down: y is the highest temperature and height is zero or
        // negative. After 300, 290 and 305 K, y is 305 and height -15, so y + height gives the
        // lowest, 290.
        double x = m_graphRange.x();
        double y = m_graphRange.y();
        double width = m_graphRange.width();
        double height = m_graphRange.height();
        if (t < x) {
            // Widening by the same amount keeps the right edge where it was.
            width += x - t;
            x = t;
            *timeChanged = true;
        }
        if (t > x + width) {
            width = t - x;
            *timeChanged = true;
        }
        if (temperature < y + height) {
            height = temperature - y;
            *valueChanged = true;
        }
        if (temperature > y) {
            // y is about to rise, so height falls by as much and the lowest temperature stays put.
            height -= temperature - y;
            y = temperature;
            *valueChanged = true;
        }
        m_graphRange = QRectF(x, y, width, height);
    }
}

void TemperatureGraph::updateAxes(bool timeChanged, bool valueChanged)
{
    if (!timeChanged && !valueChanged)
        return;
    // A moved axis makes the chart redo the outline of the lines drawn so
    // far, only to have them replaced by the new envelopes right after; an
    // empty line costs nothing to redo. The envelopes wait until both axes
    // are set.
    for (Line &line : m_lines) {
        line.series->clear();
        // No count equals -1, so the next updateEnvelope() fills the series again even if nothing
        // else has changed.
        line.drawnCount = -1;
    }
    // Each setRange() that changes an axis emits rangeChanged, which would build the envelopes for
    // a half-set frame; the caller builds them once afterwards.
    m_settingAxes = true;
    if (timeChanged) {
        m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(m_graphRange.left())),
                             QDateTime::fromMSecsSinceEpoch(qint64(m_graphRange.right())));
    }
    if (valueChanged) {
        // The lowest temperature goes first, then the highest.
        const NiceScale scale(m_graphRange.y() + m_graphRange.height(), m_graphRange.y());
        m_valueAxis->setRange(scale.niceMin(), scale.niceMax());
        m_valueAxis->setTickCount(scale.tickCount());
    }
    m_settingAxes = false;
}

void TemperatureGraph::clear()
{
    for (Line &line : m_lines) {
        line.pyramid.clear();
        line.envelope.clear();
        line.series->clear();
        line.drawnCount = -1;
    }
    // The axes keep their ranges; the next finite point starts the graph range anew.
    m_graphRange = QRectF();
}

int TemperatureGraph::plotColumns() const
{
    // Counted in device pixels and rounded up: a plot 500.3 wide at a ratio of 2 has 1001 columns.
    return int(std::ceil(m_view->chart()->plotArea().width() * m_view->devicePixelRatioF()));
}

double TemperatureGraph::halfPixelHeight() const
{
    const double pixels = m_view->chart()->plotArea().height() * m_view->devicePixelRatioF();
    // Written this way round, the test also catches NaN, and a plot without height never becomes a
    // divisor.
    if (!(pixels > 0))
        return 0;
    // An axis from 290 to 310 K over 400 device pixels gives 0.025 K.
    return 0.5 * (m_valueAxis->max() - m_valueAxis->min()) / pixels;
}

void TemperatureGraph::updateEnvelope()
{
    if (m_settingAxes)
        return;
    const double minimum = double(m_timeAxis->min().toMSecsSinceEpoch());
    const double maximum = double(m_timeAxis->max().toMSecsSinceEpoch());
    const int columns = plotColumns();
    const double height = halfPixelHeight();
    for (Line &line : m_lines) {
        // Has to be asked before update(), which brings the envelope to the new frame.
        const bool sameFrame = line.envelope.envelope().hasFrame(minimum, maximum, columns);
        line.envelope.update(line.pyramid, minimum, maximum, columns);
        const qsizetype count = line.envelope.envelope().count();
        // Replacing a series makes the chart redo its line, so it is skipped when frame, count and
        // thinning height all match the last fill.
        if (sameFrame && count == line.drawnCount && height == line.drawnHeight)
            continue;
        line.series->replace(line.envelope.envelope().points(height));
        line.drawnCount = count;
        line.drawnHeight = height;
    }
}
