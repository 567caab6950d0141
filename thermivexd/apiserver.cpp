/*
 * Serves the router's API over HTTP. Each request reserves a place among its connection's replies
 * and is then routed; metrics and refusals are answered at once, other calls go to the executor,
 * which answers through a callback. The connections, with their limits and timeouts, belong to the
 * GuardedTcpServer, and the setters here pass straight through to it. Requests arrive only after
 * listen() has succeeded, since that binds the server to the HTTP handling.
 */
#include "apiserver.h"

#include "connectionguard.h"
#include "guardedtcpserver.h"
#include "orderedreplies.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>

namespace {
QByteArray methodName(QHttpServerRequest::Method method)
{
    // The router compares these texts letter by letter. "UNKNOWN" is neither GET nor HEAD, so such
    // a request needs the token.
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        break;
    }
    return "UNKNOWN";
}
} // namespace

// The body limit is the router's own constant, which keeps the two in step. The connection server
// is a child of this object and is deleted with it.
ApiServer::ApiServer(const ApiRouter &router, MetricsText metrics, Executor executor,
                     QObject *parent)
    : QAbstractHttpServer(parent)
    , m_router(router)
    , m_metrics(std::move(metrics))
    , m_executor(std::move(executor))
    , m_connections(new GuardedTcpServer({MaxHeaderSize, ApiRouter::MaxBodySize, RequestTimeoutMs,
                                          IdleTimeoutMs},
                                         MaxConnections, this))
{}

bool ApiServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // The error text is written only on failure.
    if (!m_connections->listen(address, port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(m_connections->errorString());
        return false;
    }
    // Read back from the server because a requested port of 0 lets the system choose one.
    m_port = m_connections->serverPort();
    // bind() expects a server that is already listening, so it comes last.
    bind(m_connections);
    return true;
}

void ApiServer::setRequestTimeout(int milliseconds)
{
    m_connections->setRequestTimeout(milliseconds);
}

int ApiServer::requestTimeout() const
{
    return m_connections->requestTimeout();
}

void ApiServer::setIdleTimeout(int milliseconds)
{
    m_connections->setIdleTimeout(milliseconds);
}

int ApiServer::idleTimeout() const
{
    return m_connections->idleTimeout();
}

void ApiServer::setMaxConnections(int count)
{
    m_connections->setMaxConnections(count);
}

int ApiServer::maxConnections() const
{
    return m_connections->maxConnections();
}

bool ApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (ConnectionGuard *guard = ConnectionGuard::of(socket))
        guard->requestRead();
    const QByteArray method = methodName(request.method());
    const bool head = method == "HEAD";
    const bool close = request.value("Connection").toLower() == "close";
    OrderedReplies *replies = OrderedReplies::of(socket);
    // Reserved before routing, so a refusal that is ready at once keeps its place behind an
    // earlier request still with the executor.
    const int place = replies->reserve();

    const ApiRouter::Call call = m_router.route(method, request.url().path(),
                                                request.value("Authorization"), request.body());
    if (call.action == ApiRouter::Call::Metrics) {
        replies->fill(place,
                      OrderedReplies::response(200, "text/plain; version=0.0.4; charset=utf-8",
                                               m_metrics(), head),
                      close);
        return true;
    }
    if (call.action == ApiRouter::Call::Refused) {
        replies->fill(place,
                      OrderedReplies::response(call.status, "application/json",
                                               ApiRouter::errorBody(call.error), head),
                      close);
        return true;
    }
    // The client may be gone by the time the bus answers; its replies go
    // with its socket.
    const QPointer<OrderedReplies> answerTo(replies);
    // Place, head and close are captured by value because the callback may run after this method
    // has returned. If the replies are gone by then, the answer is dropped, though the call was
    // still made.
    m_executor(call, [answerTo, place, head, close](int status, const QByteArray &body) {
        if (answerTo)
            answerTo->fill(place, OrderedReplies::response(status, "application/json", body, head),
                           close);
    });
    // Returning true tells the base class that the request is taken, even if its reply is still to
    // come.
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // Every request is answered by handleRequest().
}
