/*
 * Turns an HTTP request into a Call, which is either a refusal with a status and message or a
 * description of one job for the caller to carry out. route() checks the body's size, the token,
 * the path and the module, in that order, then hands the rest to property(), command(), relays()
 * or recycle(), which check the method and the body. The first check that fails decides the
 * answer. Nothing is kept between requests: the router holds only the three callables it was built
 * with.
 */
#include "apirouter.h"

#include "durationbound.h"
#include "modulekind.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
// The action keeps its default, Refused, and that is what marks the result as an error.
ApiRouter::Call refuse(int status, const QString &message)
{
    ApiRouter::Call call;
    call.status = status;
    call.error = message;
    return call;
}

// The default address of -1 serves the calls that concern no single module: the metrics, the
// module list and the scan.
ApiRouter::Call call(ApiRouter::Call::Action action, int address = -1)
{
    ApiRouter::Call call;
    call.action = action;
    call.address = address;
    return call;
}

// Only the plain decimal form: "007" or "+7" would name the same module
// by another text, which nothing needs.
int busAddress(const QString &text)
{
    // At most three digits keep toInt() from overflowing, so only the upper limit is left to test:
    // "0" and "255" pass, "256" and "00" give -1. Comparing with '0' to '9' also shuts out the
    // digits of other scripts.
    if (text.isEmpty() || text.size() > 3
        || !std::all_of(text.begin(), text.end(),
                        [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })
        || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return -1;
    const int address = text.toInt();
    return address <= 255 ? address : -1;
}

// Everything but the two reading methods counts as a change, so a method with an unfamiliar name
// needs the token as well.
bool changesTheCrate(const QByteArray &method)
{
    return method != "GET" && method != "HEAD";
}

ApiRouter::Call notAllowed(const QByteArray &method, const QString &allowed)
{
    return refuse(405, QStringLiteral("%1 is not allowed here (only %2)")
                               .arg(QString::fromLatin1(method), allowed));
}

// The body parsed; false, with the refusal, when it is no JSON.
bool parseBody(const QByteArray &body, QJsonDocument *document, ApiRouter::Call *refusal)
{
    QJsonParseError parseError;
    *document = QJsonDocument::fromJson(body, &parseError);
    // An empty body is no JSON either and ends in the refusal; routes that take no value ask
    // noBody() instead.
    if (parseError.error == QJsonParseError::NoError)
        return true;
    *refusal = refuse(400, QStringLiteral("the body is no JSON: %1 at offset %2")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    return false;
}

// The body as an object of the keys named; false, with the refusal, for
// anything else.
bool bodyObject(const QByteArray &body, const QStringList &keys, QJsonObject *object,
                ApiRouter::Call *refusal)
{
    QJsonDocument document;
    if (!parseBody(body, &document, refusal))
        return false;
    // Without this test object() would return an empty object for a body such as [1], which would
    // then pass for {}.
    if (!document.isObject()) {
        *refusal = refuse(400, QStringLiteral("the body must be a JSON object"));
        return false;
    }
    *object = document.object();
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        // Both texts go into one arg() call, so a "%2" inside a key the client sent is not
        // replaced in turn.
        if (!keys.contains(it.key())) {
            *refusal = refuse(400, QStringLiteral("unknown key \"%1\" (expected %2)")
                                           .arg(it.key(), keys.join(QStringLiteral(", "))));
            return false;
        }
    }
    // Only surplus keys are refused here. {} passes, and the callers test for the keys they need.
    return true;
}

bool noBody(const QByteArray &body)
{
    // Space around the body is ignored, but not within it: "{ }" does not count as empty.
    return body.trimmed().isEmpty() || body.trimmed() == "{}";
}

// A time as DurationBound takes it.
bool readMilliseconds(const QJsonObject &object, const QString &key, qint64 minimum,
                      quint32 *milliseconds, ApiRouter::Call *refusal)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined, which is no double, so it is refused here too, as is a
    // number sent as text. The range is tested before the cast below because converting a double
    // that quint32 cannot hold is undefined.
    if (!value.isDouble() || !DurationBound::holds(value.toDouble(), minimum)) {
        *refusal = refuse(400, QStringLiteral("\"%1\" must be %2")
                                       .arg(key, DurationBound::expected(minimum)));
        return false;
    }
    *milliseconds = quint32(value.toDouble());
    return true;
}

