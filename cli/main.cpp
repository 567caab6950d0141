#include "clicommandline.h"
#include "commandrunner.h"
#include "librarylogging.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thermivex-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(THERMIVEX_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    CliCommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments())) {
        err << "thermivex-cli: " << commandLine.errorText() << '\n';
        if (commandLine.command() == CliCommandLine::NoCommand)
            err << '\n' << commandLine.helpText();
        else
            err << "Run 'thermivex-cli " << CliCommandLine::commandName(commandLine.command())
                << " --help' for usage.\n";
        return CliCommandLine::UsageError;
    }
    if (commandLine.values().versionRequested) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        return CliCommandLine::Success;
    }
    if (commandLine.values().helpRequested) {
        out << commandLine.helpText();
        return CliCommandLine::Success;
    }

    // The library's debug and info lines are for whoever asks with
    // --verbose; warnings always reach stderr. Rules from QT_LOGGING_RULES
    // still apply on top.
    if (!commandLine.values().verbose)
        LibraryLogging::keepQuiet();
    else {
        // Every frame on the line is among them, and when it went matters.
        QLoggingCategory::setFilterRules(QStringLiteral("thermivex.frames.debug=true"));
        qSetMessagePattern(QStringLiteral(
                "%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}"));
    }

    CommandRunner runner(commandLine.values(), out, err);
    runner.setTerminal(::isatty(STDERR_FILENO) == 1);
    return runner.run();
}
