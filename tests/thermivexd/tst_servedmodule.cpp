#include "crateservice.h"
#include "servedmodule.h"

#include "httpexchange.h"
#include "localservice.h"
#include "servingsimulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int WaitMs = LocalService::WaitMs;
const QByteArray Token = LocalService::Authorization;
const QString Examples = QStringLiteral(THERMIVEX_EXAMPLES_DIR);
} // namespace

// The modules of a unit that goes away and comes back, as the service
// serves them: the same modules, or others at their addresses.
class tst_ServedModule : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unitBackWithOtherModules_data();
    void unitBackWithOtherModules();
    void replacedModuleLeavesNoPendingWork();
    void recycleOutlivesItsReplacedSspdModule();
    void switchBackNeverReachesAnotherModule();

private:
    // The service's count of writes pending on the module at address.
    QByteArray pendingMetric(int address);
    // Switches a relay of module 1 off for a while, then stops the unit;
    // udid: the module's, as the service listed it.
    bool switchOffAndStopTheUnit(const char *relay, int durationMs, QString *udid);
    bool startSimulator(const QStringList &crate);
    QUrl url(const QString &path) const;
    // Address to kind and UDID, as the service lists them.
    QMap<int, QPair<QString, QString>> listed();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<ServingSimulator> m_simulator;
    std::unique_ptr<CrateService> m_service;
};

bool tst_ServedModule::startSimulator(const QStringList &crate)
{
    m_simulator = std::make_unique<ServingSimulator>(QStringLiteral(THERMIVEX_SIM_PATH));
    // Back on the port the service knows, as a restarted unit is; told
    // through --control what its modules received.
    return m_simulator->start(QStringList{"--listen", "127.0.0.1", "--port",
                                          QString::number(m_port), "--no-discovery",
                                          "--cooldown-seconds", "0", "--control"}
                                      + crate,
                              QProcess::SeparateChannels);
}

void tst_ServedModule::init()
{
    QVERIFY(m_dir.isValid());
    m_port = 0;
    QVERIFY(startSimulator({"--crate", Examples + "/full-crate.json", "--seed", "7"}));
    m_port = quint16(m_simulator->unit().section(QLatin1Char(':'), 1).toUInt());
    QVERIFY(m_port != 0);

    ServiceConfig config = LocalService::config(m_simulator->unit(), QDir(m_dir.path()));
    QVERIFY(config.hasUnit());
    config.answerTimeoutMs = 100;
    config.lastAddress = 6;
    m_service = std::make_unique<CrateService>(config);
    QString error;
    QVERIFY2(LocalService::start(m_service.get(), &error), qPrintable(error));
    QCOMPARE(m_service->modules().size(), 7);
}

void tst_ServedModule::cleanup()
{
    m_service.reset();
    m_simulator.reset();
}

QUrl tst_ServedModule::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_service->port()).arg(path));
}

QMap<int, QPair<QString, QString>> tst_ServedModule::listed()
{
    QMap<int, QPair<QString, QString>> modules;
    const HttpExchange list = HttpExchange::of("GET", url("/api/v1/modules"));
    for (const QJsonValue &value :
         list.json().object().value(QLatin1String("modules")).toArray()) {
        const QJsonObject module = value.toObject();
        modules.insert(module.value(QLatin1String("address")).toInt(),
                       {module.value(QLatin1String("kind")).toString(),
                        module.value(QLatin1String("identity"))
                                .toObject()
                                .value(QLatin1String("udid"))
                                .toString()});
    }
    return modules;
}

void tst_ServedModule::unitBackWithOtherModules_data()
{
    QTest::addColumn<QStringList>("crate");
    QTest::addColumn<int>("awayMs");
    QTest::addColumn<bool>("scanAskedFor");

    const QStringList swapped = {"--module", "0:tempm0",   "--module", "1:tempm1",
                                 "--module", "2:heaterm0", "--module", "3:sspdm1",
                                 "--module", "4:sspdm0",   "--module", "5:sisbiasm0",
                                 "--module", "6:sislinem0"};
    const QStringList reseeded = {"--crate", Examples + "/full-crate.json", "--seed", "43"};
    // Each module's series is taken over by the one that replaces it, and
    // a late answer to the old one's poll used to land in a freed series.
    QTest::newRow("new UDIDs, then a scan") << reseeded << 0 << true;
    // Back before a poll could miss it: only the lost link tells.
    QTest::newRow("kinds swapped, back at once") << swapped << 0 << false;
    QTest::newRow("kinds swapped, away for 2 s") << swapped << 2000 << false;
}

