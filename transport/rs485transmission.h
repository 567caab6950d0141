#ifndef RS485TRANSMISSION_H
#define RS485TRANSMISSION_H

#include <QByteArrayView>
#include <QtGlobal>

#include <chrono>

class QSerialPort;

// Puts bytes on the half-duplex RS-485 bus through a serial port, for a
// caller that holds the transceiver at transmit around the call
// (GpioMap::whileTransmitting).
//
// The line may return to receive only once the last stop bit has left the
// port: a flushed port has merely handed the bytes to the kernel, which may
// still be shifting them out, and the tail of a frame cut there is lost on
// the bus. write() therefore returns only after the kernel reports its
// output drained, and never before the bytes' time on the wire, counted from
// the moment the last of them was handed to the kernel: a driver or a USB
// adapter may report its buffer empty while its own FIFO still sends.
//
// The waits block the thread, serving no events: nothing may run on this
// thread while the bus is driven.
class Rs485Transmission
{
public:
    // Start bit, eight data bits, no parity, one stop bit.
    static constexpr int BitsPerByte = 10;
    // How long bytes may stay in the port's own buffer beyond their time on
    // the wire before write() stops waiting: only a stuck port takes that
    // long.
    static constexpr int WriteTimeoutMs = 100;

    // Writes the bytes, flushes the port and returns once they have left
    // it, and no sooner than pauseAfterFlushMs after the flush. True when
    // the port accepted every byte.
    static bool write(QSerialPort *port, QByteArrayView bytes, int pauseAfterFlushMs);

    // The time byteCount bytes take on a line of the baud rate, rounded up.
    static std::chrono::microseconds wireTime(qint64 byteCount, qint32 baudRate);
};

#endif // RS485TRANSMISSION_H
