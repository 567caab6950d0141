#ifndef APISERVER_H
#define APISERVER_H

#include "apirouter.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>

#include <functional>

// The service's HTTP side: its metrics for Prometheus and its JSON API.
// Each request is checked by the router; what passes goes to the executor,
// which answers when the bus has, so that no request waits inside the
// server and a slow module holds up only the requests for it. Answers go
// out in the order of the requests of each connection.
class ApiServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Answers a call with a status and a JSON body; may be called later,
    // once, or not at all when the call's module has gone meanwhile.
    using Reply = std::function<void(int status, const QByteArray &body)>;
    using Executor = std::function<void(const ApiRouter::Call &call, const Reply &reply)>;
    using MetricsText = std::function<QByteArray()>;

    // What arrives of a request beyond its body's limit ends the
    // connection: room for the headers.
    static constexpr qint64 MaxRequestSize = ApiRouter::MaxBodySize + 16 * 1024;

    ApiServer(const ApiRouter &router, MetricsText metrics, Executor executor,
              QObject *parent = nullptr);

    // False, with a message for the user, when the address cannot be
    // listened on.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    // The port listened on; 0 before.
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    const ApiRouter m_router;
    const MetricsText m_metrics;
    const Executor m_executor;
    quint16 m_port = 0;
};

#endif // APISERVER_H
