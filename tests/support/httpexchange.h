#ifndef HTTPEXCHANGE_H
#define HTTPEXCHANGE_H

#include <QByteArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

// One HTTP request and its answer, while the test's event loop runs, so
// that a server in the test's own process can answer it. A request without
// an answer in time gives status 0.
struct HttpExchange
{
    static constexpr int TimeoutMs = 10000;

    int status = 0;
    QByteArray body;
    QByteArray contentType;

    QJsonDocument json() const { return QJsonDocument::fromJson(body); }

    static HttpExchange of(const QByteArray &method, const QUrl &url,
                           const QByteArray &authorization = QByteArray(),
                           const QByteArray &body = QByteArray(), int timeoutMs = TimeoutMs)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        HttpExchange exchange;
        exchange.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        exchange.body = reply->readAll();
        exchange.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        delete reply;
        return exchange;
    }
};

#endif // HTTPEXCHANGE_H