// The bit of a relay by its name; 0 for none.
int relayBit(const QJsonValue &name)
{
    // relay0 gives 1 and relay1 gives 2. A JSON value that is no string reads as empty text,
    // matches no name and gives 0.
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        if (name.toString() == ApiRouter::relayName(relay))
            return 1 << relay;
    }
    return 0;
}
} // namespace

// The module lookup and the token check are called without a test and have to be set. The scan
// state may be left empty.
ApiRouter::ApiRouter(ModuleLookup modules, TokenCheck token, ScanState scanning)
    : m_modules(std::move(modules))
    , m_token(std::move(token))
    , m_scanning(std::move(scanning))
{}

QString ApiRouter::relayName(int relay)
{
    return QStringLiteral("relay%1").arg(relay);
}

QByteArray ApiRouter::errorBody(const QString &message)
{
    // QJsonDocument escapes the message, so the quotes around names in it leave the body valid
    // JSON.
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
            .toJson(QJsonDocument::Compact);
}

ApiRouter::Call ApiRouter::route(const QByteArray &method, const QString &path,
                                 const QByteArray &authorization, const QByteArray &body) const
{
    // Tested before the body is parsed: 65536 bytes pass, 65537 are refused.
    if (body.size() > MaxBodySize)
        return refuse(413, QStringLiteral("the body is larger than %1 bytes").arg(MaxBodySize));
    // The token comes before the path, so a changing request without one gets 401 even where the
    // path does not exist.
    if (changesTheCrate(method)) {
        if (authorization.isEmpty())
            return refuse(401, QStringLiteral("this request changes the crate and needs the "
                                              "service's token (Authorization: Bearer TOKEN)"));
        if (!m_token(authorization))
            return refuse(403, QStringLiteral("the token is wrong"));
    }

    // Takes a call already built and lets it through for GET and HEAD; for other methods it is
    // dropped in favour of a 405.
    const auto onlyGet = [&method](Call found) {
        return method == "GET" || method == "HEAD"
                       ? found
                       : refuse(405, QStringLiteral("%1 is not allowed here (only GET)")
                                             .arg(QString::fromLatin1(method)));
    };
    if (path == QLatin1String("/metrics"))
        return onlyGet(call(Call::Metrics));

    const QString prefix = QStringLiteral("/api/v1/");
    if (!path.startsWith(prefix))
        return refuse(404, QStringLiteral("no such resource: %1 (the API is under %2)")
                                   .arg(path, prefix));
    // "modules/5/relays/off-for" gives four parts. split() keeps empty parts, so a trailing slash
    // counts: "modules/" gives a second, empty part, which is then refused as a bus address.
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts == QStringList{QStringLiteral("modules")})
        return onlyGet(call(Call::ListModules));
    if (parts == QStringList{QStringLiteral("scan")}) {
        return method == "POST" ? call(Call::Scan)
                                : refuse(405, QStringLiteral("%1 is not allowed here (only POST)")
                                                      .arg(QString::fromLatin1(method)));
    }
    // Two parts at least are needed before at(1) is read below.
    if (parts.size() < 2 || parts.at(0) != QLatin1String("modules"))
        return refuse(404, QStringLiteral("no such resource: %1").arg(path));

    const int address = busAddress(parts.at(1));
    if (address < 0)
        return refuse(404, QStringLiteral("invalid bus address \"%1\" (expected 0 to 255)")
                                   .arg(parts.at(1)));
    // This is the null test for the module routes. property(), command() and the relay check below
    // look the table up again and use it untested, so the lookup must not change its answer within
    // one route() call. m_scanning is tested before it is called because an empty std::function
    // throws.
    if (!m_modules(address)) {
        // A script started with the service asks again, rather than take
        // the module for missing.
        if (m_scanning && m_scanning())
            return refuse(503, QStringLiteral("no module at bus address %1 yet: the crate is "
                                              "being scanned")
                                       .arg(address));
        return refuse(404, QStringLiteral("no module at bus address %1").arg(address));
    }
    if (parts.size() == 2)
        return onlyGet(call(Call::ShowModule, address));
    // A further slash in the name would make five parts, which match neither this route nor the
    // next and end in the last 404.
    if (parts.size() == 4 && parts.at(2) == QLatin1String("properties"))
        return property(method, address, parts.at(3), body);
    if (parts.size() == 4 && parts.at(2) == QLatin1String("commands"))
        return command(method, address, parts.at(3), body);
    // At least three parts are certain here, so at(2) exists. "relays" is taken with whatever
    // follows it, which relays() sorts out, while "recycle" has to be the last part.
    const bool relayRoute = parts.at(2) == QLatin1String("relays");
    if (relayRoute || (parts.size() == 3 && parts.at(2) == QLatin1String("recycle"))) {
        const DriverTable *table = m_modules(address);
        // The kind is tested before the method, so a module without relays answers 404 and not
        // 405.
        if (!ModuleKind::hasRelays(table->kind()))
            return refuse(404, ModuleKind::noRelaysText(address, table->kind()));
        return relayRoute ? relays(method, address, parts.mid(3), body)
                          : recycle(method, address, body);
    }
    return refuse(404, QStringLiteral("no such resource: %1").arg(path));
}

