/*
 * Opens a link to a control unit, over TCP or a serial RS-485 port, and hands out what is found on
 * its bus. Both constructors end with the same kind of shared link, so scanning and opening
 * modules do not depend on how the unit is reached. Input is checked on the script's thread where
 * it can be, while links, scans and drivers are made and used on the library's thread. Each module
 * handed out shares the link and may outlive the unit object.
 */
#include "pythonunit.h"

#include "commondriver.h"
#include "controlunitaddress.h"
#include "cratescan.h"
#include "cueventwait.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "gpiomap.h"
#include "modulekind.h"
#include "noanswer.h"
#include "pythonmodule.h"
#include "qtruntime.h"
#include "unitunreachable.h"

namespace py = pybind11;

PythonUnit::PythonUnit(const std::string &address)
{
    const QString text = QString::fromStdString(address).trimmed();
    QString host;
    std::optional<QString> port;
    // Text that does not split leaves a null address, so a bad form and a bad IP address end in
    // the same ValueError below.
    const QHostAddress hostAddress = ControlUnitAddress::splitHostAndPort(text, &host, &port)
                                             ? ControlUnitAddress::parseAddress(host)
                                             : QHostAddress();
    // Starts true because a missing port is no error: toUInt() is then not called and the default
    // port stands.
    bool portOk = true;
    const uint portNumber = port ? port->toUInt(&portOk) : cuTcpSocketIOInterface::DefaultPort;
    // Port text "abc" fails by portOk and "0" by its value. "65536" parses well but would become 0
    // in the cast to quint16, hence the upper bound.
    if (hostAddress.isNull() || !portOk || portNumber == 0 || portNumber > 65535)
        throw py::value_error("invalid control unit address \"" + address
                              + "\" (expected an IP address with an optional port; host names "
                                "are not looked up)");
    m_description = ControlUnitAddress::withPort(hostAddress, quint16(portNumber));

    QtRuntime &runtime = QtRuntime::instance();
    cuIOInterfaceImpl *const link = runtime.call([&] {
        // Held by a unique_ptr until the link is open, so that the throw below frees the socket;
        // release() hands it on only after that.
        auto tcp = std::make_unique<cuTcpSocketIOInterface>();
        tcp->setHostAddress(hostAddress);
        tcp->setPort(quint16(portNumber));
        // One that is only slow to accept is still being connected to, and
        // the first request waits for it.
        if (!tcp->open() && tcp->socketError() != QAbstractSocket::SocketTimeoutError)
            throw UnitUnreachable(QStringLiteral("cannot connect to %1: %2")
                                          .arg(m_description, tcp->errorString())
                                          .toStdString());
        return static_cast<cuIOInterfaceImpl *>(tcp.release());
    });
    // The pointer shares the count of the runtime's owner but points to the link itself. The link
    // therefore goes the runtime's way when the last share is dropped, be it the unit's or a
    // module's.
    m_link = std::shared_ptr<cuIOInterfaceImpl>(runtime.own(link), link);
}

PythonUnit::PythonUnit(const Serial &serial)
    : m_description(QString::fromStdString(serial.port))
{
    QtRuntime &runtime = QtRuntime::instance();
    cuIOInterfaceImpl *const link = runtime.call([&] {
        // Chosen before the port is opened, so a direction line that cannot be switched raises
        // with no port opened.
        chooseDirectionLine(serial);
        auto rs485 = std::make_unique<cuRs485IOInterface>();
        rs485->setPortName(m_description);
        if (!rs485->open())
            throw UnitUnreachable(
                    QStringLiteral("cannot open serial port %1").arg(m_description).toStdString());
        return static_cast<cuIOInterfaceImpl *>(rs485.release());
    });
    m_link = std::shared_ptr<cuIOInterfaceImpl>(runtime.own(link), link);
}

void PythonUnit::chooseDirectionLine(const Serial &serial)
{
    QString error;
    // An option the script left out is filled in here: no gpio becomes an empty name, whose
    // meaning is left to GpioMap, and no offset becomes the default one.
    if (!GpioMap::chooseDevice(QString::fromStdString(serial.gpio.value_or(std::string())),
                               serial.gpioOffset.value_or(GpioMap::DefaultDeviceOffset), &error))
        throw py::value_error(QStringLiteral("cannot switch the RS-485 direction line: %1 "
                                             "(gpio=\"%2\" for an adapter that switches by "
                                             "itself)")
                                      .arg(error, QLatin1String(GpioMap::NoDirectionLine))
                                      .toStdString());
}

PythonUnit::~PythonUnit() = default;

void PythonUnit::checkBusAddress(int address)
{
    // Callers cast the address to quint8 afterwards. Without this check 256 would become 0 and -1
    // would become 255, each reaching another module.
    if (address < 0 || address > 255)
        throw py::value_error("a bus address goes from 0 to 255");
}

