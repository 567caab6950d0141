#ifndef SIMULATORCOMMANDLINE_H
#define SIMULATORCOMMANDLINE_H

#include "controlunitserver.h"
#include "faultsettings.h"
#include "simulatedtempmodulem0.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The options of thermivex-sim. parse() checks every value; a bad one
// leaves a message for the user in errorText() that names the option.
class SimulatorCommandLine
{
public:
    static constexpr int MaxDelayMs = 60000;
    static constexpr double MaxCooldownSeconds = 1e7;
    // The one module kind the simulator knows so far.
    static QString tempModuleM0Kind() { return QStringLiteral("tempm0"); }

    SimulatorCommandLine();

    // arguments as QCoreApplication::arguments() gives them, program first.
    bool parse(const QStringList &arguments);
    QString errorText() const { return m_errorText; }
    QString helpText() const { return m_parser.helpText(); }

    bool helpRequested() const { return m_values.helpRequested; }
    bool versionRequested() const { return m_values.versionRequested; }

    quint16 port() const { return m_values.port; }
    QHostAddress listenAddress() const { return m_values.listenAddress; }
    bool discoveryEnabled() const { return m_values.discoveryEnabled; }
    // Each address carries a module of kind tempModuleM0Kind().
    QList<quint8> moduleAddresses() const { return m_values.moduleAddresses; }
    double cooldownSeconds() const { return m_values.cooldownSeconds; }
    FaultSettings faults() const { return m_values.faults; }
    bool hasSeed() const { return m_values.hasSeed; }
    quint32 seed() const { return m_values.seed; }
    bool verbose() const { return m_values.verbose; }

private:
    bool fail(const QString &text);
    bool readModules();
    bool readDelay();
    bool readUnsigned(const QCommandLineOption &option, quint64 maximum, quint64 *value);
    bool readReal(const QCommandLineOption &option, double minimum, double maximum, double *value);

    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_portOption;
    QCommandLineOption m_listenOption;
    QCommandLineOption m_moduleOption;
    QCommandLineOption m_noDiscoveryOption;
    QCommandLineOption m_cooldownOption;
    QCommandLineOption m_seedOption;
    QCommandLineOption m_silentOption;
    QCommandLineOption m_delayOption;
    QCommandLineOption m_dropOption;
    QCommandLineOption m_splitOption;
    QCommandLineOption m_garbageOption;
    QCommandLineOption m_disconnectOption;
    QCommandLineOption m_verboseOption;

    // What parse() found; every parse starts from the defaults.
    struct Values
    {
        bool helpRequested = false;
        bool versionRequested = false;
        quint16 port = ControlUnitServer::DefaultPort;
        QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
        bool discoveryEnabled = true;
        QList<quint8> moduleAddresses{0};
        double cooldownSeconds = SimulatedTempModuleM0::DefaultCooldownSeconds;
        FaultSettings faults;
        bool hasSeed = false;
        quint32 seed = 0;
        bool verbose = false;
    };

    QString m_errorText;
    Values m_values;
};

#endif // SIMULATORCOMMANDLINE_H
