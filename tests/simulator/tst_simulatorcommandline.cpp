/*
 * Checks how SimulatorCommandLine turns an argument list into settings. Each test passes a list
 * built by program() to parse() and then reads the result through the getters, or through
 * errorText() when the list must be refused. Three tests are table driven: the slot ending in
 * _data fills the rows, and Qt Test runs the slot of the same name once for each row. The parser
 * objects are local, so tests share no state and may run in any order.
 */
#include "simulatorcommandline.h"

#include <QTest>

// Lets a FaultSettings travel in a QVariant, which is how Qt Test keeps the "expected" column of
// faultOptions_data(). The macro has to stand outside the namespace and before the first use of
// the type as a column.
Q_DECLARE_METATYPE(FaultSettings)

namespace {
// Puts a program name in front, as in argv. The first entry is not judged as an argument:
// program({}) parses without error, while "9876" after the name is refused as a stray argument.
QStringList program(const QStringList &options)
{
    return QStringList{QStringLiteral("thermivex-sim")} + options;
}
} // namespace

class tst_SimulatorCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void defaultsPlayOneModuleAtZero();
    void readsEveryOption();
    void faultOptions_data();
    void faultOptions();
    void modules_data();
    void modules();
    void serialSideAndBootloader();
    void badValuesAreNamed_data();
    void badValuesAreNamed();
    void helpWinsOverBadValues();
    void parsingAgainStartsFromDefaults();
};

// An empty command line must be valid and give a usable simulator, so these defaults are part of
// the interface.
void tst_SimulatorCommandLine::defaultsPlayOneModuleAtZero()
{
    SimulatorCommandLine commandLine;
    QVERIFY(commandLine.parse(program({})));
    QVERIFY(!commandLine.helpRequested());
    // The cast is needed because QCOMPARE wants the same type on both sides, and a plain 9876 is
    // an int.
    QCOMPARE(commandLine.port(), quint16(9876));
    QCOMPARE(commandLine.listenAddress(), QHostAddress(QHostAddress::Any));
    QVERIFY(commandLine.discoveryEnabled());
    QVERIFY(!commandLine.controlEnabled());
    QCOMPARE(commandLine.moduleAddresses(), QList<quint8>{0});
    QCOMPARE(commandLine.cooldownSeconds(), SimulatedTempModuleM0::DefaultCooldownSeconds);
    QVERIFY(commandLine.faults().isNone());
    QVERIFY(!commandLine.hasSeed());
    QVERIFY(!commandLine.verbose());
}

// Covers the general options. Faults, modules and the serial side have tests of their own below.
void tst_SimulatorCommandLine::readsEveryOption()
{
    SimulatorCommandLine commandLine;
    QVERIFY2(commandLine.parse(program({"--port", "10000", "--listen", "127.0.0.1",
                                        "--no-discovery", "--cooldown-seconds", "2.5", "--seed",
                                        "4294967295", "-v", "--control"})),
             qPrintable(commandLine.errorText()));
    QCOMPARE(commandLine.port(), quint16(10000));
    QCOMPARE(commandLine.listenAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(!commandLine.discoveryEnabled());
    QCOMPARE(commandLine.cooldownSeconds(), 2.5);
    QVERIFY(commandLine.hasSeed());
    // 4294967295 is the largest 32-bit unsigned value, so this pins the upper end of the range;
    // the row "seed too large" tries the next number.
    QCOMPARE(commandLine.seed(), 4294967295u);
    QVERIFY(commandLine.verbose());
    QVERIFY(commandLine.controlEnabled());
}

void tst_SimulatorCommandLine::faultOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<FaultSettings>("expected");

    FaultSettings faults;
    faults.silent = true;
    QTest::newRow("silent") << QStringList{"--silent"} << faults;

    // The row above already holds its own copy, so the variable can be reused. Without the reset,
    // silent would carry over into this row.
    faults = {};
    // A single number is a range of one value: "250" gives 250 as both the shortest and the
    // longest delay.
    faults.minDelayMs = faults.maxDelayMs = 250;
    QTest::newRow("fixed delay") << QStringList{"--delay", "250"} << faults;

    faults = {};
    faults.minDelayMs = 10;
    faults.maxDelayMs = 400;
    QTest::newRow("random delay") << QStringList{"--delay", "10-400"} << faults;

    // Four faults in one command line show that they add up and that a later option does not clear
    // an earlier one.
    faults = {};
    faults.dropFraction = 0.2;
    faults.garbageFraction = 0.05;
    faults.splitAnswers = true;
    faults.disconnectEvery = 17;
    QTest::newRow("drop, garbage, split, disconnect")
            << QStringList{"--drop", "0.2",           "--garbage",
                           "0.05",   "--split-bytes", "--disconnect-every",
                           "17"}
            << faults;
}

