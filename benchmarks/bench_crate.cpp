// The crate window's cost while it polls: the whole simulated crate at one
// round a second per module, one module silent, the first page shown with
// its trend. Reports the event loop's longest stall and the program's CPU
// time per wall time.
//
// Usage: bench_crate [--seconds N] [--silent ADDRESS]
// Run it inside scripts/netns-run.sh: the simulator serves on the unit's
// own port, and the window searches the network as it starts.
#include "cratewindow.h"
#include "darkpalette.h"
#include "modulepage.h"
#include "modulepoller.h"
#include "servingsimulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setPalette(makeDarkPalette());
    int seconds = 30;
    int silent = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--silent"))
            silent = arguments.at(i + 1).toInt();
    }

    ServingSimulator simulator(QStringLiteral(THERMIVEX_SIM_PATH));
    if (!simulator.start({QStringLiteral("--crate"),
                          QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json"),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--control")},
                         QProcess::SeparateChannels)) {
        return 1;
    }
    QTemporaryDir journals;
    CrateWindow window;
    window.setJournalFolder(journals.path());
    window.resize(1280, 860);
    window.show();
    QSignalSpy scanned(&window, &CrateWindow::scanFinished);
    window.connectToUnit(QStringLiteral("127.0.0.1"));
    if (!scanned.wait(20000) || window.pages().size() != 7) {
        std::fprintf(stderr, "bench_crate: the scan did not find the crate\n");
        return 1;
    }
    if (simulator.command(QByteArray("mute ") + QByteArray::number(silent)) != "ok") {
        std::fprintf(stderr, "bench_crate: the simulator did not mute %d\n", silent);
        return 1;
    }
    // Let the silent module's page go stale and the trends fill a little.
    runFor(3000);

    // Every answered round of the modules that answer, to show the rate.
    qint64 rounds = 0;
    qint64 unanswered = 0;
    for (ModulePage *page : window.pages()) {
        QObject::connect(page->poller(), &ModulePoller::polled, [&rounds] { ++rounds; });
        QObject::connect(page->poller(), &ModulePoller::unanswered, [&unanswered] { ++unanswered; });
    }

    // CPU first, with nothing else running in the process.
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    runFor(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = (cpuSeconds() - cpuBefore) / elapsed;
    const double roundRate = rounds / elapsed / 6;
    const double silentRate = unanswered / elapsed;

    // Then the stalls: a timer that should fire every 5 ms, and the longest
    // wait beyond that.
    constexpr int ProbeMs = 5;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    qint64 probes = 0;
    // The stalls of more than 20 ms, and when they came, to tell what
    // caused them.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QStringList stalls;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceLast.isValid()) {
            const qint64 stall = sinceLast.elapsed() - ProbeMs;
            longest = qMax(longest, stall);
            if (stall > 20)
                stalls.append(QStringLiteral("%1 ms at %2 s")
                                      .arg(stall)
                                      .arg(sinceStart.elapsed() / 1000.0, 0, 'f', 1));
        }
        sinceLast.start();
        ++probes;
    });
    probe.start(ProbeMs);
    runFor(seconds * 1000);
    probe.stop();

    bool silentIsStale = false;
    for (ModulePage *page : window.pages()) {
        if (page->module().address == silent)
            silentIsStale = page->isStale();
    }
    std::printf("crate of 7 modules at 1 round/s, module %d silent (stale: %s), %d s each:\n",
                silent, silentIsStale ? "yes" : "no", seconds);
    std::printf("  rounds: %.2f /s per answering module, %.2f /s unanswered of the silent one\n",
                roundRate, silentRate);
    std::printf("  CPU: %.2f %% of a core (goal < 2 %%)\n", cpu * 100);
    std::printf("  longest event-loop stall: %lld ms over %lld probes (goal < 50 ms)\n",
                static_cast<long long>(longest), static_cast<long long>(probes));
    if (!stalls.isEmpty())
        std::printf("  stalls over 20 ms: %s\n", qPrintable(stalls.join(QStringLiteral(", "))));
    return 0;
}
