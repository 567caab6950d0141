/*
 * Runs the built thermivexd and its command-line client as separate processes against a simulated
 * crate and checks them from outside, by exit codes, output, files and HTTP answers. One
 * simulator, started before the first test, serves the whole run, so a module's state can carry
 * over from one test to the next. A test that needs the service starts its own, with the token and
 * journal in a fresh temporary directory, and startService() holds it back until the modules
 * answer. The client then acts through the service, and the HTTP helpers read the outcome from the
 * service itself rather than trusting what the client printed.
 */
#include "httpexchange.h"
#include "influxserver.h"
#include "programrun.h"
#include "servingsimulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {
// Upper limit in milliseconds for most waits here. They return as soon as their condition holds,
// so the long limit costs time only when something fails.
constexpr int WaitMs = 20000;
const QString Program = QStringLiteral(THERMIVEXD_PATH);
// Root of the source tree, from which the tests take the example crate, the Prometheus rules and
// the dashboard as they are shipped.
const QString Source = QStringLiteral(THERMIVEX_SOURCE_DIR);
// Each test runs in a network namespace of its own: the ports are free.
constexpr quint16 ServicePort = 9731;
constexpr quint16 PrometheusPort = 9090;

// thermivexd as a program of its own, ended by the test as systemd ends it.
class ServiceProcess
{
public:
    // A failing QVERIFY or QCOMPARE returns from the test at once, so the process has to be ended
    // here. After an explicit stop() it is no longer running and the second call does nothing.
    ~ServiceProcess() { stop(); }

    // True once the output holds "serving ", false when the process ends first or WaitMs passes.
    // After a timeout the process may still run; stop() or the destructor ends it.
    bool start(const QStringList &arguments)
    {
        // The serving line of this run, not of one before.
        m_log.clear();
        // With both channels merged, the serving line is found whether it is written to standard
        // output or standard error.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(Program, arguments);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < WaitMs && m_process.state() != QProcess::NotRunning) {
            // No event loop runs in this loop, so this call is also what lets QProcess notice that
            // the program has ended and update state(). The 100 ms bound how late the conditions
            // are looked at again.
            m_process.waitForReadyRead(100);
            // Appended rather than replaced, because a read may end in the middle of a line:
            // "serv" and "ing " from two reads still match.
            m_log += m_process.readAll();
            if (m_log.contains("serving "))
                return true;
        }
        qWarning("thermivexd did not start: %s", m_log.constData());
        return false;
    }

    // SIGTERM; the exit code, -1 for none in time or a crash.
    int stop()
    {
        // Also the answer when the service has ended by itself before the test asked, so a test
        // that expects 0 notices an early exit.
        if (m_process.state() == QProcess::NotRunning)
            return -1;
        m_process.terminate();
        if (!m_process.waitForFinished(WaitMs)) {
            m_process.kill();
            // Waits until the killed process is gone, so that it no longer holds the service port
            // when the next test starts.
            m_process.waitForFinished();
            return -1;
        }
        // Collects what the service wrote while it was ending.
        m_log += m_process.readAll();
        // QProcess gives a meaningful exit code only after a normal exit, hence -1 for a crash.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QByteArray log() const { return m_log; }

private:
    QProcess m_process;
    // Output of the current run as far as it has been read; start() empties it.
    QByteArray m_log;
};

QUrl serviceUrl(const QString &path)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(ServicePort).arg(path));
}

// Counts the modules whose "up" is true. Qt's JSON accessors turn a missing list into an empty one
// and a missing flag into false, so this can be polled before the modules have answered.
int upModules()
{
    const QJsonArray modules = HttpExchange::of("GET", serviceUrl("/api/v1/modules"))
                                       .json()
                                       .object()
                                       .value(QLatin1String("modules"))
                                       .toArray();
    return int(std::count_if(modules.begin(), modules.end(), [](const QJsonValue &module) {
        return module.toObject().value(QLatin1String("up")).toBool();
    }));
}

// A file that cannot be opened gives the same empty array as an empty file, so callers have to
// check the content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Blocks until the client has ended. A command that is to be interrupted half way needs
// InterruptedRun instead.
ProgramRun cli(const QStringList &arguments)
{
    return ProgramRun::of(QStringLiteral(THERMIVEX_CLI_PATH), arguments, WaitMs);
}

