/*
 * Checks how thermivex-cli reads its command line, without starting the program or opening a link.
 * Each test hands a list of words to a CliCommandLine and looks at the outcome: values() after a
 * parse that succeeds, errorText() after one that fails, helpText() where help was asked for. The
 * _data slots fill tables, and the test of the same name runs once per row with a new parser. The
 * words pass through commandLine(), which puts the program's name in front.
 */
#include "clicommandline.h"

#include <QTest>

// Qt Test finds the tests through the private slots and pairs a slot ending in _data with the test
// it is named after, so both names have to change together.
class tst_CliCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void unitAddressAndPort_data();
    void unitAddressAndPort();
    void badUsageNamesTheProblem_data();
    void badUsageNamesTheProblem();
    void serviceTakesThePlaceOfALink();
    void valuesOfTheCommand();
    void helpWinsOverMissingOptions_data();
    void helpWinsOverMissingOptions();
    void negativeNumbersAreValues_data();
    void negativeNumbersAreValues();
    void helpLinesBreakBetweenWords();
};

namespace {
// parse() expects the program's name as the first word, as in a real argument list. An empty list
// here therefore still gives one word, which is the "no command given" case.
QStringList commandLine(const QStringList &arguments)
{
    return QStringList{QStringLiteral("thermivex-cli")} + arguments;
}
} // namespace

void tst_CliCommandLine::unitAddressAndPort_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<int>("port");

    // Rows without a port expect 9876, the port the parser has to fill in by itself.
    QTest::newRow("default port") << "10.0.0.7" << QHostAddress("10.0.0.7") << 9876;
    QTest::newRow("own port") << "127.0.0.1:9000" << QHostAddress("127.0.0.1") << 9000;
    // The zeros that pad each group are dropped: 000 counts as 0 and 001 as 1.
    QTest::newRow("leading zeros as the window takes them")
            << "127.000.000.001" << QHostAddress("127.0.0.1") << 9876;
    QTest::newRow("localhost") << "localhost:5" << QHostAddress(QHostAddress::LocalHost) << 5;
    // The brackets show where the address ends, since an IPv6 address has colons of its own.
    QTest::newRow("IPv6 with port") << "[::1]:9001" << QHostAddress("::1") << 9001;
    // Without brackets no colon starts a port: ::1 stays whole and gets 9876, not port 1.
    QTest::newRow("IPv6 alone") << "::1" << QHostAddress("::1") << 9876;
}

void tst_CliCommandLine::unitAddressAndPort()
{
    QFETCH(QString, unit);
    QFETCH(QHostAddress, address);
    QFETCH(int, port);

    CliCommandLine parser;
    // The link and the bus are both required by identify, so --bus is given here only to let the
    // parse succeed.
    QVERIFY2(parser.parse(commandLine({"identify", "--unit", unit, "--bus", "0"})),
             qPrintable(parser.errorText()));
    QVERIFY(parser.values().hasUnit);
    QCOMPARE(parser.values().unitAddress, address);
    // QCOMPARE wants the same type on both sides, and the column of the table is an int.
    QCOMPARE(int(parser.values().unitPort), port);
}

