/*
 * Carries reads, writes and commands for modules to a service over HTTP and turns its JSON answers
 * into values, an error text and a status. Every request goes through exchange(), which holds its
 * caller in a local event loop until the reply is finished. It resets the error and status first,
 * so both tell of the last request alone. A routed DriverTable gets there through three lambdas.
 * Requests other than GET need a token, read from its file at the first of them unless one is
 * already set.
 */
#include "serviceclient.h"

#include "drivertable.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

namespace {
// The service's answer for a module that did not answer it.
constexpr int NoAnswerStatus = 504;
} // namespace

ServiceClient::ServiceClient(const QUrl &url, const QString &tokenFile)
    : m_url(url)
    , m_tokenFile(tokenFile)
    , m_network(std::make_unique<QNetworkAccessManager>())
{}

// Defined here, where QNetworkAccessManager is a complete type: the header only declares the
// class, and the unique_ptr could not delete it there.
ServiceClient::~ServiceClient() = default;

QString ServiceClient::defaultTokenFile()
{
    // The generic location holds no application name, so programs of different names arrive at the
    // same file.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/thermivex/token");
}

QUrl ServiceClient::serviceUrl(const QString &given)
{
    const QUrl url(given, QUrl::StrictMode);
    // A path is let through, since exchange() puts the API's paths behind it; a query or a
    // fragment is refused.
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return QUrl();
    return url;
}

QString ServiceClient::moduleKind(int address)
{
    const std::optional<ModuleKind::Identified> found = identified(address);
    return found ? found->kind : QString();
}

std::optional<ModuleKind::Identified> ServiceClient::identified(int address)
{
    bool ok = false;
    const Answer answer = exchange("GET", QStringLiteral("/api/v1/modules/%1").arg(address), {},
                                   &ok);
    if (!ok) {
        // The error is still empty here after a 504, so the text is supplied for that case; other
        // failures keep what exchange() wrote.
        if (m_error.isEmpty())
            m_error = QStringLiteral("the service did not tell the module at bus %1").arg(address);
        return std::nullopt;
    }
    const QJsonObject identity = answer.body.value(QLatin1String("identity")).toObject();
    return ModuleKind::Identified{identity.value(QLatin1String("deviceType")).toString(),
                                  identity.value(QLatin1String("modification")).toString(),
                                  answer.body.value(QLatin1String("kind")).toString()};
}

QString ServiceClient::unitName()
{
    bool ok = false;
    const Answer answer = exchange("GET", QStringLiteral("/api/v1/modules"), {}, &ok);
    return ok ? answer.body.value(QLatin1String("unit")).toString() : QString();
}

QString ServiceClient::propertyPath(int address, const QString &name) const
{
    return QStringLiteral("/api/v1/modules/%1/properties/%2").arg(address).arg(name);
}

// The lambdas keep a plain pointer to this client, so it must outlive the table's use of the
// route. The address is copied into each.
void ServiceClient::route(DriverTable *table, int address)
{
    DriverTable::Route route;
    route.read = [this, address](const DriverTable::Entry &entry, bool *ok) {
        const Answer answer = exchange("GET", propertyPath(address, entry.name), {}, ok);
        QByteArray image = entry.layout.zeroImage();
        QString error;
        // An answer of 2xx can still carry a value the layout rejects. That turns ok back to false
        // and sets the error, while status() keeps the 2xx.
        if (*ok && !entry.layout.assign(answer.body.value(QLatin1String("value")), &image, &error)) {
            *ok = false;
            m_error = QStringLiteral("the service's value of %1 does not fit: %2")
                              .arg(entry.name, error);
        }
        return image;
    };
    route.write = [this, address](const DriverTable::Entry &entry, const QByteArray &image,
                                  bool *ok) {
        exchange("PUT", propertyPath(address, entry.name),
                 {{QStringLiteral("value"), entry.layout.json(image)}}, ok);
    };
    route.execute = [this, address](const DriverTable::Entry &entry, bool *ok) {
        exchange("POST",
                 QStringLiteral("/api/v1/modules/%1/commands/%2").arg(address).arg(entry.name), {},
                 ok);
    };
    table->reroute(route);
}

bool ServiceClient::request(const QByteArray &method, const QString &path, const QJsonObject &body,
                            QJsonObject *answer)
{
    bool ok = false;
    const Answer answered = exchange(method, path, body, &ok);
    *answer = answered.body;
    // Only a 504 gets here without an error text; the service's own words are preferred to the
    // general sentence.
    if (!ok && m_error.isEmpty()) {
        const QString said = answered.body.value(QLatin1String("error")).toString();
        m_error = said.isEmpty() ? QStringLiteral("the module at the service did not answer")
                                 : said;
    }
    return ok;
}

bool ServiceClient::loadToken()
{
    // A token once held is kept, so a later change of the file goes unnoticed by this client.
    if (!m_token.isEmpty())
        return true;
    QFile file(m_tokenFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the service's token from %1: %2")
                          .arg(m_tokenFile, file.errorString());
        return false;
    }
    // Trimming drops the line break that usually ends such a file, which must not get into the
    // Authorization header.
    m_token = file.read(4096).trimmed();
    return true;
}

ServiceClient::Answer ServiceClient::exchange(const QByteArray &method, const QString &path,
                                              const QJsonObject &body, bool *ok)
{
    *ok = false;
    m_error.clear();
    m_status = 0;
    const bool changes = method != "GET";
    if (changes && !loadToken())
        return {};

    QUrl url = m_url;
    // A closing slash of the base is dropped before joining: "/lab/" and "/api/v1/modules" give
    // "/lab/api/v1/modules", not a double slash.
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path().chopped(1) + path
                                                      : url.path() + path);
    QNetworkRequest request(url);
    request.setTransferTimeout(RequestTimeoutMs);
    if (changes)
        request.setRawHeader("Authorization", "Bearer " + m_token);
    QByteArray payload;
    if (!body.isEmpty()) {
        payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not end the loop, and exec() would then wait for
    // ever.
    if (!reply->isFinished())
        loop.exec();

    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_status = answer.status;
    // A body that is not a JSON object gives an empty one, so a refusal without JSON is reported
    // by its number, as in "HTTP 500".
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    answer.body = document.object();
    const QString networkError = reply->errorString();
    delete reply;

    // Three kinds of failure part here: status 0 means that no HTTP answer came, a 504 leaves the
    // error empty as the sign of a silent module, and any other status is a refusal.
    if (answer.status >= 200 && answer.status < 300) {
        *ok = true;
    } else if (answer.status == 0) {
        m_error = QStringLiteral("cannot reach the service at %1: %2")
                          .arg(m_url.toString(), networkError);
    } else if (answer.status != NoAnswerStatus) {
        const QString said = answer.body.value(QLatin1String("error")).toString();
        m_error = QStringLiteral("the service at %1 refused: %2")
                          .arg(m_url.toString(),
                               said.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status) : said);
    }
    return answer;
}
