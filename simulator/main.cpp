#include "controlunitserver.h"
#include "discoveryanswerer.h"
#include "simulatedtempmodulem0.h"
#include "simulatorcommandline.h"
#include "simulatorlogging.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {
void printTo(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

QString addressList(const QList<quint8> &addresses)
{
    QStringList texts;
    for (quint8 address : addresses)
        texts.append(QString::number(address));
    return texts.join(QStringLiteral(", "));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thermivex-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(THERMIVEX_VERSION));

    SimulatorCommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments())) {
        printTo(stderr, QStringLiteral("thermivex-sim: %1\nTry 'thermivex-sim --help'.\n")
                                .arg(commandLine.errorText()));
        return 2;
    }
    if (commandLine.helpRequested()) {
        printTo(stdout, commandLine.helpText());
        return 0;
    }
    if (commandLine.versionRequested()) {
        printTo(stdout, QStringLiteral("thermivex-sim %1\n").arg(THERMIVEX_VERSION));
        return 0;
    }
    if (commandLine.verbose())
        QLoggingCategory::setFilterRules(QStringLiteral("thermivex.sim.debug=true"));

    const quint32 seed = commandLine.hasSeed() ? commandLine.seed()
                                               : QRandomGenerator::global()->generate();

    ControlUnitServer server;
    server.setFaults(commandLine.faults());
    server.setSeed(seed);
    for (quint8 address : commandLine.moduleAddresses()) {
        // Each module its own seed, so that their identifiers and noise
        // differ, yet repeat with the run's seed.
        server.addModule(address,
                         std::make_unique<SimulatedTempModuleM0>(commandLine.cooldownSeconds(),
                                                                 seed + 7919u * address));
    }
    if (!server.listen(commandLine.listenAddress(), commandLine.port())) {
        printTo(stderr, QStringLiteral("thermivex-sim: cannot serve on TCP port %1: %2\n")
                                .arg(commandLine.port())
                                .arg(server.errorString()));
        return 1;
    }

    DiscoveryAnswerer discovery;
    if (commandLine.discoveryEnabled() && !discovery.listen()) {
        printTo(stderr,
                QStringLiteral("thermivex-sim: cannot listen for discovery on UDP port %1: %2\n")
                        .arg(DiscoveryAnswerer::RequestPort)
                        .arg(discovery.errorString()));
        return 1;
    }

    qCInfo(lcSimulator).noquote() << QStringLiteral(
                                             "Serving on %1 port %2; temperature modules M0 at %3; "
                                             "discovery %4; cool-down %5 s; seed %6; faults: %7")
                                             .arg(server.serverAddress().toString())
                                             .arg(server.serverPort())
                                             .arg(addressList(server.moduleAddresses()))
                                             .arg(commandLine.discoveryEnabled()
                                                          ? QStringLiteral("answered")
                                                          : QStringLiteral("off"))
                                             .arg(commandLine.cooldownSeconds())
                                             .arg(seed)
                                             .arg(commandLine.faults().toString());
    return QCoreApplication::exec();
}
