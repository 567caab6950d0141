// Measures the temperature graph, offscreen, with every chart view at
// 1200 x 700, and prints one figure per line as "name: value". A poll is
// what the program does once a second on the "Graphs" page: the read, the
// append, the axes and exactly one paint of the chart view. Every point
// count is one of 1 Hz readings: 1000, a week (604800), a month (2592000)
// and a year (31536000).
//
// --polls: one real main window per point count, all in one process against
// one fake control unit, each filled with its points. The windows' own poll
// timers stay stopped; the benchmark runs the polls, each as soon as the
// last is done. In each of 9 rounds every window takes 15 polls in turn, in
// an order that changes from round to round, so that a slow spell of the
// machine, or the cache and heap one window leaves behind, falls on every
// count alike instead of on the one that always runs next:
//
//   round_<r>                        per count the median poll of that round
//                                    and its ratio to the median poll at
//                                    1000 of the same round, and the order
//   graph_<n>_poll_median_ms         median of every poll at n points
//   graph_poll_ratio_<n>_to_1000     median over the rounds of the round's
//                                    ratio; _range gives the lowest and the
//                                    highest of them
//   graph_<n>_drawn_points           points the chart's series holds for them
//
// --four-series: the same rounds on two bare chart views dressed as the
// window's, each with four lines of their own cool-downs, of 1000 and of a
// month of points per line. A poll is one new point on every line in one
// appendToLines, and exactly one paint. The figures are those of --polls,
// named graph_four_series_<n>_... and four_series_round_<r>; the drawn
// points are those of all four series.
//
// --points <n>: a window with n points in a process of its own, so that its
// peak starts from a fresh heap:
//
//   graph_<n>_poll_ms                mean and max of 30 polls after the fill
//                                    (the ratios come from --polls)
//   graph_<n>_drawn_points           points the chart's series holds
//   graph_<n>_peak_bytes_per_point   growth of the peak resident set (VmHWM)
//                                    from before the points to after the
//                                    polls and the export, per point
//   graph_<n>_allocated_bytes_per_point the point container's allocation per
//                                    point
//   graph_<n>_index_bytes_per_point  the allocation of the points' pyramid
//                                    beside them, per point
//   graph_<n>_save_ms                saveData from the file dialog's accept
//                                    to the file in place; the file is then
//                                    checked to hold every point
//
// --unplugged and --journal:
//
//   unplugged_page1_cpu_percent      CPU time of the whole process per wall
//                                    time while page 1 polls a silent module
//   journal_append_us                the journal taking one reading (a week of
//                                    1 Hz readings, mean)
//   journal_writeout_10s_ms          the journal writing out 10 s of readings
//                                    (mean and max over that week), without
//                                    the sync to disk
//   journal_sync_ms                  one write-out with the sync to disk,
//                                    which the journal does once a minute
//
// Without arguments it runs every mode in a process of its own and adds
//
//   journal_share_of_poll_604800_percent a reading's journal cost (its
//                                    append and a tenth of a write-out) per
//                                    median poll at a week of points
//
// The window broadcasts its discovery: run it only through
// scripts/netns-run.sh.
#include "mainwindowfixture.h"
#include "payloadcodec.h"
#include "polljournal.h"
#include "privatenetwork.h"
#include "tempdriverm0.h"
#include "temperaturegraph.h"

#include <QApplication>
#include <QChartView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLineSeries>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {
constexpr quint8 TemperatureCommand = 17;
const QSize ChartSize(1200, 700);
constexpr int MeasuredPolls = 30;
constexpr int Rounds = 9;
constexpr int PollsPerRound = 15;
// The first in the list is the one the others are compared with.
constexpr int PolledCounts[] = {1000, 604800, 2592000, 31536000};
constexpr int FourSeriesCounts[] = {1000, 2592000};
constexpr int Channels = 4;
// One hour of points per append while filling, as if the window had been
// polling all along.
constexpr int FillChunk = 3600;
constexpr int UnpluggedSeconds = 10;

