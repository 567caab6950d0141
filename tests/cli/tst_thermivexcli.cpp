/*
 * Runs the real thermivex-cli as a child process against simulated units and judges each run by
 * its exit code, output and error text. One simulator, started by initTestCase(), serves the
 * module at bus 0 for the simpler tests; a second one serves the example crate and is started when
 * crateAt() is first called. Both keep what is written to them from one test to the next, so a
 * test sets or reads beforehand what it relies on. Tests that need a silent, muted or fresh unit
 * start their own. The helpers at(), tempm0() and onCrate() add the link and the bus to a
 * command's words.
 */
#include "cliprocess.h"
#include "privatenetwork.h"
#include "servingsimulator.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// thermivex-sim on a free loopback port, serving until the test ends it.
class Simulator
{
public:
    // Asks the process to end and kills it if it is still there after 5 seconds. The last wait
    // lets a killed process finish before its QProcess is destroyed.
    ~Simulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The port is the one the simulator says it serves on.
    bool start(const QStringList &arguments = {"--no-discovery"})
    {
        // With both channels merged, the line that tells the port is found on whichever of them it
        // is written, and the warning below can show everything the simulator said.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose a free port, so several simulators can run side by side.
        // Since the real number is known only to the simulator, it has to be read from its output.
        m_process.start(QStringLiteral(THERMIVEX_SIM_PATH),
                        arguments
                                + QStringList{"--port", "0", "--listen", "127.0.0.1",
                                              "--cooldown-seconds", "0", "--seed", "7"});
        const QRegularExpression serving(QStringLiteral("Serving on \\S+ port (\\d+)"));
        // Output is gathered over all reads, so that a match may span several of them and a failed
        // start can be reported in full.
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        // The wait is cut into slices of 100 ms so that both conditions are looked at often: the
        // limit of 5 seconds, and a process that ended early or could not be started at all.
        while (clock.elapsed() < 5000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            log.append(m_process.readAll());
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(log));
            if (match.hasMatch()) {
                // The form HOST:PORT is what the --unit option takes, so unit() can be passed on
                // as it is.
                m_unit = QStringLiteral("127.0.0.1:") + match.captured(1);
                return true;
            }
        }
        qWarning("thermivex-sim did not start: %s", log.constData());
        return false;
    }

    QString unit() const { return m_unit; }

private:
    QProcess m_process;
    QString m_unit;
};

// Text that is not JSON gives a warning and an empty document. Its object() and array() are then
// empty too, so the caller fails at the key or entry it looks for, with the reason in the log.
QJsonDocument jsonOf(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON (%s): %s", qPrintable(error.errorString()), qPrintable(text));
    return document;
}
} // namespace

class tst_ThermivexCli : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the others and runs no test if it fails, so the tests may use
    // m_simulator without checking it.
    void initTestCase();
    void identifyShowsTheModule();
    void verboseLogsEveryFrame();
    void getPrintsPlainValuesBareAndRecordsByField();
    void setIsReadBack_data();
    void setIsReadBack();
    void recordSetKeepsTheFieldsNotGiven();
    void runSendsACommand();
    void monitorWritesATableWithATimeColumn();
    void jsonOutputParsesBack_data();
    void jsonOutputParsesBack();
    void failuresEndWithTheirExitCode_data();
    void failuresEndWithTheirExitCode();
    void silentUnitEndsWithOne();
    void switchNotTakenEndsWithOne_data();
    void switchNotTakenEndsWithOne();
    void refusalSendsNothingButQuestionsOfIdentity_data();
    void refusalSendsNothingButQuestionsOfIdentity();
    void scanFindsEveryModuleOfTheCrate();
    void temperatureM1ChannelsReadAndSetByName();
    void fieldOfARecordIsReadAndSetByItsName_data();
    void fieldOfARecordIsReadAndSetByItsName();
    void siteNamesModulesValuesAndRelays();
    void faultySiteStopsTheProgram();
    void discoverListsTheUnitsThatAnswer();

private:
    // The options go behind the given words, so these must not contain a bare "--", after which
    // the link would be read as plain arguments.
    QStringList at(const QStringList &arguments) const
    {
        return arguments + QStringList{"--unit", m_simulator->unit(), "--bus", "0"};
    }
    // Names the driver's kind as well, for the commands that work on properties.
    QStringList tempm0(const QStringList &arguments) const
    {
        return at(arguments + QStringList{"--driver", "tempm0"});
    }

    // The simulated crate of the example file, started by the first test
    // that needs it.
    QString crateAt(int bus)
    {
        if (!m_crate) {
            m_crate = std::make_unique<Simulator>();
            if (!m_crate->start(
                        {"--no-discovery", "--crate", THERMIVEX_EXAMPLES_DIR "/full-crate.json"}))
                return QString();
        }
        return m_crate->unit() + QStringLiteral(" ") + QString::number(bus);
    }
    QStringList onCrate(int bus, const QStringList &arguments)
    {
        // For an empty string the split has no second part. value() then gives empty text where
        // at() would stop the whole test program.
        const QStringList unitAndBus = crateAt(bus).split(QLatin1Char(' '));
        return arguments + QStringList{"--unit", unitAndBus.value(0), "--bus", unitAndBus.value(1)};
    }

    // Deleting a Simulator ends its process, so both units last exactly as long as this object
    // holds them.
    std::unique_ptr<Simulator> m_simulator;
    std::unique_ptr<Simulator> m_crate;
};