ApiRouter::Call ApiRouter::property(const QByteArray &method, int address, const QString &name,
                                    const QByteArray &body) const
{
    const DriverTable *table = m_modules(address);
    const DriverTable::Value value = table->value(name);
    const DriverTable::Entry *entry = value.entry;
    // A command is reported as an unknown property, so it cannot be written through this route and
    // past the checks in command().
    if (!entry || entry->command)
        return refuse(404, QStringLiteral("unknown property \"%1\" of module %2 (%3)")
                                   .arg(name)
                                   .arg(address)
                                   .arg(table->kind()));
    // Built as a read, since a write needs the same entry and field; only the action and value
    // change further down. The call borrows the entry by pointer and must not be used after the
    // entry is gone.
    Call found = call(Call::Read, address);
    found.entry = entry;
    if (value.field)
        found.field = value.field->path;

    if (method == "GET" || method == "HEAD") {
        if (!entry->readable)
            return refuse(405, QStringLiteral("property \"%1\" cannot be read").arg(name));
        return found;
    }
    if (method != "PUT")
        return refuse(405, QStringLiteral("%1 is not allowed here (only GET or PUT)")
                                   .arg(QString::fromLatin1(method)));
    if (!entry->writable)
        return refuse(405, QStringLiteral("property \"%1\" cannot be written").arg(name));
    // A field is written into the record as it reads; a record written
    // whole keeps the fields left out, which needs it read first too.
    if (entry->writeKeepsRest(value.field) && !entry->readable)
        return refuse(405, QStringLiteral("property \"%1\" can only be written whole").arg(name));

    QJsonDocument document;
    Call refusal;
    if (!parseBody(body, &document, &refusal))
        return refusal;
    // object() is empty when the document holds something else, so it may be taken before the
    // isObject() test. {"value": 1, "x": 2} is refused for its size, while a null value counts as
    // given and is left to assign().
    const QJsonObject object = document.object();
    if (!document.isObject() || object.size() != 1 || !object.contains(QLatin1String("value")))
        return refuse(400, QStringLiteral("the body must be {\"value\": ...}"));
    found.action = Call::Write;
    found.value = object.value(QLatin1String("value"));

    // Tried on a blank value: a value that does not fit its property is
    // refused here and never sent.
    QByteArray image = entry->layout.zeroImage();
    QString error;
    // assign() is run for its verdict alone: the filled image is dropped and the call carries the
    // JSON value.
    if (!entry->assign(value.field, found.value, &image, &error))
        return refuse(400, QStringLiteral("invalid value for \"%1\": %2").arg(name, error));
    return found;
}

