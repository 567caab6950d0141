#ifndef GUARDEDTCPSERVER_H
#define GUARDEDTCPSERVER_H

#include "connectionguard.h"

#include <QTcpServer>

class QTimer;

// Hands the HTTP server its connections, each with its guard, up to a
// bound on their number: each holds memory and a file descriptor, and
// without a bound a client could open them until the service had none
// left. A connection beyond the bound is answered 503 and closed, while
// those within it go on; so many refusals at once that their answers
// would hold as much again are closed without one. A burst of refusals is
// logged when it begins and once it has passed.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    GuardedTcpServer(const ConnectionGuard::Limits &limits, int maxConnections,
                     QObject *parent = nullptr);

    // For connections made from now on.
    void setRequestTimeout(int milliseconds) { m_limits.requestTimeout = milliseconds; }
    int requestTimeout() const { return m_limits.requestTimeout; }
    void setIdleTimeout(int milliseconds) { m_limits.idleTimeout = milliseconds; }
    int idleTimeout() const { return m_limits.idleTimeout; }
    void setMaxConnections(int count) { m_maxConnections = count; }
    int maxConnections() const { return m_maxConnections; }

    QTcpSocket *nextPendingConnection() override;

private:
    // How long without a refusal ends a burst of them.
    static constexpr int BurstQuietMs = 10000;

    void refuse(QTcpSocket *socket);

    ConnectionGuard::Limits m_limits;
    int m_maxConnections;
    int m_open = 0;
    // Refused connections still giving their client the answer.
    int m_refusing = 0;
    int m_refusedInBurst = 0;
    QTimer *m_burst;
};

#endif // GUARDEDTCPSERVER_H
