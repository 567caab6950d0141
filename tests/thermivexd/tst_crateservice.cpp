/*
 * Runs the whole crate service inside the test process against a simulated crate and checks it
 * from outside, through HTTP requests, its metrics text and the journal it writes. One simulator
 * and one service are started before the first test and shared by the rest, so relay states, flags
 * and journal entries carry over from test to test. What a request changes is read back over HTTP,
 * with a bounded wait where the bus takes its time. Late and failed writes are brought about by
 * telling the simulator to silence single modules. The order of the tests matters: the last but
 * one stops the service, and the last destroys it and searches the journal for what earlier ones
 * did.
 */
#include "crateservice.h"
#include "modulepoller.h"
#include "servedmodule.h"

#include "httpexchange.h"
#include "localservice.h"
#include "servingsimulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {
// The ceiling of a wait, not its usual length: a QTRY check goes on as soon as its condition
// holds. Durations that must not run out during a test, such as the 600000 ms below, have to stay
// well above it.
constexpr int WaitMs = 15000;
// The complete value of the Authorization header, as it goes into a raw request unchanged.
const QByteArray Token = LocalService::Authorization;
const QString Examples = QStringLiteral(THERMIVEX_EXAMPLES_DIR);
// The modules of the example crate, by bus address.
const QStringList Kinds = {"tempm0",   "tempm1",    "sspdm0",   "sspdm1",
                           "heaterm0", "sisbiasm0", "sislinem0"};
} // namespace

// The service in this process, polling the simulated example crate, seen
// through its HTTP side as Prometheus and a script see it.
class tst_CrateService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs the slots in the order declared here, not in the order of their definitions
    // below. A new test that needs the running service belongs before abortsARecycle.
    void listsTheCrate();
    void requests_data();
    void requests();
    void writeReachesTheModuleWhilePollsGoOn();
    void metricsCarryTheReadings();
    void promtoolAcceptsTheMetrics();
    void oversizedRequestEndsTheConnection_data();
    void oversizedRequestEndsTheConnection();
    void clientGoneBeforeTheAnswer();
    void pipelinedAnswersKeepTheirOrder();
    void switchesRelays();
    void switchesRelayOffForAWhile();
    void runsARecycle();
    void refusesARecycleWithoutItsModules_data();
    void refusesARecycleWithoutItsModules();
    void switchBackOfASilentModuleIsPending();
    void switchOffNeverTakenIsShownAsMissed();
    void recycleOfSilentModulesFails();
    // Stops the shared service for good, so only the journal's test can follow it.
    void abortsARecycle();
    // Looks for entries that the tests above leave behind, so it does not pass when run alone.
    void journalsEveryModule();

private:
    QUrl url(const QString &path) const;
    // Whether each relay of the temperature module is on, as the service
    // reads them now.
    QList<bool> relaysOn();
    QJsonObject recycleStatus();
    // The switches and flags the module at address has not taken, as the
    // metrics tell them; -1 when they tell nothing.
    int pendingWrites(int address);
    // The raw answer to raw requests, until the server closes or has sent
    // the answers' worth of bytes.
    QByteArray exchangeRaw(const QByteArray &requests, int answers);

    // Members are destroyed in reverse order, so a service that still exists goes before the
    // folder it writes to and the simulator it polls.
    std::unique_ptr<ServingSimulator> m_simulator;
    QTemporaryDir m_dir;
    std::unique_ptr<CrateService> m_service;
};

