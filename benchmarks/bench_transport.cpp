// Measures the TCP transport against the fake control unit on loopback and
// prints one figure per line as "name: value".
#include "cueventwait.h"
#include "cutcpsocketiointerface.h"
#include "fakecontrolunit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {
// Where clock() counts processor time, as the C standard has it, a wait that sleeps raises the
// wall figure but hardly this one.
double cpuMsSince(std::clock_t start)
{
    return double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

// Opens the link with one message and waits until the unit has received a frame, so the
// measurements that follow do not include connecting. False after two seconds without a frame, or
// at once when the send fails.
bool connectTransport(cuTcpSocketIOInterface &transport, FakeControlUnit &unit)
{
    transport.setHostAddress(unit.address());
    transport.setPort(unit.port());
    if (!transport.sendMessage(0, 0, 0, nullptr))
        return false;
    return cuEventWait::until([&unit] { return !unit.receivedFrames().isEmpty(); }, 2000);
}

void deframeBurst()
{
    FakeControlUnit unit;
    cuTcpSocketIOInterface transport;
    if (!unit.listen() || !connectTransport(transport, unit)) {
        std::puts("deframe_error: no link");
        return;
    }

    // 1048576 / 3 rounds down to 349525 frames of three bytes, 1048575 bytes in all, so the burst
    // ends on a whole frame.
    constexpr int frameCount = (1024 * 1024) / 3;
    QByteArray burst;
    burst.reserve(frameCount * 3);
    for (int i = 0; i < frameCount; ++i) {
        // The mask keeps the first byte within 0 to 31: frame 33 gets 1.
        burst.append(char(i & 0x1F));
        burst.append(char(16));
        burst.append(char(0));
    }

    int received = 0;
    QElapsedTimer firstToLast;
    QObject::connect(&transport, &cuIOInterface::msgReceived, &transport,
                     [&](quint8, quint8, quint8, quint8 *) {
                         if (received++ == 0)
                             firstToLast.start();
                     });
    QElapsedTimer wall;
    wall.start();
    // Both clocks start before the send, and the unit runs in this process, so its writing of the
    // burst is part of both figures.
    const std::clock_t cpu = std::clock();
    unit.sendToClients(burst);
    // Gives up after 30 seconds; a printed count below 349525 means that the times belong to an
    // incomplete run.
    cuEventWait::until([&] { return received == frameCount; }, 30000);

    std::printf("deframe_1MiB_frames: %d\n", received);
    std::printf("deframe_1MiB_wall_ms: %lld\n", static_cast<long long>(wall.elapsed()));
    std::printf("deframe_1MiB_cpu_ms: %.1f\n", cpuMsSince(cpu));
}

void queryIdleWait()
{
    FakeControlUnit unit;
    cuTcpSocketIOInterface transport;
    unit.setRawResponder([](const QByteArray &) { return QByteArray(); });
    if (!unit.listen()) {
        std::puts("query_error: no listener");
        return;
    }
    transport.setHostAddress(unit.address());
    transport.setPort(unit.port());

    // No link is opened beforehand here, so the wall figure covers connecting as well as the wait
    // of up to 2000 ms.
    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpu = std::clock();
    bool ok = false;
    transport.query(QStringLiteral("status?"), 2000, &ok);
    std::printf("query_unanswered_wall_ms: %lld\n", static_cast<long long>(wall.elapsed()));
    std::printf("query_unanswered_cpu_ms: %.1f\n", cpuMsSince(cpu));
}

void sendAnswerRoundTrip()
{
    FakeControlUnit unit;
    cuTcpSocketIOInterface transport;
    unit.setAnswer(0, 16, QByteArray(28, '\x01'));
    if (!unit.listen() || !connectTransport(transport, unit)) {
        std::puts("roundtrip_error: no link");
        return;
    }
    int answers = 0;
    QObject::connect(&transport, &cuIOInterface::msgReceived, &transport,
                     [&answers](quint8, quint8, quint8, quint8 *) { ++answers; });
    // One message is under way at a time, so the result is a mean latency and not a throughput. A
    // round without an answer waits its full second, which adds 500 us to the mean over 2000
    // rounds.
    constexpr int rounds = 2000;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < rounds; ++i) {
        const int before = answers;
        transport.sendMessage(0, 16, 0, nullptr);
        cuEventWait::until([&] { return answers > before; }, 1000);
    }
    // Nanoseconds to microseconds, then per round: 200000000 ns in all prints 100.0.
    std::printf("roundtrip_us: %.1f\n", double(wall.nsecsElapsed()) / 1000.0 / rounds);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    deframeBurst();
    queryIdleWait();
    sendAnswerRoundTrip();
    return 0;
}