// A cool-down from room temperature to floor kelvin.
struct CoolDown
{
    double floor;
    double timeConstantSeconds;
    double phase;
};
constexpr CoolDown WindowCoolDown{4.2, 40000, 0};
// A cryostat's stages: the cold plate, a pumped pot, the two shields.
constexpr CoolDown ChannelCoolDowns[Channels] = {{4.2, 40000, 0},
                                                 {1.6, 55000, 1},
                                                 {40, 30000, 2},
                                                 {77, 20000, 3}};

// The cool-down at second with a little noise on top.
double temperatureAt(double second, QRandomGenerator *noise, const CoolDown &curve = WindowCoolDown)
{
    return curve.floor + (300 - curve.floor) * std::exp(-second / curve.timeConstantSeconds)
           + 0.05 * std::sin(second * 0.37 + curve.phase) + 0.01 * noise->generateDouble();
}

// Fills the lines of graph with count points each, one a second, the last a
// second before now, one hour per appendToLines. False if they do not fit
// in memory; the graph is then emptied.
bool fill(TemperatureGraph *graph, int count, const QList<CoolDown> &curves, QRandomGenerator *noise)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 1000;
    try {
        for (int first = 0; first < count; first += FillChunk) {
            const int end = qMin(count, first + FillChunk);
            QList<QList<QPointF>> chunks(curves.size());
            for (QList<QPointF> &chunk : chunks)
                chunk.reserve(end - first);
            for (int i = first; i < end; ++i) {
                const double x = double(start + qint64(i) * 1000);
                for (qsizetype line = 0; line < curves.size(); ++line)
                    chunks[line].append(QPointF(x, temperatureAt(i, noise, curves.at(line))));
            }
            graph->appendToLines(chunks);
        }
    } catch (const std::bad_alloc &) {
        graph->clear();
        return false;
    }
    return true;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// A chart that the benchmark polls, and the milliseconds of its polls.
struct PolledChart
{
    int count = 0;
    // Sets up the reading of the next poll, untimed.
    std::function<void()> prepare;
    // The poll up to the paint it causes.
    std::function<void()> poll;
    // Undoes what the poll leaves that the benchmark must not have, untimed.
    std::function<void()> finish;
    QWidget *viewport = nullptr;
    PaintCounter *paints = nullptr;
    QList<double> pollMs;
};

double timedPoll(PolledChart *chart)
{
    if (chart->prepare)
        chart->prepare();
    QElapsedTimer timer;
    timer.start();
    chart->poll();
    // The event loop lays out and paints what the poll changed, as it would
    // in the program; if it has not painted yet, the view is painted here,
    // so that every poll includes exactly one paint.
    const int paintsBefore = chart->paints->count;
    QCoreApplication::processEvents();
    if (chart->paints->count == paintsBefore)
        chart->viewport->repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (chart->finish)
        chart->finish();
    return ms;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 == 1 ? values.at(middle)
                                  : (values.at(middle - 1) + values.at(middle)) / 2;
}

// The order of the charts in a round: over `count` rounds every chart runs
// right after every other one once (a balanced Latin square, for an even
// count), so none inherits the state of one and the same neighbour.
QList<int> roundOrder(int round, int count)
{
    QList<int> order;
    for (int k = 0; k < count; ++k) {
        // 0, 1, count - 1, 2, count - 2, ... shifted by the round.
        const int step = k % 2 == 1 ? (k + 1) / 2 : count - k / 2;
        order.append((round + step) % count);
    }
    return order;
}

