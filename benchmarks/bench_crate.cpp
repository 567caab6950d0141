// The crate window's cost while it polls: the whole simulated crate at one
// round a second per module, one module silent, the first page shown with
// its trend. Reports the program's CPU time per wall time and the event
// loop's longest stall, each over rounds that take turns in one run (a
// phase of each per round): the median and the range over the rounds, and
// for the stall the longest of all.
//
// With --procedures, a calibration table of the temperature module is read
// and written again and again meanwhile, and firmware is loaded into the
// heater over a serial line, one load after the other.
//
// Usage: bench_crate [--rounds N] [--seconds S] [--silent ADDRESS]
//                    [--procedures 1]
//        (S seconds per phase; by default 6 rounds of 10 s and 10 s)
// Run it inside scripts/netns-run.sh: the simulator serves on the unit's
// own port, and the window searches the network as it starts.
#include "channeltablepanel.h"
#include "cratewindow.h"
#include "darkpalette.h"
#include "firmwarepanel.h"
#include "modulepage.h"
#include "modulepoller.h"
#include "ptypair.h"
#include "servingsimulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>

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
    int rounds = 6;
    int seconds = 10;
    int silent = 3;
    bool procedures = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--silent"))
            silent = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--procedures"))
            procedures = arguments.at(i + 1).toInt() != 0;
    }

    QTemporaryDir journals;
    PtyPair line;
    QStringList simulatorOptions{QStringLiteral("--crate"),
                                 QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json"),
                                 QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--control")};
    if (procedures) {
        if (!line.start()) {
            std::fprintf(stderr, "bench_crate: %s\n", qPrintable(line.errorString()));
            return 1;
        }
        simulatorOptions << QStringLiteral("--serial") << line.path(PtyPair::B)
                         << QStringLiteral("--bootloader") << QStringLiteral("4")
                         << QStringLiteral("--firmware-out") << journals.path();
    }
    ServingSimulator simulator(QStringLiteral(THERMIVEX_SIM_PATH));
    if (!simulator.start(simulatorOptions, QProcess::SeparateChannels))
        return 1;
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
    // Table transfers one after the other, and firmware loads.
    qint64 tablesMoved = 0;
    qint64 tablesFailed = 0;
    qint64 firmwareLoads = 0;
    if (procedures) {
        ChannelTablePanel *tables = window.page(1)->tables();
        QObject::connect(tables, &ChannelTablePanel::transferFinished, tables,
                         [tables, &tablesMoved, &tablesFailed](TableTransferJob::Outcome outcome) {
                             if (outcome != TableTransferJob::Done)
                                 ++tablesFailed;
                             ++tablesMoved;
                             // Write what was read, read what was written.
                             QTimer::singleShot(0, tables, [tables, tablesMoved] {
                                 if (tablesMoved % 2)
                                     tables->write();
                                 else
                                     tables->read();
                             });
                         });
        tables->read();

        const QString image = journals.filePath(QStringLiteral("heater.bin"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray(64 * 1024, char(0x5A)));
        file.close();
        window.showFirmwarePanel();
        FirmwarePanel *firmware = window.firmwarePanel();
        firmware->setImagePath(image);
        firmware->setSerialPort(line.path(PtyPair::A));
        firmware->setGpioDevice(QStringLiteral("none"));
        firmware->setAddress(4);
        const auto load = [firmware] {
            // Says yes to the question.
            QTimer::singleShot(100, firmware, [] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::Yes)->click();
            });
            firmware->load();
        };
        QObject::connect(firmware, &FirmwarePanel::loadEnded, firmware,
                         [&firmwareLoads, load, firmware] {
                             ++firmwareLoads;
                             QTimer::singleShot(0, firmware, load);
                         });
        QTimer::singleShot(0, firmware, load);
    }

    // Let the silent module's page go stale and the trends fill a little.
    runFor(3000);

    // Every answered round of the modules that answer, to show the rate.
    qint64 polled = 0;
    qint64 unanswered = 0;
    for (ModulePage *page : window.pages()) {
        QObject::connect(page->poller(), &ModulePoller::polled, [&polled] { ++polled; });
        QObject::connect(page->poller(), &ModulePoller::unanswered, [&unanswered] { ++unanswered; });
    }

    // The stall probe: a timer that should fire every 5 ms, and its longest
    // wait beyond that. It runs only in the stall phases, so that its own
    // wake-ups are not counted as the window's CPU.
    constexpr int ProbeMs = 5;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceLast;
    qint64 longestOfPhase = 0;
    qint64 probes = 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The stalls of more than 20 ms, and when they came, to tell what
    // caused them.
    QStringList stalls;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sinceLast.isValid()) {
            const qint64 stall = sinceLast.elapsed() - ProbeMs;
            longestOfPhase = qMax(longestOfPhase, stall);
            if (stall > 20)
                stalls.append(QStringLiteral("%1 ms at %2 s")
                                      .arg(stall)
                                      .arg(sinceStart.elapsed() / 1000.0, 0, 'f', 1));
        }
        sinceLast.start();
        ++probes;
    });

    QList<double> cpuShares;
    QList<qint64> longestStalls;
    QElapsedTimer polling;
    polling.start();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = cpuSeconds();
        runFor(seconds * 1000);
        cpuShares.append((cpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0));

        longestOfPhase = 0;
        sinceLast.invalidate();
        probe.start(ProbeMs);
        runFor(seconds * 1000);
        probe.stop();
        longestStalls.append(longestOfPhase);
    }
    const double elapsed = polling.elapsed() / 1000.0;
    const auto median = [](auto values) {
        std::sort(values.begin(), values.end());
        const qsizetype middle = values.size() / 2;
        return values.size() % 2 ? double(values.at(middle))
                                 : (double(values.at(middle - 1)) + double(values.at(middle))) / 2;
    };

    bool silentIsStale = false;
    for (ModulePage *page : window.pages()) {
        if (page->module().address == silent)
            silentIsStale = page->isStale();
    }
    std::printf("crate of 7 modules at 1 round/s, module %d silent (stale: %s), "
                "%d rounds of %d s + %d s:\n",
                silent, silentIsStale ? "yes" : "no", rounds, seconds, seconds);
    std::printf("  rounds: %.2f /s per answering module, %.2f /s unanswered of the silent one\n",
                polled / elapsed / (window.pages().size() - 1), unanswered / elapsed);
    std::printf("  CPU: median %.2f %% of a core, %.2f to %.2f over the rounds (goal < 2 %%)\n",
                median(cpuShares) * 100,
                *std::min_element(cpuShares.cbegin(), cpuShares.cend()) * 100,
                *std::max_element(cpuShares.cbegin(), cpuShares.cend()) * 100);
    std::printf("  longest event-loop stall: median of the rounds %.0f ms, longest %lld ms, "
                "over %lld probes (goal < 50 ms)\n",
                median(longestStalls),
                static_cast<long long>(
                        *std::max_element(longestStalls.cbegin(), longestStalls.cend())),
                static_cast<long long>(probes));
    if (procedures) {
        std::printf("  meanwhile: %lld table transfers of 100 entries (%lld failed), %lld firmware "
                    "loads of 64 KiB\n",
                    static_cast<long long>(tablesMoved), static_cast<long long>(tablesFailed),
                    static_cast<long long>(firmwareLoads));
    }
    if (!stalls.isEmpty())
        std::printf("  stalls over 20 ms: %s\n", qPrintable(stalls.join(QStringLiteral(", "))));
    return 0;
}
