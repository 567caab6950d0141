// Measures the temperature graph of the real main window against the fake
// control unit, offscreen, with the chart view at 1200 x 700, and prints one
// figure per line as "name: value":
//
//   graph_<n>_poll_ms                one poll of the "Graphs" page at n stored
//                                    points: the read, the append, the axes
//                                    and one paint of the chart view (mean
//                                    and max of 30 polls)
//   graph_<n>_drawn_points           points the chart draws for them
//   graph_<n>_peak_bytes_per_point   growth of the peak resident set (VmHWM)
//                                    from before the points to after the
//                                    polls and the export, per point
//   graph_<n>_allocated_bytes_per_point the point container's allocation per
//                                    point
//   graph_<n>_index_bytes_per_point  the allocation of the points' pyramid
//                                    beside them, per point
//   graph_<n>_save_ms                saveData from the file dialog's accept
//                                    to the file in place
//   graph_poll_ratio_<n>_to_1000     mean poll at n points over the mean
//                                    poll at 1000, from the same run
//   unplugged_page1_cpu_percent      CPU time of the whole process per wall
//                                    time while page 1 polls a silent module
//   journal_append_us                the journal taking one reading (a week of
//                                    1 Hz readings, mean)
//   journal_writeout_10s_ms          the journal writing out 10 s of readings
//                                    (mean and max over that week), without
//                                    the sync to disk
//   journal_sync_ms                  one write-out with the sync to disk,
//                                    which the journal does once a minute
//   journal_share_of_poll_<n>_percent a reading's journal cost (its append
//                                    and a tenth of a write-out) per mean
//                                    poll at n points
//
// Every size runs in a process of its own, so that each peak starts from a
// fresh heap. The window broadcasts its discovery: run it only through
// scripts/netns-run.sh.
#include "mainwindowfixture.h"
#include "payloadcodec.h"
#include "polljournal.h"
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
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {
constexpr quint8 TemperatureCommand = 17;
const QSize ChartSize(1200, 700);
constexpr int MeasuredPolls = 30;
// One hour of points per append while filling, as if the window had been
// polling all along.
constexpr int FillChunk = 3600;
constexpr int UnpluggedSeconds = 10;

// A cool-down from room temperature with a little noise on top.
double temperatureAt(double second, QRandomGenerator *noise)
{
    return 4.2 + 295.8 * std::exp(-second / 40000.0) + 0.05 * std::sin(second * 0.37)
           + 0.01 * noise->generateDouble();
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

// The window, initialised against the fake unit and shown with the chart
// view at the measured size. Null after printing why when that fails.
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
    if (!fixture->window->findChild<TempDriverM0 *>()) {
        std::printf("%s_error: the window found no temperature module\n", name);
        return nullptr;
    }
    auto *view = fixture->child<QChartView>("chTemperature");
    view->setFixedSize(ChartSize);
    fixture->window->setWindowState(Qt::WindowNoState);
    fixture->window->show();
    if (!QTest::qWaitForWindowExposed(fixture->window.get())) {
        std::printf("%s_error: the window was not exposed\n", name);
        return nullptr;
    }
    return fixture;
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

    // The benchmark runs the polls itself, each as soon as the last is done.
    fixture->child<QStackedWidget>("stackedWidget")->setCurrentIndex(2);
    QObject::disconnect(window->findChild<QTimer *>(QStringLiteral("pollTimer")), nullptr, nullptr,
                        nullptr);
    QMetaObject::invokeMethod(window, "deleteMeasureData");
    QCoreApplication::processEvents();

    // The first file dialog loads what every later one shares; that is not
    // memory of the points.
    QTemporaryDir folder;
    timedSave(window, folder.filePath(QStringLiteral("empty.txt")));

    const qint64 residentBefore = statusBytes("VmRSS");
    const bool peakReset = resetPeakResidentSet();

    // The stored points end a second before the first measured poll.
    QRandomGenerator noise(1);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(pointCount) * 1000;
    for (int first = 0; first < pointCount; first += FillChunk) {
        QList<QPointF> chunk;
        const int end = qMin(pointCount, first + FillChunk);
        for (int i = first; i < end; ++i)
            chunk.append(QPointF(double(start + qint64(i) * 1000), temperatureAt(i, &noise)));
        graph->append(chunk);
    }
    QCoreApplication::processEvents();

    auto *paints = new PaintCounter(view->viewport());
    double totalMs = 0;
    double maxMs = 0;
    for (int poll = 0; poll < MeasuredPolls; ++poll) {
        const float temperature = float(temperatureAt(pointCount + poll, &noise));
        fixture->unit.setAnswer(MainWindowFixture::ModuleAddress, TemperatureCommand,
                                PayloadCodec<float>::toBytes(temperature));
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(window, "updateTemperatureGraph");
        // The event loop lays out and paints what the poll changed, as it
        // would in the program; if it has not painted yet, the view is
        // painted here, so that every poll includes exactly one paint.
        const int paintsBefore = paints->count;
        QCoreApplication::processEvents();
        if (paints->count == paintsBefore)
            view->viewport()->repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        totalMs += ms;
        maxMs = qMax(maxMs, ms);
    }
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
    QFile saved(fileName);
    qsizetype lines = 0;
    if (saved.open(QIODevice::ReadOnly)) {
        for (const char byte : saved.readAll())
            lines += byte == '\n' ? 1 : 0;
    }
    if (lines != stored + 2) {
        std::printf("%s_error: %lld lines saved\n", name.constData(), static_cast<long long>(lines));
        return 1;
    }

    std::printf("%s_poll_ms: %.2f\n", name.constData(), totalMs / MeasuredPolls);
    std::printf("%s_poll_max_ms: %.2f\n", name.constData(), maxMs);
    std::printf("%s_drawn_points: %lld\n", name.constData(), static_cast<long long>(drawn));
    if (peakReset && residentBefore > 0 && peak > 0) {
        std::printf("%s_peak_bytes_per_point: %.1f\n", name.constData(),
                    double(peak - residentBefore) / double(stored));
    } else {
        std::printf("%s_peak_bytes_per_point: unavailable\n", name.constData());
    }
    std::printf("%s_allocated_bytes_per_point: %.1f\n", name.constData(), storedBytes / double(stored));
    std::printf("%s_index_bytes_per_point: %.2f\n", name.constData(), indexBytes / double(stored));
    std::printf("%s_save_ms: %.1f\n", name.constData(), saveMs);
    return 0;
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
    journal.startModule(JournalModule{QStringLiteral("127.0.0.1"), 0,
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
    const QList<QStringList> runs{{QStringLiteral("--points"), QStringLiteral("1000")},
                                  {QStringLiteral("--points"), QStringLiteral("100000")},
                                  {QStringLiteral("--points"), QStringLiteral("604800")},
                                  {QStringLiteral("--points"), QStringLiteral("2592000")},
                                  {QStringLiteral("--unplugged")},
                                  {QStringLiteral("--journal")}};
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
            if (figure.size() == 2)
                figures.insert(figure.first(), figure.last().trimmed().toDouble());
        }
    }
    // The goal is a poll whose cost does not grow with the points.
    const double smallest = figures.value("graph_1000_poll_ms");
    for (const QByteArray &size : {QByteArray("604800"), QByteArray("2592000")}) {
        const double poll = figures.value("graph_" + size + "_poll_ms");
        if (smallest > 0 && poll > 0)
            std::printf("graph_poll_ratio_%s_to_1000: %.2f\n", size.constData(), poll / smallest);
    }
    // What the journal adds to a poll, from the same run.
    const double journalMs = figures.value("journal_append_us") / 1e3
                             + figures.value("journal_writeout_10s_ms") / 10;
    const double weekPoll = figures.value("graph_604800_poll_ms");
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
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nqt.qpa.*=false"));
    if (arguments.value(1) == QLatin1String("--points"))
        return measureGraph(arguments.value(2).toInt());
    if (arguments.value(1) == QLatin1String("--unplugged"))
        return measureUnplugged();
    if (arguments.value(1) == QLatin1String("--journal"))
        return measureJournal();
    std::fprintf(stderr, "usage: %s [--points N | --unplugged | --journal]\n", argv[0]);
    return 2;
}
