/*
 * Checks what a temperature graph draws against a drawing worked out independently. Synthetic
 * cool-down points go into a graph on its own chart view, and the points its series holds are
 * compared with a column envelope built afresh from all stored points, the time axis's range and
 * the plot's width. The tests then change the view's size, the time axis, the order or grouping of
 * appends, or clear the data. Layout arrives through the event loop, so tests that depend on the
 * plot's width first wait for the drawing to settle.
 */
#include "columnenvelope.h"
#include "temperaturegraph.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QTest>
#include <QValueAxis>

#include <cmath>
#include <memory>

using Points = QList<QPointF>;

namespace {
// 16 December 2026, 10:00 UTC.
constexpr double Start = 1797415200000.0;

// A cool-down sampled once a second, with noise on top.
Points coolDown(int count, double from = Start)
{
    // The fixed seed gives the same noise on each call, so a failure repeats and calls with equal
    // arguments return equal points.
    QRandomGenerator noise(3);
    Points points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The curve starts at 300 and decays towards 4.2, with 0 to 0.5 of noise added. At i =
        // 4000 it is 4.2 + 295.8 / e, about 113, before noise.
        points.append(QPointF(from + i * 1000.0,
                              4.2 + 295.8 * std::exp(-i / 4000.0) + 0.5 * noise.generateDouble()));
    }
    return points;
}

// A graph on a chart view of its own, shown offscreen.
struct ShownGraph
{
    explicit ShownGraph(const QSize &size = QSize(1200, 700))
    {
        view.resize(size);
        view.show();
    }

    // What the chart should draw: the envelope of all points for the time
    // axis's range and the plot's width in pixels.
    Points expectedDrawing() const
    {
        // Columns are device pixels, not logical ones, rounded up so that a partly covered pixel
        // counts: a width of 1000.3 at a ratio of 2 gives 2001.
        const int columns = int(
                std::ceil(view.chart()->plotArea().width() * view.devicePixelRatioF()));
        ColumnEnvelope envelope(double(graph.timeAxis()->min().toMSecsSinceEpoch()),
                                double(graph.timeAxis()->max().toMSecsSinceEpoch()), columns);
        for (const QPointF &point : graph.points())
            envelope.add(point);
        return envelope.points();
    }
    Points drawn() const { return graph.series()->points(); }

    // Appends the points once the view is on screen and waits until the
    // chart has laid out its axes and draws them.
    bool showPoints(const Points &points)
    {
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        graph.append(points);
        // New axis labels can change the plot's width after the append, and with it the number of
        // columns, so a single comparison right away might see an unfinished layout. False means
        // that the drawing did not settle within the wait's time-out.
        return QTest::qWaitFor([this] { return drawn() == expectedDrawing(); });
    }

    // The graph is built on the view, so the view must be declared first. Members are destroyed in
    // reverse order, which lets the graph go before its view.
    QChartView view;
    TemperatureGraph graph{&view};
};
} // namespace

class tst_TemperatureGraph : public QObject
{
    Q_OBJECT

private slots:
    void setsUpOneSeriesOnBothAxes();
    void drawsEnvelopeOfVisibleRange();
    void drawingFollowsResize();
    void drawingFollowsTimeAxis();
    void pointInsideRangeJoinsDrawing();
    void oneAppendOfManyEndsLikeManyAppends_data();
    void oneAppendOfManyEndsLikeManyAppends();
    void clearEmptiesDataAndDrawing();
};

void tst_TemperatureGraph::setsUpOneSeriesOnBothAxes()
{
    QChartView view;
    const TemperatureGraph graph(&view);
    QChart *chart = view.chart();
    QCOMPARE(chart->series(), (QList<QAbstractSeries *>{graph.series()}));
    QCOMPARE(chart->axes(Qt::Horizontal), (QList<QAbstractAxis *>{graph.timeAxis()}));
    QCOMPARE(chart->axes(Qt::Vertical), (QList<QAbstractAxis *>{graph.valueAxis()}));
    QCOMPARE(graph.series()->attachedAxes().size(), 2);
    QVERIFY(graph.points().isEmpty());
    QCOMPARE(graph.graphRange(), QRectF());
}

void tst_TemperatureGraph::drawsEnvelopeOfVisibleRange()
{
    ShownGraph shown;
    const Points points = coolDown(20000);
    // Also once the axis labels have changed the plot's width.
    QVERIFY(shown.showPoints(points));
    QCOMPARE(shown.graph.points(), points);
    const qreal width = shown.view.chart()->plotArea().width();
    QVERIFY(width > 500);
    // Room for four points a column and one spare column: a plot 1000 wide allows 4 * 1001 = 4004
    // of the 20000 points.
    QVERIFY2(shown.drawn().size() <= 4 * (qCeil(width) + 1),
             qPrintable(QString::number(shown.drawn().size())));
    QCOMPARE(shown.drawn().first(), points.first());
    QCOMPARE(shown.drawn().last(), points.last());
}

void tst_TemperatureGraph::drawingFollowsResize()
{
    ShownGraph shown;
    QVERIFY(shown.showPoints(coolDown(20000)));
    const qreal wideWidth = shown.view.chart()->plotArea().width();
    const qsizetype wideCount = shown.drawn().size();

    shown.view.resize(500, 400);
    // The new size reaches the plot through the event loop. Its width is awaited first, or the old
    // drawing could still match the old layout.
    QTRY_VERIFY(shown.view.chart()->plotArea().width() < wideWidth / 2);
    QTRY_COMPARE(shown.drawn(), shown.expectedDrawing());
    QVERIFY(shown.drawn().size() < wideCount / 2);
}

