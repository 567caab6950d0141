#include "requestsizeguard.h"

#include "apirouter.h"
#include "orderedreplies.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

RequestSizeGuard::RequestSizeGuard(QTcpSocket *socket, qint64 limit)
    : QObject(socket)
    , m_socket(socket)
    , m_limit(limit)
{
    connect(socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::bytesArrived);
}

RequestSizeGuard *RequestSizeGuard::of(QTcpSocket *socket)
{
    return socket->findChild<RequestSizeGuard *>(QString(), Qt::FindDirectChildrenOnly);
}

void RequestSizeGuard::bytesArrived()
{
    if (m_refused) {
        // Nothing more reaches the server; the socket is closing.
        m_socket->readAll();
        return;
    }
    // The server reads all there is each time: what is there now came
    // since its last read.
    m_count += m_socket->bytesAvailable();
    if (m_count <= m_limit)
        return;
    m_refused = true;
    m_socket->readAll();
    m_socket->write(
            OrderedReplies::response(413, "application/json",
                                     ApiRouter::errorBody(
                                             QStringLiteral("the request is larger than %1 bytes")
                                                     .arg(m_limit))));
    // A socket closed while the client still sends is reset, and a reset
    // can discard the answer before the client reads it. So the service
    // stops sending once the answer is out, and reads and drops what still
    // comes until the client closes, or for a while.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &RequestSizeGuard::closeOnceWritten);
    closeOnceWritten();
    QTimer::singleShot(LingerMs, this, [this] { m_socket->abort(); });
}

void RequestSizeGuard::closeOnceWritten()
{
    if (m_closedForWriting || m_socket->bytesToWrite() > 0)
        return;
    m_closedForWriting = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}