// Starts the simulator first, because the service's configuration needs the unit it reports, then
// the service, and returns only when each module is up. The tests can therefore read any module
// without waiting for a first poll.
void tst_CrateService::initTestCase()
{
    m_simulator = std::make_unique<ServingSimulator>(QStringLiteral(THERMIVEX_SIM_PATH));
    // Port 0 lets the system pick a free one, so that runs side by side do not collide. The
    // control option goes with the mute and unmute commands that the tests of silent modules send.
    QVERIFY(m_simulator->start({"--crate", Examples + "/full-crate.json", "--listen", "127.0.0.1",
                                "--port", "0", "--no-discovery", "--cooldown-seconds", "0",
                                "--seed", "7", "--control"},
                               QProcess::SeparateChannels));
    QVERIFY(m_dir.isValid());
    ServiceConfig config = LocalService::config(m_simulator->unit(), QDir(m_dir.path()));
    QVERIFY(config.hasUnit());
    // The crate fills addresses 0 to 6, so the scan also covers two empty ones, 7 and 8, and has
    // to find nothing there. The tests use 9, 20 and 30 as addresses without a module.
    config.lastAddress = 8;
    ServiceConfig::Module limited;
    limited.address = 0;
    // The limit that metricsCarryTheReadings looks for as a series of its own, with the value 300.
    limited.limits.insert(QStringLiteral("data.temperature"), 300);
    config.modules.append(limited);

    m_service = std::make_unique<CrateService>(config);
    QString error;
    QVERIFY2(LocalService::start(m_service.get(), &error), qPrintable(error));
    // Compared without a wait: the modules must be known when the start returns. It also keeps the
    // check below from passing on an empty list, for which all_of is true.
    QCOMPARE(m_service->modules().size(), Kinds.size());
    // Every module has answered a poll.
    const auto allUp = [this] {
        // Asked for anew at each try, as the condition is evaluated again and again until it
        // holds.
        const QList<ServedModule *> modules = m_service->modules();
        return std::all_of(modules.cbegin(), modules.cend(),
                           [](const ServedModule *module) { return module->isUp(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allUp(), WaitMs);
}

void tst_CrateService::cleanupTestCase()
{
    // Does nothing when the journal's test has already destroyed the service. When only some tests
    // were chosen, this is where the service ends, while the simulator still runs.
    m_service.reset();
}

QUrl tst_CrateService::url(const QString &path) const
{
    // The path must begin with a slash, as it follows the port directly. It is filled in last, so
    // a percent sign with a digit in it is not taken for a place to fill.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_service->port()).arg(path));
}

void tst_CrateService::listsTheCrate()
{
    const HttpExchange list = HttpExchange::of("GET", url("/api/v1/modules"));
    QCOMPARE(list.status, 200);
    QVERIFY(list.contentType.startsWith("application/json"));
    const QJsonArray modules = list.json().object().value(QLatin1String("modules")).toArray();
    QCOMPARE(modules.size(), Kinds.size());
    // The addresses run from 0 without a gap, so a module's place in the list is also its address
    // and its index in Kinds.
    for (int address = 0; address < Kinds.size(); ++address) {
        const QJsonObject module = modules.at(address).toObject();
        QCOMPARE(module.value(QLatin1String("address")).toInt(), address);
        QCOMPARE(module.value(QLatin1String("kind")).toString(), Kinds.at(address));
        QVERIFY(module.value(QLatin1String("up")).toBool());
        QVERIFY(!module.value(QLatin1String("identity"))
                         .toObject()
                         .value(QLatin1String("udid"))
                         .toString()
                         .isEmpty());
    }

    const HttpExchange one = HttpExchange::of("GET", url("/api/v1/modules/2"));
    QCOMPARE(one.status, 200);
    const QJsonObject module = one.json().object();
    // An ordinary command is offered, while the one that would take a module out of its normal
    // work must not be listed.
    QVERIFY(module.value(QLatin1String("commands")).toArray().contains(QJsonValue("init")));
    QVERIFY(!module.value(QLatin1String("commands"))
                     .toArray()
                     .contains(QJsonValue("enterBootloader")));
    // Gathered over the whole list, as the place of a property in it is not fixed. The name is
    // that of a whole record, whose single fields are written as params.paramFloat0 and the like.
    bool listsParams = false;
    for (const QJsonValue &property : module.value(QLatin1String("properties")).toArray())
        listsParams |= property.toObject().value(QLatin1String("name")) == QJsonValue("params");
    QVERIFY(listsParams);
}

void tst_CrateService::requests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // A part of the raw body, not of the decoded text. Quotes inside a JSON string therefore stand
    // in it with their backslash: the message unknown property "paramFloat7" is looked for as
    // unknown property \"paramFloat7\".
    QTest::addColumn<QString>("answer");

    const QByteArray none;
    // 2.5 has an exact binary form, so the module's value comes back with the same digits and the
    // answer can be compared as text.
    const QByteArray write = R"({"value": 2.5})";
    QTest::newRow("read") << QByteArray("GET") << "/api/v1/modules/2/properties/paramFloat1" << none
                          << none << 200 << "\"property\":\"paramFloat1\"";
    QTest::newRow("read a field") << QByteArray("GET")
                                  << "/api/v1/modules/0/properties/data.temperature" << none << none
                                  << 200 << "\"value\":";
    QTest::newRow("write, no token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1" << none << write
            << 401 << "needs the service's token";
    // A token that is sent but does not match gives 403, whereas the row above, with none at all,
    // gives 401.
    QTest::newRow("write, wrong token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1"
            << QByteArray("Bearer 00112233445566778899aabbccddeefe") << write << 403
            << "the token is wrong";
    QTest::newRow("write, right token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1" << Token << write
            << 200 << "\"value\":2.5";
    QTest::newRow("unknown module") << QByteArray("GET") << "/api/v1/modules/30" << none << none
                                    << 404 << "no module at bus address 30";
    QTest::newRow("unknown property")
            << QByteArray("GET") << "/api/v1/modules/2/properties/paramFloat7" << none << none
            << 404 << "unknown property \\\"paramFloat7\\\"";
    // The body is valid JSON here and only the type of the value is wrong; the next row has a body
    // that does not parse at all. Both give 400, so the text tells them apart.
    QTest::newRow("bad value") << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1"
                               << Token << QByteArray(R"({"value": "cold"})") << 400
                               << "invalid value for \\\"paramFloat1\\\"";
    QTest::newRow("body no JSON") << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1"
                                  << Token << QByteArray("value=2.5") << 400
                                  << "the body is no JSON";
    // The padding alone is 66 * 1024 = 67584 bytes, past the 65536 allowed. The body is otherwise
    // well formed and the token right, so its size is the only reason to refuse it.
    QTest::newRow("oversized body")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat1" << Token
            << QByteArray(R"({"value": 1, "pad": ")" + QByteArray(66 * 1024, 'x') + R"("})") << 413
            << "larger than 65536 bytes";
    // A command needs no body, but it needs the token just as a write does, which the next row
    // checks.
    QTest::newRow("command") << QByteArray("POST") << "/api/v1/modules/3/commands/init" << Token
                             << none << 200 << "\"done\":true";
    QTest::newRow("command, no token") << QByteArray("POST") << "/api/v1/modules/3/commands/init"
                                       << none << none << 401 << "token";
}

void tst_CrateService::requests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, answer);

    const HttpExchange exchange = HttpExchange::of(method, url(path), authorization, body);
    // Checked before the status, so that a failure shows the body with the service's own
    // explanation instead of two bare numbers.
    QVERIFY2(exchange.body.contains(answer.toUtf8()), exchange.body.constData());
    QCOMPARE(exchange.status, status);
    QVERIFY(exchange.json().isObject());
    // Refusals keep to one form as well: an object whose error member is a string, whatever the
    // status.
    if (status >= 400)
        QVERIFY(exchange.json().object().value(QLatin1String("error")).isString());
}

// Writes one field of a record twice and reads the whole record back each time, while the poller
// shares the bus. Both must get through: the writes take effect and the polls do not stop.
void tst_CrateService::writeReachesTheModuleWhilePollsGoOn()
{
    ServedModule *sspd = nullptr;
    for (ServedModule *module : m_service->modules()) {
        if (module->found().address == 2)
            sspd = module;
    }
    QVERIFY(sspd);
    // Set up before the first write, so that it counts only polls that end from here on and none
    // from the start of the service.
    QSignalSpy polled(sspd->poller(), &ModulePoller::polled);

    // Two different values, so the second read cannot pass on what the first write left. Both are
    // exact in binary (5/4 and -15/2), so storing them in a narrower float does not change them.
    for (const double value : {1.25, -7.5}) {
        const QByteArray body = "{\"value\": " + QByteArray::number(value) + "}";
        const HttpExchange write
                = HttpExchange::of("PUT", url("/api/v1/modules/2/properties/params.paramFloat0"),
                                   Token, body);
        QCOMPARE(write.status, 200);
        // Read back from the module, as a whole record: the field is in it.
        const HttpExchange read = HttpExchange::of("GET",
                                                   url("/api/v1/modules/2/properties/params"));
        QCOMPARE(read.status, 200);
        const QJsonObject params = read.json().object().value(QLatin1String("value")).toObject();
        QCOMPARE(params.value(QLatin1String("paramFloat0")).toDouble(), value);
    }
    // Two polls, since a single one might have been under way already when the writes began.
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, WaitMs);
}

void tst_CrateService::metricsCarryTheReadings()
{
    const HttpExchange metrics = HttpExchange::of("GET", url("/metrics"));
    QCOMPARE(metrics.status, 200);
    QVERIFY(metrics.contentType.startsWith("text/plain"));
    const QString text = QString::fromUtf8(metrics.body);
    const QString unit = m_simulator->unit();

    // The temperature of module 0, its limit and its state, by their labels.
    const QRegularExpression temperature(QStringLiteral(R"(thermivex_value\{([^}]*)\} (\S+))"));
    // The pattern wants the brace right behind the name, which keeps thermivex_value_limit out.
    // The labels are then searched one by one, so their order does not matter here; without this
    // flag, a text with no such series would pass the loop unchecked.
    bool found = false;
    for (auto it = temperature.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString labels = match.captured(1);
        if (!labels.contains(QLatin1String("address=\"0\""))
            || !labels.contains(QLatin1String("property=\"data.temperature\"")))
            continue;
        found = true;
        QVERIFY2(labels.contains(QStringLiteral("unit=\"%1\"").arg(unit)), qPrintable(labels));
        QVERIFY2(labels.contains(QLatin1String("kind=\"tempm0\"")), qPrintable(labels));
        const double kelvin = match.captured(2).toDouble();
        // Text that is no number converts to 0 and fails the lower bound, and NaN or infinity
        // fails the first condition.
        QVERIFY2(std::isfinite(kelvin) && kelvin > 0 && kelvin < 400, qPrintable(match.captured(0)));
    }
    QVERIFY2(found, qPrintable(text.left(2000)));
    QVERIFY(text.contains(QRegularExpression(
            R"(thermivex_value_limit\{[^}]*address="0"[^}]*property="data.temperature"[^}]*\} 300)")));
    // Address 6 is the last of the crate, so the scan and the polls have reached its far end.
    QVERIFY(text.contains(QRegularExpression(R"(thermivex_module_up\{[^}]*address="6"[^}]*\} 1)")));
    QVERIFY(text.contains(QStringLiteral("thermivex_unit_up{unit=\"%1\"} 1").arg(unit)));
    // A count that begins with 1 to 9 is not zero: at least one answer has been timed.
    QVERIFY(text.contains(
            QRegularExpression(R"(thermivex_answer_latency_seconds_count\{[^}]*\} [1-9])")));
    // Unix time in seconds, from 1000000000 to 1999999999. A stamp left at 0 does not match.
    QVERIFY(text.contains(
            QRegularExpression(R"(thermivex_last_reading_timestamp_seconds\{[^}]*\} 1\d{9})")));
    QVERIFY(text.contains(QLatin1String("# TYPE thermivex_poll_errors_total counter")));
}

// Hands the live metrics to Prometheus's own checker, which judges the format as a whole where the
// test above only picks out single series.
void tst_CrateService::promtoolAcceptsTheMetrics()
{
    const HttpExchange metrics = HttpExchange::of("GET", url("/metrics"));
    QCOMPARE(metrics.status, 200);
    QProcess promtool;
    // Complaints on the error channel are read together with the normal output, so the last check
    // sees both.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY2(promtool.waitForStarted(), "promtool, of Debian's prometheus package, is needed");
    promtool.write(metrics.body);
    // promtool reads its input to the end before it judges; without the end of input it would keep
    // waiting and the wait below would run out.
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(WaitMs));
    const QByteArray said = promtool.readAll();
    QVERIFY2(promtool.exitCode() == 0, said.constData());
    // An exit code of 0 is not enough: a remark that leaves the code at 0 fails the test too.
    QVERIFY2(said.trimmed().isEmpty(), said.constData());
}

// Sends bytes as they are, over a plain socket, for what an HTTP client would not do: several
// requests at once or a body the server cuts short. Answers are counted by their status lines, and
// the result is empty when no connection comes about.
QByteArray tst_CrateService::exchangeRaw(const QByteArray &requests, int answers)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_service->port());
    // This wait does not run the event loop and need not: the system completes the connection for
    // a listening port before the service accepts it.
    if (!socket.waitForConnected(WaitMs))
        return QByteArray();
    socket.write(requests);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // The test's loop runs while it waits, so that the service in this
    // process can read and answer.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < WaitMs
           && received.count("HTTP/1.1 ") < answers) {
        QEventLoop loop;
        connect(&socket, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // Wakes the loop at least every 200 ms, so that the state and the clock are looked at
        // again even if no signal comes. Bound to the loop, the timer has no effect once the loop
        // is gone.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        received += socket.readAll();
    }
    // Takes what came in last, such as bytes that arrived together with the close.
    received += socket.readAll();
    return received;
}