py::dict PythonUnit::describe(int address, const QString &kind, const QJsonObject &identity)
{
    static const char *const keys[] = {"deviceType",      "modification", "hardwareVersion",
                                       "firmwareVersion", "description",  "udid"};
    py::dict module;
    module["address"] = address;
    module["kind"] = kind.toStdString();
    // Each key is set even when the identity lacks it, with an empty string then, so a script can
    // read any of them without testing for it first.
    for (const char *key : keys)
        module[key] = identity.value(QLatin1String(key)).toString().toStdString();
    return module;
}

std::vector<py::dict> PythonUnit::scan(int first, int last, int timeoutMs) const
{
    // Passing all three tests means 0 <= first <= last <= 255, so both casts below keep their
    // values. Equal ends are allowed and scan a single address.
    if (first < 0 || last > 255 || first > last)
        throw py::value_error("the addresses to scan go from 0 to 255, first to last");
    const QList<CrateScan::Module> found = QtRuntime::instance().call([&] {
        // The scan lives in this call's own frame, so the call has to stay here until the scan is
        // finished; leaving earlier would destroy it midway.
        CrateScan scan(m_link.get());
        scan.setRange(quint8(first), quint8(last));
        scan.setAnswerTimeout(timeoutMs);
        bool finished = false;
        // Connected before start(), so that a scan which finishes at once is not missed and the
        // wait below still ends.
        QObject::connect(&scan, &CrateScan::finished, &scan, [&finished] { finished = true; });
        scan.start();
        cuEventWait::until([&finished] { return finished; });
        return scan.results();
    });

    std::vector<py::dict> modules;
    for (const CrateScan::Module &answered : found) {
        // The results also hold addresses where nothing answered; they are left out of the list.
        if (!answered.answered)
            continue;
        const ModuleIdentity &identity = answered.identity;
        modules.push_back(describe(answered.address, answered.kind,
                                   {{QStringLiteral("deviceType"), identity.deviceType},
                                    {QStringLiteral("modification"), identity.modification},
                                    {QStringLiteral("hardwareVersion"), identity.hardwareVersion},
                                    {QStringLiteral("firmwareVersion"), identity.firmwareVersion},
                                    {QStringLiteral("description"), identity.description},
                                    {QStringLiteral("udid"), identity.udid.toString()}}));
    }
    return modules;
}

std::unique_ptr<PythonModule> PythonUnit::module(int address, const std::string &kind,
                                                 int timeoutMs, int tries) const
{
    checkBusAddress(address);
    if (timeoutMs <= 0 || tries <= 0)
        throw py::value_error("timeout_ms and tries must be positive");
    QtRuntime &runtime = QtRuntime::instance();
    const QString given = QString::fromStdString(kind);
    // Written on the library's thread and read below only after the call has returned, so it needs
    // no lock.
    bool unconfirmed = false;
    std::unique_ptr<DriverTable> table = runtime.call([&] {
        QString chosen = given;
        if (chosen.isEmpty()) {
            // A driver used just to ask for the identity, on the same link and with the same
            // time-out. It is gone before the table for the chosen kind is made.
            CommonDriver identity;
            identity.setIOInterface(m_link.get());
            identity.setAddress(quint8(address));
            identity.setAnswerTimeout(timeoutMs);
            const std::optional<ModuleKind::Identified> identified = ModuleKind::identify(&identity,
                                                                                          tries);
            if (!identified)
                throw NoAnswer(
                        QStringLiteral("no answer from the module at bus %1 of %2 (identity)")
                                .arg(address)
                                .arg(m_description)
                                .toStdString());
            chosen = identified->kind;
        }
        std::unique_ptr<DriverTable> made = PythonModule::createTable(chosen);
        // Link, address and time-out are set before the check below, which already talks to the
        // module through this driver.
        made->driver()->setIOInterface(m_link.get());
        made->driver()->setAddress(quint8(address));
        made->driver()->setAnswerTimeout(timeoutMs);
        // A kind given is the module's only once the module says so: the
        // codes of one kind must not reach a module of another. One that
        // does not tell now is asked again before anything is written.
        if (!given.isEmpty()) {
            // Three outcomes: another kind raises, and the table is freed with it; no answer is
            // remembered for the step after the call; otherwise the table is used as it is. A kind
            // taken from the identity skips this, as the module has just told it.
            const ModuleKind::Check check = ModuleKind::check(made->driver(), tries, given);
            if (check.outcome == ModuleKind::Check::Other)
                throw py::value_error(check.message.toStdString());
            unconfirmed = check.outcome == ModuleKind::Check::Unanswered;
        }
        return made;
    });
    auto module = std::make_unique<PythonModule>(runtime.own(std::move(table), m_link), tries);
    // Marked before the module is handed out, so no write of the script can come ahead of the
    // question.
    if (unconfirmed)
        module->confirmKindBeforeWrites();
    return module;
}