void tst_ThermivexCli::initTestCase()
{
    m_simulator = std::make_unique<Simulator>();
    QVERIFY(m_simulator->start());
}

void tst_ThermivexCli::identifyShowsTheModule()
{
    const CliRun run = CliRun::of(at({"identify"}));
    QCOMPARE(run.exitCode, 0);
    // A run that succeeds keeps the error channel empty, so a warning would fail the test as well.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    const QStringList lines = run.lines();
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("deviceType\t"))
                     && lines.at(0).contains(QLatin1String("KM6TDM0")),
             qPrintable(run.out));
    QVERIFY(lines.at(1).startsWith(QLatin1String("modification\t")));
    // The udid comes last: six groups of four uppercase hexadecimal digits, joined by dashes.
    QVERIFY(QRegularExpression(QStringLiteral("^udid\t[0-9A-F]{4}(-[0-9A-F]{4}){5}$"))
                    .match(lines.at(5))
                    .hasMatch());
}

void tst_ThermivexCli::verboseLogsEveryFrame()
{
    const CliRun verbose = CliRun::of(at({"identify", "-v"}));
    QCOMPARE(verbose.exitCode, 0);
    // The first byte of a frame is the bus address and the second the command code, so this is
    // command 6 sent to bus 0.
    QVERIFY2(verbose.err.contains(QLatin1String("thermivex.frames: sent 00 06 00")),
             qPrintable(verbose.err));
    QVERIFY2(verbose.err.contains(QLatin1String("thermivex.frames: received 00 06 ")),
             qPrintable(verbose.err));
    // The log goes to the error channel only. What a script reads from the output must be the same
    // with and without -v.
    QCOMPARE(verbose.out, CliRun::of(at({"identify"})).out);
}

void tst_ThermivexCli::getPrintsPlainValuesBareAndRecordsByField()
{
    const CliRun plain = CliRun::of(tempm0({"get", "temperature"}));
    QCOMPARE(plain.exitCode, 0);
    bool ok = false;
    // A single plain value is printed without its name; a label in front would make the conversion
    // fail.
    const double kelvin = plain.out.trimmed().toDouble(&ok);
    QVERIFY2(ok && kelvin > 0 && kelvin < 400, qPrintable(plain.out));

    const CliRun record = CliRun::of(tempm0({"get", "data", "connected"}));
    QCOMPARE(record.exitCode, 0);
    const QStringList lines = record.lines();
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines.at(0).startsWith(QLatin1String("data.temperature\t")));
    QCOMPARE(lines.at(6), QStringLiteral("data.connected\ttrue"));
    QCOMPARE(lines.at(7), QStringLiteral("connected\ttrue"));
}

void tst_ThermivexCli::setIsReadBack_data()
{
    QTest::addColumn<QStringList>("setArguments");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");

    // The number is typed as 2e-5 and expected as 2e-05: what is printed is the value formatted
    // anew, not the text that was typed.
    QTest::newRow("float") << QStringList{"sensorCurrent", "2e-5"} << "sensorCurrent" << "2e-05";
    // A record is set with one field=value word per field and printed with one line per field.
    QTest::newRow("pair by its fields")
            << QStringList{"eepromPair1", "first=1.5", "second=-2"} << "eepromPair1"
            << "eepromPair1.first\t1.5\neepromPair1.second\t-2\n";
}

void tst_ThermivexCli::setIsReadBack()
{
    QFETCH(QStringList, setArguments);
    QFETCH(QString, property);
    QFETCH(QString, expected);

    // Writing and reading are two separate processes, so the value read back can only have come
    // from the simulated module.
    const CliRun set = CliRun::of(tempm0(QStringList{"set"} + setArguments));
    QCOMPARE(set.exitCode, 0);
    QVERIFY2(set.err.isEmpty(), qPrintable(set.err));
    const CliRun get = CliRun::of(tempm0({"get", property}));
    QCOMPARE(get.exitCode, 0);
    // Both sides are trimmed, as the program's output ends with a line break and only some of the
    // expected texts do.
    QCOMPARE(get.out.trimmed(), expected.trimmed());
}