void tst_SimulatorCommandLine::faultOptions()
{
    QFETCH(QStringList, options);
    QFETCH(FaultSettings, expected);

    SimulatorCommandLine commandLine;
    QVERIFY2(commandLine.parse(program(options)), qPrintable(commandLine.errorText()));
    const FaultSettings faults = commandLine.faults();
    // Compared field by field, so a field added to FaultSettings needs a line here or its option
    // goes unchecked.
    QCOMPARE(faults.silent, expected.silent);
    QCOMPARE(faults.minDelayMs, expected.minDelayMs);
    QCOMPARE(faults.maxDelayMs, expected.maxDelayMs);
    QCOMPARE(faults.dropFraction, expected.dropFraction);
    QCOMPARE(faults.splitAnswers, expected.splitAnswers);
    QCOMPARE(faults.garbageFraction, expected.garbageFraction);
    QCOMPARE(faults.disconnectEvery, expected.disconnectEvery);
    // Each row sets at least one fault, so isNone() must be false, also when the only fault is a
    // delay.
    QVERIFY(!faults.isNone());
}

void tst_SimulatorCommandLine::modules_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<quint8>>("addresses");

    QTest::newRow("one elsewhere") << QStringList{"--module", "5"} << QList<quint8>{5};
    // Addresses keep the order of the options and are not sorted. "0x10:tempm0" gives 16; the kind
    // after the colon plays no part in the address.
    QTest::newRow("several, in the given order")
            << QStringList{"--module", "9", "--module", "0x10:tempm0", "--module", "255"}
            << QList<quint8>{9, 16, 255};
    // Base detection as in C would take "010" as octal 8 and reject "08". Here they must give 10
    // and 8, and only a 0x prefix selects hexadecimal.
    QTest::newRow("leading zeros read as decimal")
            << QStringList{"--module", "010", "--module", "08"} << QList<quint8>{10, 8};
    QTest::newRow("hex in either case")
            << QStringList{"--module", "0x0a", "--module", "0XFF"} << QList<quint8>{10, 255};
    // Shows that these kind names are accepted. Only the addresses are compared afterwards, not
    // which kind belongs to which.
    QTest::newRow("every kind")
            << QStringList{"--module", "1:tempm1", "--module", "2:sspdm0", "--module", "3:sspdm1",
                           "--module", "4:heaterm0", "--module", "5:sisbiasm0", "--module",
                           "6:sislinem0"}
            << QList<quint8>{1, 2, 3, 4, 5, 6};
    // The file says which modules there are; none is added at 0.
    QTest::newRow("a crate file alone") << QStringList{"--crate", "c.json"} << QList<quint8>{};
    // With a crate file the list holds just the modules named by --module, here 7. Compare the
    // default, where having neither option gives one module at 0.
    QTest::newRow("a crate file and a module")
            << QStringList{"--crate", "c.json", "--module", "7:heaterm0"} << QList<quint8>{7};
}

void tst_SimulatorCommandLine::modules()
{
    QFETCH(QStringList, options);
    QFETCH(QList<quint8>, addresses);

    SimulatorCommandLine commandLine;
    QVERIFY2(commandLine.parse(program(options)), qPrintable(commandLine.errorText()));
    QCOMPARE(commandLine.moduleAddresses(), addresses);
}

void tst_SimulatorCommandLine::serialSideAndBootloader()
{
    SimulatorCommandLine commandLine;
    QVERIFY(commandLine.parse(program({})));
    QVERIFY(commandLine.serialPort().isEmpty());
    // -1 means no bootloader, a value outside the bus address range of 0 to 255.
    QCOMPARE(commandLine.bootloaderAddress(), -1);

    // These options go together because --firmware-out needs --bootloader, which in turn needs
    // --serial. The same object is parsed a second time, so the earlier empty result must be
    // replaced.
    QVERIFY2(commandLine.parse(program({"--serial", "/dev/pts/9", "--bootloader", "0x07",
                                        "--firmware-out", "/tmp/images",
                                        "--bootloader-error-packets", "2,5",
                                        "--bootloader-silent-packets", "3"})),
             qPrintable(commandLine.errorText()));
    QCOMPARE(commandLine.serialPort(), QStringLiteral("/dev/pts/9"));
    QCOMPARE(commandLine.bootloaderAddress(), 7);
    QCOMPARE(commandLine.firmwareDirectory(), QStringLiteral("/tmp/images"));
    // The extra parentheses keep the comma inside the braces from splitting the macro argument in
    // two.
    QCOMPARE(commandLine.bootloaderFaults().errorPackets, (QSet<int>{2, 5}));
    QCOMPARE(commandLine.bootloaderFaults().silentPackets, (QSet<int>{3}));
}