// The client's arguments for the module at bus through the service, whose
// token is in dir.
QStringList throughService(int bus, const QString &dir)
{
    // The token path has to stay the one serviceArguments() hands to the service; that is how the
    // client comes to present the right token.
    return {"--service",    serviceUrl(QString()).toString(), "--bus", QString::number(bus),
            "--token-file", dir + QStringLiteral("/token")};
}

// The relays of module 1 as the service reads them: "on" or "off" each.
QString relays()
{
    // Joined in the order the service lists them: relay 0 on and relay 1 off give "on off". An
    // answer without relays gives an empty string.
    QStringList states;
    const QJsonArray relays = HttpExchange::of("GET", serviceUrl("/api/v1/modules/1/relays"))
                                      .json()
                                      .object()
                                      .value(QLatin1String("relays"))
                                      .toArray();
    for (const QJsonValue &relay : relays)
        states.append(relay[QLatin1String("on")].toBool() ? QStringLiteral("on")
                                                          : QStringLiteral("off"));
    return states.join(QLatin1Char(' '));
}

// The recycle of module 1 as the service reports it. The tests read "state" while it runs and
// "ended" once it is over.
QJsonObject recycleStatus()
{
    return HttpExchange::of("GET", serviceUrl("/api/v1/modules/1/recycle")).json().object();
}

// A client command that runs until the test interrupts it as Ctrl-C would.
struct InterruptedRun
{
    QProcess process;
    // Stays -1 until interrupt() has seen a normal exit.
    int exitCode = -1;
    QString err;

    void start(const QStringList &arguments)
    {
        process.start(QStringLiteral(THERMIVEX_CLI_PATH), arguments);
    }
    // False when the client does not end within WaitMs; exitCode and err then keep their earlier
    // values, and the destructor of QProcess kills the client.
    bool interrupt()
    {
        // On Unix this sends SIGTERM. The tests expect the client to undo its work and exit with
        // 1, not to die by the signal, which would leave exitCode at -1.
        process.terminate();
        if (!process.waitForFinished(WaitMs))
            return false;
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }
};
} // namespace

// thermivexd as it runs on a lab's machine: started with a file and options,
// ended by SIGTERM, scraped by the real Prometheus server.
class tst_Thermivexd : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the others, and runs none of them if it fails. The others
    // follow in the order they are declared.
    void initTestCase();
    void faultInTheFileStopsTheStart();
    void tokenFileIsMadeForItsOwnerAlone();
    void tokenFileOpenToOthersIsRefused();
    void sigtermEndsWithTheJournalWritten();
    void prometheusScrapesTheReadings();
    void dashboardAsksOnlyForServedMetrics();
    void influxReceivesTheReadings();
    void cliWritesThroughTheServiceWhilePollsGoOn();
    void cliSwitchesRelaysThroughTheService();
    void cliThroughTheServiceReadsItsSite();
    void cliRecyclesThroughTheService();
    void sigtermAbortsARecycle();

private:
    // Options that point the service at the simulator and keep its files in dir. Tests read them
    // back as dir/token and dir/journal, so these names must agree with theirs.
    QStringList serviceArguments(const QString &dir) const;
    // Starts service on the simulated crate, with its token and journal in
    // dir and the more arguments, and waits until it polls every module.
    bool startService(ServiceProcess *service, const QString &dir,
                      const QStringList &more = {}) const;

    // Shared by the tests and created in initTestCase(). Its unit() is the address the service
    // connects to and the "unit" label that the metrics carry.
    std::unique_ptr<ServingSimulator> m_simulator;
};

void tst_Thermivexd::initTestCase()
{
    m_simulator = std::make_unique<ServingSimulator>(QStringLiteral(THERMIVEX_SIM_PATH));
    // Port 0 leaves the choice of a free port to the system, so the address is known only after
    // the start and is taken from unit().
    QVERIFY(m_simulator->start({"--crate", Source + "/examples/full-crate.json", "--listen",
                                "127.0.0.1", "--port", "0", "--no-discovery", "--cooldown-seconds",
                                "0", "--seed", "7"}));
}

