#ifndef CLICOMMANDLINE_H
#define CLICOMMANDLINE_H

#include "cratescan.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// The command line of thermivex-cli: a command word, then the options and
// arguments of that command. parse() checks every value; a bad one leaves a
// message for the user in errorText() that names the option, and the
// program ends with UsageError.
class CliCommandLine
{
public:
    enum Command {
        NoCommand,
        Help,
        Discover,
        Identify,
        Scan,
        List,
        Get,
        Set,
        Run,
        Monitor,
        Relay,
        Recycle,
        LoadFirmware,
    };

    // The program's exit codes.
    enum ExitCode {
        Success = 0,
        // The device did not answer, or another failure at run time.
        RuntimeError = 1,
        UsageError = 2,
    };

    static constexpr int DefaultTries = 5;
    static constexpr int DefaultIntervalMs = 1000;
    static constexpr int MaxTimeoutMs = 60000;

    struct SspdModule
    {
        quint8 address = 0;
        // "sspdm0" or "sspdm1".
        QString kind;
    };

    struct Values
    {
        Command command = NoCommand;
        bool helpRequested = false;
        bool versionRequested = false;
        bool json = false;
        bool verbose = false;
        bool hasUnit = false;
        QHostAddress unitAddress;
        quint16 unitPort = 0;
        QString serialPort;
        QString gpioDevice;
        qint64 gpioOffset = 0;
        bool hasBus = false;
        quint8 bus = 0;
        int timeoutMs = 0;
        int tries = DefaultTries;
        // The addresses scan asks, both included.
        int firstAddress = CrateScan::DefaultFirstAddress;
        int lastAddress = CrateScan::DefaultLastAddress;
        QString driverKind;
        int intervalMs = DefaultIntervalMs;
        // Negative: until interrupted.
        qint64 count = -1;
        int relayMask = 0;
        bool activeLow = false;
        QList<SspdModule> sspdModules;
        quint32 heatingMs = 0;
        quint32 thermalizationMs = 0;
        quint32 coolingMs = 0;
        // Recycle although an SSPD module given is missing or of another
        // kind; write or run although the module is of another kind than
        // --driver.
        bool force = false;
        bool waitForDevice = false;
        // The site file to read: the one given, else the one every program
        // reads by default; empty for none.
        QString sitePath;
        // get, set and run through a thermivexd at this address instead of
        // a link of their own; empty for none.
        QUrl serviceUrl;
        // The service's bearer token, for set and run.
        QString tokenFile;
        QStringList arguments;
    };

    CliCommandLine();
    ~CliCommandLine();

    // arguments as QCoreApplication::arguments() gives them, program first.
    bool parse(const QStringList &arguments);
    QString errorText() const { return m_errorText; }
    // The help of the command given, or the overview.
    QString helpText() const;

    const Values &values() const { return m_values; }
    Command command() const { return m_values.command; }
    static QString commandName(Command command);

private:
    bool fail(const QString &text);
    void addOptions();
    void addOption(const QCommandLineOption &option);
    QStringList withNumbersAsValues(const QStringList &arguments) const;
    bool readValues();
    bool readConnection();
    bool readLink();
    bool readService();
    bool readNumber(const QString &option, qint64 minimum, qint64 maximum, qint64 *value);
    bool readSeconds(const QString &option, quint32 *milliseconds);
    bool readArguments();
    QString overviewText() const;

    std::unique_ptr<QCommandLineParser> m_parser;
    QString m_errorText;
    Values m_values;
    // The names of the options that take a value.
    QStringList m_valueOptions;
};

#endif // CLICOMMANDLINE_H
