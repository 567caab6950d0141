#include "bytesof.h"
#include "curs485iointerface.h"
#include "ptypair.h"
#include "rs485transmission.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <ctime>
#include <memory>
#include <thread>

namespace {
constexpr int WaitMs = 5000;
}

class tst_Rs485Transmission : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeReturnsOnceTheBytesHaveLeft_data();
    void writeReturnsOnceTheBytesHaveLeft();
    void lastByteKeepsItsTimeOnTheWire();

private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<QSerialPort> m_port;
};

void tst_Rs485Transmission::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_port = std::make_unique<QSerialPort>(m_pty->path(PtyPair::A));
    m_port->setBaudRate(cuRs485IOInterface::BaudRate);
    QVERIFY(m_port->open(QIODevice::ReadWrite));
}

void tst_Rs485Transmission::cleanup()
{
    m_port.reset();
    m_pty.reset();
}

void tst_Rs485Transmission::writeReturnsOnceTheBytesHaveLeft_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("leastMs");

    QTest::newRow("pause longer than the bytes take") << 64 << 200 << 200;
    // A flush hands the kernel what fits in its buffer, some 10 KiB of a
    // pseudo-terminal's; the rest would follow from the event loop, with
    // the line back at receive. 320 ms on the wire.
    QTest::newRow("more bytes than the kernel takes at once") << 16000 << 0 << 320;
}

void tst_Rs485Transmission::writeReturnsOnceTheBytesHaveLeft()
{
    QFETCH(int, size);
    QFETCH(int, pauseMs);
    QFETCH(int, leastMs);

    const QByteArray bytes = byteRange(0, size);
    // Due at once: it may fire only when the bus is let go.
    bool served = false;
    QTimer::singleShot(0, this, [&served] { served = true; });
    QElapsedTimer clock;
    clock.start();
    const std::clock_t cpuBefore = std::clock();

    QVERIFY(Rs485Transmission::write(m_port.get(), bytes, pauseMs));

    const qint64 elapsedMs = clock.elapsed();
    const double cpuMs = double(std::clock() - cpuBefore) * 1000.0 / CLOCKS_PER_SEC;
    QCOMPARE(m_port->bytesToWrite(), 0);
    QVERIFY2(elapsedMs >= leastMs, qPrintable(QString::number(elapsedMs)));
    QVERIFY(!served);
    // A hold that polls burns about as much CPU as it lasts, one that
    // sleeps next to none.
    QVERIFY2(cpuMs < leastMs / 2.0, qPrintable(QString::number(cpuMs)));
    QCOMPARE(m_pty->read(PtyPair::B, size, WaitMs), bytes);
}

// The line's hold covers the frame from the moment its last byte reaches
// the kernel, whatever the drain reports: here the kernel's buffer is full
// when the frame is written, so its bytes go over only once the far end
// reads, well after the call began, and the pseudo-terminal's drain then
// returns at once. Counted from the call, the line would be back at
// receive as the bytes start on the wire.
void tst_Rs485Transmission::lastByteKeepsItsTimeOnTheWire()
{
    int far = -1;
    int near = -1;
    char name[256] = {};
    QVERIFY(::openpty(&far, &near, name, nullptr, nullptr) == 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(far);
        ::close(near);
    });
    QSerialPort port(QString::fromLocal8Bit(name));
    QVERIFY(port.open(QIODevice::ReadWrite));
    QVERIFY(port.setBaudRate(cuRs485IOInterface::BaudRate));

    // Fills the buffer toward the far end, which nobody reads yet.
    QVERIFY(::fcntl(near, F_SETFL, ::fcntl(near, F_GETFL) | O_NONBLOCK) == 0);
    const QByteArray filler(256, 'x');
    const auto fill = [&] {
        while (::write(near, filler.constData(), size_t(filler.size())) > 0) {
        }
        return errno == EAGAIN;
    };
    QVERIFY(fill());
    // The kernel moves what was written on to the far end's side in a
    // worker of its own, which makes room again a moment later; on a busy
    // machine that moment comes late. Filled again until it stays full.
    for (int settle = 0; settle < 5; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QVERIFY(fill());
    }

    using Clock = std::chrono::steady_clock;
    constexpr auto ReadAfter = std::chrono::milliseconds(20);
    Clock::time_point read;
    std::thread reader([far, &read, ReadAfter] {
        std::this_thread::sleep_for(ReadAfter);
        read = Clock::now();
        pollfd readable{far, POLLIN, 0};
        char bytes[4096];
        while (::poll(&readable, 1, 100) == 1 && ::read(far, bytes, sizeof bytes) > 0) {
        }
    });
    // 175 bytes, an escaped frame of 83 payload bytes: 3.5 ms on the wire.
    const QByteArray frame = byteRange(0, 175);
    const bool written = Rs485Transmission::write(&port, frame, 0);
    const Clock::time_point returned = Clock::now();
    reader.join();
    QVERIFY(written);

    const auto onWire = Rs485Transmission::wireTime(frame.size(), port.baudRate());
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(returned - read);
    QVERIFY2(held >= onWire, qPrintable(QStringLiteral("line back %1 us after the far end made "
                                                       "room, the frame takes %2 us")
                                                .arg(held.count())
                                                .arg(onWire.count())));
}

QTEST_GUILESS_MAIN(tst_Rs485Transmission)
#include "tst_rs485transmission.moc"
