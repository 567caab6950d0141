// Times synchronous reads of a float over TCP, the figure the Python
// module's get() is held against: an SSPD module's paramFloat0, read count
// times after a warm-up, each read timed on its own. Prints one figure per
// line as "name: value".
//
//     bench_readsync 127.0.0.1:9876 2 2000
#include "controlunitaddress.h"
#include "cutcpsocketiointerface.h"
#include "sspddriverm0.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: bench_readsync ADDRESS:PORT BUS COUNT\n", stderr);
        return 2;
    }
    QString host;
    std::optional<QString> port;
    if (!ControlUnitAddress::splitHostAndPort(arguments.at(1), &host, &port) || !port) {
        std::fputs("bench_readsync: expected ADDRESS:PORT\n", stderr);
        return 2;
    }
    cuTcpSocketIOInterface link;
    link.setHostAddress(ControlUnitAddress::parseAddress(host));
    link.setPort(quint16(port->toUInt()));
    link.open();
    SspdDriverM0 driver;
    driver.setIOInterface(&link);
    driver.setAddress(quint8(arguments.at(2).toUInt()));
    const int count = arguments.at(3).toInt();

    bool ok = false;
    for (int warmUp = 0; warmUp < 50; ++warmUp)
        driver.paramFloat0()->readSync(&ok, 5);
    std::vector<double> times;
    times.reserve(size_t(count));
    QElapsedTimer clock;
    int failed = 0;
    for (int read = 0; read < count; ++read) {
        clock.start();
        driver.paramFloat0()->readSync(&ok, 5);
        times.push_back(double(clock.nsecsElapsed()) / 1000.0);
        failed += ok ? 0 : 1;
    }
    double total = 0;
    for (const double time : times)
        total += time;
    std::sort(times.begin(), times.end());
    std::printf("readsync_failed: %d\n", failed);
    std::printf("readsync_mean_us: %.1f\n", total / count);
    std::printf("readsync_median_us: %.1f\n", times[times.size() / 2]);
    return failed == 0 ? 0 : 1;
}