void tst_ThermivexCli::recordSetKeepsTheFieldsNotGiven()
{
    // Puts known numbers into a neighbouring pair first. Setting one field of the whole record
    // afterwards must leave them as they are: pair4 still reads 4 and 44 once pair5.second has
    // become 7.25.
    QCOMPARE(CliRun::of(tempm0({"set", "eepromPair4", "first=4", "second=44"})).exitCode, 0);
    const CliRun set = CliRun::of(tempm0({"set", "eepromConst", "pair5.second=7.25"}));
    QCOMPARE(set.exitCode, 0);

    const CliRun get = CliRun::of(tempm0({"get", "eepromConst", "--json"}));
    QCOMPARE(get.exitCode, 0);
    const QJsonObject eeprom = jsonOf(get.out).object().value("eepromConst").toObject();
    // 7.25, 4 and 44 have exact binary forms, so they survive storage as floats and can be
    // compared without a tolerance.
    QCOMPARE(eeprom.value("pair5").toObject().value("second").toDouble(), 7.25);
    QCOMPARE(eeprom.value("pair4").toObject().value("first").toDouble(), 4.0);
    QCOMPARE(eeprom.value("pair4").toObject().value("second").toDouble(), 44.0);
}

void tst_ThermivexCli::runSendsACommand()
{
    // The sensor is disconnected and read back as false first; otherwise the true at the end could
    // simply be the state from before.
    QCOMPARE(CliRun::of(tempm0({"set", "connected", "false"})).exitCode, 0);
    QCOMPARE(CliRun::of(tempm0({"get", "connected"})).out.trimmed(), QStringLiteral("false"));
    // The module's initialisation connects the sensor again.
    const CliRun init = CliRun::of(tempm0({"run", "init"}));
    QCOMPARE(init.exitCode, 0);
    QCOMPARE(CliRun::of(tempm0({"get", "connected"})).out.trimmed(), QStringLiteral("true"));
}

void tst_ThermivexCli::monitorWritesATableWithATimeColumn()
{
    const CliRun run = CliRun::of(
            tempm0({"monitor", "temperature", "eepromPair0", "--interval", "30", "--count", "3"}));
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.lines();
    // One header and the three rows asked for by --count.
    QCOMPARE(lines.size(), 4);
    // A record takes one column per field, so two properties give three columns beside the time.
    QCOMPARE(lines.at(0), QStringLiteral("time\ttemperature\teepromPair0.first\teepromPair0.second"));
    QDateTime previous;
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        QCOMPARE(cells.size(), 4);
        const QDateTime time = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
        QVERIFY2(time.isValid(), qPrintable(cells.at(0)));
        // The interval is 30 ms; asking for 25 allows for a timer that fires a little early and
        // for times cut to whole milliseconds. There is no upper limit, since a busy machine may
        // delay a row. The first row has nothing to be compared with.
        if (previous.isValid())
            QVERIFY(previous.msecsTo(time) >= 25);
        previous = time;
        bool ok = false;
        cells.at(1).toDouble(&ok);
        QVERIFY(ok);
    }
}

void tst_ThermivexCli::jsonOutputParsesBack_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("key");

    QTest::newRow("identify") << QStringList{"identify"} << "deviceType";
    QTest::newRow("get a record") << QStringList{"get", "data", "--driver", "tempm0"} << "data";
    // A count of 1 keeps the output to a single object, which is all that jsonOf() can parse at
    // once.
    QTest::newRow("monitor line") << QStringList{"monitor", "temperature", "--driver", "tempm0",
                                                 "--count", "1"}
                                  << "time";
}

void tst_ThermivexCli::jsonOutputParsesBack()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, key);

    const CliRun run = CliRun::of(at(arguments + QStringList{"--json"}));
    QCOMPARE(run.exitCode, 0);
    const QJsonObject object = jsonOf(run.out).object();
    QVERIFY2(object.contains(key), qPrintable(run.out));
    if (key == QLatin1String("data")) {
        const QJsonObject data = object.value(key).toObject();
        // The values must keep their JSON types: a number and a real true, not text that looks
        // like them.
        QVERIFY(data.value("temperature").isDouble());
        QCOMPARE(data.value("connected"), QJsonValue(true));
    }
}

