// Measures the receive path of the RS-485 transport: back-to-back frames of
// the largest size arrive over a pseudo-terminal pair (socat) and are fed to
// the packet library one byte at a time by the transport itself. Prints one
// figure per line as "name: value".
#include "cueventwait.h"
#include "curs485iointerface.h"
#include "czandleprotocolpc.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "zandleframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {
double cpuMsSince(std::clock_t start)
{
    return double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

// A frame of the largest payload with every payload byte, the address and
// the command escaped; only the length byte (120) and those bytes of the
// check value that are no markers go unescaped.
QByteArray largestFrame()
{
    QByteArray payload;
    while (payload.size() < cAbstractZandleProtocol::MaxPayloadSize)
        payload.append(char(0xF9 + payload.size() % 3));
    return zandleFrameOf(Message{0xF9, 0xFA, payload});
}

// Returns the CPU time of the receiving process, or a negative value.
double receive(int mebibytes)
{
    const QByteArray frame = largestFrame();
    const int frameCount = int(mebibytes * 1024 * 1024 / frame.size());
    const QByteArray stream = frame.repeated(frameCount);

    PtyPair pty;
    GpioRegisterFile gpio;
    if (!pty.start() || !gpio.isValid()) {
        std::printf("rs485_error: %s\n", qPrintable(pty.errorString()));
        return -1;
    }
    cuRs485IOInterface transport;
    transport.setPortName(pty.path(PtyPair::A));
    if (!transport.open()) {
        std::puts("rs485_error: port does not open");
        return -1;
    }
    int received = 0;
    QObject::connect(&transport, &cuIOInterface::msgReceived, &transport,
                     [&received](quint8, quint8, quint8, quint8 *) { ++received; });

    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpu = std::clock();
    pty.write(PtyPair::B, stream);
    cuEventWait::until([&] { return received == frameCount; }, 60000);
    const double cpuMs = cpuMsSince(cpu);

    const QByteArray name = "rs485_receive_" + QByteArray::number(mebibytes) + "MiB";
    std::printf("%s_frame_bytes: %lld\n", name.constData(), static_cast<long long>(frame.size()));
    std::printf("%s_frames: %d of %d\n", name.constData(), received, frameCount);
    std::printf("%s_wall_ms: %lld\n", name.constData(), static_cast<long long>(wall.elapsed()));
    std::printf("%s_cpu_ms: %.1f\n", name.constData(), cpuMs);
    std::printf("%s_cpu_ns_per_byte: %.1f\n", name.constData(), cpuMs * 1e6 / double(stream.size()));
    return cpuMs;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double one = receive(1);
    const double four = receive(4);
    if (one > 0 && four > 0)
        std::printf("rs485_receive_cpu_ratio_4MiB_to_1MiB: %.2f\n", four / one);
    return 0;
}
