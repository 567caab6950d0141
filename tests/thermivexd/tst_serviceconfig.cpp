/*
 * Exercises how the service's configuration is put together, from argument lists and JSON text to
 * either a filled-in config or a fault message. Each test hands an argument list to a fresh
 * command line object through one helper; tests that need a file first write it to a temporary
 * folder and pass its path with --config. The fault tests are table-driven and compare the
 * message, while the others read the resulting config field by field. Nothing is opened or
 * contacted: the units, servers and devices named here are only parsed.
 */
#include "servicecommandline.h"
#include "serviceconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The settings come from a file people write by hand, then from the
// command line: a fault in either stops the start with a message that says
// where it is, and the command line wins over the file.
class tst_ServiceConfig : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data suffix first and then runs its namesake once per row,
    // so the two names must stay in step.
    void fileFaultNamesFileAndLine_data();
    void fileFaultNamesFileAndLine();
    void commandLineFaults_data();
    void commandLineFaults();
    void fileIsRead();
    void commandLineOverridesFile();
    void defaults();

private:
    // Returns the full path of the written file, ready to be passed after --config.
    QString write(const QString &name, const QByteArray &text);
    // After Fault the tests read line->message(), after Run line->config().
    ServiceCommandLine::Outcome parse(const QStringList &arguments, ServiceCommandLine *line);

    // Lives as long as the test object, so files stay until all tests have run. Tests that share a
    // file name overwrite each other's text.
    QTemporaryDir m_dir;
};

QString tst_ServiceConfig::write(const QString &name, const QByteArray &text)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too. QVERIFY would only return from this helper and let
    // the test go on with a bad file, so qFatal ends the whole run. The file is closed, and so
    // flushed, when it goes out of scope at the return, before the caller parses it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

ServiceCommandLine::Outcome tst_ServiceConfig::parse(const QStringList &arguments,
                                                     ServiceCommandLine *line)
{
    // The list starts with the program name, as QCoreApplication::arguments() does; without it the
    // first real argument would stand in that place.
    return line->parse(QStringList{QStringLiteral("thermivexd")} + arguments);
}

