#ifndef SERVICECLIENT_H
#define SERVICECLIENT_H

#include "modulekind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class DriverTable;
class QNetworkAccessManager;

// Talks to the modules of a unit through the thermivexd that owns it, over
// the service's JSON API, so that a script and the service's polls share
// one link. A module's table, routed through the client, reads, writes and
// runs by name as it would over a link of its own.
//
// Each request waits for its answer while the event loop runs.
class ServiceClient
{
public:
    // How long a request may take: the service's own tries of a silent
    // module come first.
    static constexpr int RequestTimeoutMs = 30000;

    // Where the service keeps its token unless told otherwise, and so where
    // its clients look for it.
    static QString defaultTokenFile();
    // The service's address as people give it, "http://HOST:PORT"; an
    // invalid URL for anything else.
    static QUrl serviceUrl(const QString &given);

    // tokenFile: read for the first request that changes the crate, unless
    // setToken() gave the token.
    ServiceClient(const QUrl &url, const QString &tokenFile);
    ~ServiceClient();
    ServiceClient(const ServiceClient &) = delete;
    ServiceClient &operator=(const ServiceClient &) = delete;

    // The kind of the module at the address, as the service has it; empty,
    // with error(), when the service has no module there or cannot be
    // reached.
    QString moduleKind(int address);
    // The same, with the type and modification the module told the service.
    std::optional<ModuleKind::Identified> identified(int address);
    // The control unit the service owns, as it names it ("192.0.2.7:9876"),
    // by which a site file names its modules; empty, with error(), when the
    // service cannot be reached.
    QString unitName();
    // Sends every exchange of the table to the module at the address.
    void route(DriverTable *table, int address);

    // A request of the API at path, under the service's address: true, with
    // the answer's body, when the service carried it out; false, with
    // error(), when not, a module that did not answer included.
    bool request(const QByteArray &method, const QString &path, const QJsonObject &body,
                 QJsonObject *answer);

    void setToken(const QByteArray &token) { m_token = token; }

    // What went wrong with the last request, other than a module that did
    // not answer; empty after one that went well.
    QString error() const { return m_error; }
    // The HTTP status of the last answer; 0 when none came.
    int status() const { return m_status; }

private:
    struct Answer
    {
        int status = 0;
        QJsonObject body;
    };

    // ok: whether the service carried the request out; a module that did not answer
    // leaves error() empty.
    Answer exchange(const QByteArray &method, const QString &path, const QJsonObject &body,
                    bool *ok);
    bool loadToken();
    QString propertyPath(int address, const QString &name) const;

    const QUrl m_url;
    const QString m_tokenFile;
    QByteArray m_token;
    // One for all requests, so that they share the service's connection.
    std::unique_ptr<QNetworkAccessManager> m_network;
    QString m_error;
    int m_status = 0;
};

#endif // SERVICECLIENT_H
