/*
 * Runs the simulator as a separate process and checks it from the outside, by its exit code, its
 * output and its answers to the client classes. Runs that should end by themselves go through
 * runToEnd(). The others start a Serving object, then talk to it over TCP or, for the firmware
 * load, over a pseudo-terminal. The tests share no state: each builds its own ports, files and
 * simulator, so they can run alone or in any order.
 */
#include "bootloader.h"
#include "commondriver.h"
#include "controlunitdiscovery.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "gpioregisterfile.h"
#include "privatenetwork.h"
#include "programrun.h"
#include "ptypair.h"
#include "rawclient.h"
#include "servingsimulator.h"
#include "simulatedbootloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Both paths come from the build as macros, which must expand to string literals for
// QStringLiteral to accept them.
const QString Program = QStringLiteral(THERMIVEX_SIM_PATH);
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");
// Limits a run that should end by itself, and also the wait for module 3 in
// answeringOfTwoAndThree().
constexpr int RunTimeoutMs = 5000;

using Run = ProgramRun;

Run runToEnd(const QStringList &arguments)
{
    return ProgramRun::of(Program, arguments, RunTimeoutMs);
}

// The program, serving until the test ends it.
class Serving : public ServingSimulator
{
public:
    Serving()
        : ServingSimulator(Program)
    {}
};

// A port that was free a moment ago, for the program to serve on.
quint16 freeLoopbackPort()
{
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope, which
    // leaves the number free for the simulator to bind. A return of 0 means that no port was
    // found, and callers check for it.
    QTcpServer probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Asks modules 2 and 3 for their device type, and says which answered.
// Answers keep their order, so once 3 has answered, 2 has answered or
// never will.
QList<int> answeringOfTwoAndThree(RawClient &client)
{
    // An answer of module 3 left from an earlier call would end the wait below at once.
    client.clear();
    client.send(2, 6);
    client.send(3, 6);
    // The result of the wait is not looked at: after a timeout the list simply lacks 3, and the
    // caller's comparison fails with the addresses that did answer.
    cuEventWait::until(
            [&client] { return !client.frames.isEmpty() && client.frames.constLast().address == 3; },
            RunTimeoutMs);
    QList<int> addresses;
    for (const Message &frame : std::as_const(client.frames))
        addresses.append(frame.address);
    return addresses;
}

// The firmware version the module at address answers on the RS-485 line of
// the port, as a scan of the line asks it.
QString firmwareOnTheLine(const QString &port, quint8 address)
{
    // Declared before the driver, so the driver is destroyed first and does not outlive the
    // interface it was given.
    cuRs485IOInterface transport;
    transport.setPortName(port);
    // Both failures are returned as text that starts with '<', which is how the firmware test
    // tells them from a version.
    if (!transport.open())
        return QStringLiteral("<port not opened>");
    CommonDriver driver;
    driver.setIOInterface(&transport);
    driver.setAddress(address);
    driver.setAnswerTimeout(300);
    return driver.getDeviceInfo() ? driver.firmwareVersion()->value()
                                  : QStringLiteral("<no answer>");
}

// The driver and the transport belong to the caller, who reads the driver's values after this
// returns and so must keep both alive. False means that no device information came back.
bool identify(quint16 port, quint8 address, CommonDriver &driver, cuTcpSocketIOInterface &transport)
{
    transport.setHostAddress(QHostAddress::LocalHost);
    transport.setPort(port);
    driver.setIOInterface(&transport);
    driver.setAddress(address);
    driver.setAnswerTimeout(300);
    return driver.getDeviceInfo();
}
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the test of the same name, which then runs once for each row.
class tst_ThermivexSim : public QObject
{
    Q_OBJECT

private slots:
    void helpExitsWithZero();
    void badOptionFailsClearly_data();
    void badOptionFailsClearly();
    void busyPortFailsClearly();
    void servesWhatItWasTold_data();
    void servesWhatItWasTold();
    void answersDiscovery();
    void badCrateFileExitsWithTwo_data();
    void badCrateFileExitsWithTwo();
    void servesTheCrateAndItsModules();
    void startLineSaysWhatIsInForce();
    void mutesAndUnmutesOnItsInput();
    void loadsFirmwareThroughItsBootloader_data();
    void loadsFirmwareThroughItsBootloader();
};

void tst_ThermivexSim::helpExitsWithZero()
{
    // Help that was asked for is a success: the text goes to standard output and the error output
    // stays empty, the reverse of what a bad option gives.
    const Run run = runToEnd({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QLatin1String("Usage:")), qPrintable(run.out));
    QVERIFY(run.out.contains(QLatin1String("--disconnect-every")));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

void tst_ThermivexSim::badOptionFailsClearly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'";
    // Both values lie just outside their range: a fraction above 1, and an address one above the
    // 255 that fits in a byte.
    QTest::newRow("bad fraction") << QStringList{"--drop", "1.5"}
                                  << "invalid value for --drop: '1.5'";
    QTest::newRow("bad address") << QStringList{"--module", "256"}
                                 << "invalid bus address for --module: '256'";
}

void tst_ThermivexSim::badOptionFailsClearly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // If a bad option were accepted by mistake, the program would start serving; these arguments
    // would then keep it on the loopback address and without discovery.
    const Run run = runToEnd(arguments + QStringList{"--no-discovery", "--listen", "127.0.0.1"});
    // Code 2 stands for bad arguments or a bad crate file, code 1 for a port that cannot be
    // served.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QLatin1String("thermivex-sim: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.err.contains(QLatin1String("--help")));
    QVERIFY(run.out.isEmpty());
}

