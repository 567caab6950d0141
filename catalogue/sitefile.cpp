/*
 * Reads a JSON description of control units, their modules, properties and relays, checks it
 * strictly and answers lookups by unit and bus address. load() hands the file's bytes to parse(),
 * where a SiteReader walks the document from the units down to the relays and gives up at the
 * first fault. The result reaches the object only when the whole document has passed, so a failed
 * reading leaves no units at all. Units are keyed by the text unitName() makes of them, both when
 * stored and when looked up, so different spellings of one unit meet.
 */
#include "sitefile.h"

#include "controlunitaddress.h"
#include "cutcpsocketiointerface.h"
#include "drivertable.h"
#include "jsonchecker.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {
using Units = QHash<QString, QHash<int, SiteFile::Module>>;

// Takes the text ready for display, quotes included: unit() passes a value that is no string as
// shown() renders it, and unitName() adds the quotes itself.
QString unitFault(const QString &shownText)
{
    return QStringLiteral("invalid control unit %1 (expected an IP address with an optional "
                          "port, or the absolute path of a serial port; host names are not "
                          "looked up)")
            .arg(shownText);
}

// Compares with '0' to '9' because QChar::isDigit() also accepts the digits of other scripts. An
// empty text passes, so callers must deal with that case themselves.
bool isDecimal(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// Reads the document into units, or stops at the first fault, which it
// keeps with the path of the value at fault.
class SiteReader : public JsonChecker
{
public:
    bool read(const QJsonDocument &document, Units *units);

private:
    bool unit(const QJsonValue &value, const QString &path, Units *units);
    bool module(const QJsonValue &value, const QString &path, QHash<int, SiteFile::Module> *modules);
    bool properties(const QJsonValue &value, const QString &path, SiteFile::Module *module);
    bool relays(const QJsonValue &value, const QString &path, SiteFile::Module *module);
    // Every name a property of that kind may go by; those of every kind
    // for an empty kind. Each set is built once per reading.
    const QSet<QString> &propertyNames(const QString &kind);

    // Keyed by module kind, with the empty key for the union of all kinds.
    QHash<QString, QSet<QString>> m_propertyNames;
};

// The "units" member is required, but its list may be empty. Faults carry a path built on the way
// down: a bad address in the third module of the first unit is reported at
// "units/0/modules/2/address".
bool SiteReader::read(const QJsonDocument &document, Units *units)
{
    if (!document.isObject())
        return fail(QString(), QStringLiteral("a site file holds one JSON object"));
    const QJsonObject top = document.object();
    if (!onlyKnownKeys(top, QString(), {QStringLiteral("units")}, QString()))
        return false;
    const QJsonValue list = top.value(QLatin1String("units"));
    if (!list.isArray())
        return fail(QStringLiteral("units"),
                    QStringLiteral("\"units\" must be a list of control units"));
    const QJsonArray array = list.toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!unit(array.at(index), QStringLiteral("units/%1").arg(index), units))
            return false;
    }
    return true;
}

bool SiteReader::unit(const QJsonValue &value, const QString &path, Units *units)
{
    if (!value.isObject())
        return fail(path, QStringLiteral("a control unit must be an object"));
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path, {QStringLiteral("unit"), QStringLiteral("modules")},
                       QStringLiteral("in a control unit")))
        return false;
    const QJsonValue unitValue = object.value(QLatin1String("unit"));
    const QString unitPath = path + QLatin1String("/unit");
    if (unitValue.isUndefined())
        return fail(path, QStringLiteral("a control unit needs its \"unit\""));
    if (!unitValue.isString())
        return fail(unitPath, unitFault(shown(unitValue)));
    QString error;
    // The normalised name serves as the key, so the check for duplicates also catches a unit given
    // once with the default port and once without a port.
    const QString name = SiteFile::unitName(unitValue.toString(), &error);
    if (name.isEmpty())
        return fail(unitPath, error);
    if (units->contains(name))
        return fail(unitPath, QStringLiteral("the control unit %1 is listed twice").arg(name));

    QHash<int, SiteFile::Module> modules;
    const QJsonValue list = object.value(QLatin1String("modules"));
    // A missing "modules" is allowed: toArray() then gives an empty list, and the unit is stored
    // with no modules.
    if (!list.isUndefined() && !list.isArray())
        return fail(path + QLatin1String("/modules"),
                    QStringLiteral("\"modules\" must be a list of modules"));
    const QJsonArray array = list.toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!module(array.at(index), path + QStringLiteral("/modules/%1").arg(index), &modules))
            return false;
    }
    // Stored only after every module has passed.
    units->insert(name, modules);
    return true;
}

