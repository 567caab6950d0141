#include "columnenvelope.h"
#include "drawncolumns.h"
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
#include <cstring>
#include <memory>

using Points = QList<QPointF>;

namespace {
// 16 December 2026, 10:00 UTC.
constexpr double Start = 1797415200000.0;

// A cool-down sampled once a second, with noise on top.
Points coolDown(int count, double from = Start)
{
    QRandomGenerator noise(3);
    Points points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        points.append(QPointF(from + i * 1000.0,
                              4.2 + 295.8 * std::exp(-i / 4000.0) + 0.5 * noise.generateDouble()));
    }
    return points;
}

bool isFinite(const QPointF &point)
{
    return qIsFinite(point.x()) && qIsFinite(point.y());
}

// Equal to the bit, NaN included: QPointF's own comparison is fuzzy and
// never finds a NaN equal.
bool isSameReadings(const Points &actual, const Points &expected)
{
    return actual.size() == expected.size()
           && std::memcmp(actual.constData(), expected.constData(),
                          size_t(actual.size()) * sizeof(QPointF))
                      == 0;
}

// Both axes' ranges and the value axis's ticks, readable in a failure.
QString axesOf(const TemperatureGraph &graph)
{
    return QStringLiteral("time %1 to %2, value %3 to %4 in %5 ticks")
            .arg(graph.timeAxis()->min().toMSecsSinceEpoch())
            .arg(graph.timeAxis()->max().toMSecsSinceEpoch())
            .arg(graph.valueAxis()->min(), 0, 'g', 17)
            .arg(graph.valueAxis()->max(), 0, 'g', 17)
            .arg(graph.valueAxis()->tickCount());
}

// A graph on a chart view of its own, shown offscreen.
struct ShownGraph
{
    explicit ShownGraph(const QSize &size = QSize(1200, 700))
    {
        view.resize(size);
        view.show();
    }

    // The envelope of all finite points, point by point, for the time
    // axis's range and the plot's width in pixels. The others are left out
    // here, not by the envelope, so that a fault there still shows.
    Points expectedDrawing(int line = 0) const
    {
        ColumnEnvelope envelope(minimum(), maximum(), columns());
        for (const QPointF &point : graph.points(line)) {
            if (isFinite(point))
                envelope.add(point);
        }
        return envelope.points();
    }

    // Empty if the chart draws that envelope, to within a column and half a
    // pixel of the value axis; else where it does not.
    QString drawingMismatch(int line = 0) const
    {
        const double pixels = view.chart()->plotArea().height() * view.devicePixelRatioF();
        const double halfPixel = 0.5 * (graph.valueAxis()->max() - graph.valueAxis()->min())
                                 / pixels * (1 + 1e-9);
        const DrawnColumns expected(expectedDrawing(line), minimum(), maximum(), columns());
        const DrawnColumns actual(drawn(line), minimum(), maximum(), columns());
        const QString wider = actual.outside(expected, halfPixel);
        return wider.isEmpty() ? expected.outside(actual, halfPixel) : wider;
    }
    bool drawsThePoints(int line = 0) const { return drawingMismatch(line).isEmpty(); }

    double minimum() const { return double(graph.timeAxis()->min().toMSecsSinceEpoch()); }
    double maximum() const { return double(graph.timeAxis()->max().toMSecsSinceEpoch()); }
    int columns() const
    {
        return int(std::ceil(view.chart()->plotArea().width() * view.devicePixelRatioF()));
    }
    Points drawn(int line = 0) const { return graph.series(line)->points(); }

    // Appends the points once the view is on screen and waits until the
    // chart has laid out its axes and draws them.
    bool showPoints(const Points &points)
    {
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        graph.append(points);
        return QTest::qWaitFor([this] { return drawsThePoints(); });
    }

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
    void drawingFollowsClockSetBack();
    void oneAppendOfManyEndsLikeManyAppends_data();
    void oneAppendOfManyEndsLikeManyAppends();
    void clearEmptiesDataAndDrawing();
    void linesShareTheAxes();
    void nonFiniteReadingIsKeptButNeitherScaledNorDrawn_data();
    void nonFiniteReadingIsKeptButNeitherScaledNorDrawn();
    void rebuiltDrawingLeavesOutNonFiniteReadings();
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
    QTRY_VERIFY(shown.view.chart()->plotArea().width() < wideWidth / 2);
    QTRY_VERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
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
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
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
    const QRectF range = shown.graph.graphRange();

    // Neither axis moves, so the drawing is extended rather than rebuilt;
    // it must come out as a rebuild would. A spike shows in any case.
    const QPointF inside(Start + 5000.5 * 1000, range.y() - 0.001);
    const QPointF spike(Start + 5000.6 * 1000, range.bottom() + 0.001);
    shown.graph.append(inside);
    shown.graph.append(spike);
    QCOMPARE(shown.graph.timeAxis()->min(), timeMin);
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
    QVERIFY(shown.drawn().contains(spike));
    QCOMPARE(shown.drawn().last(), spike);
}