ApiRouter::Call ApiRouter::command(const QByteArray &method, int address, const QString &name,
                                   const QByteArray &body) const
{
    const DriverTable *table = m_modules(address);
    const DriverTable::Entry *entry = table->entry(name);
    // Looked at before the method, so a GET of an unknown command gives 404 and a GET of an
    // offered one 405.
    if (!entry || !entry->isOfferedCommand())
        return refuse(404, QStringLiteral("unknown command \"%1\" of module %2 (%3)")
                                   .arg(name)
                                   .arg(address)
                                   .arg(table->kind()));
    if (method != "POST")
        return notAllowed(method, QStringLiteral("POST"));
    if (!noBody(body))
        return refuse(400, QStringLiteral("a command takes no value; send no body or {}"));
    Call found = call(Call::Execute, address);
    found.entry = entry;
    return found;
}

ApiRouter::Call ApiRouter::relays(const QByteArray &method, int address, const QStringList &rest,
                                  const QByteArray &body) const
{
    Call refusal;
    QJsonObject object;
    if (rest.isEmpty()) {
        if (method == "GET" || method == "HEAD")
            return call(Call::ReadRelays, address);
        if (method != "PUT")
            return notAllowed(method, QStringLiteral("GET or PUT"));
        // The allowed keys come from relayName(), which relayBit() compares with too, so a key
        // that passed bodyObject() has a bit.
        const QStringList names{relayName(0), relayName(1)};
        if (!bodyObject(body, names, &object, &refusal))
            return refusal;
        Call found = call(Call::SwitchRelays, address);
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isBool())
                return refuse(400, QStringLiteral("\"%1\" must be true (on) or false (off)")
                                           .arg(it.key()));
            const int bit = relayBit(it.key());
            // {"relay0": true, "relay1": false} gives relayMask 3 and relaysOn 1. A relay to be
            // switched off is in the mask only, and one left out is in neither, so relaysOn has no
            // bit outside relayMask.
            found.relayMask |= bit;
            if (it.value().toBool())
                found.relaysOn |= bit;
        }
        // An empty object passes bodyObject() but names no relay.
        if (found.relayMask == 0)
            return refuse(400, QStringLiteral("name the relays to switch: {\"relay0\": true, "
                                              "\"relay1\": false}"));
        return found;
    }
    // The whole list is compared, so a trailing slash or a further part gives 404, whatever the
    // method.
    if (rest != QStringList{QStringLiteral("off-for")})
        return refuse(404, QStringLiteral("no such resource: relays/%1")
                                   .arg(rest.join(QLatin1Char('/'))));
    if (method == "DELETE") {
        if (!noBody(body))
            return refuse(400, QStringLiteral("a stop takes no value; send no body or {}"));
        return call(Call::StopOffFor, address);
    }
    if (method != "POST")
        return notAllowed(method, QStringLiteral("POST or DELETE"));
    if (!bodyObject(body, {QStringLiteral("relays"), QStringLiteral("durationMs")}, &object,
                    &refusal))
        return refusal;
    Call found = call(Call::SwitchOffFor, address);
    const QJsonValue relays = object.value(QLatin1String("relays"));
    // toArray() is empty for a missing key or a value that is no array; the loop is then skipped
    // and the test after it refuses. A relay listed twice sets the same bit again: ["relay0",
    // "relay0"] gives 1.
    for (const QJsonValue &name : relays.toArray()) {
        const int bit = relayBit(name);
        if (bit == 0)
            return refuse(400, QStringLiteral("\"relays\" names an unknown relay (expected "
                                              "\"relay0\" or \"relay1\")"));
        found.relayMask |= bit;
    }
    if (!relays.isArray() || found.relayMask == 0)
        return refuse(400, QStringLiteral("\"relays\" must list the relays to switch off, "
                                          "such as [\"relay0\"]"));
    if (!readMilliseconds(object, QStringLiteral("durationMs"), DurationBound::MinOffMs,
                          &found.durationMs, &refusal))
        return refusal;
    return found;
}

