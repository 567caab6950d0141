#include "apirouter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(ApiRouter::Call::Action)

namespace {
constexpr char Token[] = "Bearer 0123abcd";
} // namespace

// Every request is checked before anything reaches the bus: the routes,
// the token of a request that changes the crate, the names of modules,
// properties and commands, and the value a write carries.
class tst_ApiRouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void route_data();
    void route();
    void refusalNamesItsFault();
    void oversizedBodyIsRefusedBeforeTheToken();
    void moduleNotFoundYetWhileScanning();
    void relayAndRecycleCallsCarryTheirValues();

private:
    ApiRouter router() const;

    std::unique_ptr<DriverTable> m_temperature;
    std::unique_ptr<DriverTable> m_sspd;
};

void tst_ApiRouter::initTestCase()
{
    m_temperature = DriverTable::create(QStringLiteral("tempm1"));
    m_sspd = DriverTable::create(QStringLiteral("sspdm0"));
    QVERIFY(m_temperature && m_sspd);
}

ApiRouter tst_ApiRouter::router() const
{
    return ApiRouter(
            [this](int address) -> const DriverTable * {
                return address == 1 ? m_temperature.get() : address == 2 ? m_sspd.get() : nullptr;
            },
            [](const QByteArray &authorization) { return authorization == Token; });
}