void tst_TemperatureGraph::drawingFollowsClockSetBack()
{
    // The clock goes back an hour after ten thousand seconds, so that the
    // drawing joins the second pass over that hour to the first.
    Points points = coolDown(20000);
    for (qsizetype i = 10000; i < points.size(); ++i)
        points[i].rx() -= 3600 * 1000.0;
    ShownGraph shown;
    QVERIFY(shown.showPoints(points));

    // Zoomed in on the hour measured twice, and on with the next poll.
    shown.graph.timeAxis()->setRange(QDateTime::fromMSecsSinceEpoch(qint64(Start) + 6000000),
                                     QDateTime::fromMSecsSinceEpoch(qint64(Start) + 10000000));
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
    shown.graph.append(QPointF(points.last().x() + 1000, 4.3));
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
}

void tst_TemperatureGraph::oneAppendOfManyEndsLikeManyAppends_data()
{
    QTest::addColumn<Points>("points");

    QTest::newRow("cool-down") << coolDown(500);
    QTest::newRow("first point alone") << Points{{Start, 77.2}};
    QTest::newRow("equal temperatures")
            << Points{{Start, 77}, {Start + 1000, 77}, {Start + 2000, 77}};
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
    // A long run's memory is given back, the index's too.
    QCOMPARE(shown.graph.points().capacity(), 0);
    QCOMPARE(shown.graph.pyramid().allocatedBytes(), 0);
    QVERIFY(shown.drawn().isEmpty());
    QCOMPARE(shown.graph.graphRange(), QRectF());
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
    QCOMPARE(shown.graph.valueAxis()->max(), valueMax);

    // The first point afterwards is drawn alone, though the axes stay.
    const QPointF next(Start + 30000 * 1000.0, 50);
    shown.graph.append(next);
    QCOMPARE(shown.graph.points(), Points{next});
    QCOMPARE(shown.drawn(), Points{next});
    QCOMPARE(shown.graph.timeAxis()->max(), timeMax);
}

void tst_TemperatureGraph::linesShareTheAxes()
{
    ShownGraph shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    QCOMPARE(shown.graph.addLine(QStringLiteral("Channel 1")), 1);
    QCOMPARE(shown.graph.addLine(QStringLiteral("Channel 2")), 2);
    QCOMPARE(shown.graph.lineCount(), 3);
    QCOMPARE(shown.view.chart()->series().size(), 3);
    QCOMPARE(shown.graph.series(2)->name(), QStringLiteral("Channel 2"));
    QCOMPARE(shown.graph.series(2)->attachedAxes().size(), 2);

    // The warmest line starts later, the coldest ends later: the axes span
    // them all, and each line draws its own points.
    Points warm = coolDown(20000, Start + 5000 * 1000.0);
    for (QPointF &point : warm)
        point.ry() += 100;
    const Points cold = coolDown(26000);
    const Points middle = coolDown(20000);
    shown.graph.appendToLines({middle, warm, cold});
    QCOMPARE(shown.graph.points(1), warm);
    QCOMPARE(shown.graph.graphRange().left(), Start);
    QCOMPARE(shown.graph.graphRange().right(), cold.last().x());
    QCOMPARE(shown.graph.graphRange().top(), warm.first().y());
    QTRY_COMPARE(shown.graph.timeAxis()->max().toMSecsSinceEpoch(), qint64(cold.last().x()));
    QVERIFY(shown.graph.valueAxis()->max() >= warm.first().y());
    for (int line = 0; line < 3; ++line)
        QTRY_VERIFY2(shown.drawsThePoints(line), qPrintable(shown.drawingMismatch(line)));

    // A poll of the first two lines only leaves the third as it was.
    const Points thirdBefore = shown.drawn(2);
    shown.graph.appendToLines({{QPointF(cold.last().x(), 4.3)}, {QPointF(cold.last().x(), 104)}});
    QCOMPARE(shown.graph.points(2).size(), cold.size());
    QCOMPARE(shown.graph.points(1).size(), warm.size() + 1);
    QCOMPARE(shown.drawn(2), thirdBefore);

    shown.graph.clear();
    for (int line = 0; line < 3; ++line) {
        QVERIFY(shown.graph.points(line).isEmpty());
        QVERIFY(shown.drawn(line).isEmpty());
    }
}