// Runs the rounds over the charts and prints their figures, each named
// prefix_<count>_...; the first chart is the one the others are compared
// with. Returns the number of polls run per chart.
int runRounds(std::vector<PolledChart> *charts, const QByteArray &roundName,
              const QByteArray &prefix, const std::function<void()> &beforeEachPoll = {})
{
    const int count = int(charts->size());
    // The first paint after the fill lays out what the fill changed at once;
    // it belongs to no round.
    for (PolledChart &chart : *charts)
        timedPoll(&chart);

    QList<QList<double>> ratios(count);
    for (int round = 0; round < Rounds; ++round) {
        const QList<int> order = roundOrder(round, count);
        QList<double> medians(count);
        for (const int index : order) {
            PolledChart &chart = (*charts)[size_t(index)];
            QList<double> polls;
            for (int poll = 0; poll < PollsPerRound; ++poll) {
                if (beforeEachPoll)
                    beforeEachPoll();
                polls.append(timedPoll(&chart));
            }
            chart.pollMs += polls;
            medians[index] = median(polls);
        }
        QByteArray line = roundName + '_' + QByteArray::number(round + 1) + ':';
        for (int index = 0; index < count; ++index) {
            line += ' ' + prefix + '_' + QByteArray::number(charts->at(size_t(index)).count)
                    + "_poll_ms " + QByteArray::number(medians.at(index), 'f', 2);
        }
        for (int index = 1; index < count; ++index) {
            const double ratio = medians.at(0) > 0 ? medians.at(index) / medians.at(0) : 0;
            ratios[index].append(ratio);
            line += " ratio_" + QByteArray::number(charts->at(size_t(index)).count) + "_to_"
                    + QByteArray::number(charts->front().count) + ' '
                    + QByteArray::number(ratio, 'f', 2);
        }
        QByteArrayList counts;
        for (const int index : order)
            counts.append(QByteArray::number(charts->at(size_t(index)).count));
        std::printf("%s order %s\n", line.constData(), counts.join(',').constData());
        std::fflush(stdout);
    }

    for (const PolledChart &chart : *charts) {
        std::printf("%s_%d_poll_median_ms: %.2f\n", prefix.constData(), chart.count,
                    median(chart.pollMs));
    }
    for (int index = 1; index < count; ++index) {
        const QList<double> &of = ratios.at(index);
        const QByteArray name = prefix + "_poll_ratio_"
                                + QByteArray::number(charts->at(size_t(index)).count) + "_to_"
                                + QByteArray::number(charts->front().count);
        std::printf("%s: %.2f\n", name.constData(), median(of));
        std::printf("%s_range: %.2f to %.2f\n", name.constData(),
                    *std::min_element(of.begin(), of.end()),
                    *std::max_element(of.begin(), of.end()));
    }
    return 1 + Rounds * PollsPerRound;
}

// A field of /proc/self/status in bytes, or -1.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole: the file reports a size of 0, so atEnd() holds at once.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            const QByteArray kilobytes = line.mid(prefix.size()).trimmed().split(' ').value(0);
            return kilobytes.toLongLong() * 1024;
        }
    }
    return -1;
}

// Lets the peak that the next figure reads start at the present resident set.
bool resetPeakResidentSet()
{
    const int file = ::open("/proc/self/clear_refs", O_WRONLY);
    if (file < 0)
        return false;
    const bool written = ::write(file, "5", 1) == 1;
    ::close(file);
    return written;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lines in a file, or -1. Read in pieces: a year of points is a gigabyte of
// text.
qsizetype lineCount(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qsizetype lines = 0;
    qint64 read = 0;
    while ((read = file.read(buffer.data(), buffer.size())) > 0)
        lines += std::count(buffer.constData(), buffer.constData() + read, '\n');
    return read < 0 ? -1 : lines;
}

// Shows an initialised window with the chart view at the measured size;
// false after printing why when the window is not ready.
bool showWindow(MainWindow *window, const char *name)
{
    if (!window->findChild<TempDriverM0 *>()) {
        std::printf("%s_error: the window found no temperature module\n", name);
        return false;
    }
    auto *view = window->findChild<QChartView *>(QStringLiteral("chTemperature"));
    view->setFixedSize(ChartSize);
    window->setWindowState(Qt::WindowNoState);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::printf("%s_error: the window was not exposed\n", name);
        return false;
    }
    return true;
}

