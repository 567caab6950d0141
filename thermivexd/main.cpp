/*
 * Runs the service as a process: the command line either ends it at once with a message or yields
 * the configuration, with which the service is built, started and left to the event loop. A faulty
 * configuration file ends the process with the same code as a faulty command line.
 */
#include "crateservice.h"
#include "interruptwatch.h"
#include "servicecommandline.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thermivexd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(THERMIVEX_VERSION));

    ServiceCommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case ServiceCommandLine::Done:
        std::fputs(qPrintable(commandLine.message() + QLatin1Char('\n')), stdout);
        return ServiceCommandLine::Success;
    case ServiceCommandLine::Fault:
        std::fprintf(stderr, "thermivexd: %s\n", qPrintable(commandLine.message()));
        return ServiceCommandLine::UsageError;
    case ServiceCommandLine::Run:
        break;
    }

    // SIGTERM from systemd, or ^C: what runs on the relays ends, the event
    // loop ends, and the service's destruction writes out and syncs every
    // journal.
    CrateService service(commandLine.config());
    // Declared after the service, so it is destroyed first and its handler cannot reach a service
    // that is gone.
    InterruptWatch interrupts;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app, [&service] {
        // stop() serves events while the modules answer, so it has to return before the event loop
        // is told to quit.
        service.stop();
        QCoreApplication::quit();
    });

    QString error;
    CrateService::StartFailure failure = CrateService::RuntimeFault;
    if (!service.start(&error, &failure)) {
        std::fprintf(stderr, "thermivexd: %s\n", qPrintable(error));
        return failure == CrateService::ConfigurationFault ? ServiceCommandLine::UsageError
                                                           : ServiceCommandLine::RuntimeError;
    }
    return app.exec() == 0 ? ServiceCommandLine::Success : ServiceCommandLine::RuntimeError;
}