void tst_TemperatureGraph::drawingFollowsTimeAxis()
{
    ShownGraph shown;
    const Points points = coolDown(20000);
    QVERIFY(shown.showPoints(points));
    const qsizetype wholeCount = shown.drawn().size();

    // Zoomed in on 300 seconds, every point there has a column of its own.
    shown.graph.timeAxis()->setRange(QDateTime::fromMSecsSinceEpoch(qint64(Start) + 1000000),
                                     QDateTime::fromMSecsSinceEpoch(qint64(Start) + 1300000));
    // Compared without waiting: the drawing must be renewed before setRange() returns.
    QCOMPARE(shown.drawn(), shown.expectedDrawing());
    for (int i = 1000; i <= 1300; ++i)
        QVERIFY(shown.drawn().contains(points.at(i)));
    QVERIFY(shown.drawn().size() < wholeCount);
}

void tst_TemperatureGraph::pointInsideRangeJoinsDrawing()
{
    ShownGraph shown;
    QVERIFY(shown.showPoints(coolDown(20000)));
    const QDateTime timeMin = shown.graph.timeAxis()->min();
    const QDateTime timeMax = shown.graph.timeAxis()->max();
    // A copy from before the appends. QRectF grows downwards, so y() is the lowest temperature and
    // bottom() the highest; the two new points lie 0.001 beyond them, at a time between samples
    // 5000 and 5001.
    const QRectF range = shown.graph.graphRange();

    // Neither axis moves, so the drawing is extended rather than rebuilt;
    // it must come out as a rebuild would. A spike shows in any case.
    const QPointF inside(Start + 5000.5 * 1000, range.y() - 0.001);
    const QPointF spike(Start + 5000.6 * 1000, range.bottom() + 0.001);
    shown.graph.append(inside);
    shown.graph.append(spike);
    QCOMPARE(shown.graph.timeAxis()->min(), timeMin);
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
    QCOMPARE(shown.drawn(), shown.expectedDrawing());
    QVERIFY(shown.drawn().contains(spike));
    // Last means last appended, not latest in time: samples up to 19999 s come before it in the
    // drawing.
    QCOMPARE(shown.drawn().last(), spike);
}

void tst_TemperatureGraph::oneAppendOfManyEndsLikeManyAppends_data()
{
    QTest::addColumn<Points>("points");

    QTest::newRow("cool-down") << coolDown(500);
    QTest::newRow("first point alone") << Points{{Start, 77.2}};
    QTest::newRow("equal temperatures")
            << Points{{Start, 77}, {Start + 1000, 77}, {Start + 2000, 77}};
    // The third point is earlier than the first, so the left edge has to move back from Start to
    // Start - 500 after it was set.
    QTest::newRow("time going back")
            << Points{{Start, 77.2}, {Start + 1000, 77.9}, {Start - 500, 100}, {Start + 3000, 3.9}};
    QTest::newRow("warming up") << Points{{Start, 4.2}, {Start + 1000, 10}, {Start + 2000, 300}};
}

void tst_TemperatureGraph::oneAppendOfManyEndsLikeManyAppends()
{
    QFETCH(Points, points);

    ShownGraph oneByOne;
    ShownGraph together;
    for (const QPointF &point : points)
        oneByOne.graph.append(point);
    together.graph.append(points);

    QCOMPARE(together.graph.points(), oneByOne.graph.points());
    QCOMPARE(together.graph.graphRange(), oneByOne.graph.graphRange());
    QCOMPARE(together.graph.timeAxis()->min(), oneByOne.graph.timeAxis()->min());
    QCOMPARE(together.graph.timeAxis()->max(), oneByOne.graph.timeAxis()->max());
    QCOMPARE(together.graph.valueAxis()->min(), oneByOne.graph.valueAxis()->min());
    QCOMPARE(together.graph.valueAxis()->max(), oneByOne.graph.valueAxis()->max());
    QCOMPARE(together.graph.valueAxis()->tickCount(), oneByOne.graph.valueAxis()->tickCount());
    QCOMPARE(together.drawn(), oneByOne.drawn());
}

void tst_TemperatureGraph::clearEmptiesDataAndDrawing()
{
    ShownGraph shown;
    QVERIFY(shown.showPoints(coolDown(20000)));
    const QDateTime timeMax = shown.graph.timeAxis()->max();
    const double valueMax = shown.graph.valueAxis()->max();

    shown.graph.clear();
    QVERIFY(shown.graph.points().isEmpty());
    // A long run's memory is given back.
    QCOMPARE(shown.graph.points().capacity(), 0);
    QVERIFY(shown.drawn().isEmpty());
    QCOMPARE(shown.graph.graphRange(), QRectF());
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
    QCOMPARE(shown.graph.valueAxis()->max(), valueMax);

    // The first point afterwards is drawn alone, though the axes stay.
    const QPointF next(Start + 30000 * 1000.0, 50);
    shown.graph.append(next);
    QCOMPARE(shown.graph.points(), Points{next});
    QCOMPARE(shown.drawn(), Points{next});
    // The point lies 10001 s after the last cleared sample, and still the axis must end where the
    // first run left it.
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
}

QTEST_MAIN(tst_TemperatureGraph)
#include "tst_temperaturegraph.moc"