QStringList tst_Thermivexd::serviceArguments(const QString &dir) const
{
    return {"--unit",       m_simulator->unit(), "--token-file",
            dir + "/token", "--journal-dir",     dir + "/journal"};
}

bool tst_Thermivexd::startService(ServiceProcess *service, const QString &dir,
                                  const QStringList &more) const
{
    // The number of modules in full-crate.json. If the example changes, this has to change with
    // it, and so do the sevens in the journal, Prometheus and InfluxDB tests.
    constexpr int Modules = 7;
    if (!service->start(serviceArguments(dir) + more))
        return false;
    // The serving line only says that the service has started. The modules come up afterwards, so
    // they are asked for repeatedly until all seven are up.
    if (QTest::qWaitFor([] { return upModules() == Modules; }, WaitMs))
        return true;
    qWarning("the service polls %d of %d modules", upModules(), Modules);
    return false;
}

void tst_Thermivexd::faultInTheFileStopsTheStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thermivexd.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The misspelt key stands on the third line of this text, after the brace and the unit, which
    // is where the 3 in the expected message comes from.
    file.write("{\n  \"unit\": \"192.0.2.20\",\n  \"modules\": [{\"adress\": 1}]\n}\n");
    file.close();

    const ProgramRun run = ProgramRun::of(Program, {"--config", path}, WaitMs);
    // The program has to end by itself with code 2 instead of serving, and its error begins with
    // file and line, in the usual form of a compiler message.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(
                     QStringLiteral("thermivexd: %1:3: unknown key \"adress\"").arg(path)),
             qPrintable(run.err));
}

void tst_Thermivexd::tokenFileIsMadeForItsOwnerAlone()
{
    QTemporaryDir dir;
    // The directory "state" does not exist yet, so the service has to make it along with the file.
    const QString token = dir.filePath(QStringLiteral("state/token"));
    // No module has to answer at this address: start() waits for the serving line only, and the
    // test looks at nothing but the token file.
    const QStringList arguments = {"--unit",        "127.0.0.1:1",
                                   "--token-file",  token,
                                   "--journal-dir", dir.filePath(QStringLiteral("journal"))};
    ServiceProcess service;
    QVERIFY(service.start(arguments));
    QCOMPARE(service.stop(), 0);

    // For a file of the current user Qt reports the owner's rights twice, as Owner and as User
    // flags, so mode 600 shows as these four. The exact comparison fails on any right for the
    // group or others.
    QCOMPARE(QFile::permissions(token),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QByteArray text = readFile(token);
    // 64 hexadecimal digits of 4 bits each make a token of 256 bits, followed by one newline.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\n$"))
                     .match(QString::fromLatin1(text))
                     .hasMatch(),
             text.constData());

    // The same token on the next start.
    QVERIFY(service.start(arguments));
    QCOMPARE(service.stop(), 0);
    QCOMPARE(readFile(token), text);
}

void tst_Thermivexd::tokenFileOpenToOthersIsRefused()
{
    QTemporaryDir dir;
    const QString token = dir.filePath(QStringLiteral("token"));
    QFile file(token);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef\n");
    file.close();
    // Read and write for the owner, read for the group and for others: 6, 4 and 4, the mode 644
    // that the error has to name.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                | QFile::ReadOther));

    const ProgramRun run = ProgramRun::of(Program, {"--unit", "127.0.0.1:1", "--token-file", token},
                                          WaitMs);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(
                     QStringLiteral("%1: others may read or change it (mode 644)").arg(token)),
             qPrintable(run.err));
}

void tst_Thermivexd::sigtermEndsWithTheJournalWritten()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    // A few rounds, all of them still in memory: the journal writes out
    // every ten seconds.
    QTest::qWait(2500);
    QCOMPARE(service.stop(), 0);

    const QDir journal(dir.filePath(QStringLiteral("journal")));
    const QStringList files = journal.entryList(QDir::Files);
    // One file for each module of the crate.
    QCOMPARE(files.size(), 7);
    // The multiline option lets ^ match at each line start, so every line that begins with a date
    // and a T is counted, and lines such as a heading are not.
    const QRegularExpression reading(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT"),
                                     QRegularExpression::MultilineOption);
    for (const QString &name : files) {
        const QString text = QString::fromUtf8(readFile(journal.filePath(name)));
        int readings = 0;
        // next() is called only to move on; the number of matches is all that is needed.
        for (auto it = reading.globalMatch(text); it.hasNext(); it.next())
            ++readings;
        QVERIFY2(readings >= 2, qPrintable(name + QLatin1Char('\n') + text));
    }
}

