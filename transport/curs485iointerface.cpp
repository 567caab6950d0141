/*
 * Carries messages and raw bytes over one serial port. A message to send is coded into a frame in
 * the shared packet library buffer and written from there; received bytes go through dataReady()
 * and the decoder, and leave as msgReceived. The mode decides who reads the port: dataReady() in
 * MessageMode, the caller of readAll() in RawMode. A send opens the port on demand unless close()
 * came before it.
 */
#include "curs485iointerface.h"

#include "czandleprotocolpc.h"
#include "gpiomap.h"
#include "rs485transmission.h"

#include <QByteArrayView>
#include <QSerialPort>
#include <QThread>

cuRs485IOInterface::cuRs485IOInterface(QObject *parent)
    : cuIOInterfaceImpl(parent)
{}

cuRs485IOInterface::~cuRs485IOInterface()
{
    if (isOpen())
        m_serialPort->close();
}

void cuRs485IOInterface::setPortName(const QString &name)
{
    m_portName = name;
}

QString cuRs485IOInterface::portName() const
{
    return m_portName;
}

bool cuRs485IOInterface::isOpen() const
{
    return m_serialPort && m_serialPort->isOpen();
}

void cuRs485IOInterface::close()
{
    m_closed = true;
    if (isOpen())
        m_serialPort->close();
}

bool cuRs485IOInterface::openImpl()
{
    cZandleProtocolPC::instance()->clearBuffer();
    // Without a name the call fails before m_closed is reset, so an interface that was closed
    // stays closed.
    if (m_portName.isEmpty())
        return false;
    // Reset before the port is tried: even if opening it fails below, later sends try again by
    // themselves.
    m_closed = false;
    // The port object is made once and outlives close(), so a reopening finds its settings still
    // in place.
    if (!m_serialPort) {
        m_serialPort = std::make_unique<QSerialPort>(m_portName);
        m_serialPort->setBaudRate(BaudRate, QSerialPort::AllDirections);
        m_serialPort->setDataBits(QSerialPort::Data8);
        m_serialPort->setParity(QSerialPort::NoParity);
    }
    if (!m_serialPort->isOpen() && !m_serialPort->open(QIODevice::ReadWrite))
        return false;
    // Has to follow the creation of the port, since setMode() does nothing without one.
    setMode(MessageMode);
    return true;
}

bool cuRs485IOInterface::sendMessageImpl(quint8 address, quint8 command, quint8 dataLength,
                                         quint8 *data)
{
    if (m_closed)
        return false;
    return GpioMap::whileTransmitting([&] {
        // Opening comes before coding because openImpl() clears the packet library's buffer, which
        // would lose a frame already coded.
        if (!isOpen() && !open())
            return false;
        cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
        if (!protocol->codeData(address, command, dataLength, data))
            return false;
        // The frame is everything up to its end byte, which occurs nowhere
        // else in it.
        const char *frame = reinterpret_cast<const char *>(protocol->buffer());
        // An end byte at index 7 gives a size of 8; a missing one gives -1 + 1 = 0, which is
        // refused below.
        const qsizetype frameSize = QByteArrayView(frame, cAbstractZandleProtocol::MaxFrameSize)
                                            .indexOf(char(cAbstractZandleProtocol::EndByte))
                                    + 1;
        if (frameSize == 0)
            return false;
        return Rs485Transmission::write(m_serialPort.get(), QByteArrayView(frame, frameSize),
                                        SendSettleMs);
    });
}

void cuRs485IOInterface::dataReady()
{
    // A call queued before a switch to raw mode must not eat raw bytes.
    if (mode() != MessageMode || !isOpen())
        return;

    m_decoder.append(m_serialPort->readAll());
    // A receiver may wait, and a deleteLater() of this interface meanwhile
    // must not free the bytes still to be announced.
    const cuWaitGuard::Scope scope(m_waits);
    Message message;
    // One read may complete several messages, so the loop runs until the decoder has no more to
    // give.
    while (m_decoder.takeMessage(&message)) {
        announce(message);
    }
}

void cuRs485IOInterface::setMode(int mode)
{
    if (mode == this->mode() || !m_serialPort)
        return;
    if (mode == MessageMode) {
        // Queued, so that decoding (and every receiver of msgReceived) runs
        // from the event loop, never inside the port's own emission.
        connect(m_serialPort.get(), &QSerialPort::readyRead, this, &cuRs485IOInterface::dataReady,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    } else if (mode == RawMode) {
        QObject::disconnect(m_serialPort.get(), nullptr, nullptr, nullptr);
    }
    cuIOInterfaceImpl::setMode(mode);
}

QByteArray cuRs485IOInterface::readAll()
{
    // In this mode the incoming bytes belong to dataReady(); taking them here would tear holes in
    // the frames.
    if (mode() == MessageMode)
        return {};
    if (!isOpen() && !open())
        return {};
    return m_serialPort->readAll();
}

bool cuRs485IOInterface::write(const QByteArray &bytes)
{
    if (mode() == MessageMode)
        return false;
    if (!isOpen() && !open())
        return false;

    return GpioMap::whileTransmitting([this, &bytes] {
        QThread::msleep(RawWriteSettleMs);
        return Rs485Transmission::write(m_serialPort.get(), bytes, RawWriteSettleMs);
    });
}
