// Measures a whole firmware load: a 64 KiB image, 512 packets, into a
// bootloader that answers at once over a pseudo-terminal pair, where the
// wire itself takes no time. No load can be faster than the pauses the
// protocol fixes; the figure to watch is how close to their sum it comes.
// Prints one figure per line as "name: value".
#include "bootloader.h"
#include "curs485iointerface.h"
#include "fakebootloader.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "rs485transmission.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {
constexpr int ImageBytes = 64 * 1024;
constexpr int Packets = ImageBytes / Bootloader::PacketDataSize;

// The pauses of a load of Packets packets: the settling after the frame
// that sends the module into its bootloader, the pause before the port is
// opened, the pause before each raw write (Init, G, C, D, S and every
// packet), the pause for the info text, and the pause before each packet's
// answer is read. Added to them, the time the direction line stays at
// transmit for each raw write's bytes on the wire, which the loader keeps
// even where the wire takes none.
int fixedPausesMs()
{
    const auto onWire = [](qint64 bytes) {
        return Rs485Transmission::wireTime(bytes, cuRs485IOInterface::BaudRate);
    };
    const std::chrono::microseconds holds = onWire(4) + 4 * onWire(1)
                                            + Packets * onWire(Bootloader::PacketSize);
    return cuRs485IOInterface::SendSettleMs + Bootloader::BootloaderModePauseMs
           + (5 + Packets) * Bootloader::RawWritePauseMs + Bootloader::InfoPauseMs
           + Packets * Bootloader::PacketAnswerPauseMs
           + int(std::chrono::duration_cast<std::chrono::milliseconds>(holds).count());
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    QTemporaryDir dir;
    PtyPair pty;
    GpioRegisterFile gpio;
    if (!dir.isValid() || !gpio.isValid() || !pty.start()) {
        std::printf("bootloader_error: %s\n", qPrintable(pty.errorString()));
        return 1;
    }
    QByteArray image(ImageBytes, Qt::Uninitialized);
    for (int i = 0; i < ImageBytes; ++i)
        image[i] = char(i * 7 + i / 256);
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::puts("bootloader_error: image not written");
        return 1;
    }
    file.close();

    FakeBootloader device(&pty);
    device.start();
    Bootloader loader;
    loader.setPortName(pty.path(PtyPair::A));
    int errors = 0;
    QObject::connect(&loader, &Bootloader::errorLoader, &loader, [&errors] { ++errors; });

    QElapsedTimer wall;
    wall.start();
    const std::clock_t cpu = std::clock();
    loader.loadFirmware(path);
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpuMs = double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC;

    const QByteArray kinds = device.kinds();
    std::printf("bootloader_64KiB_packets: %lld of %d\n", static_cast<long long>(kinds.count('P')),
                Packets);
    std::printf("bootloader_64KiB_errors: %d\n", errors);
    std::printf("bootloader_64KiB_wall_ms: %.0f\n", wallMs);
    std::printf("bootloader_64KiB_fixed_pauses_ms: %d\n", fixedPausesMs());
    std::printf("bootloader_64KiB_wall_to_pauses: %.3f\n", wallMs / fixedPausesMs());
    std::printf("bootloader_64KiB_cpu_ms: %.1f\n", cpuMs);
    return 0;
}