void tst_Thermivexd::prometheusScrapesTheReadings()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));

    // The shipped rules, with a scrape every second.
    const QString config = dir.filePath(QStringLiteral("prometheus.yml"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The queries below select job="thermivex", so the job name has to stay as it is here. The
    // target is the port the service listens on, and the one-second intervals keep the waits
    // short.
    file.write(QStringLiteral("global:\n"
                              "  scrape_interval: 1s\n"
                              "  evaluation_interval: 1s\n"
                              "rule_files:\n"
                              "  - %1/packaging/prometheus/thermivex-rules.yml\n"
                              "scrape_configs:\n"
                              "  - job_name: thermivex\n"
                              "    static_configs:\n"
                              "      - targets: ['127.0.0.1:%2']\n")
                       .arg(Source)
                       .arg(ServicePort)
                       .toUtf8());
    file.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    // The program is looked up in PATH. Its database lies in the temporary directory, so no series
    // of an earlier run can answer a query.
    prometheus.start(QStringLiteral("prometheus"),
                     {"--config.file=" + config,
                      "--storage.tsdb.path=" + dir.filePath(QStringLiteral("tsdb")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(PrometheusPort)});
    QVERIFY2(prometheus.waitForStarted(), "prometheus, of Debian's package, is needed");
    // Declared after prometheus and dir, the guard runs before either is destroyed, on a failed
    // check too: the server ends before its database directory is removed.
    const auto stopPrometheus = qScopeGuard([&prometheus] {
        prometheus.terminate();
        if (!prometheus.waitForFinished(WaitMs))
            prometheus.kill();
    });

    // An answer without data.result becomes an empty array, which lets the QTRY macros below ask
    // again until Prometheus has stored a first sample.
    const auto query = [](const QString &expression) {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(PrometheusPort));
        url.setQuery(QUrlQuery{{QStringLiteral("query"), expression}});
        return HttpExchange::of("GET", url, {}, {}, 2000)
                .json()
                .object()
                .value(QLatin1String("data"))
                .toObject()
                .value(QLatin1String("result"))
                .toArray();
    };
    // The value of a query's first series.
    const auto valueOf = [](const QJsonArray &series) {
        // Prometheus gives a sample as a pair of time and text, such as [1700000000.5, "12.5"], so
        // index 1 is the value. An empty result gives an empty string.
        return series.at(0).toObject().value(QLatin1String("value")).toArray().at(1).toString();
    };

    // A bias the simulated module keeps: what Prometheus stored is what
    // the module says now.
    const QString bias = QStringLiteral(
            "thermivex_value{job=\"thermivex\",address=\"2\",property=\"data.dataFloat0\"}");
    QTRY_VERIFY_WITH_TIMEOUT(!query(bias).isEmpty(), 60000);
    const QJsonArray series = query(bias);
    QCOMPARE(series.size(), 1);
    const QJsonObject labels = series.at(0).toObject().value(QLatin1String("metric")).toObject();
    QCOMPARE(labels.value(QLatin1String("unit")).toString(), m_simulator->unit());
    QCOMPARE(labels.value(QLatin1String("kind")).toString(), QStringLiteral("sspdm0"));
    const HttpExchange read
            = HttpExchange::of("GET", serviceUrl("/api/v1/modules/2/properties/data.dataFloat0"));
    // Compared as numbers, because the two servers may write the same value differently. The check
    // after it pins the value itself.
    QCOMPARE(valueOf(series).toDouble(),
             read.json().object().value(QLatin1String("value")).toDouble());
    QCOMPARE(valueOf(series), QStringLiteral("12.5"));

    // The temperatures, which move as the simulated stage warms, are there
    // with every label.
    const QJsonArray temperature = query(QStringLiteral(
            "thermivex_value{job=\"thermivex\",address=\"0\",property=\"data.temperature\","
            "kind=\"tempm0\",module=\"KM6TDM0V1\"}"));
    QCOMPARE(temperature.size(), 1);
    const double kelvin = valueOf(temperature).toDouble();
    // This reading changes between runs and scrapes, so only a plausible range can be asked for.
    QVERIFY2(kelvin > 0 && kelvin < 400, qPrintable(valueOf(temperature)));

    // Every module's state and the service's own target.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("sum(thermivex_module_up)")).size(), 1, WaitMs);
    // sum() over no series has no result at all, hence the wait above for one series. Each module
    // that is up adds 1, so 7 means that none is down.
    QCOMPARE(valueOf(query(QStringLiteral("sum(thermivex_module_up)"))), QStringLiteral("7"));
    // Prometheus makes the series "up" itself for each target; 1 means that its last scrape
    // succeeded.
    QCOMPARE(valueOf(query(QStringLiteral("up{job=\"thermivex\"}"))), QStringLiteral("1"));

    // The shipped rules are loaded and none of them fires.
    const QJsonObject rules = HttpExchange::of("GET",
                                               QUrl(QStringLiteral(
                                                            "http://127.0.0.1:%1/api/v1/rules")
                                                            .arg(PrometheusPort)))
                                      .json()
                                      .object();
    // Without this check the next one would also pass if no rules had been loaded, since no alert
    // can fire then. The name of one shipped rule stands for the file.
    QVERIFY2(QJsonDocument(rules).toJson().contains("ThermivexTemperatureAboveLimit"),
             QJsonDocument(rules).toJson().constData());
    QVERIFY(query(QStringLiteral("ALERTS{alertstate=\"firing\"}")).isEmpty());
}

void tst_Thermivexd::dashboardAsksOnlyForServedMetrics()
{
    QTemporaryDir dir;
    // A limit, so that every series the service has is served.
    const QString config = dir.filePath(QStringLiteral("thermivexd.json"));
    QFile limits(config);
    QVERIFY(limits.open(QIODevice::WriteOnly));
    // The file sets only the limit; the unit, the token file and the journal directory still come
    // from the options that startService() adds.
    limits.write(R"({"modules": [{"address": 0, "limits": {"data.temperature": 400}}]})");
    limits.close();
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path(), {"--config", config}));
    const HttpExchange metrics = HttpExchange::of("GET", serviceUrl("/metrics"));
    QCOMPARE(metrics.status, 200);
    const QString scrape = dir.filePath(QStringLiteral("metrics.txt"));
    QFile file(scrape);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(metrics.body);
    file.close();

    // The script gets the dashboard and the saved scrape. Any exit code but 0 fails the test, with
    // both of its outputs as the message.
    const ProgramRun check = ProgramRun::of(Source + "/tests/prometheus/dashboard-metrics.sh",
                                            {Source + "/packaging/grafana/thermivex-dashboard.json",
                                             scrape},
                                            WaitMs);
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
}

