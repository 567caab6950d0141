/*
 * Switches one GPIO line by writing to memory-mapped registers. A setting shared by the whole
 * process, read and written under its lock, says which device to map or that there is no line at
 * all. Each direction change builds a short-lived GpioMap from a copy of that setting, writes its
 * registers and unmaps it by an explicit call, so that a failed unmapping reaches the result. An
 * object whose mapping failed stays unmapped, and its register methods then return false.
 */
#include "gpiomap.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

Q_LOGGING_CATEGORY(lcGpio, "thermivex.gpio")

namespace {
struct Device
{
    QString path = QLatin1String(GpioMap::DefaultDevicePath);
    qint64 offset = GpioMap::DefaultDeviceOffset;
    // An adapter that switches its direction by itself has no line to drive.
    bool none = false;
};

struct DeviceSetting
{
    QMutex lock;
    Device device;
};

DeviceSetting &setting()
{
    static DeviceSetting setting;
    return setting;
}

// A copy: the path must not change under a mapping being made.
Device device()
{
    DeviceSetting &current = setting();
    const QMutexLocker locker(&current.lock);
    return current.device;
}

void setDeviceTo(const Device &device)
{
    DeviceSetting &current = setting();
    const QMutexLocker locker(&current.lock);
    current.device = device;
}

// In the standard error-print form: text, colon, the system's description.
QString systemError(const QString &text)
{
    // errno is read here, so this must run right after the failed call, before a close() or the
    // logging can overwrite it.
    return text + QLatin1String(": ") + qt_error_string(errno);
}
} // namespace

void GpioMap::fail(const QString &text)
{
    m_error = text;
    qCCritical(lcGpio).noquote() << text;
}

GpioMap::GpioMap()
{
    const Device source = device();
    if (source.none) {
        // Set without fail(): having no line is a choice, not an error to log. The object stays
        // unmapped.
        m_error = QStringLiteral("no direction line");
        return;
    }
    const int fd = ::open(QFile::encodeName(source.path).constData(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        fail(systemError(QLatin1String("can't open ") + source.path));
        return;
    }
    // A plain file that stands in for the device must hold the whole block:
    // a mapping past its end faults (SIGBUS) at the first register access.
    // A device's size says nothing of what it maps.
    struct stat status = {};
    // With offset 0 a plain file needs 180 bytes, with the default offset 1059061940. If fstat()
    // itself fails, the check is skipped and mmap() decides.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < source.offset + MapSize) {
        fail(QStringLiteral("%1 holds %2 bytes, too few for the GPIO registers (%3 bytes at "
                            "offset %4)")
                     .arg(source.path)
                     .arg(status.st_size)
                     .arg(MapSize)
                     .arg(source.offset));
        ::close(fd);
        return;
    }
    // Read and write only: the registers hold no code.
    void *mapping = ::mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd,
                           off_t(source.offset));
    // mmap() reports failure by MAP_FAILED, which is not null; stored in m_mapping it would pass
    // for a mapping.
    if (mapping == MAP_FAILED) {
        fail(systemError(QStringLiteral("mmap error")));
        ::close(fd);
        return;
    }
    // The mapping outlives its descriptor, so closing here does not end it.
    if (::close(fd) != 0) {
        fail(systemError(QLatin1String("couldn't close ") + source.path
                         + QLatin1String(" file descriptor")));
        ::munmap(mapping, MapSize);
        return;
    }
    // Assigned last, so that every early return above leaves the object unmapped.
    m_mapping = mapping;
}

GpioMap::~GpioMap()
{
    unmap();
}

volatile quint32 *GpioMap::registerAt(int offset) const
{
    // Offsets are in bytes but the pointer steps in 4-byte words: 0x1C is word 7, 0x28 is word 10.
    return static_cast<volatile quint32 *>(m_mapping) + offset / int(sizeof(quint32));
}

bool GpioMap::setPinMode(int pin, int mode)
{
    if (!isMapped() || pin < 0 || pin > 39)
        return false;
    // Ten pins share a register, three bits each. Pin 24 lies in register 2 at shift 12: the mask
    // 0x7000 clears its field, 0x1000 makes it an output, and the other nine fields are written
    // back as read.
    volatile quint32 *functionSelect = registerAt(FunctionSelect0) + pin / 10;
    const int shift = (pin % 10) * 3;
    *functionSelect = *functionSelect & ~(quint32(7) << shift);
    if (mode == Output)
        *functionSelect = *functionSelect | quint32(1) << shift;
    return true;
}

bool GpioMap::setOutputs(quint32 mask)
{
    // Zero bits in the mask leave their pins as they are, so no read of the old levels is needed;
    // the same holds for clearOutputs().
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
    // Forgotten before munmap(), so that the destructor does not try again after a failure.
    m_mapping = nullptr;
    if (::munmap(mapping, MapSize) != 0) {
        fail(systemError(QStringLiteral("munmap (gpio) failed")));
        return false;
    }
    return true;
}

bool GpioMap::setDirectionTransmit()
{
    if (!hasDirectionLine())
        return true;
    GpioMap map;
    const bool switched = map.setPinMode(DirectionPin, Output) && map.setOutputs(DirectionMask);
    // unmap() stands first so that a failed switch cannot skip it. If the mapping failed, unmap()
    // succeeds but switched is already false.
    return map.unmap() && switched;
}

bool GpioMap::setDirectionReceive()
{
    if (!hasDirectionLine())
        return true;
    GpioMap map;
    // Only the level changes here; the pin's function stays as it was.
    const bool switched = map.clearOutputs(DirectionMask);
    return map.unmap() && switched;
}

// setDirectionReceive() must stay left of the last &&, or a false done would skip it.
bool GpioMap::whileTransmitting(const std::function<bool()> &work)
{
    const bool done = setDirectionTransmit() && work();
    // Back to receive on every way out: a transceiver left transmitting
    // blocks the bus for every other station.
    return setDirectionReceive() && done;
}

void GpioMap::setDevice(const QString &path, qint64 offset)
{
    // Replaces the whole setting, which also ends an earlier setNoDirectionLine().
    setDeviceTo(Device{path, offset, false});
}

void GpioMap::setNoDirectionLine()
{
    DeviceSetting &current = setting();
    const QMutexLocker locker(&current.lock);
    current.device.none = true;
}

bool GpioMap::hasDirectionLine()
{
    return !device().none;
}

bool GpioMap::checkDevice(QString *error)
{
    if (!hasDirectionLine())
        return true;
    GpioMap map;
    const bool usable = map.isMapped() && map.unmap();
    if (!usable && error)
        *error = map.errorString();
    return usable;
}

bool GpioMap::chooseDevice(const QString &choice, qint64 offset, QString *error)
{
    // An empty choice matches neither branch and keeps the setting, even one without a line.
    if (choice == QLatin1String(NoDirectionLine))
        setNoDirectionLine();
    else if (!choice.isEmpty())
        setDevice(choice, offset);
    return checkDevice(error);
}
