/*
 * Turns the program's arguments into a complete configuration, or into a message with the outcome
 * that tells how to end. parse() declares the options, lets Qt split the arguments, and deals with
 * faults, help and version before it touches any setting. It then builds the configuration in
 * layers: fresh defaults, the file of --config, the options laid over it, and last the standard
 * paths for whatever is still empty. The order of these layers is what gives an option precedence
 * over the file. The caller reads config() after Run and message() after Done or Fault.
 */
#include "servicecommandline.h"

#include "cutcpsocketiointerface.h"
#include "polljournal.h"
#include "serviceclient.h"
#include "sitefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

// Returns the outcome as well as storing the message, so that a check in parse() can report and
// leave in one statement.
ServiceCommandLine::Outcome ServiceCommandLine::fail(const QString &message)
{
    m_message = message;
    return Fault;
}

ServiceCommandLine::Outcome ServiceCommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Owns the link to one cryogenic control unit: scans its modules, polls their live "
            "values, journals every reading and serves them as Prometheus metrics and through a "
            "JSON API, so that scripts share the unit with the watch."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Read the settings from this JSON file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral(
                                          "Control unit to own over TCP (port %1 unless given).")
                                          .arg(cuTcpSocketIOInterface::DefaultPort),
                                  QStringLiteral("ADDRESS[:PORT]"));
    const QCommandLineOption serial(QStringLiteral("serial"),
                                    QStringLiteral("Own the RS-485 line of this serial port."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption
            gpio(QStringLiteral("gpio"),
                 QStringLiteral("Device of the RS-485 direction line (\"none\" for an adapter that "
                                "switches by itself)."),
                 QStringLiteral("DEVICE"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral(
                                            "Serve HTTP on this address (default 127.0.0.1:%1).")
                                            .arg(ServiceConfig::DefaultListenPort),
                                    QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption
            tokenFile(QStringLiteral("token-file"),
                      QStringLiteral(
                              "Bearer token of the requests that change the crate; created with a "
                              "random token when missing."),
                      QStringLiteral("PATH"));
    const QCommandLineOption journalDir(QStringLiteral("journal-dir"),
                                        QStringLiteral("Folder of the journal (default %1).")
                                                .arg(PollJournal::defaultFolder()),
                                        QStringLiteral("DIR"));
    const QCommandLineOption site(QStringLiteral("site"),
                                  QStringLiteral("Site file that names the modules and values."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption
            influx(QStringLiteral("influx"),
                   QStringLiteral(
                           "Send every reading to this InfluxDB 1.x server as well (database "
                           "and credentials from the file of --config)."),
                   QStringLiteral("URL"));
    parser.addOptions({help, version, config, unit, serial, gpio, listen, tokenFile, journalDir,
                       site, influx});
    // parse() only reports, where QCommandLineParser's process() would print and exit by itself.
    // That is why help and version are handled by hand below.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // The parser keeps the last of an option given twice; the other would
    // be dropped without a word.
    for (const QCommandLineOption *option :
         {&config, &unit, &serial, &gpio, &listen, &tokenFile, &journalDir, &site, &influx}) {
        // values() has one entry for each time the option was given, so "--site a --site b" yields
        // two and is refused.
        if (parser.values(*option).size() > 1)
            return fail(QStringLiteral("--%1 is given more than once")
                                .arg(option->names().constFirst()));
    }
    // Help is looked at before version, so both together show the help. An unknown or repeated
    // option has already failed above, even beside --help.
    if (parser.isSet(help)) {
        m_message = parser.helpText();
        return Done;
    }
    if (parser.isSet(version)) {
        m_message = QCoreApplication::applicationName() + QLatin1Char(' ')
                    + QCoreApplication::applicationVersion();
        return Done;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                            .arg(parser.positionalArguments().constFirst()));

    // A second call must not inherit settings from the one before.
    m_config = ServiceConfig();
    QString error;
    if (parser.isSet(config) && !m_config.load(parser.value(config), &error))
        return fail(error);
    // This concerns the command line alone. A --unit against a "serial" in the file is no
    // conflict: setUnit() clears the serial port, and the branch for --serial clears the unit's
    // address, so the option replaces the file's choice.
    if (parser.isSet(unit) && parser.isSet(serial))
        return fail(QStringLiteral("give either --unit or --serial, not both"));
    if (parser.isSet(unit) && !m_config.setUnit(parser.value(unit), &error))
        return fail(QStringLiteral("--unit: ") + error);
    if (parser.isSet(serial)) {
        m_config.serialPort = QDir::current().absoluteFilePath(parser.value(serial));
        m_config.unitAddress.clear();
    }
    // Kept as typed and not made absolute like the paths, so that "none" stays "none".
    if (parser.isSet(gpio))
        m_config.gpioDevice = parser.value(gpio);
    if (parser.isSet(listen) && !m_config.setListen(parser.value(listen), &error))
        return fail(QStringLiteral("--listen: ") + error);
    // Replaces the server's URL alone; the database and credentials read from the file stay.
    if (parser.isSet(influx) && !m_config.setInfluxUrl(parser.value(influx), &error))
        return fail(QStringLiteral("--influx: ") + error);
    for (const auto &[option, value] :
         {std::pair{&tokenFile, &m_config.tokenFile}, std::pair{&journalDir, &m_config.journalDir},
          std::pair{&site, &m_config.sitePath}}) {
        // Relative paths count from the working directory here, but from the configuration file's
        // folder when they stand in that file. Run in /srv, "--site lab.json" becomes
        // /srv/lab.json.
        if (parser.isSet(*option))
            *value = QDir::current().absoluteFilePath(parser.value(*option));
    }
    // Can be checked no earlier, since either the file or an option may have named the unit or the
    // port.
    if (!m_config.hasUnit() && m_config.serialPort.isEmpty())
        return fail(QStringLiteral("--unit or --serial is required (or \"unit\" or \"serial\" in "
                                   "the file of --config)"));

    // Still empty at this point means that neither the file nor an option gave a path, so the
    // defaults here and below override nothing.
    if (m_config.journalDir.isEmpty())
        m_config.journalDir = PollJournal::defaultFolder();
    if (m_config.tokenFile.isEmpty())
        m_config.tokenFile = ServiceClient::defaultTokenFile();
    if (m_config.sitePath.isEmpty())
        m_config.sitePath = SiteFile::defaultPath();
    return Run;
}