// The window, initialised against the fake unit and shown. Null after
// printing why when that fails.
std::unique_ptr<MainWindowFixture> startWindow(const char *name)
{
    auto fixture = std::make_unique<MainWindowFixture>();
    if (!fixture->start()) {
        std::printf("%s_error: ports 9876/9877 not free\n", name);
        return nullptr;
    }
    fixture->answerIdentity();
    fixture->unit.setAnswer(MainWindowFixture::ModuleAddress, TemperatureCommand,
                            PayloadCodec<float>::toBytes(4.2f));
    fixture->pressInitialize();
    if (!showWindow(fixture->window.get(), name))
        return nullptr;
    return fixture;
}

// Shows the window's "Graphs" page with an empty graph, and leaves its polls
// to the benchmark: the page's own chain of polls is cut off at the timer,
// which each poll restarts and the benchmark stops again.
void takeOverGraphPolls(MainWindow *window)
{
    window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->setCurrentIndex(2);
    auto *pollTimer = window->findChild<QTimer *>(QStringLiteral("pollTimer"));
    QObject::disconnect(pollTimer, nullptr, nullptr, nullptr);
    pollTimer->stop();
    QMetaObject::invokeMethod(window, "deleteMeasureData");
    QCoreApplication::processEvents();
}

// Runs saveData, answers its file dialog with fileName and returns the
// milliseconds from the answer until saveData is done.
double timedSave(MainWindow *window, const QString &fileName)
{
    QElapsedTimer sinceAccept;
    std::function<void()> answer;
    answer = [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(1, window, answer);
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(fileName);
        sinceAccept.start();
        QMetaObject::invokeMethod(dialog, "accept");
    };
    QTimer::singleShot(0, window, answer);
    QMetaObject::invokeMethod(window, "saveData");
    return double(sinceAccept.nsecsElapsed()) / 1e6;
}

int measureGraph(int pointCount)
{
    const QByteArray name = "graph_" + QByteArray::number(pointCount);
    const auto fixture = startWindow(name.constData());
    if (!fixture)
        return 1;
    MainWindow *window = fixture->window.get();
    auto *view = fixture->child<QChartView>("chTemperature");
    auto *graph = window->findChild<TemperatureGraph *>();
    if (view->size() != ChartSize || !graph) {
        std::printf("%s_error: chart view %dx%d\n", name.constData(), view->width(), view->height());
        return 1;
    }
    takeOverGraphPolls(window);
    auto *pollTimer = window->findChild<QTimer *>(QStringLiteral("pollTimer"));

    // The first file dialog loads what every later one shares; that is not
    // memory of the points.
    QTemporaryDir folder;
    timedSave(window, folder.filePath(QStringLiteral("empty.txt")));

    const qint64 residentBefore = statusBytes("VmRSS");
    const bool peakReset = resetPeakResidentSet();

    QRandomGenerator noise(1);
    if (!fill(graph, pointCount, {WindowCoolDown}, &noise)) {
        std::printf("%s_error: the points do not fit in memory\n", name.constData());
        return 1;
    }
    QCoreApplication::processEvents();

    PolledChart chart;
    chart.count = pointCount;
    chart.prepare = [&] {
        const float temperature = float(temperatureAt(pointCount + chart.pollMs.size(), &noise));
        fixture->unit.setAnswer(MainWindowFixture::ModuleAddress, TemperatureCommand,
                                PayloadCodec<float>::toBytes(temperature));
    };
    chart.poll = [window] { QMetaObject::invokeMethod(window, "updateTemperatureGraph"); };
    chart.finish = [pollTimer] { pollTimer->stop(); };
    chart.viewport = view->viewport();
    chart.paints = new PaintCounter(view->viewport());
    for (int poll = 0; poll < MeasuredPolls; ++poll)
        chart.pollMs.append(timedPoll(&chart));

    const qsizetype stored = graph->points().size();
    if (stored != pointCount + MeasuredPolls) {
        std::printf("%s_error: %lld points stored\n", name.constData(),
                    static_cast<long long>(stored));
        return 1;
    }
    const qsizetype drawn = graph->series()->count();
    const double storedBytes = double(graph->points().capacity()) * double(sizeof(QPointF));
    const double indexBytes = double(graph->pyramid().allocatedBytes()) - storedBytes;

    const QString fileName = folder.filePath(QStringLiteral("series.txt"));
    const double saveMs = timedSave(window, fileName);
    const qint64 peak = statusBytes("VmHWM");
    // The two header lines and one line per point.
    const qsizetype lines = lineCount(fileName);
    if (lines != stored + 2) {
        std::printf("%s_error: %lld lines saved\n", name.constData(), static_cast<long long>(lines));
        return 1;
    }

    double totalMs = 0;
    for (const double ms : chart.pollMs)
        totalMs += ms;
    std::printf("%s_poll_ms: %.2f\n", name.constData(), totalMs / MeasuredPolls);
    std::printf("%s_poll_max_ms: %.2f\n", name.constData(),
                *std::max_element(chart.pollMs.begin(), chart.pollMs.end()));
    std::printf("%s_drawn_points: %lld\n", name.constData(), static_cast<long long>(drawn));
    if (peakReset && residentBefore > 0 && peak > 0) {
        std::printf("%s_peak_bytes_per_point: %.1f\n", name.constData(),
                    double(peak - residentBefore) / double(stored));
    } else {
        std::printf("%s_peak_bytes_per_point: unavailable\n", name.constData());
    }
    std::printf("%s_allocated_bytes_per_point: %.1f\n", name.constData(),
                storedBytes / double(stored));
    std::printf("%s_index_bytes_per_point: %.2f\n", name.constData(), indexBytes / double(stored));
    std::printf("%s_save_ms: %.1f\n", name.constData(), saveMs);
    return 0;
}