void tst_ApiRouter::route_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<ApiRouter::Call::Action>("action");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    using Call = ApiRouter::Call;
    const QByteArray none;
    const QByteArray token = Token;
    const QString ok;

    // Reads need no token.
    QTest::newRow("metrics") << QByteArray("GET") << "/metrics" << none << none << Call::Metrics
                             << 0 << ok;
    QTest::newRow("metrics, HEAD")
            << QByteArray("HEAD") << "/metrics" << none << none << Call::Metrics << 0 << ok;
    QTest::newRow("module list") << QByteArray("GET") << "/api/v1/modules" << none << none
                                 << Call::ListModules << 0 << ok;
    QTest::newRow("one module") << QByteArray("GET") << "/api/v1/modules/2" << none << none
                                << Call::ShowModule << 0 << ok;
    QTest::newRow("read a value") << QByteArray("GET") << "/api/v1/modules/2/properties/paramFloat0"
                                  << none << none << Call::Read << 0 << ok;
    QTest::newRow("read a record")
            << QByteArray("GET") << "/api/v1/modules/1/properties/temperature" << none << none
            << Call::Read << 0 << ok;
    QTest::newRow("read a record's field")
            << QByteArray("GET") << "/api/v1/modules/1/properties/temperature.channel2" << none
            << none << Call::Read << 0 << ok;

    // Changes need the token.
    QTest::newRow("write, right token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"value": 1.5})") << Call::Write << 0 << ok;
    QTest::newRow("write a record by some fields")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/params" << token
            << QByteArray(R"({"value": {"paramFloat0": 2}})") << Call::Write << 0 << ok;
    QTest::newRow("write a field of a record")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/params.paramFloat1" << token
            << QByteArray(R"({"value": -3.25})") << Call::Write << 0 << ok;
    QTest::newRow("write a bool") << QByteArray("PUT") << "/api/v1/modules/2/properties/boolSetting"
                                  << token << QByteArray(R"({"value": true})") << Call::Write << 0
                                  << ok;
    QTest::newRow("command") << QByteArray("POST") << "/api/v1/modules/2/commands/init" << token
                             << none << Call::Execute << 0 << ok;
    QTest::newRow("command with an empty object")
            << QByteArray("POST") << "/api/v1/modules/2/commands/init" << token << QByteArray("{}")
            << Call::Execute << 0 << ok;
    QTest::newRow("scan") << QByteArray("POST") << "/api/v1/scan" << token << none << Call::Scan
                          << 0 << ok;

    QTest::newRow("write, no token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << none
            << QByteArray(R"({"value": 1.5})") << Call::Refused << 401
            << "needs the service's token";
    QTest::newRow("write, wrong token")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0"
            << QByteArray("Bearer 0123abce") << QByteArray(R"({"value": 1.5})") << Call::Refused
            << 403 << "the token is wrong";
    QTest::newRow("write, token not as a bearer")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0"
            << QByteArray("0123abcd") << QByteArray(R"({"value": 1.5})") << Call::Refused << 403
            << "the token is wrong";
    QTest::newRow("command, no token") << QByteArray("POST") << "/api/v1/modules/2/commands/init"
                                       << none << none << Call::Refused << 401 << "token";
    QTest::newRow("scan, no token") << QByteArray("POST") << "/api/v1/scan" << none << none
                                    << Call::Refused << 401 << "token";

    // Names.
    QTest::newRow("unknown route") << QByteArray("GET") << "/api/v2/modules" << none << none
                                   << Call::Refused << 404 << "no such resource";
    QTest::newRow("unknown module") << QByteArray("GET") << "/api/v1/modules/7" << none << none
                                    << Call::Refused << 404 << "no module at bus address 7";
    QTest::newRow("address out of range")
            << QByteArray("GET") << "/api/v1/modules/256" << none << none << Call::Refused << 404
            << "invalid bus address \"256\"";
    QTest::newRow("address with a leading zero")
            << QByteArray("GET") << "/api/v1/modules/02" << none << none << Call::Refused << 404
            << "invalid bus address \"02\"";
    QTest::newRow("address not a number") << QByteArray("GET") << "/api/v1/modules/two" << none
                                          << none << Call::Refused << 404 << "invalid bus address";
    QTest::newRow("unknown property")
            << QByteArray("GET") << "/api/v1/modules/2/properties/paramFloat9" << none << none
            << Call::Refused << 404 << "unknown property \"paramFloat9\" of module 2 (sspdm0)";
    QTest::newRow("unknown field")
            << QByteArray("GET") << "/api/v1/modules/1/properties/temperature.channel9" << none
            << none << Call::Refused << 404 << "unknown property \"temperature.channel9\"";
    QTest::newRow("field of a plain value")
            << QByteArray("GET") << "/api/v1/modules/2/properties/paramFloat0.x" << none << none
            << Call::Refused << 404 << "unknown property";
    QTest::newRow("command as a property")
            << QByteArray("GET") << "/api/v1/modules/2/properties/init" << none << none
            << Call::Refused << 404 << "unknown property \"init\"";
    QTest::newRow("unknown command")
            << QByteArray("POST") << "/api/v1/modules/2/commands/selfDestruct" << token << none
            << Call::Refused << 404 << "unknown command \"selfDestruct\"";
    QTest::newRow("bootloader is no command to send")
            << QByteArray("POST") << "/api/v1/modules/2/commands/enterBootloader" << token << none
            << Call::Refused << 404 << "unknown command \"enterBootloader\"";
    QTest::newRow("trailing slash") << QByteArray("GET") << "/api/v1/modules/2/" << none << none
                                    << Call::Refused << 404 << "no such resource";

    // Methods.
    QTest::newRow("write a value that is only read")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/dataFloat1" << token
            << QByteArray(R"({"value": 1})") << Call::Refused << 405 << "cannot be written";
    QTest::newRow("DELETE a property")
            << QByteArray("DELETE") << "/api/v1/modules/2/properties/paramFloat0" << token << none
            << Call::Refused << 405 << "DELETE is not allowed";
    QTest::newRow("GET a command")
            << QByteArray("GET") << "/api/v1/modules/2/commands/init" << none << none
            << Call::Refused << 405 << "GET is not allowed here (only POST)";
    QTest::newRow("POST the metrics") << QByteArray("POST") << "/metrics" << token << none
                                      << Call::Refused << 405 << "only GET";

    // Bodies and values.
    QTest::newRow("body no JSON") << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0"
                                  << token << QByteArray("{\"value\": ") << Call::Refused << 400
                                  << "the body is no JSON";
    QTest::newRow("body without value")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"valeu": 1})") << Call::Refused << 400
            << "the body must be {\"value\": ...}";
    QTest::newRow("body with more than the value")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"value": 1, "force": true})") << Call::Refused << 400
            << "the body must be";
    QTest::newRow("body a list") << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0"
                                 << token << QByteArray("[1]") << Call::Refused << 400
                                 << "the body must be";
    QTest::newRow("a word for a float")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"value": "cold"})") << Call::Refused << 400
            << "invalid value for \"paramFloat0\"";
    QTest::newRow("a word for a bool")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/boolSetting" << token
            << QByteArray(R"({"value": "maybe"})") << Call::Refused << 400
            << "invalid value for \"boolSetting\"";
    QTest::newRow("unknown field of a record")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/params" << token
            << QByteArray(R"({"value": {"paramFloat9": 2}})") << Call::Refused << 400
            << "invalid value for \"params\"";
    QTest::newRow("a float below the smallest")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"value": 1e-50})") << Call::Write << 0 << ok;
    QTest::newRow("a float beyond the largest")
            << QByteArray("PUT") << "/api/v1/modules/2/properties/paramFloat0" << token
            << QByteArray(R"({"value": 1e39})") << Call::Refused << 400
            << "expected a number from -3.4028235e38 to 3.4028235e38, as a 32-bit float holds";
    QTest::newRow("a table as one number, said in words")
            << QByteArray("PUT") << "/api/v1/modules/1/properties/channelTable2" << token
            << QByteArray(R"({"value": 5})") << Call::Refused << 400
            << "invalid value for \"channelTable2\": invalid value (expected a table of 100 "
               "pairs of numbers)";
    QTest::newRow("a table of one row")
            << QByteArray("PUT") << "/api/v1/modules/1/properties/channelTable2" << token
            << QByteArray(R"({"value": [{"first": 1, "second": 2}]})") << Call::Refused << 400
            << "invalid value for \"channelTable2\": invalid value (expected 100 rows";
    QTest::newRow("a table of one row as numbers")
            << QByteArray("PUT") << "/api/v1/modules/1/properties/channelTable2" << token
            << QByteArray(R"({"value": [[1, 2]]})") << Call::Refused << 400
            << "expected 100 rows, or 200 numbers in the fields' order, not 1";
    QTest::newRow("command with a value")
            << QByteArray("POST") << "/api/v1/modules/2/commands/init" << token
            << QByteArray(R"({"value": 1})") << Call::Refused << 400 << "a command takes no value";

    // Relays and recycle: only of a module with relays; changes need the
    // token like any other.
    const QString relays = QStringLiteral("/api/v1/modules/1/relays");
    const QString offFor = relays + QStringLiteral("/off-for");
    const QString recycle = QStringLiteral("/api/v1/modules/1/recycle");
    const QByteArray plan = R"({"heatingMs": 60000, "thermalizationMs": 0, "coolingMs": 5000})";
    QTest::newRow("relays") << QByteArray("GET") << relays << none << none << Call::ReadRelays << 0
                            << ok;
    QTest::newRow("switch a relay")
            << QByteArray("PUT") << relays << token << QByteArray(R"({"relay1": false})")
            << Call::SwitchRelays << 0 << ok;
    QTest::newRow("switch, no token")
            << QByteArray("PUT") << relays << none << QByteArray(R"({"relay1": false})")
            << Call::Refused << 401 << "needs the service's token";
    QTest::newRow("off for a while")
            << QByteArray("POST") << offFor << token
            << QByteArray(R"({"relays": ["relay0", "relay1"], "durationMs": 1500})")
            << Call::SwitchOffFor << 0 << ok;
    QTest::newRow("stop the while")
            << QByteArray("DELETE") << offFor << token << none << Call::StopOffFor << 0 << ok;
    QTest::newRow("recycle") << QByteArray("GET") << recycle << none << none << Call::ReadRecycle
                             << 0 << ok;
    QTest::newRow("start a recycle")
            << QByteArray("POST") << recycle << token << plan << Call::StartRecycle << 0 << ok;
    QTest::newRow("abort, wrong token")
            << QByteArray("DELETE") << recycle << QByteArray("Bearer 0123abce") << none
            << Call::Refused << 403 << "the token is wrong";
    QTest::newRow("abort") << QByteArray("DELETE") << recycle << token << none << Call::AbortRecycle
                           << 0 << ok;
    QTest::newRow("relays of a module without")
            << QByteArray("GET") << "/api/v1/modules/2/relays" << none << none << Call::Refused
            << 404 << "module 2 (sspdm0) has no relays";
    QTest::newRow("recycle of a module without")
            << QByteArray("POST") << "/api/v1/modules/2/recycle" << token << plan << Call::Refused
            << 404 << "has no relays";
    QTest::newRow("relays, unknown route")
            << QByteArray("GET") << relays + QStringLiteral("/schedule") << none << none
            << Call::Refused << 404 << "no such resource";
    QTest::newRow("POST the relays")
            << QByteArray("POST") << relays << token << QByteArray(R"({"relay0": true})")
            << Call::Refused << 405 << "only GET or PUT";
    QTest::newRow("switch no relay") << QByteArray("PUT") << relays << token << QByteArray("{}")
                                     << Call::Refused << 400 << "name the relays to switch";
    QTest::newRow("switch relay2")
            << QByteArray("PUT") << relays << token << QByteArray(R"({"relay2": true})")
            << Call::Refused << 400 << "unknown key \"relay2\"";
    QTest::newRow("switch to \"on\"")
            << QByteArray("PUT") << relays << token << QByteArray(R"({"relay0": "on"})")
            << Call::Refused << 400 << "\"relay0\" must be true (on) or false (off)";
    QTest::newRow("off for no relay") << QByteArray("POST") << offFor << token
                                      << QByteArray(R"({"relays": [], "durationMs": 1500})")
                                      << Call::Refused << 400 << "\"relays\" must list the relays";
    QTest::newRow("off for relay 0 by number")
            << QByteArray("POST") << offFor << token
            << QByteArray(R"({"relays": [0], "durationMs": 1500})") << Call::Refused << 400
            << "names an unknown relay";
    QTest::newRow("off for no time")
            << QByteArray("POST") << offFor << token << QByteArray(R"({"relays": ["relay0"]})")
            << Call::Refused << 400 << "\"durationMs\" must be a whole number";
    QTest::newRow("off for 0 ms") << QByteArray("POST") << offFor << token
                                  << QByteArray(R"({"relays": ["relay0"], "durationMs": 0})")
                                  << Call::Refused << 400 << "from 1 to 2147483647";
    QTest::newRow("off for a fraction of a ms")
            << QByteArray("POST") << offFor << token
            << QByteArray(R"({"relays": ["relay0"], "durationMs": 1.5})") << Call::Refused << 400
            << "whole number";
    QTest::newRow("off for beyond a timer")
            << QByteArray("POST") << offFor << token
            << QByteArray(R"({"relays": ["relay0"], "durationMs": 2147483648})") << Call::Refused
            << 400 << "\"durationMs\"";
    QTest::newRow("recycle without its times")
            << QByteArray("POST") << recycle << token << QByteArray(R"({"heatingMs": 1000})")
            << Call::Refused << 400 << "\"thermalizationMs\" must be";
    QTest::newRow("recycle, negative time")
            << QByteArray("POST") << recycle << token
            << QByteArray(R"({"heatingMs": -1, "thermalizationMs": 0, "coolingMs": 0})")
            << Call::Refused << 400 << "\"heatingMs\" must be";
    QTest::newRow("recycle, unknown key")
            << QByteArray("POST") << recycle << token
            << QByteArray(R"({"heatingMs": 1, "thermalizationMs": 0, "coolingMs": 0, "heat": 1})")
            << Call::Refused << 400 << "unknown key \"heat\"";
    QTest::newRow("recycle, SSPD as a number")
            << QByteArray("POST") << recycle << token
            << QByteArray(R"({"heatingMs": 1, "thermalizationMs": 0, "coolingMs": 0, "sspd": [2]})")
            << Call::Refused << 400 << "\"sspd\" must list SSPD modules";
    QTest::newRow("recycle, SSPD of an unknown kind")
            << QByteArray("POST") << recycle << token
            << QByteArray(R"({"heatingMs": 1, "thermalizationMs": 0, "coolingMs": 0,)"
                          R"( "sspd": [{"address": 2, "kind": "sspdm2"}]})")
            << Call::Refused << 400 << "\"sspd\" must list SSPD modules";
    QTest::newRow("recycle, SSPD twice")
            << QByteArray("POST") << recycle << token
            << QByteArray(
                       R"({"heatingMs": 1, "thermalizationMs": 0, "coolingMs": 0, "sspd":)"
                       R"( [{"address": 2, "kind": "sspdm0"}, {"address": 2, "kind": "sspdm1"}]})")
            << Call::Refused << 400 << "SSPD module 2 is given twice";
    QTest::newRow("recycle, force a word")
            << QByteArray("POST") << recycle << token
            << QByteArray(R"({"heatingMs": 1, "thermalizationMs": 0, "coolingMs": 0, "force": 1})")
            << Call::Refused << 400 << "\"force\" must be true or false";
    QTest::newRow("PUT a recycle") << QByteArray("PUT") << recycle << token << plan << Call::Refused
                                   << 405 << "only GET, POST or DELETE";
    QTest::newRow("abort with a body")
            << QByteArray("DELETE") << recycle << token << QByteArray(R"({"now": true})")
            << Call::Refused << 400 << "an abort takes no value";
}