// Exit code 2 stands for words the program refuses, such as an unknown name or a bad value, and 1
// for a module that does not answer.
void tst_ThermivexCli::failuresEndWithTheirExitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown property") << QStringList{"get", "pressure", "--driver", "tempm0"} << 2
                                      << "driver tempm0 has no property or command 'pressure'";
    QTest::newRow("bad value") << QStringList{"set", "sensorCurrent", "lots", "--driver", "tempm0"}
                               << 2 << "sensorCurrent: invalid value 'lots' (expected a number)";
    QTest::newRow("unknown record field")
            << QStringList{"set", "eepromPair0", "third=1", "--driver", "tempm0"} << 2
            << "fields: first, second";
    QTest::newRow("read-only property")
            << QStringList{"set", "temperature", "4", "--driver", "tempm0"} << 2
            << "temperature cannot be written";
    QTest::newRow("command read as property")
            << QStringList{"get", "init", "--driver", "tempm0"} << 2 << "init is a command";
    // This row brings its own bus, where no module is, and a short time-out so that it does not
    // wait for the default one.
    QTest::newRow("nothing at that bus address")
            << QStringList{"identify", "--bus", "9", "--timeout", "100"} << 1
            << "no answer from the module at bus 9";
}

void tst_ThermivexCli::failuresEndWithTheirExitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // The row's --bus, else the one at() adds.
    const CliRun run = CliRun::of(arguments.contains(QStringLiteral("--bus"))
                                          ? arguments + QStringList{"--unit", m_simulator->unit()}
                                          : at(arguments.mid(0, 1)) + arguments.mid(1));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(QLatin1String("thermivex-cli: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Nothing may reach the output on failure, or a script reading it could take a part for a
    // result.
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    // Only a wrong use points to the help; it would be of no use when a module does not answer.
    if (exitCode == 2)
        QVERIFY(run.err.contains(QLatin1String("--help")));
}

void tst_ThermivexCli::silentUnitEndsWithOne()
{
    // A simulator of its own, since the shared one has to go on answering the other tests.
    Simulator silent;
    QVERIFY(silent.start({"--silent", "--no-discovery"}));
    QElapsedTimer clock;
    clock.start();
    const CliRun run = CliRun::of({"get", "temperature", "--driver", "tempm0", "--unit",
                                   silent.unit(), "--bus", "0", "--timeout", "100", "--tries",
                                   "2"});
    QCOMPARE(run.exitCode, 1);
    // The message has to name the bus, the unit and the property that was asked for.
    QVERIFY2(run.err.contains(QLatin1String("no answer from the module at bus 0 of ")
                              + silent.unit() + QLatin1String(" (temperature)")),
             qPrintable(run.err));
    // Two tries of 100 ms, not the default time-outs.
    QVERIFY(clock.elapsed() < 2000);
}

void tst_ThermivexCli::switchNotTakenEndsWithOne_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The message is a regular expression here, not plain text. The first two rows are anchored at
    // both ends, so the error channel may hold that one line and nothing more.
    QTest::addColumn<QString>("message");

    // Relay 0 of the crate is at the low level: taken as active low, it
    // goes off, and the change shows.
    QTest::newRow("off-for relay 0")
            << QStringList{"relay", "off-for", "1500", "--relay", "0", "--active-low"}
            << "^thermivex-cli: relay0 not back on: module 1 did not answer\n$";
    QTest::newRow("off-for both relays")
            << QStringList{"relay", "off-for", "1500", "--relay", "all", "--active-low"}
            << "^thermivex-cli: relay0 and relay1 not back on: module 1 did not answer\n$";
    // The heating time of 2 seconds plays the part of the 1500 ms above: it leaves time to silence
    // the module before its relays are switched back.
    QTest::newRow("recycle") << QStringList{"recycle", "--heating", "2", "--thermalization", "0",
                                            "--cooling", "0"}
                             << "thermivex-cli: recycle failed, left undone: relay.*module 1 "
                                "did not answer";
}

// Starts a command that switches relays and later has to switch them back, silences the module in
// between, and expects the program to report the relays left as they are and to end with 1.
void tst_ThermivexCli::switchNotTakenEndsWithOne()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // This simulator takes commands while it runs, which the mute below needs. It is also a crate
    // of its own, so the silenced module does not disturb the tests that share m_crate.
    ServingSimulator crate(QStringLiteral(THERMIVEX_SIM_PATH));
    QVERIFY(crate.start({"--no-discovery", "--control", "--crate",
                         THERMIVEX_EXAMPLES_DIR "/full-crate.json", "--port", "0", "--listen",
                         "127.0.0.1", "--cooldown-seconds", "0", "--seed", "7"},
                        QProcess::SeparateChannels));
    const QStringList unit{"--unit", crate.unit(), "--bus", "1", "--timeout", "100"};
    // The relay states as text, taken before anything is switched; any difference from it later
    // shows that the command has begun.
    const QString before = CliRun::of(QStringList{"relay"} + unit).out;
    // A plain QProcess, because CliRun::of() returns only once the program has ended, and this
    // test has to act while it runs.
    QProcess run;
    run.start(QStringLiteral(THERMIVEX_CLI_PATH), arguments + unit);
    // The module goes silent once a relay is switched, before it is to be
    // switched back.
    QTRY_VERIFY_WITH_TIMEOUT(CliRun::of(QStringList{"relay"} + unit).out != before, 1500);
    // The number is the module's bus address, the same one given to --bus above.
    QCOMPARE(crate.command("mute 1"), QByteArray("ok"));
    // It may have ended while the relays were read.
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(CliRun::TimeoutMs));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 1, qPrintable(err));
    QVERIFY2(QRegularExpression(message).match(err).hasMatch(), qPrintable(err));
}

