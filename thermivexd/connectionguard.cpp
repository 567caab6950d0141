#include "connectionguard.h"

#include "apirouter.h"
#include "orderedreplies.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <utility>

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a request line has the form the server reads: a method, a target
// and the protocol. One it cannot read, the server closes on without an
// answer.
bool isRequestLine(const QByteArray &line)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : line.split(' ')) {
        if (!part.isEmpty())
            parts.append(part);
    }
    if (parts.size() != 3)
        return false;
    const QByteArray &protocol = parts.at(2);
    return protocol.size() == 8 && protocol.startsWith("HTTP/") && isDigit(protocol.at(5))
           && protocol.at(6) == '.' && isDigit(protocol.at(7));
}
} // namespace

ConnectionGuard::ConnectionGuard(QTcpSocket *socket, const Limits &limits)
    : QObject(socket)
    , m_socket(socket)
    , m_replies(OrderedReplies::of(socket))
    , m_limits(limits)
    , m_clock(new QTimer(this))
{
    m_clock->setSingleShot(true);
    connect(m_clock, &QTimer::timeout, this, &ConnectionGuard::clockRanOut);
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::bytesArrived);
    connect(m_replies, &OrderedReplies::sent, this, &ConnectionGuard::answerSent);
    // A client connects to send a request: it has the time of one.
    m_clock->start(m_limits.requestTimeout);
}

ConnectionGuard *ConnectionGuard::of(QTcpSocket *socket)
{
    return socket->findChild<ConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly);
}

void ConnectionGuard::requestRead()
{
    m_clock->stop();
    m_count = 0;
    m_headerBytes = 0;
    m_line.clear();
    m_requestLineRead = false;
    m_headerRead = false;
    m_contentLength = -1;
}

void ConnectionGuard::bytesArrived()
{
    if (m_refused) {
        drain();
        return;
    }
    // The server reads all there is each time but what follows a whole
    // request, which it leaves for its next read and which belongs to the
    // request that requestRead() began the count for: what is there now is
    // new to the guard.
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    if (m_idle && m_clock->isActive()) {
        m_idle = false;
        m_clock->start(m_limits.requestTimeout);
    }
    m_count += available;
    // Enough to find the end of the headers, or to see them past their
    // limit.
    if (!m_headerRead && !readHeader(m_socket->peek(qMin(available, m_limits.headerSize + 1))))
        return;
    const qint64 limit = m_limits.headerSize + m_limits.bodySize;
    if (m_count > limit)
        refuse(413, QStringLiteral("the request is larger than %1 bytes").arg(limit));
}

bool ConnectionGuard::readHeader(const QByteArray &bytes)
{
    qsizetype start = 0;
    while (!m_headerRead && start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        m_line += bytes.mid(start, end < 0 ? -1 : end - start);
        if (end < 0)
            break;
        start = end + 1;
        // The server takes a bare LF for CRLF too.
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        if (!headerLine(std::exchange(m_line, QByteArray())))
            return false;
    }
    // What follows the end of the header is the body's.
    m_headerBytes += m_headerRead ? start : bytes.size();
    if (m_headerBytes > m_limits.headerSize) {
        refuse(431, QStringLiteral("the request line and headers are larger than %1 bytes")
                            .arg(m_limits.headerSize));
        return false;
    }
    return true;
}

bool ConnectionGuard::headerLine(const QByteArray &line)
{
    if (!m_requestLineRead) {
        // Empty lines before a request are skipped.
        if (line.isEmpty())
            return true;
        if (!isRequestLine(line)) {
            refuse(400, QStringLiteral("the request line is malformed"));
            return false;
        }
        m_requestLineRead = true;
        return true;
    }
    if (line.isEmpty()) {
        m_headerRead = true;
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
        return true;
    // The server takes a Content-Length that is no number for none, and
    // reads the body as the next request; a number past the limit only
    // needs to pass it.
    const QByteArray value = line.mid(colon + 1).trimmed();
    bool digits = !value.isEmpty();
    qint64 length = 0;
    for (const char c : value) {
        if (!isDigit(c)) {
            digits = false;
            break;
        }
        length = qMin(length * 10 + (c - '0'), m_limits.bodySize + 1);
    }
    if (!digits) {
        refuse(400, QStringLiteral("the Content-Length is not a number of bytes"));
        return false;
    }
    if (m_contentLength >= 0 && length != m_contentLength) {
        refuse(400, QStringLiteral("the request has two Content-Lengths that differ"));
        return false;
    }
    if (length > m_limits.bodySize) {
        refuse(413, QStringLiteral("the body is larger than %1 bytes").arg(m_limits.bodySize));
        return false;
    }
    m_contentLength = length;
    return true;
}

void ConnectionGuard::refuse(int status, const QString &message)
{
    if (m_refused)
        return;
    m_refused = true;
    m_clock->stop();
    drain();
    // A socket closed while the client still sends is reset, and a reset
    // can discard the answer before the client reads it. So the service
    // stops sending once the answer is out, and reads and drops what still
    // comes until the client closes, or for a while.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ConnectionGuard::closeOnceWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &ConnectionGuard::end);
    m_replies->fill(m_replies->reserve(),
                    OrderedReplies::response(status, "application/json",
                                             ApiRouter::errorBody(message)),
                    false);
}

void ConnectionGuard::drain()
{
    // The server reads a request in a transaction, which keeps what is read
    // until it ends: ended here, so that what is dropped is freed. The
    // server reads nothing more of the connection.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_socket->readAll();
}

void ConnectionGuard::answerSent()
{
    if (m_replies->outstanding() > 0)
        return;
    if (m_refused) {
        if (!m_lingering) {
            m_lingering = true;
            closeOnceWritten();
            m_clock->start(LingerMs);
        }
        return;
    }
    // The next request has its time from now if it has begun, else the
    // connection its idle time.
    m_idle = m_count == 0;
    m_clock->start(m_idle ? m_limits.idleTimeout : m_limits.requestTimeout);
}

void ConnectionGuard::clockRanOut()
{
    if (!m_refused && m_count > 0) {
        refuse(408, QStringLiteral("the request did not arrive whole within %1 ms")
                            .arg(m_limits.requestTimeout));
        return;
    }
    end();
}

void ConnectionGuard::closeOnceWritten()
{
    if (!m_lingering || m_closedForWriting || m_socket->bytesToWrite() > 0)
        return;
    m_closedForWriting = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void ConnectionGuard::end()
{
    disconnect(m_socket, nullptr, this, nullptr);
    m_clock->stop();
    m_socket->abort();
    // One refused before the server saw it is the guard's alone to delete;
    // for the server's, a second deleteLater() does no harm.
    m_socket->deleteLater();
}