// One window per point count against the one fake unit, polled in rounds.
int measurePolls()
{
    const auto fixture = startWindow("graph_polls");
    if (!fixture)
        return 1;
    FakeControlUnit &unit = fixture->unit;
    // Each window reads the same module through a connection of its own.
    std::vector<std::unique_ptr<MainWindow>> moreWindows;
    std::vector<MainWindow *> windows{fixture->window.get()};
    for (size_t more = 1; more < std::size(PolledCounts); ++more) {
        moreWindows.push_back(std::make_unique<MainWindow>());
        MainWindow *window = moreWindows.back().get();
        window->findChild<QPushButton *>(QStringLiteral("pbInitialize"))->click();
        if (!showWindow(window, "graph_polls"))
            return 1;
        windows.push_back(window);
    }
    std::vector<QTimer *> pollTimers;
    for (MainWindow *window : windows) {
        takeOverGraphPolls(window);
        pollTimers.push_back(window->findChild<QTimer *>(QStringLiteral("pollTimer")));
    }

    // The largest first: the fills after it leave a few seconds between its
    // last point and its first poll, the least share of its time axis.
    int failures = 0;
    std::vector<PolledChart> charts;
    std::vector<TemperatureGraph *> graphs;
    std::vector<std::unique_ptr<QRandomGenerator>> noises;
    for (size_t index = std::size(PolledCounts); index-- > 0;) {
        const int count = PolledCounts[index];
        MainWindow *window = windows.at(index);
        auto *graph = window->findChild<TemperatureGraph *>();
        auto *view = window->findChild<QChartView *>(QStringLiteral("chTemperature"));
        if (!graph || view->size() != ChartSize) {
            std::printf("graph_%d_error: chart view %dx%d\n", count, view->width(), view->height());
            return 1;
        }
        noises.push_back(std::make_unique<QRandomGenerator>(1));
        QRandomGenerator *noise = noises.back().get();
        if (!fill(graph, count, {WindowCoolDown}, noise)) {
            std::printf("graph_%d_error: the points do not fit in memory\n", count);
            ++failures;
            continue;
        }
        QTimer *pollTimer = pollTimers.at(index);
        PolledChart chart;
        chart.count = count;
        auto taken = std::make_shared<int>(0);
        chart.prepare = [&unit, count, noise, taken] {
            const float temperature = float(temperatureAt(count + (*taken)++, noise));
            unit.setAnswer(MainWindowFixture::ModuleAddress, TemperatureCommand,
                           PayloadCodec<float>::toBytes(temperature));
        };
        chart.poll = [window] { QMetaObject::invokeMethod(window, "updateTemperatureGraph"); };
        chart.finish = [pollTimer] { pollTimer->stop(); };
        chart.viewport = view->viewport();
        chart.paints = new PaintCounter(view->viewport());
        charts.insert(charts.begin(), std::move(chart));
        graphs.insert(graphs.begin(), graph);
    }
    if (charts.empty() || charts.front().count != PolledCounts[0])
        return 1;
    QCoreApplication::processEvents();

    // No window may poll by itself between the benchmark's polls.
    int runningTimers = 0;
    const int polls = runRounds(&charts, "round", "graph", [&] {
        for (QTimer *pollTimer : pollTimers)
            runningTimers += pollTimer->isActive() ? 1 : 0;
    });
    if (runningTimers > 0) {
        std::printf("graph_polls_error: a poll timer ran %d times between polls\n", runningTimers);
        ++failures;
    }
    for (size_t index = 0; index < charts.size(); ++index) {
        const int count = charts.at(index).count;
        const qsizetype stored = graphs.at(index)->points().size();
        if (stored != count + polls) {
            std::printf("graph_%d_error: %lld points stored\n", count,
                        static_cast<long long>(stored));
            ++failures;
        }
        std::printf("graph_%d_drawn_points: %lld\n", count,
                    static_cast<long long>(graphs.at(index)->series()->count()));
    }
    return failures == 0 ? 0 : 1;
}