// The line column counts from 1 and points at the offending key or module, not at the start of the
// file. The fault column holds only a part of the message, so some rows stop before its end.
void tst_ServiceConfig::fileFaultNamesFileAndLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("fault");

    QTest::newRow("syntax") << QByteArray("{\n  \"unit\": \"192.0.2.1\",\n}\n") << 3
                            << "JSON syntax error";
    QTest::newRow("not an object")
            << QByteArray("[1, 2]\n") << 1 << "the configuration is one JSON object";
    QTest::newRow("misspelt key") << QByteArray(
            "{\n  \"unit\": \"192.0.2.1\",\n  \"intervl\": 5\n}")
                                  << 3 << "unknown key \"intervl\"";
    QTest::newRow("host name for the unit") << QByteArray("{\n  \"unit\": \"cryostat.lab\"\n}") << 2
                                            << "invalid control unit \"cryostat.lab\"";
    QTest::newRow("unit and serial")
            << QByteArray("{\n  \"unit\": \"192.0.2.1\",\n  \"serial\": \"/dev/ttyS0\"\n}") << 3
            << "give either \"unit\" or \"serial\", not both";
    QTest::newRow("interval too short")
            << QByteArray("{\n  \"unit\": \"192.0.2.1\",\n  \"intervalMs\": 10\n}") << 3
            << "invalid value for \"intervalMs\": 10 (expected 50 to 3600000)";
    // 100.5 lies within the 50 to 3600000 range, so this row fails only for not being a whole
    // number.
    QTest::newRow("interval not whole")
            << QByteArray("{\n  \"unit\": \"192.0.2.1\",\n  \"intervalMs\": 100.5\n}") << 3
            << "invalid value for \"intervalMs\": 100.5";
    QTest::newRow("interval as text")
            << QByteArray("{\n  \"unit\": \"192.0.2.1\",\n  \"intervalMs\": \"1000\"\n}") << 3
            << "invalid value for \"intervalMs\": \"1000\"";
    QTest::newRow("range backwards") << QByteArray(
            "{\n \"unit\": \"192.0.2.1\",\n \"firstAddress\": 5,\n \"lastAddress\": 2\n}")
                                     << 4 << "\"lastAddress\" 2 is below \"firstAddress\" 5";
    QTest::newRow("modules not a list")
            << QByteArray("{\n \"unit\": \"192.0.2.1\",\n \"modules\": {}\n}") << 3
            << "\"modules\" must be a list of modules";
    // A missing key has no line of its own, so the line of the module's object is named.
    QTest::newRow("module without address") << QByteArray(
            "{\n \"unit\": \"192.0.2.1\",\n \"modules\": [\n  {\"intervalMs\": 500}\n ]\n}")
                                            << 4 << "a module needs its \"address\"";
    QTest::newRow("address out of range") << QByteArray(
            "{\n \"unit\": \"192.0.2.1\",\n \"modules\": [\n  {\"address\": 300}\n ]\n}")
                                          << 4 << "invalid bus address 300 (expected 0 to 255)";
    QTest::newRow("two modules at one address")
            << QByteArray("{\n \"modules\": [\n  {\"address\": 1},\n  {\"address\": 1}\n ]\n}") << 4
            << "two modules at bus address 1";
    QTest::newRow("misspelt key in a module")
            << QByteArray("{\n \"modules\": [\n  {\"address\": 1,\n   \"limit\": {}}\n ]\n}") << 4
            << "unknown key \"limit\" in a module";
    QTest::newRow("poll as text") << QByteArray(
            "{\n \"modules\": [\n  {\"address\": 1,\n   \"poll\": \"no\"}\n ]\n}")
                                  << 4
                                  << "invalid value for \"poll\": \"no\" (expected true or false)";
    // The line is that of the key inside "limits", one below the module's opening brace. A limit
    // on a misspelt value is refused, since it would otherwise never apply to anything.
    QTest::newRow("limit of a value no module has")
            << QByteArray("{\n \"modules\": [\n  {\"address\": 1, \"limits\": {\n"
                          "    \"data.temprature\": 10}}\n ]\n}")
            << 4 << "unknown value \"data.temprature\" (no module kind has it)";
    QTest::newRow("limit as text")
            << QByteArray("{\n \"modules\": [\n  {\"address\": 1, \"limits\": {\n"
                          "    \"data.temperature\": \"10 K\"}}\n ]\n}")
            << 4 << "invalid limit for \"data.temperature\": \"10 K\" (expected a number)";
    QTest::newRow("listen on a name")
            << QByteArray("{\n \"unit\": \"192.0.2.1\",\n \"listen\": \"localhost:9731\"\n}") << 3
            << "invalid address to listen on \"localhost:9731\"";
    QTest::newRow("listen without port")
            << QByteArray("{\n \"unit\": \"192.0.2.1\",\n \"listen\": \"127.0.0.1\"\n}") << 3
            << "invalid address to listen on";
    QTest::newRow("influx not an object")
            << QByteArray("{\n \"unit\": \"192.0.2.1\",\n \"influx\": \"http://127.0.0.1:8086\"\n}")
            << 3 << "\"influx\" must be an object with the server's \"url\"";
    QTest::newRow("misspelt key in influx")
            << QByteArray("{\n \"influx\": {\"url\": \"http://127.0.0.1:8086\",\n"
                          "   \"databse\": \"lab\"}\n}")
            << 3 << "unknown key \"databse\" in \"influx\"";
    // The expected text ends inside the parenthesis on purpose; what follows the port in the
    // message is left unchecked.
    QTest::newRow("influx at no address")
            << QByteArray("{\n \"influx\": {\n  \"url\": \"127.0.0.1:8086\"}\n}") << 3
            << "invalid InfluxDB address \"127.0.0.1:8086\" (expected http://HOST:PORT";
    QTest::newRow("influx backlog of none")
            << QByteArray("{\n \"influx\": {\"url\": \"http://127.0.0.1:8086\",\n"
                          "   \"backlog\": 0}\n}")
            << 3 << "invalid value for \"backlog\": 0 (expected 1 to 100000000)";
    QTest::newRow("empty journal folder")
            << QByteArray("{\n \"unit\": \"192.0.2.1\",\n \"journalDir\": \"\"\n}") << 3
            << "\"journalDir\" must not be empty";
}