bool SiteReader::module(const QJsonValue &value, const QString &path,
                        QHash<int, SiteFile::Module> *modules)
{
    if (!value.isObject())
        return fail(path, QStringLiteral("a module must be an object"));
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path,
                       {QStringLiteral("address"), QStringLiteral("name"), QStringLiteral("kind"),
                        QStringLiteral("properties"), QStringLiteral("relays")},
                       QStringLiteral("in a module")))
        return false;

    SiteFile::Module module;
    const QJsonValue address = object.value(QLatin1String("address"));
    const QString addressPath = path + QLatin1String("/address");
    if (address.isUndefined())
        return fail(path, QStringLiteral("a module needs its \"address\""));
    // No valid address is negative, so -1 can stand for a value that is not a whole number from 0
    // to 255. A missing address was already refused above with a message of its own.
    module.address = wholeNumber(address, 0, 255).value_or(-1);
    if (module.address < 0)
        return fail(addressPath, QStringLiteral("invalid bus address %1 (expected 0 to 255)")
                                         .arg(shown(address)));
    if (modules->contains(module.address))
        return fail(addressPath,
                    QStringLiteral("two modules at bus address %1").arg(module.address));

    if (!text(object, path, QStringLiteral("name"), &module.name))
        return false;
    const QJsonValue kind = object.value(QLatin1String("kind"));
    if (!kind.isUndefined()) {
        // A kind that is no string becomes an empty text here and is looked up like any other,
        // while the message shows the value as it was given.
        const QStringList kinds = DriverTable::kinds();
        if (!kinds.contains(kind.toString()))
            return fail(path + QLatin1String("/kind"),
                        QStringLiteral("unknown module kind %1 (known: %2)")
                                .arg(shown(kind), kinds.join(QLatin1String(", "))));
        module.kind = kind.toString();
    }
    // The kind must be set before this call, because properties() picks the permitted names by
    // module->kind. Read the other way round, a property of another kind would pass.
    if (!properties(object.value(QLatin1String("properties")), path + QLatin1String("/properties"),
                    &module)
        || !relays(object.value(QLatin1String("relays")), path + QLatin1String("/relays"), &module))
        return false;
    modules->insert(module.address, module);
    return true;
}