// A chart view dressed as the window's, shown at the measured size.
std::unique_ptr<QChartView> chartView()
{
    auto view = std::make_unique<QChartView>();
    TemperatureGraph::dressView(view.get());
    view->setFixedSize(ChartSize);
    return view;
}

// Four lines on one chart, as the channels of one module would be, polled
// together in rounds.
int measureFourSeries()
{
    QList<CoolDown> curves;
    for (const CoolDown &curve : ChannelCoolDowns)
        curves.append(curve);

    int failures = 0;
    std::vector<std::unique_ptr<QChartView>> views;
    std::vector<TemperatureGraph *> graphs;
    std::vector<std::unique_ptr<QRandomGenerator>> noises;
    std::vector<PolledChart> charts;
    // The largest first, as in --polls.
    for (size_t index = std::size(FourSeriesCounts); index-- > 0;) {
        const int count = FourSeriesCounts[index];
        views.push_back(chartView());
        QChartView *view = views.back().get();
        auto *graph = new TemperatureGraph(view, view);
        graph->series(0)->setName(QStringLiteral("Channel 0"));
        for (int line = 1; line < Channels; ++line)
            graph->addLine(QStringLiteral("Channel %1").arg(line));
        view->show();
        if (!QTest::qWaitForWindowExposed(view) || view->size() != ChartSize) {
            std::printf("graph_four_series_%d_error: chart view %dx%d\n", count, view->width(),
                        view->height());
            return 1;
        }
        noises.push_back(std::make_unique<QRandomGenerator>(1));
        QRandomGenerator *noise = noises.back().get();
        if (!fill(graph, count, curves, noise)) {
            std::printf("graph_four_series_%d_error: the points do not fit in memory\n", count);
            ++failures;
            continue;
        }
        PolledChart chart;
        chart.count = count;
        auto temperatures = std::make_shared<QList<double>>(Channels);
        auto taken = std::make_shared<int>(0);
        chart.prepare = [count, noise, taken, temperatures, curves] {
            for (int line = 0; line < Channels; ++line)
                (*temperatures)[line] = temperatureAt(count + *taken, noise, curves.at(line));
            ++*taken;
        };
        chart.poll = [graph, temperatures] {
            const double now = double(QDateTime::currentMSecsSinceEpoch());
            QList<QList<QPointF>> points;
            for (const double temperature : *temperatures)
                points.append({QPointF(now, temperature)});
            graph->appendToLines(points);
        };
        chart.viewport = view->viewport();
        chart.paints = new PaintCounter(view->viewport());
        charts.insert(charts.begin(), std::move(chart));
        graphs.insert(graphs.begin(), graph);
    }
    if (charts.empty() || charts.front().count != FourSeriesCounts[0])
        return 1;
    QCoreApplication::processEvents();

    const int polls = runRounds(&charts, "four_series_round", "graph_four_series");
    for (size_t index = 0; index < charts.size(); ++index) {
        const int count = charts.at(index).count;
        qsizetype drawn = 0;
        for (int line = 0; line < Channels; ++line) {
            drawn += graphs.at(index)->series(line)->count();
            const qsizetype stored = graphs.at(index)->points(line).size();
            if (stored != count + polls) {
                std::printf("graph_four_series_%d_error: %lld points stored on line %d\n", count,
                            static_cast<long long>(stored), line);
                ++failures;
            }
        }
        std::printf("graph_four_series_%d_drawn_points: %lld\n", count,
                    static_cast<long long>(drawn));
    }
    return failures == 0 ? 0 : 1;
}

