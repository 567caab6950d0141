#ifndef PYTHONSERVICECLIENT_H
#define PYTHONSERVICECLIENT_H

#include "pythonvalue.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PythonModule;
class ServiceClient;

// A unit shared through the service that owns it, as a script sees it: the
// modules the service serves, each a Module as over a link of the script's
// own, so that a script written against a unit runs unchanged here. Reads
// need no token; what changes the crate sends the service's token.
class PythonServiceClient
{
public:
    // url: "http://host:port". token: the service's token, else read from
    // tokenFile, else from the service's default token file, when a
    // request first needs it.
    PythonServiceClient(const std::string &url, const std::optional<std::string> &token,
                        const std::optional<std::string> &tokenFile);
    ~PythonServiceClient();
    PythonServiceClient(const PythonServiceClient &) = delete;
    PythonServiceClient &operator=(const PythonServiceClient &) = delete;

    std::string url() const { return m_url.toStdString(); }
    // The modules the service serves, as Unit.scan() gives them.
    std::vector<pybind11::dict> scan() const;
    // The module at the address, of the kind the service has for it unless
    // kind is given. The service makes the tries; the time-out and tries
    // are taken, for a script that gives them, and not needed.
    std::unique_ptr<PythonModule> module(int address, const std::string &kind) const;

private:
    QString m_url;
    // Owned by QtRuntime; each module's table keeps it.
    std::shared_ptr<ServiceClient> m_client;
};

#endif // PYTHONSERVICECLIENT_H
