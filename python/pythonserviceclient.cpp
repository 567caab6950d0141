/*
 * Gives a script the modules of a remote service through one client object, made and used on the
 * library's thread. Listing asks the service and turns its JSON into Python dicts; opening a
 * module settles its kind, builds the matching driver table and routes that table through the
 * client. The client keeps the status and error of a failed request, and these become the
 * exception the script sees.
 */
#include "pythonserviceclient.h"

#include "drivertable.h"
#include "pythonmodule.h"
#include "pythonunit.h"
#include "qtruntime.h"
#include "servicerefused.h"
#include "serviceclient.h"

#include <QJsonArray>
#include <QUrl>

namespace py = pybind11;

namespace {
// Reads what the client keeps of its last request, so scan() and module() call it within the same
// library-thread call as the request that failed.
ServiceRefused refusal(const ServiceClient &client)
{
    return ServiceRefused(client.status(), client.error().toStdString());
}
} // namespace

PythonServiceClient::PythonServiceClient(const std::string &url,
                                         const std::optional<std::string> &token,
                                         const std::optional<std::string> &tokenFile)
    : m_url(QString::fromStdString(url))
{
    const QUrl parsed = ServiceClient::serviceUrl(m_url);
    if (!parsed.isValid())
        throw py::value_error("invalid service address \"" + url + "\" (expected http://HOST:PORT)");
    // The file is settled even when a token is given; that token is then set on the client
    // directly.
    const QString file = tokenFile ? QString::fromStdString(*tokenFile)
                                   : ServiceClient::defaultTokenFile();
    QtRuntime &runtime = QtRuntime::instance();
    m_client = runtime.own(runtime.call([&] {
        auto client = std::make_unique<ServiceClient>(parsed, file);
        if (token)
            client->setToken(QByteArray::fromStdString(*token));
        return client;
    }));
}

PythonServiceClient::~PythonServiceClient() = default;

std::vector<py::dict> PythonServiceClient::scan() const
{
    // Only JSON leaves the library's thread. The dicts are made on the calling thread, since
    // Python objects need the interpreter's lock.
    const QJsonArray served = QtRuntime::instance().call([this] {
        QJsonObject answer;
        if (!m_client->request("GET", QStringLiteral("/api/v1/modules"), {}, &answer))
            throw refusal(*m_client);
        return answer.value(QLatin1String("modules")).toArray();
    });
    std::vector<py::dict> modules;
    for (const QJsonValue &value : served) {
        // A field that is absent or of another type reads as 0, an empty string or an empty
        // object, so it does not stop the listing.
        const QJsonObject module = value.toObject();
        modules.push_back(PythonUnit::describe(module.value(QLatin1String("address")).toInt(),
                                               module.value(QLatin1String("kind")).toString(),
                                               module.value(QLatin1String("identity")).toObject()));
    }
    return modules;
}

std::unique_ptr<PythonModule> PythonServiceClient::module(int address,
                                                          const std::string &kind) const
{
    // Must come before the cast to quint8 below, which would turn 256 into 0.
    PythonUnit::checkBusAddress(address);
    QtRuntime &runtime = QtRuntime::instance();
    std::unique_ptr<DriverTable> table = runtime.call([&] {
        QString chosen = QString::fromStdString(kind);
        if (chosen.isEmpty()) {
            chosen = m_client->moduleKind(address);
            if (chosen.isEmpty())
                throw refusal(*m_client);
        }
        std::unique_ptr<DriverTable> made = PythonModule::createTable(chosen);
        made->driver()->setAddress(quint8(address));
        m_client->route(made.get(), address);
        return made;
    });
    // The table's owner and the error check each hold a share of the client, so the module goes on
    // working after this object is gone.
    return std::make_unique<PythonModule>(runtime.own(std::move(table), m_client),
                                          PythonUnit::DefaultTries,
                                          [client = m_client] {
                                              // A module that did not answer
                                              // leaves no error.
                                              if (!client->error().isEmpty())
                                                  throw refusal(*client);
                                          });
}