void tst_CrateService::oversizedRequestEndsTheConnection_data()
{
    // In bytes, against a limit of 65536: 70 * 1024 is 71680, and 4 * 1024 * 1024 is 4194304.
    QTest::addColumn<int>("bodySize");

    // Past the body's limit but within what the server reads whole.
    QTest::newRow("just over the limit") << 70 * 1024;
    // Far past it: refused while it still arrives, never kept whole.
    QTest::newRow("far over the limit") << 4 * 1024 * 1024;
}

void tst_CrateService::oversizedRequestEndsTheConnection()
{
    QFETCH(int, bodySize);

    // The declared length is the true one and the token is right, so nothing but the size speaks
    // against the request. The blanks would be no valid JSON either, but the refusal has to come
    // before the body is parsed.
    const QByteArray request = "PUT /api/v1/modules/2/properties/paramFloat1 HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\nAuthorization: "
                               + Token + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + QByteArray::number(bodySize) + "\r\n\r\n"
                               + QByteArray(bodySize, ' ');
    const QByteArray answer = exchangeRaw(request, 1);
    // The answer must begin with the 413, so no other answer may come before it. On failure the
    // text is percent-encoded, which makes line ends and control characters visible.
    QVERIFY2(answer.startsWith("HTTP/1.1 413 "),
             answer.left(300).toPercentEncoding(" {}:/\"").constData());
    // Only the beginning is compared, as the two sizes may be refused in different words, for the
    // body or for the request as a whole.
    QVERIFY(answer.contains("{\"error\":\"the "));
    // And the service goes on.
    QCOMPARE(HttpExchange::of("GET", url("/api/v1/modules")).status, 200);
}