// Page 1 polls a module that never answers: each poll waits five answer
// time-outs of the driver's default, then the poll interval.
int measureUnplugged()
{
    const auto fixture = startWindow("unplugged_page1");
    if (!fixture)
        return 1;
    fixture->unit.setSilent(true);
    fixture->unit.clearReceived();

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuSeconds();
    // The page is chosen from inside the loop, so that the end of the
    // measurement can come while a poll waits in its own nested loop.
    QEventLoop loop;
    QTimer::singleShot(UnpluggedSeconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &loop, [&] {
        fixture->child<QStackedWidget>("stackedWidget")->setCurrentIndex(1);
    });
    loop.exec();
    const double cpu = cpuSeconds() - cpuStart;
    const double seconds = double(wall.elapsed()) / 1000.0;

    std::printf("unplugged_page1_seconds: %.1f\n", seconds);
    std::printf("unplugged_page1_requests: %lld\n",
                static_cast<long long>(fixture->unit.receivedFrames().size()));
    std::printf("unplugged_page1_cpu_percent: %.2f\n", 100.0 * cpu / seconds);
    return 0;
}

// A week of readings at one a second through the journal, with a write-out
// every ten, as the window's write-out timer does.
int measureJournal()
{
    constexpr int WeekSeconds = 7 * 24 * 3600;
    constexpr int WriteOutReadings = 10;
    constexpr int Syncs = 10;
    QTemporaryDir folder;
    PollJournal journal(folder.path());
    // The benchmark writes out by itself; the sync is measured apart.
    journal.setWriteOutInterval(std::numeric_limits<int>::max());
    journal.setSyncInterval(std::numeric_limits<int>::max());
    journal.startModule(JournalModule{QStringLiteral("127.0.0.1"),
                                      0,
                                      {QStringLiteral("KM6TDM"), QStringLiteral("0")},
                                      QStringLiteral("0123456789abcdef01234567")});

    QRandomGenerator noise(1);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(WeekSeconds) * 1000;
    qint64 appendNs = 0;
    qint64 writeOutNs = 0;
    qint64 writeOutMaxNs = 0;
    QElapsedTimer timer;
    for (int second = 0; second < WeekSeconds; ++second) {
        const float temperature = float(temperatureAt(second, &noise));
        timer.start();
        journal.append(start + qint64(second) * 1000, temperature, 10.0f, 1.25f);
        appendNs += timer.nsecsElapsed();
        if ((second + 1) % WriteOutReadings == 0) {
            timer.start();
            journal.writeOut();
            const qint64 ns = timer.nsecsElapsed();
            writeOutNs += ns;
            writeOutMaxNs = qMax(writeOutMaxNs, ns);
        }
    }
    journal.setSyncInterval(0);
    qint64 syncNs = 0;
    for (int sync = 0; sync < Syncs; ++sync) {
        for (int reading = 0; reading < WriteOutReadings; ++reading)
            journal.append(QDateTime::currentMSecsSinceEpoch(), 4.2f, 10.0f, 1.25f);
        timer.start();
        journal.writeOut();
        syncNs += timer.nsecsElapsed();
    }
    if (journal.isFailing()) {
        std::printf("journal_error: the journal could not be written\n");
        return 1;
    }
    const int writeOuts = WeekSeconds / WriteOutReadings;
    std::printf("journal_append_us: %.2f\n", double(appendNs) / WeekSeconds / 1e3);
    std::printf("journal_writeout_10s_ms: %.3f\n", double(writeOutNs) / writeOuts / 1e6);
    std::printf("journal_writeout_10s_max_ms: %.3f\n", double(writeOutMaxNs) / 1e6);
    std::printf("journal_sync_ms: %.2f\n", double(syncNs) / Syncs / 1e6);
    return 0;
}

