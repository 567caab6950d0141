// thermivexd's cost while it serves the whole simulated crate: the time a
// scrape of /metrics takes, the service's CPU while it polls seven modules
// at one round a second, and its resident memory over a soak.
//
// The service runs as its own program, as it does in a lab, so that the
// CPU and memory measured are its own: read from /proc while it runs.
//
// The scrapes and the CPU are measured in rounds that take turns in one
// run, a phase of each per round: the figures are medians over the rounds
// with their range, so that one disturbed phase does not make them.
//
// Usage: bench_service [--rounds R] [--scrapes N] [--cpu-seconds S]
//                      [--soak-minutes M] [--soak-interval-ms MS]
//        (by default 6 rounds of 500 scrapes and 10 s of CPU, no soak)
// The soak polls every module every MS milliseconds (by default 50: a
// day's rounds at one a second in 72 minutes) and prints the resident
// memory each minute.
// Run it inside scripts/netns-run.sh: the simulator and the service take
// their own ports on the loopback address.
#include "servingsimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr quint16 ServicePort = 9731;

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// User and system time of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command's name, which may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// Resident memory in KiB.
qint64 residentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// One GET on a kept connection; the whole answer, or empty.
QByteArray get(QTcpSocket *socket, const QByteArray &path)
{
    socket->write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qsizetype length = -1;
    qsizetype bodyStart = -1;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (!socket->bytesAvailable())
            socket->waitForReadyRead(5000);
        answer += socket->readAll();
        if (bodyStart < 0 && (bodyStart = answer.indexOf("\r\n\r\n")) >= 0) {
            bodyStart += 4;
            const qsizetype at = answer.indexOf("Content-Length: ");
            length = answer.mid(at + 16, answer.indexOf('\r', at) - at - 16).toLongLong();
        }
        if (bodyStart >= 0 && answer.size() >= bodyStart + length)
            return answer;
    }
    return QByteArray();
}

