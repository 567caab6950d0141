#ifndef SERVICECOMMANDLINE_H
#define SERVICECOMMANDLINE_H

#include "serviceconfig.h"

#include <QString>
#include <QStringList>

// The command line of thermivexd. The file that --config names is read
// first; every option given then overrides its key. parse() checks every
// value and leaves a message for the user that names the option or the
// file and line at fault.
class ServiceCommandLine
{
public:
    enum Outcome {
        Run,
        // --help or --version, whose text is message().
        Done,
        // A fault, told in message(); the program ends with UsageError.
        Fault,
    };

    enum ExitCode {
        Success = 0,
        RuntimeError = 1,
        UsageError = 2,
    };

    Outcome parse(const QStringList &arguments);
    const ServiceConfig &config() const { return m_config; }
    QString message() const { return m_message; }

private:
    Outcome fail(const QString &message);

    ServiceConfig m_config;
    QString m_message;
};

#endif // SERVICECOMMANDLINE_H
