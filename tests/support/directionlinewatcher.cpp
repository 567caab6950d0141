/*
 * Measures when a write switches the direction line and when its first byte arrives, by polling
 * from a second thread while the caller's thread is blocked in the write. The constructor maps the
 * registers, start() clears them and launches the thread, and finish() joins it and hands over the
 * times. Each start() needs its finish() before the next one. measure() repeats this cycle and
 * checks the bytes as well as the order of the events.
 */
#include "directionlinewatcher.h"

#include "curs485iointerface.h"
#include "gpiomap.h"
#include "gpioregisterfile.h"
#include "ptypair.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>

namespace {
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine, short enough that a missed event does
// not stall the test.
constexpr auto WatchLimit = std::chrono::seconds(5);
constexpr long LookIntervalNs = 20000;
constexpr int ReadMs = 5000;

qint64 microsecondsSince(Clock::time_point begin)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
}
} // namespace

DirectionLineWatcher::DirectionLineWatcher(const GpioRegisterFile &registers, PtyPair *pty)
    : m_pty(pty)
{
    const int fd = ::open(QFile::encodeName(registers.path()).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the register file: ") + qt_error_string(errno);
        return;
    }
    // The mapping is shared, so the thread sees what others write to the file, and the zeros from
    // start() reach the file. It stays valid after the descriptor is closed.
    void *mapping = ::mmap(nullptr, GpioMap::MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        m_error = QStringLiteral("cannot map the register file: ") + qt_error_string(errno);
        return;
    }
    m_registers = static_cast<volatile quint32 *>(mapping);
}

DirectionLineWatcher::~DirectionLineWatcher()
{
    // Ends a running watch early. The thread reads the registers, so they are unmapped only after
    // the join; destroying a thread that is still joinable would end the program.
    m_watching = false;
    if (m_thread.joinable())
        m_thread.join();
    if (m_registers)
        ::munmap(const_cast<quint32 *>(m_registers), GpioMap::MapSize);
}

volatile quint32 &DirectionLineWatcher::registerAt(int offset) const
{
    // Offsets count bytes, the array counts 32-bit words: offset 28 is element 7.
    return m_registers[offset / int(sizeof(quint32))];
}

void DirectionLineWatcher::start()
{
    Q_ASSERT(isValid() && !m_thread.joinable());
    // A value left from the last write would be taken for an event at the first look.
    registerAt(GpioMap::OutputSet0) = 0;
    registerAt(GpioMap::OutputClear0) = 0;
    m_watch = Watch();
    // Set before the thread starts, or its loop could end at once.
    m_watching = true;
    // A write that began before the first look would be timed late.
    std::promise<void> looking;
    std::future<void> lookingSoon = looking.get_future();
    m_thread = std::thread([this, &looking] {
        // Taken before start() is released, so no write that follows can begin before time zero.
        const Clock::time_point begin = Clock::now();
        looking.set_value();
        watch(begin);
    });
    lookingSoon.wait();
}

void DirectionLineWatcher::watch(Clock::time_point begin)
{
    // Without this the kernel may stretch every short sleep by 50 µs.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const Clock::time_point limit = begin + WatchLimit;
    const timespec interval{0, LookIntervalNs};
    // Filled locally and stored once at the end; finish() reads the stored copy only after the
    // join, so no lock is needed.
    Watch seen;
    while (m_watching && Clock::now() < limit) {
        // Looked at before the first byte: when both came since the last look, transmit still gets
        // the earlier or an equal time.
        if (seen.transmit < 0 && registerAt(GpioMap::OutputSet0) != 0)
            seen.transmit = microsecondsSince(begin);
        // Only counts the bytes and leaves them queued for measure() to read.
        if (seen.firstByte < 0 && m_pty->unreadBytes(PtyPair::B) > 0)
            seen.firstByte = microsecondsSince(begin);
        if (seen.receive < 0 && registerAt(GpioMap::OutputClear0) != 0)
            seen.receive = microsecondsSince(begin);
        if (seen.isComplete())
            break;
        ::nanosleep(&interval, nullptr);
    }
    m_watch = seen;
}

DirectionLineWatcher::Watch DirectionLineWatcher::finish()
{
    // The join comes first, because clearing the flag before it would cut the watch short.
    if (m_thread.joinable())
        m_thread.join();
    m_watching = false;
    return m_watch;
}

bool DirectionLineWatcher::measure(const std::function<bool()> &write, const QByteArray &wire,
                                   int repetitions, Holds *holds)
{
    QList<qint64> measured;
    for (int i = 0; i < repetitions; ++i) {
        start();
        const bool written = write();
        // Called before the result of the write is checked, so the thread is joined on failure
        // too.
        const Watch seen = finish();
        if (!written) {
            m_error = QStringLiteral("write %1 failed").arg(i + 1);
            return false;
        }
        // Also empties the queue, or the next watch would see a first byte at once.
        const QByteArray arrived = m_pty->read(PtyPair::B, int(wire.size()), ReadMs);
        if (arrived != wire) {
            m_error = QStringLiteral("write %1 put %2 bytes on the line, not the %3 expected")
                              .arg(i + 1)
                              .arg(arrived.size())
                              .arg(wire.size());
            return false;
        }
        if (!seen.isComplete() || seen.transmit > seen.firstByte) {
            m_error = QStringLiteral("write %1: transmit at %2 µs, first byte at %3 µs, receive "
                                     "at %4 µs")
                              .arg(i + 1)
                              .arg(seen.transmit)
                              .arg(seen.firstByte)
                              .arg(seen.receive);
            return false;
        }
        measured.append(seen.hold());
    }
    // Happens when repetitions is zero or less; there would be no shortest or longest to
    // dereference.
    if (measured.isEmpty()) {
        m_error = QStringLiteral("nothing measured");
        return false;
    }
    const auto [shortest, longest] = std::minmax_element(measured.cbegin(), measured.cend());
    holds->shortest = *shortest;
    holds->longest = *longest;
    QStringList texts;
    for (qint64 hold : std::as_const(measured))
        texts.append(QString::number(hold));
    holds->text = ("holds from the first byte to receive (µs): " + texts.join(QLatin1String(", ")))
                          .toUtf8();
    return true;
}

qint64 DirectionLineWatcher::leastHold(qsizetype bytes, int pauseMs)
{
    // Rounded up to a whole microsecond. At 9600 baud, for example, 8 bytes are 80 bits, or 8333.3
    // µs, which gives 8334; a pause of 10 ms would then win with 10000.
    const qint64 wire = (qint64(bytes) * 10 * 1000000 + cuRs485IOInterface::BaudRate - 1)
                        / cuRs485IOInterface::BaudRate;
    return std::max(wire, qint64(pauseMs) * 1000);
}
