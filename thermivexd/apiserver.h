#ifndef APISERVER_H
#define APISERVER_H

#include "apirouter.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>

#include <functional>

class GuardedTcpServer;

// The service's HTTP side: its metrics for Prometheus and its JSON API.
// Each request is checked by the router; what passes goes to the executor,
// which answers when the bus has, so that no request waits inside the
// server and a slow module holds up only the requests for it. Answers go
// out in the order of the requests of each connection.
//
// No connection is held for ever: one whose request does not arrive whole
// in time is answered 408 and closed, one left idle after its answers is
// closed, one beyond a bound on their number is answered 503 and closed
// (ConnectionGuard, GuardedTcpServer).
class ApiServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Answers a call with a status and a JSON body; may be called later,
    // once, or not at all when the call's module has gone meanwhile.
    using Reply = std::function<void(int status, const QByteArray &body)>;
    using Executor = std::function<void(const ApiRouter::Call &call, const Reply &reply)>;
    using MetricsText = std::function<QByteArray()>;

    // The request line and headers: a request past them, or past them and
    // the body's limit, ends the connection.
    static constexpr qint64 MaxHeaderSize = 16 * 1024;
    // For a request to arrive whole, from the connection's start or from
    // its first byte after an answer; a client on a slow link sends the
    // service's requests in well under a second.
    static constexpr int RequestTimeoutMs = 20000;
    // For the next request to begin after the last answer: longer than a
    // minute, so that Prometheus keeps its connection also at its default
    // interval (the shipped configuration reads every 5 s).
    static constexpr int IdleTimeoutMs = 75000;
    // Far more than the service's clients open (Prometheus one, a script
    // or the client one each), far less than its file descriptors.
    static constexpr int MaxConnections = 256;

    ApiServer(const ApiRouter &router, MetricsText metrics, Executor executor,
              QObject *parent = nullptr);

    // False, with a message for the user, when the address cannot be
    // listened on.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    // The port listened on; 0 before.
    quint16 port() const { return m_port; }

    // For connections made from now on.
    void setRequestTimeout(int milliseconds);
    int requestTimeout() const;
    void setIdleTimeout(int milliseconds);
    int idleTimeout() const;
    void setMaxConnections(int count);
    int maxConnections() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    const ApiRouter m_router;
    const MetricsText m_metrics;
    const Executor m_executor;
    GuardedTcpServer *const m_connections;
    quint16 m_port = 0;
};

#endif // APISERVER_H