void tst_ServiceConfig::fileFaultNamesFileAndLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, fault);

    const QString path = write(QStringLiteral("thermivexd.json"), text);
    ServiceCommandLine commandLine;
    QCOMPARE(parse({QStringLiteral("--config"), path}, &commandLine), ServiceCommandLine::Fault);
    // For the syntax row this is the file's path followed by ":3: ". Checking it with startsWith
    // keeps the place at the head of the message, while the fault may stand anywhere after it.
    const QString expectedStart = QStringLiteral("%1:%2: ").arg(path).arg(line);
    QVERIFY2(commandLine.message().startsWith(expectedStart), qPrintable(commandLine.message()));
    QVERIFY2(commandLine.message().contains(fault), qPrintable(commandLine.message()));
}

// These faults have no line to name; where one option is to blame, the message names that option
// instead.
void tst_ServiceConfig::commandLineFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault");

    QTest::newRow("no link") << QStringList() << "--unit or --serial is required";
    QTest::newRow("both links") << QStringList{"--unit", "192.0.2.1", "--serial", "/dev/ttyS0"}
                                << "give either --unit or --serial, not both";
    QTest::newRow("host name") << QStringList{"--unit", "cryostat.lab"}
                               << "--unit: invalid control unit \"cryostat.lab\"";
    // 70000 is above 65535, the highest port number.
    QTest::newRow("port out of range")
            << QStringList{"--unit", "192.0.2.1:70000"} << "--unit: invalid control unit";
    QTest::newRow("bad listen") << QStringList{"--unit", "192.0.2.1", "--listen", "9731"}
                                << "--listen: invalid address to listen on \"9731\"";
    QTest::newRow("bad influx") << QStringList{"--unit", "192.0.2.1", "--influx", "influx:8086"}
                                << "--influx: invalid InfluxDB address";
    // The file itself cannot be read, so its path is given without a line number.
    QTest::newRow("missing file") << QStringList{"--config", "/nonexistent/thermivexd.json"}
                                  << "/nonexistent/thermivexd.json: cannot be read";
    // A repeated option is a fault rather than the last one winning, so a unit is not dropped
    // unnoticed.
    QTest::newRow("a unit given twice") << QStringList{"--unit", "192.0.2.1", "--unit", "192.0.2.2"}
                                        << "--unit is given more than once";
    // The two spellings, with an equals sign and with a separate value, count as the same option.
    QTest::newRow("a token file given twice")
            << QStringList{"--unit", "192.0.2.1", "--token-file=a", "--token-file", "b"}
            << "--token-file is given more than once";
    // The wording is that of Qt's QCommandLineParser, which gives the option without its dashes.
    QTest::newRow("unknown option") << QStringList{"--unit", "192.0.2.1", "--poll-everything"}
                                    << "Unknown option 'poll-everything'";
    QTest::newRow("stray argument")
            << QStringList{"--unit", "192.0.2.1", "extra"} << "unexpected argument 'extra'";
}

void tst_ServiceConfig::commandLineFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);

    ServiceCommandLine commandLine;
    QCOMPARE(parse(arguments, &commandLine), ServiceCommandLine::Fault);
    QVERIFY2(commandLine.message().contains(fault), qPrintable(commandLine.message()));
}

