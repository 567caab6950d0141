#ifndef CONNECTIONGUARD_H
#define CONNECTIONGUARD_H

#include <QByteArray>
#include <QObject>

class OrderedReplies;
class QTcpSocket;
class QTimer;

// Ends an HTTP connection that would otherwise hold the service's memory or
// one of its connections for ever. The HTTP server keeps a request in
// memory until its last byte and waits for that byte as long as the client
// likes; the guard sees each read on the socket ahead of the server and
// ends the connection
//  - whose request grows past its limits: 431 for the request line and
//    headers, 413 for the whole; a Content-Length past the body's limit
//    gets its 413 as soon as it arrives, not once the body came;
//  - whose request cannot be framed (a malformed request line or
//    Content-Length): 400, which the server would otherwise take for a
//    request without a body, or drop without an answer;
//  - whose request does not arrive whole in time (a client that sends a
//    byte now and then): 408, counted from the connection's start, or
//    from the first byte that follows an answer; a new connection that
//    sent nothing in that time is closed without an answer;
//  - that is idle: nothing sent within a while of the last answer, and
//    nothing of a new request yet; closed without an answer.
// No clock runs while an answer is outstanding: a request may wait for the
// bus as long as the bus takes.
//
// A refused connection gets its answer after those of the requests before
// it; then the service stops sending, reads and drops what still comes
// until the client closes, or for a while, and closes.
//
// Must be made before the server connects to the socket, so that it sees
// each read first; lives as the socket's child.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // Bytes of the request line and headers; with the body, of the
        // whole request.
        qint64 headerSize = 0;
        qint64 bodySize = 0;
        // Milliseconds for a request to arrive whole.
        int requestTimeout = 0;
        // Milliseconds for the next request to begin after an answer.
        int idleTimeout = 0;
    };

    ConnectionGuard(QTcpSocket *socket, const Limits &limits);

    // The socket's guard; null for none.
    static ConnectionGuard *of(QTcpSocket *socket);

    // A request was whole and went to the server: its answer is
    // outstanding, and the count starts again with the next.
    void requestRead();
    // Answers with status and a JSON body that says why, and ends the
    // connection; nothing more of it reaches the server.
    void refuse(int status, const QString &message);

private:
    // How long a refused client is given to read the answer and close.
    static constexpr int LingerMs = 2000;

    void bytesArrived();
    // False once the request is refused.
    bool readHeader(const QByteArray &bytes);
    bool headerLine(const QByteArray &line);
    void drain();
    void answerSent();
    void clockRanOut();
    void closeOnceWritten();
    void end();

    QTcpSocket *const m_socket;
    OrderedReplies *const m_replies;
    const Limits m_limits;
    QTimer *m_clock;
    // Bytes of the request under way.
    qint64 m_count = 0;
    // Of its request line and headers: their bytes, the line not yet ended,
    // whether the request line came and whether the empty line that ends
    // them came.
    qint64 m_headerBytes = 0;
    QByteArray m_line;
    bool m_requestLineRead = false;
    bool m_headerRead = false;
    // Its Content-Length; -1 for none.
    qint64 m_contentLength = -1;
    // Whether the clock counts the idle time rather than a request's.
    bool m_idle = false;
    bool m_refused = false;
    bool m_lingering = false;
    bool m_closedForWriting = false;
};

#endif // CONNECTIONGUARD_H