// The second column is a piece of text the error must contain, so that the user learns which
// option or value was wrong.
void tst_SimulatorCommandLine::badValuesAreNamed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("named");

    QTest::newRow("unknown option") << QStringList{"--colour"} << "colour";
    QTest::newRow("missing value") << QStringList{"--port"} << "port";
    // A port has 16 bits, so 65535 is the highest; 65536 cut down to quint16 would silently become
    // 0.
    QTest::newRow("port out of range") << QStringList{"--port", "65536"} << "--port";
    QTest::newRow("port not a number") << QStringList{"--port", "http"} << "--port";
    QTest::newRow("bad listen address") << QStringList{"--listen", "300.1.1.1"} << "--listen";
    QTest::newRow("address above 255") << QStringList{"--module", "256"} << "--module";
    QTest::newRow("hex prefix alone") << QStringList{"--module", "0x"} << "--module";
    QTest::newRow("hex digits without prefix") << QStringList{"--module", "1f"} << "--module";
    QTest::newRow("unknown module kind") << QStringList{"--module", "1:heater"} << "heater";
    // Both spellings mean 3, so duplicates have to be looked for after conversion, not among the
    // texts. The message gives the address in decimal.
    QTest::newRow("two modules at one address")
            << QStringList{"--module", "3", "--module", "0x3"} << "address 3";
    QTest::newRow("negative cool-down")
            << QStringList{"--cooldown-seconds", "-1"} << "--cooldown-seconds";
    QTest::newRow("cool-down not a number")
            << QStringList{"--cooldown-seconds", "nan"} << "--cooldown-seconds";
    QTest::newRow("seed too large") << QStringList{"--seed", "4294967296"} << "--seed";
    QTest::newRow("delay reversed") << QStringList{"--delay", "500-100"} << "--delay";
    QTest::newRow("delay too long") << QStringList{"--delay", "60001"} << "--delay";
    QTest::newRow("delay with three parts") << QStringList{"--delay", "1-2-3"} << "--delay";
    QTest::newRow("drop above 1") << QStringList{"--drop", "1.5"} << "--drop";
    QTest::newRow("garbage below 0") << QStringList{"--garbage", "-0.1"} << "--garbage";
    QTest::newRow("disconnect not a number")
            << QStringList{"--disconnect-every", "often"} << "--disconnect-every";
    QTest::newRow("stray argument") << QStringList{"9876"} << "9876";
    QTest::newRow("bootloader without serial side")
            << QStringList{"--bootloader", "7"} << "--bootloader needs --serial";
    // --serial is given here so that the missing --bootloader is the only thing wrong.
    QTest::newRow("firmware directory without bootloader")
            << QStringList{"--serial", "/dev/null", "--firmware-out", "/tmp"}
            << "--firmware-out needs --bootloader";
    QTest::newRow("bootloader at 256")
            << QStringList{"--serial", "/dev/null", "--bootloader", "256"} << "--bootloader";
    // Packet 2 is acceptable, as serialSideAndBootloader() shows, but the 0 beside it must make
    // the whole list fail.
    QTest::newRow("packet 0")
            << QStringList{"--serial", "/dev/null", "--bootloader", "1",
                           "--bootloader-error-packets", "0,2"}
            << "--bootloader-error-packets";
    // The empty entry between the commas is an error and is not skipped.
    QTest::newRow("packet list with a gap")
            << QStringList{"--serial", "/dev/null", "--bootloader", "1",
                           "--bootloader-silent-packets", "1,,2"}
            << "--bootloader-silent-packets";
}

// Looks for a part of the message only, so its wording can change as long as the named text stays
// in it.
void tst_SimulatorCommandLine::badValuesAreNamed()
{
    QFETCH(QStringList, options);
    QFETCH(QString, named);

    SimulatorCommandLine commandLine;
    QVERIFY(!commandLine.parse(program(options)));
    QVERIFY2(commandLine.errorText().contains(named), qPrintable(commandLine.errorText()));
}

void tst_SimulatorCommandLine::helpWinsOverBadValues()
{
    SimulatorCommandLine commandLine;
    // 7 is above the limit of 1 for --drop and would be refused alone. With --help present,
    // parse() must still return true so that the help can be shown.
    QVERIFY(commandLine.parse(program({"--drop", "7", "--help"})));
    QVERIFY(commandLine.helpRequested());
    // Every option is described.
    const QString help = commandLine.helpText();
    // The list is kept by hand: a new option has to be added here for its help to be checked. On
    // failure the option itself is printed as the message.
    for (const char *option : {"--port", "--listen", "--module", "--no-discovery",
                               "--cooldown-seconds", "--seed", "--silent", "--delay", "--drop",
                               "--split-bytes", "--garbage", "--disconnect-every", "--verbose",
                               "--crate", "--serial", "--bootloader", "--firmware-out",
                               "--bootloader-error-packets", "--bootloader-silent-packets",
                               "--control"}) {
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
}

void tst_SimulatorCommandLine::parsingAgainStartsFromDefaults()
{
    SimulatorCommandLine commandLine;
    QVERIFY(commandLine.parse(program({"--module", "4", "--silent", "--port", "1234"})));
    // The failing parse in the middle leaves an error text behind, which the third parse has to
    // clear along with the module, fault and port of the first.
    QVERIFY(!commandLine.parse(program({"--drop", "2"})));
    QVERIFY(commandLine.parse(program({})));
    QCOMPARE(commandLine.moduleAddresses(), QList<quint8>{0});
    QCOMPARE(commandLine.port(), quint16(9876));
    QVERIFY(commandLine.faults().isNone());
    QVERIFY(commandLine.errorText().isEmpty());
}

// Makes a main() with a QCoreApplication and no GUI. The .moc include after it is needed because a
// class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_SimulatorCommandLine)
#include "tst_simulatorcommandline.moc"
