#include "apirouter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>

namespace {
ApiRouter::Call refuse(int status, const QString &message)
{
    ApiRouter::Call call;
    call.status = status;
    call.error = message;
    return call;
}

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
    if (text.isEmpty() || text.size() > 3
        || !std::all_of(text.begin(), text.end(),
                        [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })
        || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return -1;
    const int address = text.toInt();
    return address <= 255 ? address : -1;
}

bool changesTheCrate(const QByteArray &method)
{
    return method != "GET" && method != "HEAD";
}
} // namespace

ApiRouter::ApiRouter(ModuleLookup modules, TokenCheck token, ScanState scanning)
    : m_modules(std::move(modules))
    , m_token(std::move(token))
    , m_scanning(std::move(scanning))
{}

QByteArray ApiRouter::errorBody(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
            .toJson(QJsonDocument::Compact);
}

ApiRouter::Call ApiRouter::route(const QByteArray &method, const QString &path,
                                 const QByteArray &authorization, const QByteArray &body) const
{
    if (body.size() > MaxBodySize)
        return refuse(413, QStringLiteral("the body is larger than %1 bytes").arg(MaxBodySize));
    if (changesTheCrate(method)) {
        if (authorization.isEmpty())
            return refuse(401, QStringLiteral("this request changes the crate and needs the "
                                              "service's token (Authorization: Bearer TOKEN)"));
        if (!m_token(authorization))
            return refuse(403, QStringLiteral("the token is wrong"));
    }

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
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts == QStringList{QStringLiteral("modules")})
        return onlyGet(call(Call::ListModules));
    if (parts == QStringList{QStringLiteral("scan")}) {
        return method == "POST" ? call(Call::Scan)
                                : refuse(405, QStringLiteral("%1 is not allowed here (only POST)")
                                                      .arg(QString::fromLatin1(method)));
    }
    if (parts.size() < 2 || parts.at(0) != QLatin1String("modules"))
        return refuse(404, QStringLiteral("no such resource: %1").arg(path));

    const int address = busAddress(parts.at(1));
    if (address < 0)
        return refuse(404, QStringLiteral("invalid bus address \"%1\" (expected 0 to 255)")
                                   .arg(parts.at(1)));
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
    if (parts.size() == 4 && parts.at(2) == QLatin1String("properties"))
        return property(method, address, parts.at(3), body);
    if (parts.size() == 4 && parts.at(2) == QLatin1String("commands"))
        return command(method, address, parts.at(3), body);
    return refuse(404, QStringLiteral("no such resource: %1").arg(path));
}

ApiRouter::Call ApiRouter::property(const QByteArray &method, int address, const QString &name,
                                    const QByteArray &body) const
{
    const DriverTable *table = m_modules(address);
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString entryName = dot < 0 ? name : name.left(dot);
    const DriverTable::Entry *entry = table->entry(entryName);
    if (!entry || entry->command)
        return refuse(404, QStringLiteral("unknown property \"%1\" of module %2 (%3)")
                                   .arg(name)
                                   .arg(address)
                                   .arg(table->kind()));
    Call found = call(Call::Read, address);
    found.entry = entry;
    if (dot >= 0) {
        found.field = name.mid(dot + 1);
        if (!entry->layout.isRecord() || !entry->layout.field(found.field))
            return refuse(404, QStringLiteral("unknown property \"%1\" of module %2 (%3)")
                                       .arg(name)
                                       .arg(address)
                                       .arg(table->kind()));
    }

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
    if ((dot >= 0 || entry->layout.isRecord()) && !entry->readable)
        return refuse(405, QStringLiteral("property \"%1\" can only be written whole").arg(name));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(400, QStringLiteral("the body is no JSON: %1 at offset %2")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    const QJsonObject object = document.object();
    if (!document.isObject() || object.size() != 1 || !object.contains(QLatin1String("value")))
        return refuse(400, QStringLiteral("the body must be {\"value\": ...}"));
    found.action = Call::Write;
    found.value = object.value(QLatin1String("value"));

    // Tried on a blank value: a value that does not fit its property is
    // refused here and never sent.
    QByteArray image = entry->layout.zeroImage();
    QString error;
    const bool fits = found.field.isEmpty() ? entry->layout.assign(found.value, &image, &error)
                                            : ValueLayout::assign(*entry->layout.field(found.field),
                                                                  found.value, &image, &error);
    if (!fits)
        return refuse(400, QStringLiteral("invalid value for \"%1\": %2").arg(name, error));
    return found;
}

ApiRouter::Call ApiRouter::command(const QByteArray &method, int address, const QString &name,
                                   const QByteArray &body) const
{
    const DriverTable *table = m_modules(address);
    const DriverTable::Entry *entry = table->entry(name);
    if (!entry || !entry->isOfferedCommand())
        return refuse(404, QStringLiteral("unknown command \"%1\" of module %2 (%3)")
                                   .arg(name)
                                   .arg(address)
                                   .arg(table->kind()));
    if (method != "POST")
        return refuse(405, QStringLiteral("%1 is not allowed here (only POST)")
                                   .arg(QString::fromLatin1(method)));
    if (!body.trimmed().isEmpty() && body.trimmed() != "{}")
        return refuse(400, QStringLiteral("a command takes no value; send no body or {}"));
    Call found = call(Call::Execute, address);
    found.entry = entry;
    return found;
}