// The rows cover a kind that does not match, a module that does not tell its kind, modules without
// relays, and a command that is not run on its own. In each of them the program may ask who the
// module is, but must not send what was asked for.
void tst_ThermivexCli::refusalSendsNothingButQuestionsOfIdentity_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The example crate: a heater at 4, nothing at 9.
    QTest::newRow("a heater taken for an SSPD module")
            << 4 << QStringList{"set", "dataFloat0", "7.5", "--driver", "sspdm0"} << 1
            << "the module at bus 4 is KM6HTM0V0 M0 (heaterm0), not sspdm0: nothing sent "
               "(--force sends anyway)";
    QTest::newRow("a write where no module tells its kind")
            << 9 << QStringList{"set", "paramFloat0", "1", "--driver", "sspdm0", "--timeout", "100"}
            << 1 << "(identify: nothing sent (--force sends anyway))";
    QTest::newRow("a command where no module tells its kind")
            << 9 << QStringList{"run", "init", "--driver", "sspdm0", "--timeout", "100"} << 1
            << "(identify: nothing sent (--force sends anyway))";
    // Only the temperature module M1, at 1, has relays.
    QTest::newRow("the relays of an SSPD module M1")
            << 3 << QStringList{"relay"} << 1 << "module 3 (sspdm1) has no relays: nothing sent";
    QTest::newRow("a relay of an SSPD module M0 switched off")
            << 2 << QStringList{"relay", "off", "--relay", "1"} << 1
            << "module 2 (sspdm0) has no relays: nothing sent";
    QTest::newRow("a relay of a heater off for a while")
            << 4 << QStringList{"relay", "off-for", "100", "--relay", "0"} << 1
            << "module 4 (heaterm0) has no relays: nothing sent";
    QTest::newRow("a recycle with a heater")
            << 4
            << QStringList{"recycle", "--heating", "0", "--thermalization", "0", "--cooling", "0"}
            << 1 << "module 4 (heaterm0) has no relays: nothing sent";
    // No module is at fault here but the command itself, hence exit code 2. The test still expects
    // questions of identity, as the row names no driver.
    QTest::newRow("the bootloader as a command")
            << 2 << QStringList{"run", "enterBootloader"} << 2
            << "enterBootloader is not run on its own: the firmware load sends it (load-firmware)";
}

void tst_ThermivexCli::refusalSendsNothingButQuestionsOfIdentity()
{
    QFETCH(int, bus);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // With -v each frame sent is logged on the error channel, and this log is the evidence the
    // checks below work on.
    const CliRun run = CliRun::of(onCrate(bus, arguments + QStringList{"-v"}));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Only the questions of the module's identity went out: codes 5 to 10.
    const QRegularExpression sent(
            QStringLiteral("thermivex\\.frames: sent ([0-9a-f]{2}) ([0-9a-f]{2})"));
    int questions = 0;
    // Goes through the logged frames one by one. For "sent 04 06" the captures are bus 4 and
    // command 6; a frame to another bus or with a code outside 5 to 10 fails the test and is
    // shown.
    for (auto match = sent.globalMatch(run.err); match.hasNext(); ++questions) {
        const QRegularExpressionMatch frame = match.next();
        QCOMPARE(frame.captured(1).toInt(nullptr, 16), bus);
        const int command = frame.captured(2).toInt(nullptr, 16);
        QVERIFY2(command >= 5 && command <= 10, qPrintable(frame.captured(0)));
    }
    // Without any frame in the log the loop would check nothing and the test would pass unnoticed.
    QVERIFY(questions > 0);
}

