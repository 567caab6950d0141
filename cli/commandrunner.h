#ifndef COMMANDRUNNER_H
#define COMMANDRUNNER_H

#include "clicommandline.h"
#include "crelaysstatus.h"
#include "drivertable.h"
#include "sitefile.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class ControlUnitLink;
class QTextStream;

// Runs one command of a parsed command line against the library and writes
// its results to out, its messages to err. The result is the program's
// exit code.
class ServiceClient;

class CommandRunner
{
public:
    // How often relay and recycle ask a service how a timing goes.
    static constexpr int ServicePollMs = 500;
    // How long relay off-for waits, after the timing, for a switch-back
    // the module did not take at once.
    static constexpr int SwitchBackWaitMs = 10000;

    CommandRunner(const CliCommandLine::Values &values, QTextStream &out, QTextStream &err);
    ~CommandRunner();

    // Progress bars are drawn only where err is a terminal.
    void setTerminal(bool terminal) { m_terminal = terminal; }

    int run();

private:
    int discover();
    int identify();
    int scan();
    int list();
    int get();
    int set();
    int runCommand();
    int monitor();
    int relay();
    int relayThroughService();
    void writeRelays(const std::array<bool, cRelaysStatus::RelayCount> &on,
                     const QStringList &names);
    int recycle();
    int recycleThroughService();
    // Says what a recycle that failed left undone.
    int recycleFailed(const QStringList &undone);
    int loadFirmware();

    // Reads the site file of the command line, if any; a usage error, with
    // the file's fault, when it cannot be used.
    int loadSite();
    // What the site says of the module at bus of the unit; null for
    // nothing.
    const SiteFile::Module *siteModule(const ControlUnitLink &link, int bus) const;
    // What the site says of the module at --bus of the unit the service
    // owns; null for nothing.
    const SiteFile::Module *serviceSiteModule();
    int usageError(const QString &text);
    int runtimeError(const QString &text);
    int noAnswer(const QString &what);
    void writeJson(const QJsonValue &value);
    // Opens the link and makes the table of the module at --bus, its driver
    // bound: of the kind --driver names, or else of the kind the module's
    // identity asks for. With writes, a --driver that the identity
    // contradicts is refused unless --force.
    int moduleTable(ControlUnitLink &link, bool writes, std::unique_ptr<DriverTable> *table);
    int serviceTable(std::unique_ptr<DriverTable> *table);
    // The named properties, or fields of them ("params.paramFloat0"); a
    // usage error for a name that is neither, or for one that cannot be
    // read.
    int readableValues(const DriverTable &table, QList<DriverTable::Value> *values);
    int unknownName(const DriverTable &table, const QString &name);
    // Success when the module at --bus says it is of a kind with relays: a
    // relay's codes mean other things to other kinds.
    int checkRelays(const ControlUnitLink &link);
    // Success when the module answers as an SSPD module of the kind given.
    int checkSspdModule(const ControlUnitLink &link, const CliCommandLine::SspdModule &module);

    const CliCommandLine::Values &m_values;
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_terminal = false;
    SiteFile m_site;
    // Through which get, set and run go when --service names one.
    std::unique_ptr<ServiceClient> m_service;
};

#endif // COMMANDRUNNER_H