void tst_CliCommandLine::badUsageNamesTheProblem_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // A complete link and bus. Rows that append it have nothing else missing, so the error can
    // only come from the fault in the row's name.
    const QStringList unit{"--unit", "127.0.0.1", "--bus", "0"};
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command 'frob'";
    QTest::newRow("unknown option") << QStringList{"identify", "--frob"} << "Unknown option 'frob'";
    QTest::newRow("no unit") << QStringList{"identify", "--bus", "0"}
                             << "--unit or --serial is required";
    QTest::newRow("unit and serial")
            << QStringList{"identify", "--unit", "1.2.3.4", "--serial", "/dev/x", "--bus", "1"}
            << "either --unit or --serial";
    QTest::newRow("no bus") << QStringList{"identify", "--unit", "127.0.0.1"}
                            << "--bus is required";
    QTest::newRow("service and a link of its own")
            << QStringList{"get",    "x",         "--service", "http://127.0.0.1:9731",
                           "--unit", "127.0.0.1", "--bus",     "1"}
            << "give either --service or a link of its own";
    QTest::newRow("service at no address")
            << QStringList{"get", "x", "--service", "127.0.0.1:9731", "--bus", "1"}
            << "invalid value for --service: '127.0.0.1:9731' (expected http://HOST:PORT)";
    // A service stands in for the link only; the module on the bus still has to be named.
    QTest::newRow("service, no bus")
            << QStringList{"get", "x", "--service", "http://127.0.0.1:9731"} << "--bus is required";
    // Options are known per command: get takes --service, while for identify the same word is an
    // unknown option.
    QTest::newRow("service for a command it does not carry")
            << QStringList{"identify", "--service", "http://127.0.0.1:9731", "--bus", "1"}
            << "Unknown option 'service'";
    // 255 is the largest number a byte holds, so 256 is the first one refused.
    QTest::newRow("bus beyond a byte")
            << QStringList{"identify", "--unit", "127.0.0.1", "--bus", "256"}
            << "invalid value for --bus: '256'";
    QTest::newRow("address no host") << QStringList{"identify", "--unit", "300.1.1.1", "--bus", "1"}
                                     << "invalid address for --unit";
    // Zero fits a port number's 16 bits but names no port to send to, so it needs a check of its
    // own.
    QTest::newRow("port zero") << QStringList{"identify", "--unit", "127.0.0.1:0", "--bus", "1"}
                               << "invalid port for --unit: '0'";
    QTest::newRow("unknown driver") << QStringList{"get", "x", "--driver", "toaster"} + unit
                                    << "unknown driver kind 'toaster'";
    QTest::newRow("get without a name")
            << QStringList{"get", "--driver", "tempm0"} + unit << "at least one property name";
    QTest::newRow("set without a value")
            << QStringList{"set", "connected", "--driver", "tempm0"} + unit
            << "a property name and a value";
    QTest::newRow("monitor at no interval")
            << QStringList{"monitor", "temperature", "--driver", "tempm0", "--interval", "0"} + unit
            << "invalid value for --interval";
    QTest::newRow("relay switched without a relay")
            << QStringList{"relay", "off"} + unit << "--relay is required";
    // The relays are 0 and 1, which makes 2 the first number out of range.
    QTest::newRow("relay that does not exist")
            << QStringList{"relay", "off", "--relay", "2"} + unit << "invalid value for --relay";
    QTest::newRow("relay off-for without time")
            << QStringList{"relay", "off-for", "--relay", "0"} + unit
            << "wrong number of arguments";
    QTest::newRow("relay off for no time")
            << QStringList{"relay", "off-for", "0", "--relay", "0"} + unit
            << "invalid time for off-for: '0' (expected a whole number of milliseconds from 1 to "
               "2147483647)";
    // 2147483648 is one more than the largest signed 32-bit number, so it must be refused rather
    // than wrap to a negative time.
    QTest::newRow("relay off for longer than a timer holds")
            << QStringList{"relay", "off-for", "2147483648", "--relay", "0"} + unit
            << "from 1 to 2147483647";
    // The limit holds for milliseconds: 2147484 s are 2147484000 ms, just above 2147483647, while
    // 2147483 s would still fit.
    QTest::newRow("recycle phase longer than a timer holds")
            << QStringList{"recycle", "--heating", "2147484", "--thermalization",
                           "1",       "--cooling", "1"}
                       + unit
            << "invalid value for --heating: '2147484' (expected seconds, of a whole number of "
               "milliseconds from 0 to 2147483647)";
    QTest::newRow("a bus given twice")
            << QStringList{"identify", "--unit", "127.0.0.1", "--bus", "1", "--bus", "2"}
            << "--bus is given more than once";
    // Both spellings, with a space and with an equals sign, count as the same option. Two
    // different kinds must end in an error instead of one quietly winning.
    QTest::newRow("a driver given twice")
            << QStringList{"get", "x", "--driver", "tempm0", "--driver=tempm1"} + unit
            << "--driver is given more than once";
    QTest::newRow("help of an unknown command")
            << QStringList{"help", "nope"} << "unknown command 'nope'";
    QTest::newRow("recycle without times")
            << QStringList{"recycle"} + unit << "--heating is required";
    // The part after the colon selects the kind of SSPD module; m1 is accepted in
    // valuesOfTheCommand(), m2 is not.
    QTest::newRow("recycle with a bad SSPD")
            << QStringList{"recycle",          "--sspd", "3:m2",      "--heating", "1",
                           "--thermalization", "1",      "--cooling", "1"}
                       + unit
            << "invalid value for --sspd: '3:m2'";
    QTest::newRow("firmware without serial")
            << QStringList{"load-firmware", "a.bin"} << "--serial is required";
    QTest::newRow("discover takes no arguments")
            << QStringList{"discover", "now"} << "unexpected argument 'now'";
    // An option's value keeps its place, and a negative one is still refused
    // where none is allowed.
    QTest::newRow("negative time-out")
            << QStringList{"identify", "--timeout", "-5"} + unit << "invalid value for --timeout";
}