void tst_ThermivexSim::busyPortFailsClearly()
{
    QTcpServer squatter;
    squatter.setProxy(QNetworkProxy::NoProxy);
    // The squatter listens until the test ends, so the port is still taken when the program tries
    // it. The arguments themselves are valid, hence exit code 1 and not 2.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(squatter.serverPort());

    const Run run = runToEnd({"--port", port, "--listen", "127.0.0.1", "--no-discovery"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot serve on TCP port %1").arg(port)),
             qPrintable(run.err));
}

void tst_ThermivexSim::servesWhatItWasTold_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("identified");

    QTest::newRow("the default module at 0") << QStringList{} << 0 << true;
    // This row and the next belong together: --module 12 replaces the default module at 0, it does
    // not add a second one.
    QTest::newRow("nothing at 0 when told elsewhere")
            << QStringList{"--module", "12"} << 0 << false;
    QTest::newRow("the module where told") << QStringList{"--module", "12"} << 12 << true;
    QTest::newRow("silent") << QStringList{"--silent"} << 0 << false;
    // The driver has to put the answer together from bytes that arrive late and one by one.
    QTest::newRow("slow answers in single bytes")
            << QStringList{"--delay", "5-30", "--split-bytes", "--seed", "3"} << 0 << true;
}

void tst_ThermivexSim::servesWhatItWasTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, address);
    QFETCH(bool, identified);

    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);

    Serving simulator;
    QVERIFY(simulator.start(arguments
                            + QStringList{"--port", QString::number(port), "--listen", "127.0.0.1",
                                          "--no-discovery"}));
    cuTcpSocketIOInterface transport;
    CommonDriver driver;
    // Rows that expect false take as long as the driver needs to give up. The device type is read
    // only after an answer, and it is the same for the default module and for --module 12, which
    // names no kind.
    QCOMPARE(identify(port, quint8(address), driver, transport), identified);
    if (identified)
        QVERIFY(driver.deviceType()->value().contains(QLatin1String("KM6TDM0")));
}

void tst_ThermivexSim::answersDiscovery()
{
    // Here the program runs with discovery on and on its default port. On a shared network another
    // unit could answer as well, or the port could be taken.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");

    Serving simulator;
    QVERIFY(simulator.start({"--cooldown-seconds", "1"}));
    // The whole list is compared, so a second unit or the same address listed twice fails too.
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.1"});

    // The window's road: the listed address, the default port and module.
    cuTcpSocketIOInterface transport;
    CommonDriver driver;
    // Unlike identify(), this leaves the driver's answer timeout at its default.
    transport.setHostAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    transport.setPort(cuTcpSocketIOInterface::DefaultPort);
    driver.setIOInterface(&transport);
    driver.setAddress(0);
    QVERIFY(driver.getDeviceInfo());
}

void tst_ThermivexSim::badCrateFileExitsWithTwo_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown kind")
            << QByteArray("{\"modules\": [\n    {\"kind\": \"tempm0\", \"address\": 0},\n"
                          "    {\"kind\": \"tempm9\", \"address\": 1}\n]}\n")
            << QStringList{} << ":3: unknown module kind \"tempm9\"";
    QTest::newRow("syntax error") << QByteArray("{\"modules\": [\n\n    {\"kind\" \"tempm0\"}]}")
                                  << QStringList{} << ":3: JSON syntax error: ";
    // The file is valid by itself; the clash appears only once the module from the command line
    // joins those of the file.
    QTest::newRow("--module where the file has a module")
            << QByteArray("{\"modules\": [{\"kind\": \"tempm0\", \"address\": 4}]}")
            << QStringList{"--module", "4:sspdm0"} << "two modules at bus address 4";
}

