#include "cutcpsocketiointerface.h"

#include "cueventwait.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <cstring>

cuTcpSocketIOInterface::cuTcpSocketIOInterface(QObject *parent)
    : cuIOInterfaceImpl(parent)
    , m_socket(new QTcpSocket(this))
{
    // A control unit sits on the local network: a system or application
    // proxy must never come between.
    m_socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString()));
    connect(m_socket, &QTcpSocket::disconnected, this, &cuIOInterface::linkLost);
    setMode(MessageMode);
}

cuTcpSocketIOInterface::~cuTcpSocketIOInterface()
{
    if (m_socket->isOpen()) {
        m_socket->close();
        m_socket->abort();
    }
}

void cuTcpSocketIOInterface::setHostAddress(const QHostAddress &address)
{
    m_hostAddress = address;
    closeSocket();
}

QHostAddress cuTcpSocketIOInterface::hostAddress() const
{
    return m_hostAddress;
}

void cuTcpSocketIOInterface::setPort(const quint16 &port)
{
    m_port = port;
    closeSocket();
}

quint16 cuTcpSocketIOInterface::port() const
{
    return m_port;
}

void cuTcpSocketIOInterface::closeSocket()
{
    if (m_socket->isOpen())
        m_socket->close();
}

QAbstractSocket::SocketError cuTcpSocketIOInterface::socketError() const
{
    return m_socket->error();
}

QString cuTcpSocketIOInterface::errorString() const
{
    return m_socket->errorString();
}

bool cuTcpSocketIOInterface::isActive() const
{
    if (!m_socket->isOpen())
        return false;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::ConnectedState:
        return true;
    default:
        return false;
    }
}

bool cuTcpSocketIOInterface::openImpl()
{
    // The null address names no host: asking the socket to connect to it
    // would only fail later with a host-lookup error.
    if (m_hostAddress.isNull())
        return false;
    if (!isActive())
        m_socket->connectToHost(m_hostAddress, m_port, QIODevice::ReadWrite);
    if (!m_socket->waitForConnected(ConnectTimeoutMs)
        && m_socket->error() == QAbstractSocket::SocketTimeoutError) {
        // The socket gives up on a peer that neither accepts nor refuses
        // within the wait. Such a unit may only be slow, so the attempt goes
        // on in the background and a frame sent meanwhile waits in the socket
        // until the connection is made.
        m_socket->connectToHost(m_hostAddress, m_port, QIODevice::ReadWrite);
    }
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool cuTcpSocketIOInterface::sendMessageImpl(quint8 address, quint8 command, quint8 dataLength,
                                             quint8 *data)
{
    if (dataLength > 0 && !data)
        return false;
    if (!isActive()) {
        // A socket still connecting after the wait counts as active: it
        // delivers the frame once the connection is up.
        open();
        if (!isActive())
            return false;
    }

    // Whatever is left of an earlier, unfinished or malformed frame belongs
    // to no request any more.
    m_receiveBuffer.clear();

    Message message{address, command, QByteArray(dataLength, Qt::Uninitialized)};
    if (dataLength > 0)
        std::memcpy(message.payload.data(), data, dataLength);
    const QByteArray frame = message.toBytes();
    return m_socket->write(frame) == frame.size();
}

void cuTcpSocketIOInterface::dataReady()
{
    // A call queued before a switch to raw mode must not eat raw bytes.
    if (mode() != MessageMode)
        return;

    m_receiveBuffer.append(m_socket->readAll());

    // A receiver may wait, and a deleteLater() of this interface meanwhile
    // must not free the bytes still to be announced.
    const cuWaitGuard::Scope scope(m_waits);
    // Each message is taken out of the buffer before it is announced: a
    // receiver may send (which clears the buffer) or spin the event loop
    // (which may run this slot again and append to it), and neither may pull
    // the bytes from under the other receivers.
    Message message;
    while (m_receiveBuffer.takeMessage(&message)) {
        announce(message);
    }
}

void cuTcpSocketIOInterface::setMode(int mode)
{
    if (mode == this->mode())
        return;
    if (mode == MessageMode) {
        // Queued, so that deframing (and every receiver of msgReceived) runs
        // from the event loop, never inside the socket's own emission.
        connect(m_socket, &QTcpSocket::readyRead, this, &cuTcpSocketIOInterface::dataReady,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    } else if (mode == RawMode) {
        disconnect(m_socket, &QTcpSocket::readyRead, this, &cuTcpSocketIOInterface::dataReady);
    }
    cuIOInterfaceImpl::setMode(mode);
}

QByteArray cuTcpSocketIOInterface::readAll()
{
    if (mode() == MessageMode || !m_socket->isOpen())
        return {};
    return m_socket->readAll();
}

bool cuTcpSocketIOInterface::write(const QByteArray &bytes)
{
    if (mode() == MessageMode)
        return false;
    // A link that is not open takes nothing; saying otherwise would report a
    // lost write as sent.
    if (!m_socket->isOpen())
        return false;
    const bool written = m_socket->write(bytes) == bytes.size();
    m_socket->flush();
    return written;
}

QString cuTcpSocketIOInterface::query(const QString &request, int timeoutMs, bool *ok)
{
    if (ok)
        *ok = true;
    if (!open()) {
        if (ok)
            *ok = false;
        return {};
    }

    const cuWaitGuard::Scope scope(m_waits);
    const int previousMode = mode();
    setMode(RawMode);
    write(request.toLatin1());

    m_receiveBuffer.clear();
    QByteArray answer;
    cuEventWait::until(
            [this, &answer] {
                answer.append(readAll());
                return !answer.isEmpty();
            },
            timeoutMs);
    answer.append(readAll());

    setMode(previousMode);
    return QString::fromUtf8(answer);
}
