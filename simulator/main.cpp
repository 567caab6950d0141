/*
 * Starts a simulated control unit from its command line and runs it in the event loop. One crate
 * is filled from the crate file, then from the module options, and is shared by pointer with the
 * TCP server, the serial port and the control channel; discovery works without it. A stage that
 * fails ends the program before the next one starts, with exit code 2 for a command line or crate
 * that is not accepted and 1 for a port, directory or channel that cannot be used.
 */
#include "controlunitserialport.h"
#include "controlunitserver.h"
#include "cratefile.h"
#include "discoveryanswerer.h"
#include "modulecatalogue.h"
#include "simulatedcrate.h"
#include "simulatorcommandline.h"
#include "simulatorcontrol.h"
#include "simulatorlogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {
// Flushed at once, since stdout is buffered when it goes to a pipe or file and the text would
// otherwise wait there.
void printTo(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

int usageError(const QString &text)
{
    printTo(stderr, QStringLiteral("thermivex-sim: %1\nTry 'thermivex-sim --help'.\n").arg(text));
    return 2;
}

// Joins one entry per module, such as "3 X (muted)" for a muted module at address 3 with device
// type X and no settings text. Without modules the text is "none".
QString moduleList(const SimulatedCrate &crate)
{
    QStringList texts;
    for (quint8 address : crate.moduleAddresses()) {
        const SimulatedModule *module = crate.module(address);
        QString text = QStringLiteral("%1 %2").arg(address).arg(module->identity().deviceType);
        QStringList notes;
        if (const QString settings = module->settingsText(); !settings.isEmpty())
            notes.append(settings);
        if (crate.isMuted(address))
            notes.append(QStringLiteral("muted"));
        if (!notes.isEmpty())
            text += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral(", ")));
        texts.append(text);
    }
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thermivex-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(THERMIVEX_VERSION));

    SimulatorCommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments()))
        return usageError(commandLine.errorText());
    if (commandLine.helpRequested()) {
        printTo(stdout, commandLine.helpText());
        return 0;
    }
    if (commandLine.versionRequested()) {
        printTo(stdout, QStringLiteral("thermivex-sim %1\n").arg(THERMIVEX_VERSION));
        return 0;
    }
    // Comes before the crate, server and ports are made, so that debug messages from their setup
    // are covered too.
    if (commandLine.verbose())
        QLoggingCategory::setFilterRules(QStringLiteral("thermivex.sim.debug=true"));

    // A drawn seed serves as well as a given one for repeating a run, because the log line at the
    // end states it.
    const quint32 seed = commandLine.hasSeed() ? commandLine.seed()
                                               : QRandomGenerator::global()->generate();

    // Declared ahead of the server, serial port and control, which are given its address: locals
    // are destroyed in reverse order, so the crate outlives them.
    SimulatedCrate crate;
    const ModuleCatalogue::Defaults defaults{commandLine.cooldownSeconds(), seed};
    if (!commandLine.crateFile().isEmpty()) {
        CrateFile file;
        if (!file.load(commandLine.crateFile(), &crate, defaults))
            return usageError(file.errorString());
    }
    // Runs after the crate file is loaded, so an address taken there makes addModule() refuse the
    // option's module.
    for (const SimulatorCommandLine::ModuleChoice &choice : commandLine.modules()) {
        // Each module its own seed, so that their identifiers and noise
        // differ, yet repeat with the run's seed.
        ModuleCatalogue::Defaults moduleDefaults = defaults;
        moduleDefaults.seed = seed + CrateFile::SeedSpread * choice.address;
        ModuleCatalogue::Fault fault;
        std::unique_ptr<SimulatedModule> module = ModuleCatalogue::create(choice.kind, {},
                                                                          moduleDefaults, &fault);
        if (!module || !crate.addModule(choice.address, std::move(module))) {
            return usageError(QStringLiteral("two modules at bus address %1 (--module and the "
                                             "crate file)")
                                      .arg(choice.address));
        }
    }

    ControlUnitServer server(&crate);
    server.setFaults(commandLine.faults());
    server.setSeed(seed);
    if (!server.listen(commandLine.listenAddress(), commandLine.port())) {
        printTo(stderr, QStringLiteral("thermivex-sim: cannot serve on TCP port %1: %2\n")
                                .arg(commandLine.port())
                                .arg(server.errorString()));
        return 1;
    }

    ControlUnitSerialPort serial(&crate);
    if (!commandLine.serialPort().isEmpty()) {
        // A negative address means that no bootloader was asked for; 0 counts as an address. This
        // is looked at only with a serial port, because the bootloader is set up on it.
        if (commandLine.bootloaderAddress() >= 0) {
            // Checked at startup because the bootloader creates its image file only at the end of
            // a transfer, and then merely logs a warning if it cannot.
            if (!QDir(commandLine.firmwareDirectory()).exists()) {
                printTo(stderr, QStringLiteral("thermivex-sim: no directory %1 for the firmware "
                                               "images\n")
                                        .arg(commandLine.firmwareDirectory()));
                return 1;
            }
            serial.setBootloader(quint8(commandLine.bootloaderAddress()),
                                 commandLine.firmwareDirectory(), commandLine.bootloaderFaults());
        }
        if (!serial.open(commandLine.serialPort())) {
            printTo(stderr, QStringLiteral("thermivex-sim: cannot open serial port %1: %2\n")
                                    .arg(commandLine.serialPort(), serial.errorString()));
            return 1;
        }
    }

    DiscoveryAnswerer discovery;
    if (commandLine.discoveryEnabled() && !discovery.listen()) {
        printTo(stderr,
                QStringLiteral("thermivex-sim: cannot listen for discovery on UDP port %1: %2\n")
                        .arg(DiscoveryAnswerer::RequestPort)
                        .arg(discovery.errorString()));
        return 1;
    }

    SimulatorControl control(&crate);
    if (commandLine.controlEnabled() && !control.listen(STDIN_FILENO, STDOUT_FILENO)) {
        printTo(stderr, QStringLiteral("thermivex-sim: %1\n").arg(control.errorString()));
        return 1;
    }

    // Everything in force, each module's cool-down and every fault among
    // it, so that a run can be told apart and repeated from its log.
    QString serialText = QStringLiteral("off");
    if (!commandLine.serialPort().isEmpty()) {
        serialText = commandLine.serialPort();
        // With a bootloader at address 5 and error packets 7 and 2, the port name is followed by "
        // (bootloader at 5, faults: error packets 2, 7)".
        if (commandLine.bootloaderAddress() >= 0) {
            serialText += QStringLiteral(" (bootloader at %1, faults: %2)")
                                  .arg(commandLine.bootloaderAddress())
                                  .arg(commandLine.bootloaderFaults().toString());
        }
    }
    // The address and port come from the server itself, not from the command line. Without
    // noquote() Qt would put the text in quotation marks and escape it.
    qCInfo(lcSimulator).noquote()
            << QStringLiteral("Serving on %1 port %2; modules: %3; serial: %4; discovery %5; "
                              "seed %6; faults: %7")
                       .arg(server.serverAddress().toString())
                       .arg(server.serverPort())
                       .arg(moduleList(crate), serialText,
                            commandLine.discoveryEnabled() ? QStringLiteral("answered")
                                                           : QStringLiteral("off"))
                       .arg(seed)
                       .arg(commandLine.faults().toString());
    return QCoreApplication::exec();
}