bool SiteReader::properties(const QJsonValue &value, const QString &path, SiteFile::Module *module)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(path, QStringLiteral("\"properties\" must be an object with a member for "
                                         "each property"));
    const QJsonObject object = value.toObject();
    // QJsonObject keeps its members sorted by key, so with several faults the one reported is the
    // first by name, not the first in the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        const QString propertyPath = path + QLatin1Char('/') + name;
        // Without a kind, a name is accepted if at least one module kind has it.
        if (!propertyNames(module->kind).contains(name))
            return fail(propertyPath,
                        module->kind.isEmpty()
                                ? QStringLiteral("unknown property \"%1\" (no module kind has it)")
                                          .arg(name)
                                : QStringLiteral("unknown property \"%1\" of kind %2")
                                          .arg(name, module->kind));
        if (!it.value().isObject())
            return fail(propertyPath, QStringLiteral("property \"%1\" must be an object (with "
                                                     "\"name\", \"unit\" or \"decimals\")")
                                              .arg(name));
        const QJsonObject settings = it.value().toObject();
        if (!onlyKnownKeys(settings, propertyPath,
                           {QStringLiteral("name"), QStringLiteral("unit"),
                            QStringLiteral("decimals")},
                           QStringLiteral("in property \"%1\"").arg(name)))
            return false;
        SiteFile::Property property;
        if (!text(settings, propertyPath, QStringLiteral("name"), &property.name)
            || !text(settings, propertyPath, QStringLiteral("unit"), &property.unit))
            return false;
        const QJsonValue decimals = settings.value(QLatin1String("decimals"));
        if (!decimals.isUndefined()) {
            // As with the bus address, -1 marks an invalid value. When "decimals" is missing this
            // is skipped and the property keeps its default.
            property.decimals = wholeNumber(decimals, 0, SiteFile::MaxDecimals).value_or(-1);
            if (property.decimals < 0)
                return fail(propertyPath + QLatin1String("/decimals"),
                            QStringLiteral("invalid value for \"decimals\": %1 (expected 0 to %2)")
                                    .arg(shown(decimals), QString::number(SiteFile::MaxDecimals)));
        }
        module->properties.insert(name, property);
    }
    return true;
}

// A relay's position in the list is its number, counted from 0, so a relay with nothing to say
// still needs an empty object to hold the place of those after it. The list may be shorter than
// RelayCount.
bool SiteReader::relays(const QJsonValue &value, const QString &path, SiteFile::Module *module)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(path, QStringLiteral("\"relays\" must be a list of at most %1 relays")
                                  .arg(SiteFile::RelayCount));
    const QJsonArray array = value.toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QString relayPath = path + QLatin1Char('/') + QString::number(index);
        // Tested inside the loop, so that the fault's path names the first relay too many and
        // faults in the relays before it are reported first.
        if (index >= SiteFile::RelayCount)
            return fail(relayPath, QStringLiteral("a module has at most %1 relays (0 to %2)")
                                           .arg(SiteFile::RelayCount)
                                           .arg(SiteFile::RelayCount - 1));
        if (!array.at(index).isObject())
            return fail(relayPath, QStringLiteral("a relay must be an object"));
        const QJsonObject object = array.at(index).toObject();
        if (!onlyKnownKeys(object, relayPath,
                           {QStringLiteral("name"), QStringLiteral("activeLevel")},
                           QStringLiteral("in a relay")))
            return false;
        SiteFile::Relay relay;
        if (!text(object, relayPath, QStringLiteral("name"), &relay.name))
            return false;
        const QJsonValue level = object.value(QLatin1String("activeLevel"));
        // The match is exact, so "High" is refused. "high" stores true and "low" false; a missing
        // level leaves the default in place.
        if (level == QJsonValue(QLatin1String("high")) || level == QJsonValue(QLatin1String("low")))
            relay.activeLevel = level == QJsonValue(QLatin1String("high"));
        else if (!level.isUndefined())
            return fail(relayPath + QLatin1String("/activeLevel"),
                        QStringLiteral("invalid value for \"activeLevel\": %1 (expected \"high\" "
                                       "or \"low\")")
                                .arg(shown(level)));
        module->relays.append(relay);
    }
    return true;
}

// The reference points into m_propertyNames, and a later call may insert there and move the
// entries, so use it at once, as properties() does. A kind that is not empty must be one of
// DriverTable::kinds(), since the table made for it is used unchecked; module() sees to that.
const QSet<QString> &SiteReader::propertyNames(const QString &kind)
{
    const auto found = m_propertyNames.constFind(kind);
    if (found != m_propertyNames.constEnd())
        return *found;
    QSet<QString> names;
    if (kind.isEmpty()) {
        // Calls itself for each kind, which also fills the cache for the single kinds. The
        // iterator found above must not be used after this, as those calls insert into the hash.
        for (const QString &each : DriverTable::kinds())
            names.unite(propertyNames(each));
    } else {
        // Kept in a variable because begin() and end() must come from the same list.
        const QStringList valueNames = DriverTable::create(kind)->valueNames();
        names = QSet<QString>(valueNames.begin(), valueNames.end());
    }
    return *m_propertyNames.insert(kind, names);
}
} // namespace