// Whatever answers at an address after the unit was away is identified
// before anything is written to it or read from it in the old module's
// name: a module of another kind or UDID is served as a new one.
void tst_ServedModule::unitBackWithOtherModules()
{
    QFETCH(QStringList, crate);
    QFETCH(int, awayMs);
    QFETCH(bool, scanAskedFor);

    const QMap<int, QPair<QString, QString>> before = listed();
    QCOMPARE(before.value(2).first, QStringLiteral("sspdm0"));
    QCOMPARE(before.value(4).first, QStringLiteral("heaterm0"));

    m_simulator.reset();
    QTest::qWait(awayMs);
    QVERIFY(startSimulator(crate));
    const QMap<QString, QString> kindAt2 = {{"sspdm0", "dataFloat0"}, {"heaterm0", "dataFloat"}};

    // Through the old description the SSPD's bias would set the heater's
    // power: it is refused, or reaches the SSPD module it was meant for.
    const HttpExchange write = HttpExchange::of("PUT",
                                                url("/api/v1/modules/2/properties/dataFloat0"),
                                                Token, R"({"value": 7.5})");
    if (scanAskedFor) {
        const HttpExchange scan = HttpExchange::of("POST", url("/api/v1/scan"), Token, {}, WaitMs);
        QCOMPARE(scan.status, 200);
    }

    const auto replacedEverywhere = [&] {
        const QMap<int, QPair<QString, QString>> now = listed();
        if (now.size() != 7)
            return false;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (it.value().second == before.value(it.key()).second)
                return false;
        }
        return true;
    };
    const auto kindsSwapped = [&] {
        const QMap<int, QPair<QString, QString>> now = listed();
        return now.value(2).first == QLatin1String("heaterm0")
                && now.value(4).first == QLatin1String("sspdm0");
    };
    if (scanAskedFor) {
        QVERIFY(replacedEverywhere());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(kindsSwapped(), WaitMs);
        QVERIFY(write.status != 200);
        const HttpExchange power = HttpExchange::of(
                "GET", url("/api/v1/modules/2/properties/dataFloat"));
        QCOMPARE(power.status, 200);
        QCOMPARE(power.json().object().value(QLatin1String("value")).toDouble(), 0.0);
    }
    // Every module answers and is polled again, the service alive.
    const auto allUp = [this] {
        const QList<ServedModule *> modules = m_service->modules();
        return modules.size() == 7
                && std::all_of(modules.cbegin(), modules.cend(),
                               [](const ServedModule *module) { return module->isUp(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allUp(), WaitMs);
    const HttpExchange metrics = HttpExchange::of("GET", url("/metrics"));
    QCOMPARE(metrics.status, 200);
    if (!scanAskedFor)
        QVERIFY(metrics.body.contains(R"(address="2",kind="heaterm0")"));
}

QByteArray tst_ServedModule::pendingMetric(int address)
{
    const QByteArray start = "thermivex_pending_writes{address=\"" + QByteArray::number(address) + '"';
    const HttpExchange metrics = HttpExchange::of("GET", url("/metrics"));
    for (const QByteArray &line : metrics.body.split('\n')) {
        if (line.startsWith(start))
            return line.mid(line.lastIndexOf(' ') + 1);
    }
    return {};
}

bool tst_ServedModule::switchOffAndStopTheUnit(const char *relay, int durationMs, QString *udid)
{
    const HttpExchange off = HttpExchange::of(
            "POST", url("/api/v1/modules/1/relays/off-for"), Token,
            QStringLiteral(R"({"relays": ["%1"], "durationMs": %2})")
                    .arg(QLatin1String(relay))
                    .arg(durationMs)
                    .toUtf8());
    *udid = listed().value(1).second;
    m_simulator.reset();
    return off.status == 202;
}

// A switch-back left pending when the unit went away belongs to the module
// that was there; the one that replaces it has nothing pending, in the API
// and in the metrics it inherits.
void tst_ServedModule::replacedModuleLeavesNoPendingWork()
{
    QString udid;
    QVERIFY(switchOffAndStopTheUnit("relay0", 500, &udid));
    QTRY_COMPARE_WITH_TIMEOUT(pendingMetric(1), QByteArray("1"), WaitMs);

    QVERIFY(startSimulator({"--crate", Examples + "/full-crate.json", "--seed", "43"}));
    QTRY_VERIFY_WITH_TIMEOUT(listed().value(1).second != udid, WaitMs);
    const HttpExchange relays = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QCOMPARE(relays.status, 200);
    QVERIFY2(!relays.body.contains("pending"), relays.body.constData());
    QCOMPARE(pendingMetric(1), QByteArray("0"));
}

// A recycle whose SSPD flag could not be put back while the unit was away
// keeps trying; once another module has taken the SSPD module's address,
// the flag is no longer its work.
void tst_ServedModule::recycleOutlivesItsReplacedSspdModule()
{
    // A recycle does not start with an SSPD module that has not answered.
    QTRY_VERIFY_WITH_TIMEOUT(m_service->modules().at(2)->isUp(), WaitMs);
    const HttpExchange start = HttpExchange::of(
            "POST", url("/api/v1/modules/1/recycle"), Token,
            R"({"heatingMs": 300, "thermalizationMs": 300, "coolingMs": 300,
                "sspd": [{"address": 2, "kind": "sspdm0"}]})",
            WaitMs);
    QVERIFY2(start.status == 202, start.body.constData());
    const QString udid = listed().value(1).second;
    m_simulator.reset();
    const auto recycle = [this] {
        return HttpExchange::of("GET", url("/api/v1/modules/1/recycle")).json().object();
    };
    QTRY_COMPARE_WITH_TIMEOUT(recycle().value(QLatin1String("ended")).toString(),
                              QStringLiteral("failed"), WaitMs);
    QVERIFY(recycle().value(QLatin1String("undone")).toArray().size() > 0);

    // The same seed: the temperature module is the one that was there.
    QVERIFY(startSimulator({"--seed", "7", "--module", "0:tempm0", "--module", "1:tempm1",
                            "--module", "2:heaterm0", "--module", "3:sspdm1", "--module",
                            "4:sspdm0", "--module", "5:sisbiasm0", "--module", "6:sislinem0"}));
    QTRY_COMPARE_WITH_TIMEOUT(listed().value(2).first, QStringLiteral("heaterm0"), WaitMs);
    QCOMPARE(listed().value(1).second, udid);
    QTRY_VERIFY_WITH_TIMEOUT(recycle().value(QLatin1String("undone")).toArray().isEmpty(), WaitMs);
    QCOMPARE(recycle().value(QLatin1String("ended")).toString(), QStringLiteral("failed"));
    const QJsonArray undoneAtEnd = recycle().value(QLatin1String("undoneAtEnd")).toArray();
    QVERIFY(std::any_of(undoneAtEnd.cbegin(), undoneAtEnd.cend(), [](const QJsonValue &item) {
        return item.toString().startsWith(QLatin1String("flag 1 of SSPD module 2"));
    }));
    const HttpExchange relays = HttpExchange::of("GET", url("/api/v1/modules/1/relays"));
    QCOMPARE(relays.status, 200);
    QVERIFY2(!relays.body.contains("pending"), relays.body.constData());
}

// A relay off for a while when the unit goes away is switched back on the
// module it was switched off on, never on the one at its address after the
// unit is back.
void tst_ServedModule::switchBackNeverReachesAnotherModule()
{
    QString udid;
    QVERIFY(switchOffAndStopTheUnit("relay1", 1000, &udid));
    QVERIFY(startSimulator({"--crate", Examples + "/full-crate.json", "--seed", "43"}));
    QTRY_VERIFY_WITH_TIMEOUT(listed().value(1).second != udid, WaitMs);
    // Nothing can show a write that does not come: the switch-back's time
    // is let pass, and a second for its tries.
    QTest::qWait(2000);
    const QList<QByteArray> state = m_simulator->command("state 1").split(' ');
    QCOMPARE(state.mid(4, 4), (QList<QByteArray>{"writes", "0", "relays", "2"}));
}

QTEST_GUILESS_MAIN(tst_ServedModule)
#include "tst_servedmodule.moc"
