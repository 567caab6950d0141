#include "commondriver.h"
#include "controlunitdiscovery.h"
#include "cutcpsocketiointerface.h"
#include "privatenetwork.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {
const QString Program = QStringLiteral(THERMIVEX_SIM_PATH);
constexpr int RunTimeoutMs = 5000;

// A run of the program that is expected to end by itself.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runToEnd(const QStringList &arguments)
{
    QProcess process;
    process.start(Program, arguments);
    Run run;
    if (!process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("<did not end>");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The program, serving until the test ends it.
class Serving
{
public:
    ~Serving()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(RunTimeoutMs))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the line that says it serves.
    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(Program, arguments);
        QByteArray log;
        const bool serving = waitForServingLine(log);
        if (!serving)
            qWarning("thermivex-sim did not start: %s", log.constData());
        return serving;
    }

private:
    bool waitForServingLine(QByteArray &log)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < RunTimeoutMs && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(int(RunTimeoutMs - clock.elapsed()));
            log.append(m_process.readAll());
            if (log.contains("Serving on"))
                return true;
        }
        return false;
    }

    QProcess m_process;
};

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
};

void tst_ThermivexSim::helpExitsWithZero()
{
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
    QTest::newRow("bad fraction") << QStringList{"--drop", "1.5"}
                                  << "invalid value for --drop: '1.5'";
    QTest::newRow("bad address") << QStringList{"--module", "256"}
                                 << "invalid bus address for --module: '256'";
}

void tst_ThermivexSim::badOptionFailsClearly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Run run = runToEnd(arguments + QStringList{"--no-discovery", "--listen", "127.0.0.1"});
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
    QTest::newRow("nothing at 0 when told elsewhere")
            << QStringList{"--module", "12"} << 0 << false;
    QTest::newRow("the module where told") << QStringList{"--module", "12"} << 12 << true;
    QTest::newRow("silent") << QStringList{"--silent"} << 0 << false;
    QTest::newRow("slow answers in single bytes")
            << QStringList{"--delay", "5-30", "--split-bytes", "--seed", "3"} << 0 << true;
}

void tst_ThermivexSim::servesWhatItWasTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, address);
    QFETCH(bool, identified);

    QTcpServer probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    Serving simulator;
    QVERIFY(simulator.start(arguments
                            + QStringList{"--port", QString::number(port), "--listen", "127.0.0.1",
                                          "--no-discovery"}));
    cuTcpSocketIOInterface transport;
    CommonDriver driver;
    QCOMPARE(identify(port, quint8(address), driver, transport), identified);
    if (identified)
        QVERIFY(driver.deviceType()->value().contains(QLatin1String("KM6TDM0")));
}

void tst_ThermivexSim::answersDiscovery()
{
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");

    Serving simulator;
    QVERIFY(simulator.start({"--cooldown-seconds", "1"}));
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.1"});

    // The window's road: the listed address, the default port and module.
    cuTcpSocketIOInterface transport;
    CommonDriver driver;
    transport.setHostAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    transport.setPort(cuTcpSocketIOInterface::DefaultPort);
    driver.setIOInterface(&transport);
    driver.setAddress(0);
    QVERIFY(driver.getDeviceInfo());
}

QTEST_GUILESS_MAIN(tst_ThermivexSim)
#include "tst_thermivexsim.moc"