ApiRouter::Call ApiRouter::recycle(const QByteArray &method, int address,
                                   const QByteArray &body) const
{
    if (method == "GET" || method == "HEAD")
        return call(Call::ReadRecycle, address);
    if (method == "DELETE") {
        if (!noBody(body))
            return refuse(400, QStringLiteral("an abort takes no value; send no body or {}"));
        return call(Call::AbortRecycle, address);
    }
    if (method != "POST")
        return notAllowed(method, QStringLiteral("GET, POST or DELETE"));

    Call refusal;
    QJsonObject object;
    // Only the outer keys are checked by this; the keys of each SSPD item are checked in the loop
    // below.
    if (!bodyObject(body,
                    {QStringLiteral("heatingMs"), QStringLiteral("thermalizationMs"),
                     QStringLiteral("coolingMs"), QStringLiteral("sspd"), QStringLiteral("force")},
                    &object, &refusal))
        return refusal;
    Call found = call(Call::StartRecycle, address);
    // A reference into the call, so the values read below land in what is returned. On a refusal
    // the half-filled plan is dropped with it.
    RecyclePlan &plan = found.recycle;
    constexpr qint64 Phase = DurationBound::MinPhaseMs;
    // All three durations are required. The || stops at the first that fails, so the refusal names
    // that one.
    if (!readMilliseconds(object, QStringLiteral("heatingMs"), Phase, &plan.heatingMs, &refusal)
        || !readMilliseconds(object, QStringLiteral("thermalizationMs"), Phase,
                             &plan.thermalizationMs, &refusal)
        || !readMilliseconds(object, QStringLiteral("coolingMs"), Phase, &plan.coolingMs, &refusal))
        return refusal;
    // toBool() gives false for a missing key, which is the default wanted, but also for 1 or
    // "true", so those are refused first.
    const QJsonValue force = object.value(QLatin1String("force"));
    if (!force.isUndefined() && !force.isBool())
        return refuse(400, QStringLiteral("\"force\" must be true or false"));
    plan.force = force.toBool();

    const QJsonValue sspd = object.value(QLatin1String("sspd"));
    const QString sspdForm = QStringLiteral(
            "\"sspd\" must list SSPD modules as {\"address\": 0 to 255, \"kind\": "
            "\"sspdm0\" or \"sspdm1\"}");
    // The list may be left out, which leaves plan.sspd empty. A null is neither undefined nor an
    // array and is refused.
    if (!sspd.isUndefined() && !sspd.isArray())
        return refuse(400, sspdForm);
    for (const QJsonValue &item : sspd.toArray()) {
        const QJsonObject module = item.toObject();
        // The -1 stands in for an address that is missing or no number, and fails the range test
        // below. 12.5 fails the floor() comparison, so the later cast to int loses nothing.
        const double number = module.value(QLatin1String("address")).toDouble(-1);
        const QString kind = module.value(QLatin1String("kind")).toString();
        // Two keys in all, with a valid address and a valid kind among them, leave no room for an
        // unknown key.
        if (!item.isObject() || module.size() != 2 || number < 0 || number > 255
            || number != std::floor(number)
            || (kind != QLatin1String("sspdm0") && kind != QLatin1String("sspdm1")))
            return refuse(400, sspdForm);
        const int sspdAddress = int(number);
        // Compared by address alone, so one module given under both kinds is refused too. The
        // search stays short, as at most 256 addresses can be in the list.
        if (std::any_of(plan.sspd.cbegin(), plan.sspd.cend(),
                        [sspdAddress](const RecyclePlan::Sspd &given) {
                            return given.address == sspdAddress;
                        }))
            return refuse(400, QStringLiteral("SSPD module %1 is given twice").arg(sspdAddress));
        plan.sspd.append({sspdAddress, kind});
    }
    return found;
}