void tst_Thermivexd::influxReceivesTheReadings()
{
    // Declared before the service, so that it is destroyed after it when a check fails half way.
    InfluxServer influx;
    QVERIFY(influx.start());
    QVERIFY(influx.createDatabase(QStringLiteral("thermivex")));
    QTemporaryDir dir;
    ServiceProcess service;
    // Started without waiting for the modules; the waits on the database below take the place of
    // that.
    QVERIFY(service.start(serviceArguments(dir.path())
                          + QStringList{"--influx", influx.url().toString()}));

    // The bias of module 2, a second's readings at a time.
    const QString bias
            = QStringLiteral(
                      "SELECT \"data.dataFloat0\" FROM thermivex WHERE \"address\" = '2' AND "
                      "\"kind\" = 'sspdm0' AND \"unit\" = '%1'")
                      .arg(m_simulator->unit());
    // Two rows show that the service goes on writing after its first batch.
    QTRY_VERIFY_WITH_TIMEOUT(influx.query(QStringLiteral("thermivex"), bias).size() >= 2, WaitMs);
    // A row holds the time first and then the selected field, so index 1 is the value.
    QCOMPARE(influx.query(QStringLiteral("thermivex"), bias).at(0).toArray().at(1).toDouble(), 12.5);
    // Every module.
    QTRY_COMPARE_WITH_TIMEOUT(
            influx.query(QStringLiteral("thermivex"),
                         QStringLiteral("SHOW TAG VALUES FROM thermivex WITH KEY = \"address\""))
                    .size(),
            7, WaitMs);
    // The service has to end in order with the InfluxDB output switched on as well.
    QCOMPARE(service.stop(), 0);
}