// Only a part of the error text is compared, so a row holds the words that matter and the text
// around them may change.
void tst_CliCommandLine::badUsageNamesTheProblem()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    CliCommandLine parser;
    QVERIFY(!parser.parse(commandLine(arguments)));
    QVERIFY2(parser.errorText().contains(message), qPrintable(parser.errorText()));
}

// Follows values from their written form to the stored one. Times given in seconds end up as whole
// milliseconds (1.5 becomes 1500), 0x10 is read as hexadecimal 16, and in "3,4:m1" the 3 without a
// suffix becomes an sspdm0 while the 4 becomes an sspdm1.
void tst_CliCommandLine::valuesOfTheCommand()
{
    CliCommandLine parser;
    QVERIFY2(parser.parse(
                     commandLine({"recycle", "--unit", "127.0.0.1", "--bus", "0x10", "--sspd",
                                  "3,4:m1", "--heating", "1.5", "--thermalization", "0.25",
                                  "--cooling", "2", "--timeout", "100", "--tries", "2", "--json"})),
             qPrintable(parser.errorText()));
    const CliCommandLine::Values &values = parser.values();
    QCOMPARE(values.command, CliCommandLine::Recycle);
    QCOMPARE(int(values.bus), 16);
    QCOMPARE(values.sspdModules.size(), 2);
    QCOMPARE(int(values.sspdModules.at(0).address), 3);
    QCOMPARE(values.sspdModules.at(0).kind, QStringLiteral("sspdm0"));
    QCOMPARE(values.sspdModules.at(1).kind, QStringLiteral("sspdm1"));
    QCOMPARE(values.heatingMs, 1500u);
    QCOMPARE(values.thermalizationMs, 250u);
    QCOMPARE(values.coolingMs, 2000u);
    QCOMPARE(values.timeoutMs, 100);
    QCOMPARE(values.tries, 2);
    QVERIFY(values.json);

    // The same parser is used again, so this parse has to replace the values of the first. The
    // GPIO device is split at its colon into a path and an offset, and with no --interval the
    // default must appear.
    QVERIFY(parser.parse(commandLine({"monitor", "temperature", "connected", "--serial",
                                      "/dev/ttyUSB0", "--gpio-device", "/tmp/gpio:0x10", "--bus",
                                      "3", "--driver", "tempm0", "--count", "4"})));
    QCOMPARE(parser.values().serialPort, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(parser.values().gpioDevice, QStringLiteral("/tmp/gpio"));
    QCOMPARE(parser.values().gpioOffset, 16);
    QCOMPARE(parser.values().count, 4);
    QCOMPARE(parser.values().intervalMs, CliCommandLine::DefaultIntervalMs);
    QCOMPARE(parser.values().arguments, QStringList({"temperature", "connected"}));
}

void tst_CliCommandLine::serviceTakesThePlaceOfALink()
{
    CliCommandLine parser;
    QVERIFY2(parser.parse(
                     commandLine({"set", "paramFloat0", "1.5", "--service", "http://127.0.0.1:9731",
                                  "--bus", "2", "--token-file", "/tmp/token"})),
             qPrintable(parser.errorText()));
    const CliCommandLine::Values &values = parser.values();
    QCOMPARE(values.serviceUrl, QUrl(QStringLiteral("http://127.0.0.1:9731")));
    QCOMPARE(values.tokenFile, QStringLiteral("/tmp/token"));
    QCOMPARE(values.bus, quint8(2));
    // With a service, neither kind of link may look as if it had been given.
    QVERIFY(!values.hasUnit);
    QVERIFY(values.serialPort.isEmpty());

    QVERIFY(parser.parse(commandLine({"get", "x", "--service", "http://[::1]:9731", "--bus", "0"})));
    // The parse before set /tmp/token. With no --token-file this time the default must come back,
    // so nothing of an earlier parse may stay behind. Only the end of the path is compared, which
    // leaves its folder open.
    QVERIFY(parser.values().tokenFile.endsWith(QLatin1String("/thermivex/token")));
}

// None of these rows gives a link or a bus, and the last two leave out the property as well;
// without the request for help they would be errors.
void tst_CliCommandLine::helpWinsOverMissingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("overview") << QStringList{"help"} << "Usage: thermivex-cli <command>";
    QTest::newRow("help of a command") << QStringList{"help", "monitor"}
                                       << "Usage: thermivex-cli monitor [options] <property>...";
    QTest::newRow("--help of a command")
            << QStringList{"set", "--help"} << "Usage: thermivex-cli set [options]";
}