void tst_CrateService::clientGoneBeforeTheAnswer()
{
    // Reads that wait for the bus, the client gone before each answer.
    for (int round = 0; round < 5; ++round) {
        // A new socket for each round, as each is cut off on purpose.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(WaitMs));
        socket.write("GET /api/v1/modules/1/properties/temperature HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(socket.waitForBytesWritten(WaitMs));
        // Long enough for the request to have arrived, not for its answer.
        QTest::qWait(5);
        // Drops the connection at once instead of closing it in order, so the service is left with
        // a read in progress and nobody to answer.
        socket.abort();
    }
    // The answers find their sockets gone; the service goes on.
    QTest::qWait(500);
    // The same property as in the rounds above, so a bus left stuck by an abandoned read would
    // show here.
    const HttpExchange after = HttpExchange::of("GET",
                                                url("/api/v1/modules/1/properties/temperature"));
    QCOMPARE(after.status, 200);
}

void tst_CrateService::pipelinedAnswersKeepTheirOrder()
{
    // The first waits for the bus, the second is answered at once: its
    // answer still comes second.
    const QByteArray answers
            = exchangeRaw("GET /api/v1/modules/1/properties/temperature HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /api/v1/modules/9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                          3);
    // The three answers are told apart by a text that occurs in one of them each; their positions
    // then give the order.
    const qsizetype property = answers.indexOf("\"property\":\"temperature\"");
    const qsizetype metrics = answers.indexOf("# TYPE thermivex_value gauge");
    const qsizetype missing = answers.indexOf("no module at bus address 9");
    // An absent text has position -1 and fails one of these comparisons, so this also proves that
    // all three answers came.
    QVERIFY2(property > 0 && metrics > property && missing > metrics, answers.left(300).constData());
}

QList<bool> tst_CrateService::relaysOn()
{
    const HttpExchange read = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QList<bool> on;
    for (const QJsonValue &relay : read.json().object().value(QLatin1String("relays")).toArray())
        on.append(relay[QLatin1String("on")].toBool());
    // Empty when the read fails, which equals no list of two states. A wait for both relays on
    // therefore goes on trying while module 1 is silent.
    return read.status == 200 ? on : QList<bool>();
}

// The status can still be read after the recycle has ended. A member the answer lacks reads as
// false or as an empty string, so a wait for running to turn false is best followed by a check of
// ended.
QJsonObject tst_CrateService::recycleStatus()
{
    return HttpExchange::of("GET", url("/api/v1/modules/1/recycle")).json().object();
}

int tst_CrateService::pendingWrites(int address)
{
    const HttpExchange metrics = HttpExchange::of("GET", url("/metrics"));
    // The address must be the first label, and its closing quote keeps 1 from matching 10. With
    // the multiline option, ^ and $ stand for the ends of each line, so the series is found
    // anywhere in the text.
    const QRegularExpression series(
            QStringLiteral("^thermivex_pending_writes\\{address=\"%1\"[^}]*\\} (\\d+)$")
                    .arg(address),
            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = series.match(QString::fromUtf8(metrics.body));
    // The -1 keeps a series that is not there apart from a true 0, so waiting for 0 does not pass
    // on a failed read.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void tst_CrateService::switchesRelays()
{
    const HttpExchange read = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QCOMPARE(read.status, 200);
    const QJsonArray relays = read.json().object().value(QLatin1String("relays")).toArray();
    QCOMPARE(relays.size(), 2);
    QCOMPARE(relays.at(1)[QLatin1String("relay")].toString(), QStringLiteral("relay1"));
    // Without a site, the level the recycle was made for.
    QCOMPARE(relays.at(0)[QLatin1String("activeLevel")].toString(), QStringLiteral("low"));
    QCOMPARE(relays.at(1)[QLatin1String("activeLevel")].toString(), QStringLiteral("high"));

    // Off first and on last, so the test leaves relay1 on.
    for (const bool on : {false, true}) {
        const QByteArray body = on ? R"({"relay1": true})" : R"({"relay1": false})";
        // Read anew in each round, since the state expected of relay0 is whatever it was just
        // before the switch.
        const QList<bool> before = relaysOn();
        const HttpExchange switched = HttpExchange::of("PUT", url("/api/v1/modules/1/relays"),
                                                       Token, body);
        QCOMPARE(switched.status, 200);
        // The other relay keeps its state; the module reports the switch.
        QCOMPARE(relaysOn(), (QList<bool>{before.value(0), on}));
    }
    // The same body with no token: switching a relay needs it like any other write.
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), {}, R"({"relay1": false})")
                     .status,
             401);
}

// Switches a relay off for a limited time and checks three things: other ways to the relays are
// barred meanwhile, the relay comes back on by itself, and a DELETE brings it back early.
void tst_CrateService::switchesRelayOffForAWhile()
{
    // A known state to begin with, as both relays are compared with it at the end.
    QVERIFY(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token,
                             R"({"relay0": true, "relay1": true})")
                    .status
            == 200);
    // The 1500 ms have to outlast the refusals checked below; once the relay is back on, those
    // requests would no longer be refused. The answer is 202, not 200, because the switch-back is
    // still to come.
    const HttpExchange off = HttpExchange::of("POST", url("/api/v1/modules/1/relays/off-for"),
                                              Token,
                                              R"({"relays": ["relay0"], "durationMs": 1500})");
    QCOMPARE(off.status, 202);
    const QJsonArray relays = off.json().object().value(QLatin1String("relays")).toArray();
    QCOMPARE(relays.at(0)[QLatin1String("on")].toBool(), false);
    QVERIFY(relays.at(0)[QLatin1String("backOnInMs")].toDouble() > 0);
    QVERIFY(!relays.at(1).toObject().contains(QLatin1String("backOnInMs")));

    // While it runs, the relay is not switched otherwise, and the crate is
    // not scanned from under it.
    const HttpExchange meanwhile = HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token,
                                                    R"({"relay0": true})");
    QCOMPARE(meanwhile.status, 409);
    QVERIFY2(meanwhile.body.contains("off for a while"), meanwhile.body.constData());
    // Nor through the relay byte itself.
    const HttpExchange byte = HttpExchange::of(
            "PUT", url("/api/v1/modules/1/properties/relaysStatus"), Token, R"({"value": 2})");
    QCOMPARE(byte.status, 409);
    QVERIFY2(byte.body.contains("nothing written"), byte.body.constData());
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/scan"), Token).status, 409);
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token,
                              R"({"heatingMs": 1000, "thermalizationMs": 0, "coolingMs": 0})")
                     .status,
             409);

    // No request brings the relay back here: the service does it when the time is up, and the wait
    // only watches.
    QTRY_COMPARE_WITH_TIMEOUT(relaysOn(), (QList<bool>{true, true}), WaitMs);
    const HttpExchange after = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QVERIFY(!after.json()["relays"][0].toObject().contains(QLatin1String("backOnInMs")));

    // Stopped early, the relay is back on at once.
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/relays/off-for"), Token,
                              R"({"relays": ["relay0", "relay1"], "durationMs": 600000})")
                     .status,
             202);
    // Compared without a wait: when the 202 is out, both relays must already be off. The 600000 ms
    // are ten minutes, so only the DELETE can bring them back within the test.
    QCOMPARE(relaysOn(), (QList<bool>{false, false}));
    const HttpExchange stopped = HttpExchange::of("DELETE", url("/api/v1/modules/1/relays/off-for"),
                                                  Token);
    QCOMPARE(stopped.status, 200);
    QCOMPARE(relaysOn(), (QList<bool>{true, true}));
}

