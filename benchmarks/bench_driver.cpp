// Measures the driver core against the fake control unit on loopback and
// prints one figure per line as "name: value".
#include "abstractdriver.h"
#include "driverfixture.h"
#include "driverproperty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {
constexpr quint8 DataCommand = 16;

double cpuMsSince(std::clock_t start)
{
    return double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

// Five tries of the default 500 ms against a module that never answers: the
// wait must sleep in the event dispatcher, not poll.
void unansweredReadSync()
{
    DriverFixture<AbstractDriver> link;
    DriverProperty<float> data(&link.driver, DataCommand, DriverProperty_p::NoCommand);
    link.unit.setSilent(true);
    if (!link.open(AbstractDriver::DefaultAnswerTimeout)) {
        std::puts("readsync_silent_error: no listener");
        return;
    }

    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpu = std::clock();
    bool ok = true;
    data.readSync(&ok, 5);
    const double cpuMs = cpuMsSince(cpu);
    const qint64 wallMs = wall.elapsed();

    std::printf("readsync_silent_5x500_ok: %d\n", ok ? 1 : 0);
    std::printf("readsync_silent_5x500_frames: %lld\n",
                static_cast<long long>(link.unit.receivedFrames().size()));
    std::printf("readsync_silent_5x500_wall_ms: %lld\n", static_cast<long long>(wallMs));
    std::printf("readsync_silent_5x500_cpu_ms: %.1f\n", cpuMs);
    std::printf("readsync_silent_5x500_cpu_percent: %.2f\n", 100.0 * cpuMs / double(wallMs));
}

// One synchronous request answered at once, averaged over many.
void answeredReadSync()
{
    DriverFixture<AbstractDriver> link;
    DriverProperty<float> data(&link.driver, DataCommand, DriverProperty_p::NoCommand);
    link.unit.setAnswer(link.Address, DataCommand, QByteArray(4, '\x01'));
    if (!link.open(AbstractDriver::DefaultAnswerTimeout)) {
        std::puts("readsync_answered_error: no listener");
        return;
    }
    bool ok = false;
    // The first request also makes the connection.
    data.readSync(&ok, 1);
    if (!ok) {
        std::puts("readsync_answered_error: no answer");
        return;
    }

    constexpr int rounds = 2000;
    int failures = 0;
    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpu = std::clock();
    for (int i = 0; i < rounds; ++i) {
        data.readSync(&ok, 1);
        failures += ok ? 0 : 1;
    }
    std::printf("readsync_answered_rounds: %d\n", rounds);
    std::printf("readsync_answered_failures: %d\n", failures);
    std::printf("readsync_answered_wall_us: %.1f\n", double(wall.nsecsElapsed()) / 1000.0 / rounds);
    std::printf("readsync_answered_cpu_us: %.1f\n", cpuMsSince(cpu) * 1000.0 / rounds);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    unansweredReadSync();
    answeredReadSync();
    return 0;
}
