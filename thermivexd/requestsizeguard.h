#ifndef REQUESTSIZEGUARD_H
#define REQUESTSIZEGUARD_H

#include <QObject>

class QTcpSocket;

// Ends a connection whose request grows past a limit before it is whole.
// The HTTP server keeps a request in memory until its last byte: without a
// limit, one client could fill the service's memory with a single body.
// The guard counts what arrives on the socket ahead of the server, answers
// 413 with a JSON body at the limit and ends the connection.
//
// Must be made before the server connects to the socket, so that it sees
// each read first; lives as the socket's child.
class RequestSizeGuard : public QObject
{
    Q_OBJECT

public:
    RequestSizeGuard(QTcpSocket *socket, qint64 limit);

    // The socket's guard; null for none.
    static RequestSizeGuard *of(QTcpSocket *socket);

    // A request was whole: the count starts again with the next.
    void requestRead() { m_count = 0; }

private:
    // How long a refused client is given to read the answer and close.
    static constexpr int LingerMs = 2000;

    void bytesArrived();
    void closeOnceWritten();

    QTcpSocket *const m_socket;
    const qint64 m_limit;
    qint64 m_count = 0;
    bool m_refused = false;
    bool m_closedForWriting = false;
};

#endif // REQUESTSIZEGUARD_H