// Gives nearly every setting a value other than its default, so that a key which is parsed but not
// stored shows up.
void tst_ServiceConfig::fileIsRead()
{
    const QString path = write(QStringLiteral("full.json"), R"({
        "unit": "192.0.2.20:9000",
        "site": "site.json",
        "intervalMs": 2000,
        "answerTimeoutMs": 300,
        "firstAddress": 1,
        "lastAddress": 6,
        "modules": [
            {"address": 1, "intervalMs": 500, "limits": {"data.temperature": 4.5, "temperature": 5}},
            {"address": 6, "poll": false}
        ],
        "listen": "[::1]:9800",
        "tokenFile": "secret/token",
        "journalDir": "/srv/journal",
        "influx": {"url": "http://192.0.2.30:8086", "database": "lab", "username": "writer",
                   "password": "s3cret", "batchSize": 100, "backlog": 5000}
    })");
    ServiceCommandLine commandLine;
    QCOMPARE(parse({QStringLiteral("--config"), path}, &commandLine), ServiceCommandLine::Run);
    const ServiceConfig &config = commandLine.config();
    QCOMPARE(config.unitName(), QStringLiteral("192.0.2.20:9000"));
    // "site.json" is resolved against the folder of the configuration file, like the token file
    // below; the journal folder is absolute and stays as written.
    QCOMPARE(config.sitePath, m_dir.filePath(QStringLiteral("site.json")));
    QCOMPARE(config.intervalMs, 2000);
    QCOMPARE(config.answerTimeoutMs, 300);
    QCOMPARE(config.firstAddress, 1);
    QCOMPARE(config.lastAddress, 6);
    // The brackets set the IPv6 address apart from its port and are not part of the address.
    QCOMPARE(config.listenAddress, QHostAddress(QHostAddress::LocalHostIPv6));
    QCOMPARE(config.listenPort, quint16(9800));
    // Relative to the file's folder, wherever the service was started.
    QCOMPARE(config.tokenFile, m_dir.filePath(QStringLiteral("secret/token")));
    QCOMPARE(config.journalDir, QStringLiteral("/srv/journal"));
    // Checked before the lines below dereference it; a module the file does not list gives null.
    QVERIFY(config.module(1));
    // The module's own 500 stands beside the general 2000 set above.
    QCOMPARE(config.module(1)->intervalMs, 500);
    QCOMPARE(config.module(1)->limits.value(QStringLiteral("data.temperature")), 4.5);
    // "data.temperature" and "temperature" are different values, each with its own limit.
    QCOMPARE(config.module(1)->limits.size(), 2);
    // Module 1 does not mention "poll", so this is the default: polled unless told otherwise.
    QVERIFY(config.module(1)->poll);
    QVERIFY(!config.module(6)->poll);
    // Address 2 is within the range 1 to 6, but without an entry it has no settings of its own.
    QVERIFY(!config.module(2));
    QCOMPARE(config.influx.url, QUrl(QStringLiteral("http://192.0.2.30:8086")));
    QCOMPARE(config.influx.database, QStringLiteral("lab"));
    QCOMPARE(config.influx.username, QStringLiteral("writer"));
    QCOMPARE(config.influx.password, QStringLiteral("s3cret"));
    QCOMPARE(config.influx.batchSize, 100);
    QCOMPARE(config.influx.backlog, 5000);
}

// Each setting in the file has a rival on the command line, so a value that survives from the file
// fails a check.
void tst_ServiceConfig::commandLineOverridesFile()
{
    const QString path = write(QStringLiteral("over.json"), R"({
        "unit": "192.0.2.20", "listen": "127.0.0.1:9000", "journalDir": "/srv/journal"
    })");
    ServiceCommandLine commandLine;
    QCOMPARE(parse({"--config", path, "--serial", "/dev/ttyAMA0", "--gpio", "none", "--listen",
                    "127.0.0.2:9100", "--journal-dir", "/tmp/j", "--token-file", "/tmp/t",
                    "--influx", "http://127.0.0.1:8086"},
                   &commandLine),
             ServiceCommandLine::Run);
    const ServiceConfig &config = commandLine.config();
    // --serial replaces the file's "unit" instead of clashing with it: the rule against giving
    // both holds within one source, not across the two.
    QVERIFY(!config.hasUnit());
    QCOMPARE(config.unitName(), QStringLiteral("/dev/ttyAMA0"));
    QCOMPARE(config.gpioDevice, QStringLiteral("none"));
    QCOMPARE(config.listenAddress, QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(config.listenPort, quint16(9100));
    QCOMPARE(config.journalDir, QStringLiteral("/tmp/j"));
    QCOMPARE(config.tokenFile, QStringLiteral("/tmp/t"));
    QCOMPARE(config.influx.url, QUrl(QStringLiteral("http://127.0.0.1:8086")));
    // --influx gives only the address and the file has no "influx" part, so the database name is
    // the default.
    QCOMPARE(config.influx.database, QStringLiteral("thermivex"));
}

void tst_ServiceConfig::defaults()
{
    ServiceCommandLine commandLine;
    QCOMPARE(parse({"--unit", "192.0.2.7"}, &commandLine), ServiceCommandLine::Run);
    const ServiceConfig &config = commandLine.config();
    // The unit was given without a port, so 9876 is filled in and shows in its name.
    QCOMPARE(config.unitName(), QStringLiteral("192.0.2.7:9876"));
    QCOMPARE(config.intervalMs, 1000);
    QCOMPARE(config.listenAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(config.listenPort, quint16(9731));
    QVERIFY(config.modules.isEmpty());
    // For these two paths only the presence of a default is checked, not its value.
    QVERIFY(!config.journalDir.isEmpty());
    QVERIFY(!config.tokenFile.isEmpty());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_ServiceConfig)
#include "tst_serviceconfig.moc"
