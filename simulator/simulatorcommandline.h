#ifndef SIMULATORCOMMANDLINE_H
#define SIMULATORCOMMANDLINE_H

#include "controlunitserver.h"
#include "faultsettings.h"
#include "simulatedbootloader.h"
#include "simulatedtempmodulem0.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The options of thermivex-sim. parse() checks every value; a bad one
// leaves a message for the user in errorText() that names the option.
class SimulatorCommandLine
{
public:
    static constexpr int MaxDelayMs = 60000;
    static constexpr double MaxCooldownSeconds = 1e7;
    // The kind of a module given by address alone.
    static QString tempModuleM0Kind() { return QStringLiteral("tempm0"); }

    struct ModuleChoice
    {
        quint8 address;
        QString kind;
    };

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
    // Whether commands come on standard input (SimulatorControl).
    bool controlEnabled() const { return m_values.controlEnabled; }
    // The --module choices, or a temperature module M0 at 0 when neither
    // they nor a crate file are given.
    QList<ModuleChoice> modules() const { return m_values.modules; }
    QList<quint8> moduleAddresses() const;
    QString crateFile() const { return m_values.crateFile; }
    QString serialPort() const { return m_values.serialPort; }
    // The bus address whose module plays its bootloader on the serial
    // side, or -1.
    int bootloaderAddress() const { return m_values.bootloaderAddress; }
    QString firmwareDirectory() const { return m_values.firmwareDirectory; }
    SimulatedBootloader::Faults bootloaderFaults() const { return m_values.bootloaderFaults; }
    double cooldownSeconds() const { return m_values.cooldownSeconds; }
    FaultSettings faults() const { return m_values.faults; }
    bool hasSeed() const { return m_values.hasSeed; }
    quint32 seed() const { return m_values.seed; }
    bool verbose() const { return m_values.verbose; }

private:
    bool fail(const QString &text);
    bool readModules();
    bool readDelay();
    bool readBootloader();
    bool readPacketList(const QCommandLineOption &option, QSet<int> *packets);
    bool readAddress(const QString &text, const QString &option, quint8 *address);
    bool readUnsigned(const QCommandLineOption &option, quint64 maximum, quint64 *value);
    bool readReal(const QCommandLineOption &option, double minimum, double maximum, double *value);

    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_portOption;
    QCommandLineOption m_listenOption;
    QCommandLineOption m_moduleOption;
    QCommandLineOption m_crateOption;
    QCommandLineOption m_serialOption;
    QCommandLineOption m_bootloaderOption;
    QCommandLineOption m_firmwareOutOption;
    QCommandLineOption m_errorPacketsOption;
    QCommandLineOption m_silentPacketsOption;
    QCommandLineOption m_noDiscoveryOption;
    QCommandLineOption m_controlOption;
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
        bool controlEnabled = false;
        QList<ModuleChoice> modules{{0, tempModuleM0Kind()}};
        QString crateFile;
        QString serialPort;
        int bootloaderAddress = -1;
        QString firmwareDirectory = QStringLiteral(".");
        SimulatedBootloader::Faults bootloaderFaults;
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