// Runs this program once per measurement and passes its figures on.
int runAll(const QString &program)
{
    QList<QStringList> runs{{QStringLiteral("--polls")}, {QStringLiteral("--four-series")}};
    for (const int count : PolledCounts)
        runs.append({QStringLiteral("--points"), QString::number(count)});
    runs.append({QStringLiteral("--unplugged")});
    runs.append({QStringLiteral("--journal")});

    int failures = 0;
    QMap<QByteArray, double> figures;
    for (const QStringList &arguments : runs) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(program, arguments);
        run.waitForFinished(-1);
        const QByteArray output = run.readAllStandardOutput();
        std::fputs(output.constData(), stdout);
        std::fflush(stdout);
        failures += run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 ? 0 : 1;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> figure = line.split(':');
            bool isNumber = false;
            const double value = figure.value(1).trimmed().toDouble(&isNumber);
            if (figure.size() == 2 && isNumber)
                figures.insert(figure.first(), value);
        }
    }
    // What the journal adds to a poll, from the same run.
    const double journalMs = figures.value("journal_append_us") / 1e3
                             + figures.value("journal_writeout_10s_ms") / 10;
    const double weekPoll = figures.value("graph_604800_poll_median_ms");
    if (journalMs > 0 && weekPoll > 0)
        std::printf("journal_share_of_poll_604800_percent: %.3f\n", 100 * journalMs / weekPoll);
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 1)
        return runAll(application.applicationFilePath());

    // The window's trace lines would only bury the figures.
    QLoggingCategory::setFilterRules(
            QStringLiteral("default.debug=false\nthermivex.*.debug=false\nqt.qpa.*=false"));
    const QString mode = arguments.value(1);
    const bool startsWindows = mode == QLatin1String("--points") || mode == QLatin1String("--polls")
                               || mode == QLatin1String("--unplugged");
    if (startsWindows && !insidePrivateNetwork()) {
        std::fprintf(stderr, "%s: the window broadcasts; run it through scripts/netns-run.sh\n",
                     argv[0]);
        return 2;
    }
    if (mode == QLatin1String("--points"))
        return measureGraph(arguments.value(2).toInt());
    if (mode == QLatin1String("--polls"))
        return measurePolls();
    if (mode == QLatin1String("--four-series"))
        return measureFourSeries();
    if (mode == QLatin1String("--unplugged"))
        return measureUnplugged();
    if (mode == QLatin1String("--journal"))
        return measureJournal();
    std::fprintf(stderr,
                 "usage: %s [--polls | --four-series | --points N | --unplugged | --journal]\n",
                 argv[0]);
    return 2;
}
