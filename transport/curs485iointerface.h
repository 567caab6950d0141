#ifndef CURS485IOINTERFACE_H
#define CURS485IOINTERFACE_H

#include "cuiointerfaceimpl.h"
#include "cuwaitguard.h"
#include "rs485messagedecoder.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QSerialPort;

// Talks to modules on a half-duplex RS-485 bus through a serial port of the
// host. Messages travel as frames of the packet library (cZandleProtocolPC);
// the transceiver's direction is switched through GpioMap around every
// write, so the bus is driven only while this end sends.
//
// The port is made by the first open() with a port name, and opened there;
// until then the interface stays in RawMode.
class cuRs485IOInterface : public cuIOInterfaceImpl
{
    Q_OBJECT

public:
    static constexpr qint32 BaudRate = 500000;
    // The least time the line stays at transmit after the flush of a frame;
    // a frame that takes longer on the wire holds it longer.
    static constexpr int SendSettleMs = 2;
    // Before a raw write, which goes to a module's bootloader, and as the
    // least time at transmit after its flush.
    static constexpr int RawWriteSettleMs = 5;

    explicit cuRs485IOInterface(QObject *parent = nullptr);
    ~cuRs485IOInterface() override;

    void setPortName(const QString &name);
    QString portName() const;

    void setMode(int mode) override;
    QByteArray readAll() override;
    bool write(const QByteArray &bytes) override;
    // Lets go of the port at once, for another program or a firmware load;
    // what is sent afterwards fails until the next open().
    void close();

protected:
    bool openImpl() override;
    bool sendMessageImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private slots:
    void dataReady();

private:
    bool isOpen() const;

    // Made by the first open() with a name, without a parent: owned here.
    std::unique_ptr<QSerialPort> m_serialPort;
    QString m_portName;
    // After close(), a send does not open the port again by itself.
    bool m_closed = false;
    // Holds the bytes read but not yet fed to the packet library. A receiver
    // of msgReceived may spin the event loop and so run dataReady() again;
    // both calls then take messages from here, in the order they arrived.
    Rs485MessageDecoder m_decoder;
    cuWaitGuard m_waits{this};
};

#endif // CURS485IOINTERFACE_H