void tst_CliCommandLine::helpWinsOverMissingOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);

    CliCommandLine parser;
    QVERIFY2(parser.parse(commandLine(arguments)), qPrintable(parser.errorText()));
    // parse() also returns true for help, so its result alone does not mean there is a command to
    // carry out; helpRequested tells the two apart.
    QVERIFY(parser.values().helpRequested);
    QVERIFY2(parser.helpText().startsWith(usage), qPrintable(parser.helpText()));
    QVERIFY(parser.helpText().contains(QLatin1String("Exit codes")));
}

void tst_CliCommandLine::negativeNumbersAreValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("values");

    const QStringList unit{"--unit", "127.0.0.1", "--bus", "0"};
    // The word starts with a dash as an option does, yet has to arrive as the value to set.
    QTest::newRow("plain value") << QStringList{"set", "dataFloat", "-3", "--driver", "heaterm0"}
                                            + unit
                                 << QStringList{"dataFloat", "-3"};
    // No digit follows the first dash, and the exponent brings a second one; both belong to the
    // number.
    QTest::newRow("fraction and exponent")
            << QStringList{"set", "--driver", "heaterm0", "dataFloat", "-.5e-3"} + unit
            << QStringList{"dataFloat", "-.5e-3"};
    // The driver's option stands between the plain words. It is taken out with its value, and the
    // words left keep their order.
    QTest::newRow("fields after a negative one")
            << QStringList{"set", "pair", "first=-1", "--driver", "tempm0", "-2"} + unit
            << QStringList{"pair", "first=-1", "-2"};
    // The separator ends the options, so it has to come after those in unit, and it is not itself
    // among the arguments.
    QTest::newRow("words after the separator")
            << QStringList{"set", "--driver", "tempm0", "x"} + unit + QStringList{"--", "-1"}
            << QStringList{"x", "-1"};
    // Letters after a single dash could also pass for short options; the word must still come
    // through unchanged.
    QTest::newRow("not a number") << QStringList{"set", "dataFloat", "-inf", "--driver", "heaterm0"}
                                             + unit
                                  << QStringList{"dataFloat", "-inf"};
}

void tst_CliCommandLine::negativeNumbersAreValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, values);

    CliCommandLine parser;
    QVERIFY2(parser.parse(commandLine(arguments)), qPrintable(parser.errorText()));
    QCOMPARE(parser.values().arguments, values);
    // The expected kind is taken from the row itself, as the word after --driver. Each row
    // therefore needs that option as a word of its own: without it indexOf() gives -1 and the
    // command's name would be compared.
    QCOMPARE(parser.values().driverKind, arguments.at(arguments.indexOf("--driver") + 1));
}

void tst_CliCommandLine::helpLinesBreakBetweenWords()
{
    CliCommandLine parser;
    QVERIFY(parser.parse(commandLine({"help", "set"})));
    const QStringList lines = parser.helpText().split(QLatin1Char('\n'));
    // The usage line names the arguments whole; every other line fits.
    QVERIFY(lines.constFirst().endsWith(QLatin1String("<property> <field>=<value>...")));
    for (const QString &line : lines.mid(1))
        QVERIFY2(line.size() <= 79, qPrintable(line));
    // A placeholder with a space inside, such as <property or command>, must not be broken after
    // its first word.
    QVERIFY(!parser.helpText().contains(QLatin1String("<property\n")));
}

// No application object is created, so the parser has to work without one in these tests.
QTEST_APPLESS_MAIN(tst_CliCommandLine)
#include "tst_clicommandline.moc"