// Runs a short recycle to its end: 800 + 400 + 400 = 1600 ms over its three phases. The refusals
// in between must be asked for while it still runs.
void tst_CrateService::runsARecycle()
{
    // Each SSPD module is named with address and kind, and both must agree with the crate: 2 is
    // sspdm0 and 3 is sspdm1.
    const HttpExchange started = HttpExchange::of(
            "POST", url("/api/v1/modules/1/recycle"), Token,
            R"({"heatingMs": 800, "thermalizationMs": 400, "coolingMs": 400,)"
            R"( "sspd": [{"address": 2, "kind": "sspdm0"}, {"address": 3, "kind": "sspdm1"}]})");
    QCOMPARE(started.status, 202);
    QVERIFY(started.json()["running"].toBool());
    QCOMPARE(started.json()["heatingMs"].toInt(), 800);

    // The recycle alone drives the relays, and the crate is not scanned.
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token, R"({"relay0": true})")
                     .status,
             409);
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/scan"), Token).status, 409);
    // Nor does a plain write take the SSPD line out of its hold.
    const HttpExchange flag = HttpExchange::of(
            "PUT", url("/api/v1/modules/2/properties/statusFlag1"), Token, R"({"value": false})");
    QCOMPARE(flag.status, 409);
    QVERIFY2(flag.body.contains("a recycle of module 1"), flag.body.constData());
    // Only what the recycle holds is barred: another property of the same module can still be
    // written. journalsEveryModule later looks for this very write, with its value 0.25.
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/2/properties/paramFloat1"), Token,
                              R"({"value": 0.25})")
                     .status,
             200);
    const HttpExchange second
            = HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token,
                               R"({"heatingMs": 800, "thermalizationMs": 400, "coolingMs": 400})");
    QCOMPARE(second.status, 409);
    QVERIFY2(second.body.contains("a recycle runs"), second.body.constData());

    QTRY_VERIFY_WITH_TIMEOUT(!recycleStatus()["running"].toBool(), WaitMs);
    const QJsonObject status = recycleStatus();
    QCOMPARE(status["ended"].toString(), QStringLiteral("finished"));
    // Events without a state, which are not phase changes, are passed over.
    QStringList states;
    for (const QJsonValue &event : status["events"].toArray()) {
        if (event.toObject().contains(QLatin1String("state")))
            states.append(event[QLatin1String("state")].toString());
    }
    for (const char *phase : {"Heating", "Thermalization", "Cooling Down", "Idle"})
        QVERIFY2(states.contains(QLatin1String(phase)), qPrintable(states.join(", ")));
    // Both are known to be in the list by now, so neither index is -1 and the comparison tells the
    // true order.
    QVERIFY(states.indexOf(QStringLiteral("Heating")) < states.indexOf(QStringLiteral("Idle")));
    QTRY_COMPARE_WITH_TIMEOUT(relaysOn(), (QList<bool>{true, true}), WaitMs);
}