void tst_Thermivexd::cliWritesThroughTheServiceWhilePollsGoOn()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    const QString url = serviceUrl(QString()).toString();
    // No token here: the reads below go through without one, and only the commands that change
    // something add --token-file.
    const QStringList module2 = {"--service", url, "--bus", "2"};
    // When module 2 last answered a poll, in the service's metrics.
    const auto lastReading = [] {
        // Captures the value after the labels of module 2. If the line is missing, the capture is
        // empty and the result is 0.
        const QRegularExpression line(QStringLiteral(
                R"(thermivex_last_reading_timestamp_seconds\{address="2"[^}]*\} (\S+))"));
        return line.match(QString::fromUtf8(HttpExchange::of("GET", serviceUrl("/metrics")).body))
                .captured(1)
                .toDouble();
    };
    const double before = lastReading();

    // -2.75 is exact in binary floating point, so rounding cannot blur the comparisons of text and
    // number that follow.
    const ProgramRun set = cli(QStringList{"set", "params", "paramFloat0=-2.75", "--token-file",
                                           dir.filePath(QStringLiteral("token"))}
                               + module2);
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    // On the module, as the service and the client read it.
    const ProgramRun get = cli(QStringList{"get", "paramFloat0"} + module2);
    QCOMPARE(get.exitCode, 0);
    QCOMPARE(get.out, QStringLiteral("-2.75\n"));
    QCOMPARE(HttpExchange::of("GET", serviceUrl("/api/v1/modules/2/properties/params.paramFloat0"))
                     .json()
                     .object()
                     .value(QLatin1String("value"))
                     .toDouble(),
             -2.75);
    QVERIFY(cli(QStringList{"run", "init", "--token-file", dir.filePath(QStringLiteral("token"))}
                + module2)
                    .exitCode
            == 0);
    // The polls went on meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(lastReading() > before, WaitMs);

    // A change without the service's token reaches nothing.
    QFile wrong(dir.filePath(QStringLiteral("wrong")));
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write("0000\n");
    wrong.close();
    const ProgramRun refused = cli(
            QStringList{"set", "paramFloat0", "9", "--token-file", wrong.fileName()} + module2);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QLatin1String("refused: the token is wrong")),
             qPrintable(refused.err));
    // The refused 9 must not have reached the module: the value written before is still there.
    QCOMPARE(cli(QStringList{"get", "paramFloat0"} + module2).out, QStringLiteral("-2.75\n"));

    // A --driver the module contradicts is refused in the words of a link of
    // the client's own: the module's type and modification, and its kind.
    const ProgramRun otherKind = cli(QStringList{"set", "dataFloat0", "7.5", "--driver", "sspdm0"}
                                     + throughService(4, dir.path()));
    QCOMPARE(otherKind.exitCode, 1);
    QCOMPARE(otherKind.err, QStringLiteral("thermivex-cli: the module at bus 4 is KM6HTM0V0 M0 "
                                           "(heaterm0), not sspdm0: nothing sent (--force sends "
                                           "anyway)\n"));
}