void tst_ApiRouter::route()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(ApiRouter::Call::Action, action);
    QFETCH(int, status);
    QFETCH(QString, error);

    const ApiRouter::Call call = router().route(method, path, authorization, body);
    QVERIFY2(call.error.contains(error), qPrintable(call.error));
    QCOMPARE(call.status, status);
    QCOMPARE(call.action, action);
    if (action != ApiRouter::Call::Refused)
        QVERIFY2(call.error.isEmpty(), qPrintable(call.error));
}

void tst_ApiRouter::refusalNamesItsFault()
{
    const ApiRouter::Call call = router().route("PUT",
                                                QStringLiteral(
                                                        "/api/v1/modules/2/properties/paramFloat0"),
                                                Token, R"({"value": "warm"})");
    const QJsonDocument body = QJsonDocument::fromJson(ApiRouter::errorBody(call.error));
    QVERIFY(body.isObject());
    QCOMPARE(body.object().value(QLatin1String("error")).toString(), call.error);
    QVERIFY2(call.error.contains(QLatin1String("paramFloat0")), qPrintable(call.error));
}

void tst_ApiRouter::oversizedBodyIsRefusedBeforeTheToken()
{
    const QByteArray body = R"({"value": ")" + QByteArray(ApiRouter::MaxBodySize, 'x') + R"("})";
    for (const QByteArray &authorization : {QByteArray(), QByteArray(Token)}) {
        const ApiRouter::Call call
                = router().route("PUT", QStringLiteral("/api/v1/modules/2/properties/paramFloat0"),
                                 authorization, body);
        QCOMPARE(call.status, 413);
        QCOMPARE(call.action, ApiRouter::Call::Refused);
    }
    const ApiRouter::Call atTheLimit = router().route("POST",
                                                      QStringLiteral(
                                                              "/api/v1/modules/2/commands/init"),
                                                      Token,
                                                      QByteArray(ApiRouter::MaxBodySize, ' '));
    QCOMPARE(atTheLimit.action, ApiRouter::Call::Execute);
}