void tst_CrateService::refusesARecycleWithoutItsModules_data()
{
    // The JSON list as it goes into the request, and a part of the raw answer with its quotes
    // escaped.
    QTest::addColumn<QByteArray>("sspd");
    QTest::addColumn<QString>("error");
    // Address 3 does hold an SSPD module, but an sspdm1, so the kind alone is wrong.
    QTest::newRow("another kind") << QByteArray(R"([{"address": 3, "kind": "sspdm0"}])")
                                  << "the module at bus 3 is";
    QTest::newRow("not a module of the crate")
            << QByteArray(R"([{"address": 20, "kind": "sspdm1"}])")
            << "no SSPD module at bus 20: recycle not started (\\\"force\\\": true runs it "
               "anyway)";
    // Module 1 is the temperature module whose own recycle is asked for.
    QTest::newRow("the temperature module")
            << QByteArray(R"([{"address": 1, "kind": "sspdm1"}])") << "the module at bus 1 is";
}

void tst_CrateService::refusesARecycleWithoutItsModules()
{
    QFETCH(QByteArray, sspd);
    QFETCH(QString, error);
    const HttpExchange refused
            = HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token,
                               R"({"heatingMs": 800, "thermalizationMs": 0, "coolingMs": 0, "sspd": )"
                                       + sspd + "}");
    QCOMPARE(refused.status, 409);
    QVERIFY2(refused.body.contains(error.toUtf8()), refused.body.constData());
    // A refusal must leave nothing begun, or the next tests would find the relays taken.
    QVERIFY(!recycleStatus()["running"].toBool());
}

