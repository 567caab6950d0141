#ifndef PYTHONUNIT_H
#define PYTHONUNIT_H

#include "pythonvalue.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PythonModule;
class cuIOInterfaceImpl;

// A control unit reached over TCP, as a script sees it: its crate scanned,
// and its modules, each with the driver its identity asks for. The link and
// the drivers live on the library's thread (QtRuntime).
class PythonUnit
{
public:
    static constexpr int DefaultTimeoutMs = 1000;
    static constexpr int DefaultTries = 5;

    // "192.0.2.7", "192.0.2.7:9876", "[::1]:9876": raises ValueError for
    // anything else (a host name is not looked up) and ConnectionError for
    // a unit that refuses or cannot be reached.
    explicit PythonUnit(const std::string &address);
    // The unit's RS-485 bus on a serial port, its direction line switched
    // through the GPIO registers of gpio (at gpioOffset in it, by default
    // the Raspberry Pi's), or "none" for an adapter that switches by
    // itself. The direction line is one for the whole process.
    struct Serial
    {
        std::string port;
        std::optional<std::string> gpio;
        std::optional<qint64> gpioOffset;
    };
    explicit PythonUnit(const Serial &serial);
    // The direction line that a serial link or a loader asks for; raises
    // ValueError when it cannot be switched. On the library's thread.
    static void chooseDirectionLine(const Serial &serial);
    ~PythonUnit();
    PythonUnit(const PythonUnit &) = delete;
    PythonUnit &operator=(const PythonUnit &) = delete;

    std::string address() const { return m_description.toStdString(); }
    // Raises ValueError for what is no bus address.
    static void checkBusAddress(int address);
    // A module found, as scan() gives it: its identity by the keys the
    // service's API uses ("deviceType"), so that a script reads a scan of
    // its own and one of the service alike.
    static pybind11::dict describe(int address, const QString &kind, const QJsonObject &identity);
    // The modules that answer at the addresses from first to last: each
    // one's address, kind and identity.
    std::vector<pybind11::dict> scan(int first, int last, int timeoutMs) const;
    // The module at address, with the driver of kind, else of the kind its
    // identity asks for; raises NoAnswer when it does not tell it. A kind
    // given is checked against the module's identity (ModuleKind::check):
    // ValueError for another kind; a module that does not tell is handed
    // out and asked again before its first write.
    std::unique_ptr<PythonModule> module(int address, const std::string &kind, int timeoutMs,
                                         int tries) const;

private:
    // Owned by QtRuntime::own(); each module's table keeps it.
    std::shared_ptr<cuIOInterfaceImpl> m_link;
    QString m_description;
};

#endif // PYTHONUNIT_H