void tst_Thermivexd::cliSwitchesRelaysThroughTheService()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    const QStringList module1 = throughService(1, dir.path());

    const ProgramRun off = cli(QStringList{"relay", "off", "--relay", "1"} + module1);
    QVERIFY2(off.exitCode == 0, qPrintable(off.err));
    QVERIFY2(off.lines().contains(QStringLiteral("relay1\toff")), qPrintable(off.out));
    // Only the last state is looked at, that of relay 1, because this test has not set relay 0
    // yet.
    QVERIFY(relays().endsWith(QLatin1String("off")));
    const ProgramRun shown = cli(QStringList{"relay", "--json"} + module1);
    // A missing key would be an undefined value, which is not equal to false, so this also proves
    // that the key is there.
    QCOMPARE(QJsonDocument::fromJson(shown.out.toUtf8()).object().value(QLatin1String("relay1")),
             QJsonValue(false));
    // Brings both relays to a known state, from which the timed commands below start.
    QCOMPARE(cli(QStringList{"relay", "on", "--relay", "all"} + module1).exitCode, 0);
    QCOMPARE(relays(), QStringLiteral("on on"));

    // Off for a while: the command ends when the relay is back on.
    QElapsedTimer clock;
    clock.start();
    const ProgramRun offFor = cli(QStringList{"relay", "off-for", "1000", "--relay", "0"} + module1);
    QVERIFY2(offFor.exitCode == 0, qPrintable(offFor.err));
    // Shows that the client stayed for the whole time off and did not return once the relay was
    // switched.
    QVERIFY(clock.elapsed() >= 1000);
    QVERIFY2(offFor.lines().contains(QStringLiteral("relay0\ton")), qPrintable(offFor.out));

    // Interrupted, it has the service switch them on at once.
    InterruptedRun interrupted;
    // 600000 ms are ten minutes, far beyond WaitMs, so within this test only the interruption can
    // bring the relays back on.
    interrupted.start(QStringList{"relay", "off-for", "600000", "--relay", "all"} + module1);
    // The interruption has to wait until the relays are off; sent earlier, it could reach the
    // client before there is anything to undo.
    QTRY_COMPARE_WITH_TIMEOUT(relays(), QStringLiteral("off off"), WaitMs);
    QVERIFY(interrupted.interrupt());
    QCOMPARE(interrupted.exitCode, 1);
    QVERIFY2(interrupted.err.contains(QLatin1String("switched on again")),
             qPrintable(interrupted.err));
    // Read without a wait: the relays have to be on by the time the client has ended.
    QCOMPARE(relays(), QStringLiteral("on on"));

    // The service's site gives the levels.
    const ProgramRun activeLow = cli(QStringList{"relay", "--active-low"} + module1);
    // A combination of options the client does not take ends with 2, while a request that is
    // refused or interrupted ends with 1.
    QCOMPARE(activeLow.exitCode, 2);
    QVERIFY2(activeLow.err.contains(QLatin1String("--active-low does not go with --service")),
             qPrintable(activeLow.err));
}

void tst_Thermivexd::cliThroughTheServiceReadsItsSite()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    // The client's own site names the unit the service owns.
    const QString site = dir.filePath(QStringLiteral("site.json"));
    QFile file(site);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"units": [{"unit": "%1", "modules": [
        {"address": 1, "relays": [{"name": "Pump heat switch"}, {"name": "Pump heater"}]},
        {"address": 2, "properties": {"paramFloat0": {"name": "Bias", "unit": "uA",
                                                      "decimals": 2}}}]}]})")
                       .arg(m_simulator->unit())
                       .toUtf8());
    file.close();
    const QStringList through = {"--service", serviceUrl(QString()).toString(), "--site", site};

    const ProgramRun get = cli(QStringList{"get", "params", "--bus", "2"} + through);
    QVERIFY2(get.exitCode == 0, qPrintable(get.err));
    // The site's two decimals, unit and name shape the line, as in "params.paramFloat0", a tab,
    // "-2.75 uA", a tab and "Bias". The number is left open, because other tests write this
    // parameter.
    QVERIFY2(QRegularExpression(QStringLiteral("^params\\.paramFloat0\t-?\\d+\\.\\d\\d uA\tBias$"))
                     .match(get.lines().value(0))
                     .hasMatch(),
             qPrintable(get.out));
    const ProgramRun relays = cli(QStringList{"relay", "--bus", "1"} + through);
    QVERIFY2(relays.exitCode == 0, qPrintable(relays.err));
    // Checked first, because at(0) and at(1) below need both lines to exist.
    QCOMPARE(relays.lines().size(), 2);
    QVERIFY2(relays.lines().at(0).endsWith(QLatin1String("\tPump heat switch"))
                     && relays.lines().at(1).endsWith(QLatin1String("\tPump heater")),
             qPrintable(relays.out));
}