QString SiteFile::defaultPath()
{
    // A site named on purpose is taken even when it is missing, so that a
    // misspelt name is reported rather than passed over.
    const QString named = qEnvironmentVariable("THERMIVEX_SITE");
    // An empty variable counts as unset.
    if (!named.isEmpty())
        return named;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QLatin1String("/thermivex/site.json");
    // An empty result means that there is no site file in the usual place, so a user without one
    // gets no error from here.
    return QFileInfo::exists(path) ? path : QString();
}

bool SiteFile::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Drops the units of an earlier reading, as parse() does, so that a failure never leaves
        // old data behind the new error.
        m_units.clear();
        m_error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll(), path);
}

bool SiteFile::parse(const QByteArray &text, const QString &name)
{
    m_units.clear();
    SiteReader reader;
    // Filled in place of m_units, so that the units read before a fault are thrown away with it.
    Units units;
    if (!reader.check(text, name, [&](const QJsonDocument &document) {
            return reader.read(document, &units);
        })) {
        m_error = reader.errorString();
        return false;
    }
    m_error.clear();
    m_units = units;
    return true;
}

// Returns a pointer into m_units, which holds only until the next load() or parse(); copy the
// module to keep it longer. Null means that the unit or the address is not listed.
const SiteFile::Module *SiteFile::module(const QString &unit, int address) const
{
    // A text that names no valid unit becomes an empty name, which unit() refuses to store, so the
    // lookup finds nothing.
    const auto found = m_units.constFind(unitName(unit));
    if (found == m_units.constEnd())
        return nullptr;
    const auto module = found->constFind(address);
    return module == found->constEnd() ? nullptr : &*module;
}

// Gives the one spelling under which a unit is stored, or an empty text when the input is invalid.
// The error pointer may be null, as lookups need no message.
QString SiteFile::unitName(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    // A serial port's path is returned as it stands, without a look at whether the device exists.
    if (trimmed.startsWith(QLatin1Char('/')))
        return trimmed;

    const bool bracketed = trimmed.startsWith(QLatin1Char('['));
    QString host;
    std::optional<QString> port;
    // A text that does not split has no address: it is refused below.
    if (!ControlUnitAddress::splitHostAndPort(trimmed, &host, &port))
        host.clear();

    // IPv4 only as four decimal parts: the toolkit would take "10.1" for
    // 10.0.0.1 and "0x0a.0.0.1" as well, which no reader of the file
    // expects.
    QHostAddress address;
    // Brackets belong to IPv6 alone, so an IPv4 address inside them is cleared here and refused
    // below.
    if (bracketed || host.contains(QLatin1Char(':'))) {
        address = QHostAddress(host);
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            address.clear();
    } else if (host.count(QLatin1Char('.')) == 3
               && isDecimal(QString(host).remove(QLatin1Char('.')))) {
        address = ControlUnitAddress::parseAddress(host);
    }
    if (address.isNull()) {
        if (error)
            *error = unitFault(QLatin1Char('"') + text + QLatin1Char('"'));
        return QString();
    }

    uint number = cuTcpSocketIOInterface::DefaultPort;
    if (port) {
        // Five digits at most keep toUInt() far from overflow: "00080" gives 80, while "000080" is
        // refused for its length. An empty port passes isDecimal() but converts to 0, which is
        // refused as well.
        number = port->size() <= 5 && isDecimal(*port) ? port->toUInt() : 0;
        if (number == 0 || number > 65535) {
            if (error)
                *error = QStringLiteral("invalid port in control unit \"%1\" (expected 1 to 65535)")
                                 .arg(text);
            return QString();
        }
    }
    // The port is written out even when the text had none. The cast loses nothing, as the number
    // is at most 65535 here.
    return ControlUnitAddress::withPort(address, quint16(number));
}