void tst_ThermivexSim::badCrateFileExitsWithTwo()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("x.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the buffered text to disk. Without it the program could read an empty or
    // partial file.
    file.close();

    // With port 0 the system picks a free port, so a busy one cannot turn the expected code 2 into
    // a 1.
    const Run run = runToEnd(QStringList{"--crate", path, "--no-discovery", "--listen",
                                         "127.0.0.1", "--port", "0"}
                             + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QLatin1String("thermivex-sim: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

void tst_ThermivexSim::servesTheCrateAndItsModules()
{
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);

    Serving simulator;
    // The module given on the command line is added to those of the crate file, so address 9
    // answers beside 0, 3 and 4.
    QVERIFY(simulator.start({"--crate", FullCrate, "--module", "9:sislinem0", "--port",
                             QString::number(port), "--listen", "127.0.0.1", "--no-discovery"}));
    const QList<std::pair<quint8, QString>> expected{{0, "KM6TDM0V1"}, {3, "KM6SDM1"},
                                                     {4, "KM6HTM0V0"}, {9, "KM6CLM0V0"}};
    // Each address gets a new connection and driver, so a device type read from one module cannot
    // pass for that of the next.
    for (const auto &[address, deviceType] : expected) {
        cuTcpSocketIOInterface transport;
        CommonDriver driver;
        QVERIFY(identify(port, address, driver, transport));
        QCOMPARE(driver.deviceType()->value(), deviceType);
    }
}

void tst_ThermivexSim::startLineSaysWhatIsInForce()
{
    // The terminal pair and the directory are declared before the simulator, so they are still
    // there while it is being shut down.
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    QTemporaryDir directory;
    QVERIFY(directory.isValid());

    Serving simulator;
    // The error packets are given as 3,1 and expected in the log as "1, 3": the line shows them
    // sorted.
    QVERIFY(simulator.start({"--crate", FullCrate, "--drop", "0.25", "--serial",
                             pty.path(PtyPair::B), "--bootloader", "7", "--firmware-out",
                             directory.path(), "--bootloader-error-packets", "3,1",
                             "--bootloader-silent-packets", "2", "--port", "0", "--listen",
                             "127.0.0.1", "--no-discovery", "--seed", "5"}));
    const QString log = simulator.log();
    // Each module's cool-down as the crate file gives it, not the default.
    for (const QString &expected :
         {QStringLiteral("0 KM6TDM0V1 (cool-down 120 s)"),
          QStringLiteral("1 KM6TDM1 (cool-down 180 s)"), QStringLiteral("3 KM6SDM1, "),
          QStringLiteral("bootloader at 7, faults: error packets 1, 3; silent packets 2"),
          QStringLiteral("seed 5; faults: drop 0.25")}) {
        QVERIFY2(log.contains(expected), qPrintable(log));
    }
}

void tst_ThermivexSim::mutesAndUnmutesOnItsInput()
{
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);

    Serving simulator;
    // Separate channels keep what the program writes to its error output out of the replies that
    // command() reads from standard output.
    QVERIFY(simulator.start({"--crate", FullCrate, "--control", "--port", QString::number(port),
                             "--listen", "127.0.0.1", "--no-discovery"},
                            QProcess::SeparateChannels));
    RawClient client;
    QVERIFY(client.connectTo(port));
    // Shows that both modules answer before one is muted; otherwise the missing 2 below would
    // prove nothing.
    QCOMPARE(answeringOfTwoAndThree(client), (QList<int>{2, 3}));

    QCOMPARE(simulator.command("mute 2"), QByteArray("ok"));
    // The same connection is used throughout, so muting has to take effect for a client that is
    // already connected.
    QCOMPARE(answeringOfTwoAndThree(client), QList<int>{3});
    QCOMPARE(simulator.command("unmute 2"), QByteArray("ok"));
    QCOMPARE(answeringOfTwoAndThree(client), (QList<int>{2, 3}));

    // 256 does not fit in a byte and would wrap to 0. It has to be refused, and the last check
    // shows that modules 2 and 3 answer as before.
    const QByteArray reply = simulator.command("mute 256");
    QVERIFY2(reply.startsWith("error: "), reply.constData());
    QCOMPARE(answeringOfTwoAndThree(client), (QList<int>{2, 3}));
}

void tst_ThermivexSim::loadsFirmwareThroughItsBootloader_data()
{
    // packetErrors counts the loader's "Packet error" messages, restarts its restart signals.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("packetErrors");
    QTest::addColumn<int>("restarts");
    // Put into the image across the end of its first packet; empty leaves
    // the image without a version, and the module's stays.
    QTest::addColumn<QByteArray>("versionText");
    QTest::addColumn<QString>("versionAfter");

    const QByteArray marker(SimulatedBootloader::FirmwareVersionMarker);
    QTest::newRow("no fault, no version in the image")
            << QStringList{} << 0 << 0 << QByteArray() << QString();
    // Two refused packets give two messages and no restart. The version ends before the carriage
    // return, so "built today" is not part of it.
    QTest::newRow("Er on packets 1 and 3, version to the line end")
            << QStringList{"--bootloader-error-packets", "1,3"} << 2 << 0
            << marker + "2.4.1\r\nbuilt today"
            << "2.4.1";
    // The length is given because of the NUL inside: seven characters, the NUL and the x make 9.
    // Without it the array would end at the NUL and nothing would follow the version. The
    // unanswered packet costs one restart and no packet error.
    QTest::newRow("no answer to packet 2, version to the NUL")
            << QStringList{"--bootloader-silent-packets", "2"} << 0 << 1
            << marker + QByteArray("3.0-rc1\0x", 9) << "3.0-rc1";
    // Of the 150 characters in the image, the module reports the first 120.
    QTest::newRow("version cut to one answer")
            << QStringList{} << 0 << 0 << marker + QByteArray(150, 'v') + '\0'
            << QString(120, QLatin1Char('v'));
}

void tst_ThermivexSim::loadsFirmwareThroughItsBootloader()
{
    QFETCH(QStringList, faults);
    QFETCH(int, packetErrors);
    QFETCH(int, restarts);
    QFETCH(QByteArray, versionText);
    QFETCH(QString, versionAfter);

    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    QTemporaryDir directory;
    const QString images = directory.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    // Three packets, the last one short.
    QByteArray image;
    // The values start 11, 48, 85 and repeat only after 251 bytes, so a packet that is lost,
    // doubled or out of place shows in the comparison at the end.
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 37 + 11) % 251));
    // Overwrites as many bytes as it puts in, so the image keeps its 300 bytes as long as the text
    // fits in the 200 from here on. An empty text changes nothing.
    image.replace(100, versionText.size(), versionText);
    const QString imagePath = directory.filePath(QStringLiteral("firmware.bin"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();

    Serving simulator;
    // Module and bootloader share address 7: the module answers the scans before and after the
    // load, the bootloader takes the image in between. The program holds end B, the test uses end
    // A.
    QVERIFY(simulator.start(QStringList{"--serial", pty.path(PtyPair::B), "--module", "7",
                                        "--bootloader", "7", "--firmware-out", images, "--port",
                                        "0", "--listen", "127.0.0.1", "--no-discovery"}
                            + faults));
    const QString versionBefore = firmwareOnTheLine(pty.path(PtyPair::A), 7);
    QVERIFY(!versionBefore.startsWith(QLatin1Char('<')));
    // If the two were equal, the last comparison would pass even with the old firmware still
    // running.
    QVERIFY(versionBefore != versionAfter);

    Bootloader loader;
    loader.setPortName(pty.path(PtyPair::A));
    // Bounds the wait for a packet that gets no answer, which the silent row has to sit out.
    loader.setAnswerTimeout(Bootloader::ProgramRequest, 300);
    // The spies must be connected before loadFirmware(), because the signals checked below are
    // emitted while it runs.
    QSignalSpy infos(&loader, &Bootloader::infoLoader);
    QSignalSpy errors(&loader, &Bootloader::errorLoader);
    QSignalSpy restarted(&loader, &Bootloader::restart);
    loader.loadFirmware(imagePath);

    QStringList infoTexts;
    for (const QList<QVariant> &arguments : infos)
        infoTexts.append(arguments.at(0).toString());
    QVERIFY2(infoTexts.contains(QLatin1String("Start Application")),
             qPrintable(infoTexts.join(QLatin1Char('\n'))));
    QVERIFY(infoTexts.contains(
            QStringLiteral("Info: thermivex-sim bootloader 1.0 at bus address 7")));
    QCOMPARE(infoTexts.count(QStringLiteral("Packet error, try send packet again")), packetErrors);
    QCOMPARE(restarted.size(), restarts);
    // A restart may come with errors, so their number is checked only where none is expected.
    if (restarts == 0)
        QCOMPARE(errors.size(), 0);

    QFile written(QDir(images).filePath(QStringLiteral("image-7-1.bin")));
    // The file is written by the other process, which may finish after the loader has returned,
    // hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(written.exists(), 2000);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // A refused packet is sent again, so this also shows that the repeat was not stored twice.
    QCOMPARE(written.readAll(), image);

    // What a scan of the line finds once the module runs the image.
    QCOMPARE(firmwareOnTheLine(pty.path(PtyPair::A), 7),
             versionAfter.isEmpty() ? versionBefore : versionAfter);
}

// The test needs an event loop but no display. The moc file is included because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(tst_ThermivexSim)
#include "tst_thermivexsim.moc"