void tst_CrateService::abortsARecycle()
{
    // Ten minutes of heating, far longer than any wait here, so the recycle can end only by being
    // aborted.
    const QByteArray plan = R"({"heatingMs": 600000, "thermalizationMs": 0, "coolingMs": 0,)"
                            R"( "sspd": [{"address": 2, "kind": "sspdm0"}]})";
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token, plan).status, 202);
    // The abort is to hit a recycle that is really heating, not one only just accepted.
    QTRY_COMPARE_WITH_TIMEOUT(recycleStatus()["state"].toString(), QStringLiteral("Heating"),
                              WaitMs);
    const HttpExchange aborted = HttpExchange::of("DELETE", url("/api/v1/modules/1/recycle"), Token);
    QCOMPARE(aborted.status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!recycleStatus()["running"].toBool(), WaitMs);
    QCOMPARE(recycleStatus()["ended"].toString(), QStringLiteral("aborted"));
    QTRY_COMPARE_WITH_TIMEOUT(relaysOn(), (QList<bool>{true, true}), WaitMs);
    // With nothing left running, a second abort is refused rather than passed over in silence.
    QCOMPARE(HttpExchange::of("DELETE", url("/api/v1/modules/1/recycle"), Token).status, 409);

    // The service that stops aborts what runs, rather than leave the SSPD
    // flags held.
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token, plan).status, 202);
    // After this the service still answers HTTP and reads the relays, as the checks below need,
    // but takes no new recycle. There is no way back to a running service in this test program.
    m_service->stop();
    QCOMPARE(recycleStatus()["ended"].toString(), QStringLiteral("aborted"));
    QCOMPARE(relaysOn(), (QList<bool>{true, true}));
    // Nor does one start while the service goes.
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/recycle"), Token, plan).status, 503);
}

// A switch-back that falls due while the module is silent is not done: it
// is pending, shown so, and tried until the module takes it.
void tst_CrateService::switchBackOfASilentModuleIsPending()
{
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token,
                              R"({"relay0": true, "relay1": true})")
                     .status,
             200);
    // The module must be silenced within these 600 ms: the switch-off has to reach it, the
    // switch-back must not.
    QCOMPARE(HttpExchange::of("POST", url("/api/v1/modules/1/relays/off-for"), Token,
                              R"({"relays": ["relay0"], "durationMs": 600})")
                     .status,
             202);
    QCOMPARE(m_simulator->command("mute 1"), QByteArray("ok"));
    // One write is open, the switch-back of relay0, since relay1 was not part of the request.
    QTRY_COMPARE_WITH_TIMEOUT(pendingWrites(1), 1, WaitMs);
    const HttpExchange meanwhile = HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token,
                                                    R"({"relay0": true})");
    QCOMPARE(meanwhile.status, 409);
    QVERIFY2(meanwhile.body.contains("not acknowledged"), meanwhile.body.constData());

    QCOMPARE(m_simulator->command("unmute 1"), QByteArray("ok"));
    // No request repeats the switch-back; the service has to deliver it by itself once the module
    // answers.
    QTRY_COMPARE_WITH_TIMEOUT(relaysOn(), (QList<bool>{true, true}), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(pendingWrites(1), 0, WaitMs);
    const HttpExchange after = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QVERIFY(!after.json()["relays"][0].toObject().contains(QLatin1String("pending")));
    // The refusal ends together with the pending write, so the relays can be switched freely
    // again.
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token, R"({"relay0": true})")
                     .status,
             200);
}