void tst_ThermivexCli::scanFindsEveryModuleOfTheCrate()
{
    // A freshly started crate, so the result does not depend on what other tests have written to
    // the shared one.
    Simulator crate;
    QVERIFY(crate.start({"--no-discovery", "--crate", THERMIVEX_EXAMPLES_DIR "/full-crate.json"}));
    const CliRun run = CliRun::of({"scan", "--unit", crate.unit(), "--json"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray modules = jsonOf(run.out).array();
    QStringList found;
    for (const QJsonValue &module : modules) {
        const QJsonObject object = module.toObject();
        // The key itself serves as the failure message, which names the one that is absent.
        for (const char *key : {"address", "kind", "type", "modification", "udid"})
            QVERIFY2(object.contains(QLatin1String(key)), key);
        found.append(QStringLiteral("%1 %2")
                             .arg(object.value("address").toInt())
                             .arg(object.value("kind").toString()));
    }
    // The whole list is compared, so the modules have to come in order of their address, with none
    // missing and none extra.
    QCOMPARE(found, (QStringList{"0 tempm0", "1 tempm1", "2 sspdm0", "3 sspdm1", "4 heaterm0",
                                 "5 sisbiasm0", "6 sislinem0"}));

    // The table names its columns; a range with no module ends with 1.
    const CliRun table = CliRun::of({"scan", "--unit", crate.unit(), "--first", "1", "--last", "1"});
    // The range includes both ends: from 1 to 1 is one module, which with the header makes two
    // lines.
    QCOMPARE(table.exitCode, 0);
    QCOMPARE(table.lines().size(), 2);
    QVERIFY(table.lines().at(0).startsWith(QLatin1String("address\tkind\ttype\tmodification")));
    QVERIFY(table.lines().at(1).startsWith(QLatin1String("1\ttempm1\tKM6TDM1\tM1\t")));
    // No module is at 20 or 21. The short time-out keeps the wait for their silence brief.
    const CliRun none = CliRun::of(
            {"scan", "--unit", crate.unit(), "--first", "20", "--last", "21", "--timeout", "50"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(QLatin1String("no module answered at bus addresses 20 to 21")),
             qPrintable(none.err));
}

void tst_ThermivexCli::temperatureM1ChannelsReadAndSetByName()
{
    // The four channels come in one request and read as one record.
    const CliRun temperatures = CliRun::of(onCrate(1, {"get", "temperature", "sensorVoltage"}));
    QVERIFY2(temperatures.exitCode == 0, qPrintable(temperatures.err));
    const QStringList lines = temperatures.lines();
    QCOMPARE(lines.size(), 8);
    QVERIFY2(lines.at(3).startsWith(QLatin1String("temperature.channel3	")),
             qPrintable(lines.at(3)));
    QVERIFY(lines.at(4).startsWith(QLatin1String("sensorVoltage.channel0	")));
    const double kelvin = lines.at(0).section(QLatin1Char('\t'), 1).toDouble();
    QVERIFY2(kelvin > 200 && kelvin < 400, qPrintable(lines.at(0)));

    // One entry of a channel's calibration table, the other entries and
    // channels kept.
    const auto table = [this](int channel) {
        const CliRun run = CliRun::of(
                onCrate(1, {"get", QStringLiteral("channelTable%1").arg(channel), "--json"}));
        return jsonOf(run.out)
                .object()
                .value(QStringLiteral("channelTable%1").arg(channel))
                .toArray();
    };
    const QJsonArray before = table(2);
    const QJsonArray otherBefore = table(1);
    QCOMPARE(before.size(), 100);
    // The index comes before the field's name and counts from 0, so this sets the field first of
    // the sixth entry.
    const CliRun setEntry = CliRun::of(onCrate(1, {"set", "channelTable2", "5.first=1.25"}));
    QVERIFY2(setEntry.exitCode == 0, qPrintable(setEntry.err));
    // The expected table is the one read before with a single number replaced, so comparing it
    // also covers the other 99 entries and the second field of this one. 1.25 is exact in binary
    // and comes back unchanged.
    QJsonArray expected = before;
    QJsonObject entry = expected.at(5).toObject();
    entry.insert("first", 1.25);
    expected.replace(5, entry);
    QCOMPARE(table(2), expected);
    QCOMPARE(table(1), otherBefore);

    // The switcher by its names; a number it does not name is refused
    // before anything is sent.
    QCOMPARE(CliRun::of(onCrate(1, {"set", "switcherMode", "auto"})).exitCode, 0);
    QCOMPARE(CliRun::of(onCrate(1, {"get", "switcherMode"})).out.trimmed(), "auto");
    // The names manual and auto stand for the numbers 0 and 1, so 2 is the first one without a
    // name. It is refused as wrong use, and the mode read afterwards must still be auto.
    const CliRun refused = CliRun::of(onCrate(1, {"set", "switcherMode", "2"}));
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QLatin1String("expected manual, auto, or 0 to 1")),
             qPrintable(refused.err));
    QCOMPARE(CliRun::of(onCrate(1, {"get", "switcherMode"})).out.trimmed(), "auto");
}

void tst_ThermivexCli::fieldOfARecordIsReadAndSetByItsName_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("get");
    QTest::addColumn<QString>("expected");

    // The example crate: an SSPD module M0 at 2, the temperature module M1
    // at 1. Plain fields print bare, as plain values do.
    QTest::newRow("a field set, then read") << 2 << QStringList{"params.paramFloat0", "1.5"}
                                            << QStringList{"params.paramFloat0"} << "1.5";
    // This row expects the 1.5 that the row before wrote, so the two belong together and in this
    // order. With two fields asked for, their names are printed as well.
    QTest::newRow("the record's other fields kept")
            << 2 << QStringList{"params.paramFloat1", "-2.25"}
            << QStringList{"params.paramFloat0", "params.paramFloat1"}
            << "params.paramFloat0\t1.5\nparams.paramFloat1\t-2.25";
    // Nothing is set here, and the text expected stops before the value, which is left open.
    QTest::newRow("a field as JSON")
            << 2 << QStringList() << QStringList{"params.paramUint", "--json"}
            << R"({"params.paramUint":)";
    QTest::newRow("a channel of the temperatures")
            << 1 << QStringList() << QStringList{"temperature.channel3", "--json"}
            << "temperature.channel3";
}