void tst_ApiRouter::moduleNotFoundYetWhileScanning()
{
    bool scanning = true;
    const ApiRouter router([](int) -> const DriverTable * { return nullptr; },
                           [](const QByteArray &) { return true; },
                           [&scanning] { return scanning; });
    const QString path = QStringLiteral("/api/v1/modules/2/properties/paramFloat0");
    ApiRouter::Call call = router.route("GET", path, {}, {});
    QCOMPARE(call.status, 503);
    QVERIFY2(call.error.contains(QLatin1String("being scanned")), qPrintable(call.error));
    scanning = false;
    call = router.route("GET", path, {}, {});
    QCOMPARE(call.status, 404);
    QCOMPARE(call.error, QStringLiteral("no module at bus address 2"));
}

QTEST_GUILESS_MAIN(tst_ApiRouter)
#include "tst_apirouter.moc"

void tst_ApiRouter::relayAndRecycleCallsCarryTheirValues()
{
    const ApiRouter::Call switched = router().route("PUT",
                                                    QStringLiteral("/api/v1/modules/1/relays"),
                                                    Token, R"({"relay0": false, "relay1": true})");
    QCOMPARE(switched.relayMask, 0b11);
    QCOMPARE(switched.relaysOn, 0b10);

    const ApiRouter::Call off
            = router().route("POST", QStringLiteral("/api/v1/modules/1/relays/off-for"), Token,
                             R"({"relays": ["relay1"], "durationMs": 2147483647})");
    QCOMPARE(off.relayMask, 0b10);
    QCOMPARE(off.durationMs, quint32(2147483647));

    const ApiRouter::Call started = router().route(
            "POST", QStringLiteral("/api/v1/modules/1/recycle"), Token,
            R"({"heatingMs": 3600000, "thermalizationMs": 600000, "coolingMs": 7200000,)"
            R"( "sspd": [{"address": 2, "kind": "sspdm0"}, {"address": 9, "kind": "sspdm1"}],)"
            R"( "force": true})");
    QCOMPARE(started.action, ApiRouter::Call::StartRecycle);
    const ApiRouter::RecyclePlan &plan = started.recycle;
    QCOMPARE(plan.heatingMs, quint32(3600000));
    QCOMPARE(plan.thermalizationMs, quint32(600000));
    QCOMPARE(plan.coolingMs, quint32(7200000));
    QVERIFY(plan.force);
    QCOMPARE(plan.sspd.size(), 2);
    QCOMPARE(plan.sspd.at(1).address, 9);
    QCOMPARE(plan.sspd.at(1).kind, QStringLiteral("sspdm1"));
}