void tst_Thermivexd::cliRecyclesThroughTheService()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    const QStringList module1 = throughService(1, dir.path());

    // Module 3 is given with a kind, "3:m1"; the plain 3 further down is refused.
    const ProgramRun recycle = cli(QStringList{"recycle", "--sspd", "2,3:m1", "--heating", "0.6",
                                               "--thermalization", "0.3", "--cooling", "0.3"}
                                   + module1);
    QVERIFY2(recycle.exitCode == 0, qPrintable(recycle.err));
    // Holds what follows the first tab of each line. The phases are then looked up as whole
    // entries, so a phase name inside a longer text does not count, and their order is not
    // checked.
    QStringList states;
    for (const QString &line : recycle.lines())
        states.append(line.section(QLatin1Char('\t'), 1));
    for (const char *phase : {"Heating", "Thermalization", "Cooling Down"})
        QVERIFY2(states.contains(QLatin1String(phase)), qPrintable(recycle.out));
    // The service's own record of the outcome, apart from what the client printed.
    QCOMPARE(recycleStatus().value(QLatin1String("ended")).toString(), QStringLiteral("finished"));

    // An SSPD module of another kind stops it before anything is switched.
    const ProgramRun wrongKind = cli(QStringList{"recycle", "--sspd", "3", "--heating", "1",
                                                 "--thermalization", "0", "--cooling", "0"}
                                     + module1);
    QCOMPARE(wrongKind.exitCode, 1);
    QVERIFY2(wrongKind.err.contains(QLatin1String("the module at bus 3 is")),
             qPrintable(wrongKind.err));

    // Interrupted, the client has the service abort it.
    InterruptedRun interrupted;
    interrupted.start(QStringList{"recycle", "--sspd", "2", "--heating", "600", "--thermalization",
                                  "0", "--cooling", "0"}
                      + module1);
    // Interrupted only once the service reports the heating; before that there might be no recycle
    // to abort.
    QTRY_COMPARE_WITH_TIMEOUT(recycleStatus().value(QLatin1String("state")).toString(),
                              QStringLiteral("Heating"), WaitMs);
    QVERIFY(interrupted.interrupt());
    QCOMPARE(interrupted.exitCode, 1);
    QVERIFY2(interrupted.err.contains(QLatin1String("recycle aborted")),
             qPrintable(interrupted.err));
    // Read without a wait, so the service has to have recorded the abort by the time the client
    // ends.
    QCOMPARE(recycleStatus().value(QLatin1String("ended")).toString(), QStringLiteral("aborted"));
    QCOMPARE(relays(), QStringLiteral("on on"));
}

void tst_Thermivexd::sigtermAbortsARecycle()
{
    QTemporaryDir dir;
    ServiceProcess service;
    QVERIFY(startService(&service, dir.path()));
    // The service makes the token file as it starts, so it can be read only now. Its newline is
    // trimmed, as it must not get into the header.
    const QByteArray token = "Bearer " + readFile(dir.filePath(QStringLiteral("token"))).trimmed();
    // Started over HTTP and not by the client, so that no client is there to abort it: the abort
    // has to come from the service.
    const HttpExchange started
            = HttpExchange::of("POST", serviceUrl("/api/v1/modules/1/recycle"), token,
                               R"({"heatingMs": 600000, "thermalizationMs": 0, "coolingMs": 0,)"
                               R"( "sspd": [{"address": 2, "kind": "sspdm0"}]})");
    // 202 means accepted, not finished. With ten minutes of heating the recycle is still running
    // when the service is stopped.
    QCOMPARE(started.status, 202);
    // The long heating must not hold up the end: stop() gives -1 if the service takes longer than
    // WaitMs.
    QCOMPARE(service.stop(), 0);

    // Aborted as it ends: the relays on, the SSPD flags put back.
    QByteArray journal;
    // All files are joined, so the test does not depend on which module's journal holds the
    // events.
    const QDir folder(dir.filePath(QStringLiteral("journal")));
    for (const QString &name : folder.entryList(QDir::Files))
        journal += readFile(folder.filePath(name));
    for (const char *event :
         {"Recycle: Heating", "Recycle: Aborted: the service stops", "Recycle: Process Aborted"})
        QVERIFY2(journal.contains(event), event);
}

// Makes a QCoreApplication, whose event loop the waits need, without anything graphical.
QTEST_GUILESS_MAIN(tst_Thermivexd)
#include "tst_thermivexd.moc"