void tst_ThermivexCli::fieldOfARecordIsReadAndSetByItsName()
{
    QFETCH(int, bus);
    QFETCH(QStringList, set);
    QFETCH(QStringList, get);
    QFETCH(QString, expected);

    // A row with nothing to set only reads.
    if (!set.isEmpty()) {
        const CliRun written = CliRun::of(onCrate(bus, QStringList{"set"} + set));
        QVERIFY2(written.exitCode == 0, qPrintable(written.err));
    }
    const CliRun read = CliRun::of(onCrate(bus, QStringList{"get"} + get));
    QVERIFY2(read.exitCode == 0, qPrintable(read.err));
    // JSON is compared by a part of the text, plain output as a whole. The single key shows that
    // the dotted name is one flat key, not a record with other fields in it.
    if (get.contains(QStringLiteral("--json")))
        QVERIFY2(read.out.contains(expected) && jsonOf(read.out).object().size() == 1,
                 qPrintable(read.out));
    else
        QCOMPARE(read.out.trimmed(), expected);
}

// Writes a site file for the shared crate and checks what each command makes of its names, units,
// decimals and relay levels, while JSON output keeps the bare numbers.
void tst_ThermivexCli::siteNamesModulesValuesAndRelays()
{
    // Only the part before the space: the site file must name the unit with the same address and
    // port that --unit gets, and the port differs from run to run.
    const QString unit = crateAt(1).section(QLatin1Char(' '), 0, 0);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString site = folder.filePath(QStringLiteral("site.json"));
    QFile file(site);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The entry for the whole temperature record gives two decimals; the one for channel0 goes
    // before it with one decimal and a name. Of the relays only the first is active low, and
    // module 2 has nothing but a name.
    file.write(QStringLiteral(R"({"units": [{"unit": "%1", "modules": [
        {"address": 1, "name": "Sorption cooler",
         "properties": {"temperature": {"unit": "K", "decimals": 2},
                        "temperature.channel0": {"name": "Pump", "unit": "K", "decimals": 1}},
         "relays": [{"name": "Heat switch", "activeLevel": "low"}, {"activeLevel": "high"}]},
        {"address": 2, "name": "SSPD A"}]}]})")
                       .arg(unit)
                       .toUtf8());
    // Closing writes out what is still buffered; the program started next must find the complete
    // file.
    file.close();

    const CliRun get = CliRun::of(onCrate(1, {"get", "temperature", "--site", site}));
    QVERIFY2(get.exitCode == 0, qPrintable(get.err));
    const QStringList lines = get.lines();
    // Channel 0 follows its own entry: one decimal, and its name in a third column. Channel 1
    // below falls back to the record's entry with two decimals and has no name.
    QVERIFY2(QRegularExpression(QStringLiteral("^temperature\\.channel0\t\\d+\\.\\d K\tPump$"))
                     .match(lines.value(0))
                     .hasMatch(),
             qPrintable(get.out));
    QVERIFY2(QRegularExpression(QStringLiteral("^temperature\\.channel1\t\\d+\\.\\d\\d K$"))
                     .match(lines.value(1))
                     .hasMatch(),
             qPrintable(get.out));
    // Scripts read the numbers as they were.
    const CliRun json = CliRun::of(onCrate(1, {"get", "temperature", "--site", site, "--json"}));
    QVERIFY(jsonOf(json.out).object().value("temperature").toObject().value("channel0").isDouble());

    const CliRun monitor = CliRun::of(
            onCrate(1, {"monitor", "temperature", "--count", "1", "--site", site}));
    // The header keeps the names of the properties, even for the channel called Pump, and adds the
    // unit in brackets.
    QVERIFY2(monitor.lines().value(0).startsWith(
                     QLatin1String("time	temperature.channel0 [K]	temperature.channel1 [K]")),
             qPrintable(monitor.out));

    const CliRun identify = CliRun::of(onCrate(1, {"identify", "--site", site}));
    QVERIFY2(identify.lines().contains(QStringLiteral("name	Sorption cooler")),
             qPrintable(identify.out));
    // Module 3 is in the crate but not in the site file. It is still listed, and its name reads as
    // empty.
    const CliRun scan = CliRun::of(
            {"scan", "--unit", unit, "--first", "1", "--last", "3", "--json", "--site", site});
    QStringList names;
    for (const QJsonValue &module : jsonOf(scan.out).array())
        names.append(module.toObject().value("name").toString());
    QCOMPARE(names, (QStringList{"Sorption cooler", "SSPD A", QString()}));

    // Relay 0 is on when its bit is clear for the site, when it is set
    // without one; relay 1 is active high either way.
    const CliRun plain = CliRun::of(onCrate(1, {"relay"}));
    const CliRun sited = CliRun::of(onCrate(1, {"relay", "--site", site}));
    // Both lines have to be there before they are taken by index below.
    QCOMPARE(plain.lines().size(), 2);
    // The state of relay 0 at this point is not fixed by this test, so it is read first and the
    // opposite expected with the site file, whatever it was.
    const bool plainOn = plain.lines().at(0) == QLatin1String("relay0	on");
    QCOMPARE(sited.lines(),
             (QStringList{plainOn ? "relay0	off	Heat switch" : "relay0	on	Heat switch",
                          plain.lines().at(1)}));
    // Switched on by the site's meaning, and so shown.
    QCOMPARE(CliRun::of(onCrate(1, {"relay", "on", "--relay", "0", "--site", site})).lines().value(0),
             "relay0	on	Heat switch");
    // Read without the site file the same bit means the opposite, so the relay shows as off
    // although it was just switched on. The shared crate keeps this state for whatever runs
    // afterwards.
    QCOMPARE(CliRun::of(onCrate(1, {"relay"})).lines().value(0), "relay0	off");
}