// A switch-off to a silent module, replaced by a switch-back the module
// takes once it answers again: the relay was never off, and the service
// says so rather than that it is back on.
void tst_CrateService::switchOffNeverTakenIsShownAsMissed()
{
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token,
                              R"({"relay0": true, "relay1": true})")
                     .status,
             200);
    // Silenced before the switch-off, unlike in the test above, so that the module misses this one
    // too.
    QCOMPARE(m_simulator->command("mute 1"), QByteArray("ok"));
    // The relays cannot be read back either: the switch-off runs all the
    // same, pending.
    HttpExchange::of("POST", url("/api/v1/modules/1/relays/off-for"), Token,
                     R"({"relays": ["relay0"], "durationMs": 300})");
    // One and not two: the switch-off and the switch-back concern the same relay, and the later
    // one takes the place of the earlier.
    QTRY_COMPARE_WITH_TIMEOUT(pendingWrites(1), 1, WaitMs);
    QCOMPARE(m_simulator->command("unmute 1"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(pendingWrites(1), 0, WaitMs);
    const QJsonObject relay0 =
            HttpExchange::of("GET", url("/api/v1/modules/1/relays")).json()["relays"][0].toObject();
    QCOMPARE(relay0.value(QLatin1String("switchOffMissed")).toString(),
             QStringLiteral("switch off not acknowledged: module 1 did not answer"));
    // The relay was on before and never went off, so on is right here even though the switch-off
    // was missed.
    QVERIFY(relay0.value(QLatin1String("on")).toBool());
    QVERIFY(!HttpExchange::of("GET", url("/api/v1/modules/1/relays"))
                     .json()["relays"][1]
                     .toObject()
                     .contains(QLatin1String("switchOffMissed")));
}

// Modules silent through a whole recycle: it fails, names what it could not
// do, owns the relays until the modules have taken it, and does it then.
void tst_CrateService::recycleOfSilentModulesFails()
{
    // Kept to compare with at the end: once the module has taken what was left over, its flags
    // must be as they were before the recycle.
    const HttpExchange flagBefore = HttpExchange::of(
            "GET", url("/api/v1/modules/2/properties/status"));
    QCOMPARE(flagBefore.status, 200);
    const HttpExchange started = HttpExchange::of(
            "POST", url("/api/v1/modules/1/recycle"), Token,
            R"({"heatingMs": 300, "thermalizationMs": 200, "coolingMs": 200,)"
            R"( "sspd": [{"address": 2, "kind": "sspdm0"}]})");
    QVERIFY2(started.status == 202, started.body.constData());
    // Silenced only after the recycle has been accepted, and in time for its end after 300 + 200 +
    // 200 = 700 ms, which the modules have to miss.
    QCOMPARE(m_simulator->command("mute 1"), QByteArray("ok"));
    QCOMPARE(m_simulator->command("mute 2"), QByteArray("ok"));

    QTRY_COMPARE_WITH_TIMEOUT(recycleStatus()["ended"].toString(), QStringLiteral("failed"),
                              WaitMs);
    // A record of what was open when the recycle ended. It differs from the undone list read
    // further down, which empties as the modules take the writes.
    const QStringList undone = recycleStatus()["undoneAtEnd"].toVariant().toStringList();
    const QString all = undone.join(QLatin1String("; "));
    QVERIFY2(all.contains(QLatin1String("relay0 not back on")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("relay1 not back on")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("flag 1 of SSPD module 2 not put back")), qPrintable(all));
    QVERIFY(pendingWrites(1) > 0);
    // The relays stay with the failed recycle as long as its writes are open, although it no
    // longer runs.
    QCOMPARE(HttpExchange::of("PUT", url("/api/v1/modules/1/relays"), Token, R"({"relay0": true})")
                     .status,
             409);

    QCOMPARE(m_simulator->command("unmute 1"), QByteArray("ok"));
    QCOMPARE(m_simulator->command("unmute 2"), QByteArray("ok"));
    // The service makes up for the open writes by itself, and the list empties when the last one
    // is taken.
    QTRY_VERIFY_WITH_TIMEOUT(recycleStatus()["undone"].toArray().isEmpty(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(relaysOn(), (QList<bool>{true, true}), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(pendingWrites(1), 0, WaitMs);
    const HttpExchange flagAfter = HttpExchange::of(
            "GET", url("/api/v1/modules/2/properties/status"));
    QCOMPARE(flagAfter.json()["value"], flagBefore.json()["value"]);
    // Late success does not change the verdict: the recycle stays failed after everything has been
    // put right.
    QCOMPARE(recycleStatus()["ended"].toString(), QStringLiteral("failed"));
}

void tst_CrateService::journalsEveryModule()
{
    // Written out at the latest when the service ends.
    const QString folder = m_dir.filePath(QStringLiteral("journal"));
    // Destroying the service writes out what it still holds, so the files must not be read before
    // this.
    m_service.reset();
    // One file for each module, which is why their number is compared with the size of the crate.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), Kinds.size());
    for (const QString &name : files) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // A reading begins with its date and time.
        const QRegularExpression reading(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT"));
        // Only lines that begin with a date and time count, so headings and the empty piece behind
        // the last line end do not. Two of them show that a module was journalled more than once.
        const qsizetype readings
                = std::count_if(lines.begin(), lines.end(), [&reading](const QByteArray &line) {
                      return reading.match(QString::fromUtf8(line)).hasMatch();
                  });
        QVERIFY2(readings >= 2, qPrintable(name));
    }
    // The relays' switches and the recycle's steps are in the journal.
    QByteArray journal;
    // Joined together, as it does not matter here which module's file holds an event.
    for (const QString &name : files) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        journal += file.readAll();
    }
    // Each text goes back to an earlier test: the 1.5 s to the 1500 ms of
    // switchesRelayOffForAWhile, the failed recycle to recycleOfSilentModulesFails, the service
    // that stops to abortsARecycle. Changing a duration, a value or a relay there means changing
    // it here too.
    for (const char *event :
         {"Relays: relay1 switched off", "Relays: relay0 off for 1.5 s", "Relays: relay0 back on",
          "Recycle: Heating", "Recycle: Abort asked for", "Recycle: Aborted: the service stops",
          "Relays: relay0 switch on pending, tried again: module 1 did not answer",
          "Relays: relay0 switched on at last", "Recycle: Failed, tried again",
          "Relays: relay0 was not switched off: module 1 did not answer",
          "Recycle: What was left undone is done at last", "Written: paramFloat1 = 0.25"})
        QVERIFY2(journal.contains(event), event);
}

// Runs on a core application without a user interface, so no display is needed; the event loop it
// provides also drives the service.
QTEST_GUILESS_MAIN(tst_CrateService)
#include "tst_crateservice.moc"
