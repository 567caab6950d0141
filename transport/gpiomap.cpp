#include "gpiomap.h"

#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

Q_LOGGING_CATEGORY(lcGpio, "thermivex.gpio")

namespace {
struct Device
{
    QString path = QLatin1String(GpioMap::DefaultDevicePath);
    qint64 offset = GpioMap::DefaultDeviceOffset;
};

Device &device()
{
    static Device setting;
    return setting;
}

// In the standard error-print form: text, colon, the system's description.
void reportSystemError(const QString &text)
{
    const int error = errno;
    qCCritical(lcGpio).noquote() << text + QLatin1String(": ") + qt_error_string(error);
}
} // namespace

GpioMap::GpioMap()
{
    const Device &source = device();
    const int fd = ::open(QFile::encodeName(source.path).constData(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        reportSystemError(QLatin1String("can't open ") + source.path);
        return;
    }
    // Read and write only: the registers hold no code.
    void *mapping = ::mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd,
                           off_t(source.offset));
    if (mapping == MAP_FAILED) {
        reportSystemError(QStringLiteral("mmap error"));
        ::close(fd);
        return;
    }
    if (::close(fd) != 0) {
        reportSystemError(QLatin1String("couldn't close ") + source.path
                          + QLatin1String(" file descriptor"));
        ::munmap(mapping, MapSize);
        return;
    }
    m_mapping = mapping;
}

GpioMap::~GpioMap()
{
    unmap();
}

volatile quint32 *GpioMap::registerAt(int offset) const
{
    return static_cast<volatile quint32 *>(m_mapping) + offset / int(sizeof(quint32));
}

bool GpioMap::setPinMode(int pin, int mode)
{
    if (!isMapped() || pin < 0 || pin > 39)
        return false;
    volatile quint32 *functionSelect = registerAt(FunctionSelect0) + pin / 10;
    const int shift = (pin % 10) * 3;
    *functionSelect = *functionSelect & ~(quint32(7) << shift);
    if (mode == Output)
        *functionSelect = *functionSelect | quint32(1) << shift;
    return true;
}

bool GpioMap::setOutputs(quint32 mask)
{
    if (!isMapped())
        return false;
    *registerAt(OutputSet0) = mask;
    return true;
}

bool GpioMap::clearOutputs(quint32 mask)
{
    if (!isMapped())
        return false;
    *registerAt(OutputClear0) = mask;
    return true;
}

bool GpioMap::unmap()
{
    if (!isMapped())
        return true;
    void *mapping = m_mapping;
    m_mapping = nullptr;
    if (::munmap(mapping, MapSize) != 0) {
        reportSystemError(QStringLiteral("munmap (gpio) failed"));
        return false;
    }
    return true;
}

bool GpioMap::setDirectionTransmit()
{
    GpioMap map;
    const bool switched = map.setPinMode(DirectionPin, Output) && map.setOutputs(DirectionMask);
    return map.unmap() && switched;
}

bool GpioMap::setDirectionReceive()
{
    GpioMap map;
    const bool switched = map.clearOutputs(DirectionMask);
    return map.unmap() && switched;
}

bool GpioMap::whileTransmitting(const std::function<bool()> &work)
{
    const bool done = setDirectionTransmit() && work();
    // Back to receive on every way out: a transceiver left transmitting
    // blocks the bus for every other station.
    return setDirectionReceive() && done;
}

void GpioMap::setDevice(const QString &path, qint64 offset)
{
    device() = Device{path, offset};
}