void tst_ThermivexCli::faultySiteStopsTheProgram()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString site = folder.filePath(QStringLiteral("site.json"));
    QFile file(site);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text is laid out over three lines on purpose: the unknown property stands on the third,
    // and the message expected below names that number. The module's kind is written in the file,
    // so the name can be checked without asking a module.
    file.write("{\"units\": [{\"unit\": \"127.0.0.1\",\n"
               "  \"modules\": [{\"address\": 2, \"kind\": \"sspdm0\",\n"
               "    \"properties\": {\"dataFloat9\": {}}}]}]}\n");
    file.close();
    const QString message = site
                            + QStringLiteral(":3: unknown property \"dataFloat9\" of kind sspdm0");

    // Nothing is sent: the unit given does not even exist.
    const QStringList get{"get", "dataFloat0", "--unit", "127.0.0.1:1", "--bus", "2"};
    const CliRun given = CliRun::of(get + QStringList{"--site", site});
    // Code 2 shows that the file stopped the program; a try to reach the unit would have ended
    // with 1.
    QCOMPARE(given.exitCode, 2);
    QVERIFY2(given.err.contains(message), qPrintable(given.err));

    // The same file through the environment, as every program reads it.
    qputenv("THERMIVEX_SITE", site.toLocal8Bit());
    const CliRun fromEnvironment = CliRun::of(get);
    // Removed before the checks, because a failing QCOMPARE leaves the function at once and the
    // variable would then reach the runs of later tests.
    qunsetenv("THERMIVEX_SITE");
    QCOMPARE(fromEnvironment.exitCode, 2);
    QVERIFY2(fromEnvironment.err.contains(message), qPrintable(fromEnvironment.err));
}

void tst_ThermivexCli::discoverListsTheUnitsThatAnswer()
{
    // The first run below expects no answer from anyone, which can be relied on only where no
    // other unit is within reach.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");

    const CliRun none = CliRun::of({"discover"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(QLatin1String("no control unit answered")), qPrintable(none.err));

    Simulator answering;
    // The empty list replaces the default argument --no-discovery, so this simulator can be found.
    QVERIFY(answering.start({}));
    const CliRun run = CliRun::of({"discover", "--json"});
    QCOMPARE(run.exitCode, 0);
    // A unit on this host is listed by its loopback address.
    QCOMPARE(jsonOf(run.out).array(), QJsonArray({"127.0.0.1"}));
}

// Creates an application object, whose events QTRY_VERIFY_WITH_TIMEOUT goes on handling while it
// waits.
QTEST_MAIN(tst_ThermivexCli)
#include "tst_thermivexcli.moc"