void tst_TemperatureGraph::nonFiniteReadingIsKeptButNeitherScaledNorDrawn_data()
{
    QTest::addColumn<Points>("before");
    QTest::addColumn<bool>("clearBefore");
    QTest::addColumn<QPointF>("reading");
    QTest::addColumn<Points>("after");

    const struct
    {
        const char *name;
        double temperature;
    } kinds[] = {{"NaN", qQNaN()}, {"+inf", qInf()}, {"-inf", -qInf()}};
    for (const auto &kind : kinds) {
        QTest::addRow("%s as first reading", kind.name)
                << Points{} << false << QPointF(Start, kind.temperature)
                << Points{{Start + 1000, 77.2}, {Start + 2000, 77.9}, {Start + 3000, 300}};
        QTest::addRow("%s among finite readings", kind.name)
                << Points{{Start, 77.2}, {Start + 1000, 77.9}} << false
                << QPointF(Start + 2000, kind.temperature)
                << Points{{Start + 3000, 300}, {Start + 4000, 80}};
        QTest::addRow("%s as first reading after clear", kind.name)
                << Points{{Start, 77.2}, {Start + 1000, 77.9}, {Start + 2000, 300}} << true
                << QPointF(Start + 3000, kind.temperature)
                << Points{{Start + 4000, 4.2}, {Start + 5000, 10}};
    }
    QTest::newRow("NaN time as first reading")
            << Points{} << false << QPointF(qQNaN(), 77)
            << Points{{Start + 1000, 77.2}, {Start + 2000, 77.9}};
    QTest::newRow("+inf time among finite readings")
            << Points{{Start, 77.2}, {Start + 1000, 77.9}} << false << QPointF(qInf(), 100)
            << Points{{Start + 2000, 300}};
}

void tst_TemperatureGraph::nonFiniteReadingIsKeptButNeitherScaledNorDrawn()
{
    QFETCH(Points, before);
    QFETCH(bool, clearBefore);
    QFETCH(QPointF, reading);
    QFETCH(Points, after);

    // The same readings without the non-finite one.
    ShownGraph finite;
    ShownGraph shown;
    QVERIFY(finite.showPoints(before));
    QVERIFY(shown.showPoints(before));
    if (clearBefore) {
        finite.graph.clear();
        shown.graph.clear();
    }

    const QString axes = axesOf(shown.graph);
    const QRectF range = shown.graph.graphRange();
    shown.graph.append(reading);
    QCOMPARE(axesOf(shown.graph), axes);
    QCOMPARE(shown.graph.graphRange(), range);
    for (const QPointF &point : shown.drawn())
        QVERIFY(isFinite(point));

    finite.graph.append(after);
    shown.graph.append(after);
    QCOMPARE(axesOf(shown.graph), axesOf(finite.graph));
    QCOMPARE(shown.graph.graphRange(), finite.graph.graphRange());
    QCOMPARE(shown.drawn(), finite.drawn());

    // Nothing the module sent is lost for the saved file.
    const Points kept = (clearBefore ? Points{} : before) + Points{reading} + after;
    QVERIFY(isSameReadings(shown.graph.points(), kept));
}

void tst_TemperatureGraph::rebuiltDrawingLeavesOutNonFiniteReadings()
{
    // Non-finite readings first, last and in rows inside columns, so that a
    // rebuild from points() meets them where the drawing so far did.
    const Points readings = coolDown(20000);
    Points points;
    for (qsizetype i = 0; i < readings.size(); ++i) {
        if (i == 0 || i == 7 || i == 5000 || i == 12345) {
            const double x = readings.at(i).x() - 1;
            points.append({{x, qQNaN()}, {x, qInf()}, {x, -qInf()}, {qQNaN(), 5}});
        }
        points.append(readings.at(i));
    }
    points.append(QPointF(readings.last().x() + 1000, qQNaN()));

    ShownGraph shown;
    QVERIFY(shown.showPoints(points));
    QVERIFY(isSameReadings(shown.graph.points(), points));
    QCOMPARE(shown.drawn().first(), readings.first());
    QCOMPARE(shown.drawn().last(), readings.last());

    // Both kinds of rebuild: a new width and a new time range.
    const qreal wideWidth = shown.view.chart()->plotArea().width();
    shown.view.resize(500, 400);
    QTRY_VERIFY(shown.view.chart()->plotArea().width() < wideWidth / 2);
    QTRY_VERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
    shown.graph.timeAxis()->setRange(QDateTime::fromMSecsSinceEpoch(qint64(Start)),
                                     QDateTime::fromMSecsSinceEpoch(qint64(Start) + 300000));
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
    QCOMPARE(shown.drawn().first(), readings.first());
    for (const QPointF &point : shown.drawn())
        QVERIFY(isFinite(point));

    // The drawing goes on from where the rebuild left it.
    const QPointF next(Start + 200500, 100);
    shown.graph.append(Points{{Start + 200400, qQNaN()}, next});
    QVERIFY2(shown.drawsThePoints(), qPrintable(shown.drawingMismatch()));
    QVERIFY(shown.drawn().contains(next));
}

QTEST_MAIN(tst_TemperatureGraph)
#include "tst_temperaturegraph.moc"