// The readings the journal holds of the module with the fewest, as far as
// the service has written them out.
qint64 fewestReadings(const QString &folder)
{
    qint64 fewest = -1;
    const QDir journal(folder);
    for (const QString &name : journal.entryList(QDir::Files)) {
        QFile file(journal.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        qint64 readings = 0;
        // A reading begins with its year.
        while (!file.atEnd())
            readings += file.readLine().startsWith('2') ? 1 : 0;
        fewest = fewest < 0 ? readings : qMin(fewest, readings);
    }
    return fewest;
}

bool allUp(QTcpSocket *socket)
{
    const QByteArray list = get(socket, "/api/v1/modules");
    return list.count("\"up\":true") == 7;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, std::size_t(share * double(values.size()))));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int rounds = 6;
    int scrapes = 500;
    int cpuSecondsToMeasure = 10;
    int soakMinutes = 0;
    int soakIntervalMs = 50;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments.at(i + 1).toInt();
        if (arguments.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, value);
        else if (arguments.at(i) == QLatin1String("--scrapes"))
            scrapes = qMax(1, value);
        else if (arguments.at(i) == QLatin1String("--cpu-seconds"))
            cpuSecondsToMeasure = qMax(1, value);
        else if (arguments.at(i) == QLatin1String("--soak-minutes"))
            soakMinutes = qMax(0, value);
        else if (arguments.at(i) == QLatin1String("--soak-interval-ms"))
            soakIntervalMs = qMax(50, value);
    }

    ServingSimulator simulator{QStringLiteral(THERMIVEX_SIM_PATH)};
    if (!simulator.start({"--crate", THERMIVEX_EXAMPLES_DIR "/full-crate.json", "--listen",
                          "127.0.0.1", "--port", "0", "--no-discovery", "--cooldown-seconds", "0",
                          "--seed", "7"})) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    QTemporaryDir dir;
    const auto startService = [&](QProcess *service, int intervalMs, const QString &journal) {
        QFile config(dir.filePath(QStringLiteral("thermivexd.json")));
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        config.write(QStringLiteral(R"({"intervalMs": %1, "modules": [{"address": 0, )"
                                    R"("limits": {"data.temperature": 300}}]})")
                             .arg(intervalMs)
                             .toUtf8());
        config.close();
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service->start(QStringLiteral(THERMIVEXD_PATH),
                       {"--unit", simulator.unit(), "--config", config.fileName(), "--token-file",
                        dir.filePath(QStringLiteral("token")), "--journal-dir", journal});
        service->waitForStarted();
    };
    const auto connectAndWait = [](QTcpSocket *socket) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            socket->connectToHost(QHostAddress::LocalHost, ServicePort);
            if (socket->waitForConnected(1000) && allUp(socket))
                return true;
            socket->abort();
            runFor(100);
        }
        return false;
    };

    QProcess service;
    // Only warnings: the service's log lines are none of the measurement.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("thermivex.*.info=false"));
    service.setProcessEnvironment(environment);
    startService(&service, 1000, dir.filePath(QStringLiteral("journal")));
    QTcpSocket socket;
    if (!connectAndWait(&socket)) {
        std::fprintf(stderr, "thermivexd did not serve the crate\n");
        return 1;
    }
    const qint64 pid = service.processId();

    std::vector<double> milliseconds;
    std::vector<double> roundMedians;
    std::vector<double> cpuShares;
    qsizetype size = 0;
    for (int round = 0; round < rounds; ++round) {
        // Scrapes, one after the other on one connection, as Prometheus
        // does.
        std::vector<double> thisRound;
        for (int scrape = 0; scrape < scrapes; ++scrape) {
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer = get(&socket, "/metrics");
            thisRound.push_back(double(clock.nsecsElapsed()) / 1e6);
            size = answer.size();
            if (answer.isEmpty()) {
                std::fprintf(stderr, "scrape %d went unanswered\n", scrape);
                return 1;
            }
        }
        roundMedians.push_back(percentile(thisRound, 0.5));
        milliseconds.insert(milliseconds.end(), thisRound.begin(), thisRound.end());

        // CPU while it only polls.
        const double cpuBefore = cpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        runFor(cpuSecondsToMeasure * 1000);
        cpuShares.push_back((cpuSeconds(pid) - cpuBefore) / (double(wall.elapsed()) / 1000));
    }
    const auto [fewestCpu, mostCpu] = std::minmax_element(cpuShares.begin(), cpuShares.end());
    const auto [fastest, slowest] = std::minmax_element(roundMedians.begin(), roundMedians.end());
    std::printf("crate of 7 modules at 1 round/s, %d rounds of %d scrapes of /metrics (%lld "
                "bytes each) and %d s of polling:\n",
                rounds, scrapes, qlonglong(size), cpuSecondsToMeasure);
    std::printf("  scrape: median %.2f ms (%.2f to %.2f over the rounds), 99th percentile "
                "%.2f ms, longest %.2f ms (goal < 5 ms)\n",
                percentile(roundMedians, 0.5), *fastest, *slowest, percentile(milliseconds, 0.99),
                *std::max_element(milliseconds.begin(), milliseconds.end()));
    std::printf("  CPU: median %.2f %% of a core, %.2f to %.2f over the rounds (goal < 1 %%)\n",
                percentile(cpuShares, 0.5) * 100, *fewestCpu * 100, *mostCpu * 100);
    std::printf("  resident memory: %lld KiB\n", qlonglong(residentKiB(pid)));
    std::fflush(stdout);

    if (soakMinutes > 0) {
        socket.abort();
        service.terminate();
        service.waitForFinished();
        const QString soakJournal = dir.filePath(QStringLiteral("soak-journal"));
        startService(&service, soakIntervalMs, soakJournal);
        if (!connectAndWait(&socket)) {
            std::fprintf(stderr, "thermivexd did not serve the crate for the soak\n");
            return 1;
        }
        const qint64 soaked = service.processId();
        std::printf("soak: every module polled every %d ms, resident memory each minute "
                    "(KiB), a scrape every 5 s:\n",
                    soakIntervalMs);
        std::vector<qint64> resident{residentKiB(soaked)};
        QTimer scrapeTimer;
        QObject::connect(&scrapeTimer, &QTimer::timeout, [&socket] { get(&socket, "/metrics"); });
        scrapeTimer.start(5000);
        for (int minute = 1; minute <= soakMinutes; ++minute) {
            runFor(60000);
            resident.push_back(residentKiB(soaked));
            std::printf("  %3d min (%lld readings of each module): %lld\n", minute,
                        qlonglong(fewestReadings(soakJournal)), qlonglong(resident.back()));
            std::fflush(stdout);
        }
        const auto [low, high] = std::minmax_element(resident.begin() + 1, resident.end());
        std::printf("  after the first minute: %lld to %lld KiB\n", qlonglong(*low),
                    qlonglong(*high));
    }
    socket.abort();
    service.terminate();
    service.waitForFinished();
    return 0;
}
