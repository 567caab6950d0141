#include "rs485transmission.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <thread>

bool Rs485Transmission::write(QSerialPort *port, QByteArrayView bytes, int pauseAfterFlushMs)
{
    using Clock = std::chrono::steady_clock;
    // The port only buffers here; flush() hands the bytes to the kernel.
    const qint64 written = port->write(bytes.data(), bytes.size());
    port->flush();
    const Clock::time_point flushed = Clock::now();

    const std::chrono::microseconds onWire = wireTime(qMax(written, qint64(0)),
                                                      port->baudRate(QSerialPort::Output));
    // flush() stops where the kernel's buffer is full; the rest goes as that
    // buffer drains. With nothing left in the port's buffer the wait would
    // watch for incoming bytes only and take its whole time-out.
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(onWire)
                                  + std::chrono::milliseconds(WriteTimeoutMs));
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    // The last byte went to the kernel no earlier than now, and the kernel
    // holds no more than the whole frame: counted from here, the frame's
    // time on the wire covers its last byte whatever the drain reports.
    const Clock::time_point handedOver = Clock::now();
    if (port->isOpen()) {
        while (::tcdrain(port->handle()) != 0 && errno == EINTR) {
        }
    }
    std::this_thread::sleep_until(
            std::max(handedOver + onWire, flushed + std::chrono::milliseconds(pauseAfterFlushMs)));
    return written == bytes.size();
}

std::chrono::microseconds Rs485Transmission::wireTime(qint64 byteCount, qint32 baudRate)
{
    if (byteCount <= 0 || baudRate <= 0)
        return std::chrono::microseconds(0);
    const qint64 bits = byteCount * BitsPerByte;
    return std::chrono::microseconds((bits * 1000000 + baudRate - 1) / baudRate);
}
