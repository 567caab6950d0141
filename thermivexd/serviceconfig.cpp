/*
 * Fills the service's settings from JSON text and checks those that arrive as text, such as the
 * unit's address, the InfluxDB URL and the address to listen on. load() reads a file and passes
 * its text to parse(), which lets a ConfigReader work on a copy and takes the copy over once every
 * key has passed. A key that is absent leaves its setting alone, so a file can be laid over
 * settings that exist already. The setters check their text in full before they assign anything,
 * which lets the reader and the command line share them.
 */
#include "serviceconfig.h"

#include "controlunitaddress.h"
#include "cutcpsocketiointerface.h"
#include "drivertable.h"
#include "jsonchecker.h"
#include "sitefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace {
// Reads the file's keys into a copy of the settings, so that a fault
// halfway leaves the settings as they were.
class ConfigReader : public JsonChecker
{
public:
    // config is written to while the keys are read and is not owned; folder is the base for
    // relative paths in the file.
    ConfigReader(ServiceConfig *config, const QString &folder)
        : m_config(config)
        , m_folder(folder)
    {}

    bool read(const QJsonDocument &document);

private:
    bool interval(const QJsonObject &object, const QString &path, const QString &key, int *value);
    bool wholeNumberIn(const QJsonObject &object, const QString &path, const QString &key,
                       int minimum, int maximum, int *value);
    bool filePath(const QJsonObject &object, const QString &key, QString *value);
    bool module(const QJsonValue &value, const QString &path);
    bool influx(const QJsonValue &value);
    bool limits(const QJsonValue &value, const QString &path, ServiceConfig::Module *module);
    bool isPropertyName(const QString &name);

    // The copy that parse() made, which holds a mix of old and new values until read() has
    // succeeded.
    ServiceConfig *const m_config;
    const QString m_folder;
    // The value names of all module kinds, collected by isPropertyName() when the first limit is
    // checked.
    QSet<QString> m_propertyNames;
};

// Stops at the first fault and returns false, with the settings read up to then already changed in
// m_config. The caller must drop them in that case.
bool ConfigReader::read(const QJsonDocument &document)
{
    if (!document.isObject())
        return fail(QString(), QStringLiteral("the configuration is one JSON object"));
    const QJsonObject top = document.object();
    if (!onlyKnownKeys(top, QString(),
                       {QStringLiteral("unit"), QStringLiteral("serial"), QStringLiteral("gpio"),
                        QStringLiteral("site"), QStringLiteral("intervalMs"),
                        QStringLiteral("answerTimeoutMs"), QStringLiteral("firstAddress"),
                        QStringLiteral("lastAddress"), QStringLiteral("modules"),
                        QStringLiteral("listen"), QStringLiteral("tokenFile"),
                        QStringLiteral("journalDir"), QStringLiteral("influx")},
                       QString()))
        return false;

    // Tests for the keys and not their values, so the two conflict even when one of them is empty.
    if (top.contains(QLatin1String("unit")) && top.contains(QLatin1String("serial")))
        return fail(QStringLiteral("serial"),
                    QStringLiteral("give either \"unit\" or \"serial\", not both"));
    QString text;
    QString error;
    // The local variable text hides the inherited method of that name, hence this->.
    if (!this->text(top, QString(), QStringLiteral("unit"), &text))
        return false;
    if (!text.isEmpty() && !m_config->setUnit(text, &error))
        return fail(QStringLiteral("unit"), error);
    if (!filePath(top, QStringLiteral("serial"), &m_config->serialPort)
        || !this->text(top, QString(), QStringLiteral("gpio"), &m_config->gpioDevice)
        || !filePath(top, QStringLiteral("site"), &m_config->sitePath)
        || !filePath(top, QStringLiteral("tokenFile"), &m_config->tokenFile)
        || !filePath(top, QStringLiteral("journalDir"), &m_config->journalDir))
        return false;
    // A port from the file replaces a unit that the settings held before, as setUnit() does the
    // other way round. At most one of the two may stay set, because unitName() would otherwise
    // name the unit and pass over the port.
    if (!m_config->serialPort.isEmpty())
        m_config->unitAddress.clear();

    // The variable may still hold the unit's address, which must not reach setListen().
    text.clear();
    if (!this->text(top, QString(), QStringLiteral("listen"), &text))
        return false;
    if (!text.isEmpty() && !m_config->setListen(text, &error))
        return fail(QStringLiteral("listen"), error);

    if (!interval(top, QString(), QStringLiteral("intervalMs"), &m_config->intervalMs)
        || !wholeNumberIn(top, QString(), QStringLiteral("answerTimeoutMs"), 1, 60000,
                          &m_config->answerTimeoutMs)
        || !wholeNumberIn(top, QString(), QStringLiteral("firstAddress"), 0, 255,
                          &m_config->firstAddress)
        || !wholeNumberIn(top, QString(), QStringLiteral("lastAddress"), 0, 255,
                          &m_config->lastAddress))
        return false;
    // Compared after both have been read, since a file may give just one of them and the other
    // then keeps its earlier value. Equal bounds pass and leave a range of one address.
    if (m_config->firstAddress > m_config->lastAddress)
        return fail(QStringLiteral("lastAddress"),
                    QStringLiteral("\"lastAddress\" %1 is below \"firstAddress\" %2")
                            .arg(m_config->lastAddress)
                            .arg(m_config->firstAddress));

    if (!influx(top.value(QLatin1String("influx"))))
        return false;

    const QJsonValue list = top.value(QLatin1String("modules"));
    // Without the key the modules already held are kept; an empty list, in contrast, removes them.
    if (list.isUndefined())
        return true;
    if (!list.isArray())
        return fail(QStringLiteral("modules"),
                    QStringLiteral("\"modules\" must be a list of modules"));
    // Must come before the loop: module() looks for duplicate addresses in this same list, so
    // leftovers would be taken for duplicates of the file's modules.
    m_config->modules.clear();
    const QJsonArray array = list.toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        // The path tells a fault's place, counted from 0: "modules/1" is the second module.
        if (!module(array.at(index), QStringLiteral("modules/%1").arg(index)))
            return false;
    }
    return true;
}

// Holds the service's own interval and a module's to the same bounds.
bool ConfigReader::interval(const QJsonObject &object, const QString &path, const QString &key,
                            int *value)
{
    return wholeNumberIn(object, path, key, ServiceConfig::MinIntervalMs,
                         ServiceConfig::MaxIntervalMs, value);
}

// Reads an optional number. An absent key is no fault and leaves *value as it was, so the caller
// sets the default beforehand; a value that does not fit fails and leaves *value alone too. Both
// bounds are included. The fault's path joins path and key, as "influx/batchSize", or is the key
// alone at the top level.
bool ConfigReader::wholeNumberIn(const QJsonObject &object, const QString &path, const QString &key,
                                 int minimum, int maximum, int *value)
{
    const QJsonValue found = object.value(key);
    if (found.isUndefined())
        return true;
    // The test below asks whether there is a number, not whether it is zero, so a "firstAddress"
    // of 0 passes.
    const std::optional<int> number = wholeNumber(found, minimum, maximum);
    if (!number)
        return fail(path.isEmpty() ? key : path + QLatin1Char('/') + key,
                    QStringLiteral("invalid value for \"%1\": %2 (expected %3 to %4)")
                            .arg(key, shown(found))
                            .arg(minimum)
                            .arg(maximum));
    *value = *number;
    return true;
}

// Makes a path from the file absolute, so that it does not depend on where the service is started.
// In a file in /etc/lab, "site": "crate.json" becomes /etc/lab/crate.json, while a path that is
// absolute already keeps its folder.
bool ConfigReader::filePath(const QJsonObject &object, const QString &key, QString *value)
{
    QString text;
    if (!this->text(object, QString(), key, &text))
        return false;
    // Tells an empty path, which is a fault, from an absent key, which leaves *value as it was.
    if (object.contains(key) && text.isEmpty())
        return fail(key, QStringLiteral("\"%1\" must not be empty").arg(key));
    if (!text.isEmpty())
        *value = QDir(m_folder).absoluteFilePath(text);
    return true;
}

// Reads the "influx" object over the settings held so far, so a key left out keeps its value.
bool ConfigReader::influx(const QJsonValue &value)
{
    const QString path = QStringLiteral("influx");
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(path, QStringLiteral("\"influx\" must be an object with the server's \"url\""));
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path,
                       {QStringLiteral("url"), QStringLiteral("database"),
                        QStringLiteral("username"), QStringLiteral("password"),
                        QStringLiteral("batchSize"), QStringLiteral("backlog"),
                        QStringLiteral("flushIntervalMs")},
                       QStringLiteral("in \"influx\"")))
        return false;
    InfluxWriter::Settings &settings = m_config->influx;
    QString url;
    QString error;
    if (!text(object, path, QStringLiteral("url"), &url))
        return false;
    // The URL may be missing here, as when the file gives the database and credentials and
    // --influx names the server.
    if (!url.isEmpty() && !m_config->setInfluxUrl(url, &error))
        return fail(path + QLatin1String("/url"), error);
    if (!text(object, path, QStringLiteral("database"), &settings.database)
        || !text(object, path, QStringLiteral("username"), &settings.username)
        || !text(object, path, QStringLiteral("password"), &settings.password)
        || !wholeNumberIn(object, path, QStringLiteral("batchSize"), 1, 1000000, &settings.batchSize)
        || !wholeNumberIn(object, path, QStringLiteral("backlog"), 1, 100000000, &settings.backlog)
        || !wholeNumberIn(object, path, QStringLiteral("flushIntervalMs"), 0, 3600000,
                          &settings.flushIntervalMs))
        return false;
    // Looks at the resulting setting and not at the key: a name held from before will do, but an
    // empty one in the file is refused.
    if (settings.database.isEmpty())
        return fail(path + QLatin1String("/database"),
                    QStringLiteral("\"database\" must not be empty"));
    return true;
}

// Reads one module into a local value and appends it as the last step, so the list never receives
// a module that failed a check.
bool ConfigReader::module(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        return fail(path, QStringLiteral("a module must be an object"));
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path,
                       {QStringLiteral("address"), QStringLiteral("intervalMs"),
                        QStringLiteral("poll"), QStringLiteral("limits")},
                       QStringLiteral("in a module")))
        return false;
    // Starts with the type's own defaults, which stand for the keys left out. From here on the
    // name hides the reader's method module().
    ServiceConfig::Module module;
    const QJsonValue address = object.value(QLatin1String("address"));
    if (address.isUndefined())
        return fail(path, QStringLiteral("a module needs its \"address\""));
    // -1 can mark a missing or unfit number because valid addresses start at 0.
    module.address = wholeNumber(address, 0, 255).value_or(-1);
    if (module.address < 0)
        return fail(path + QLatin1String("/address"),
                    QStringLiteral("invalid bus address %1 (expected 0 to 255)").arg(shown(address)));
    // Searches the modules read so far, so the second of two with the same address is the one
    // reported.
    if (m_config->module(module.address))
        return fail(path + QLatin1String("/address"),
                    QStringLiteral("two modules at bus address %1").arg(module.address));
    if (!interval(object, path, QStringLiteral("intervalMs"), &module.intervalMs))
        return false;
    const QJsonValue poll = object.value(QLatin1String("poll"));
    // Needs its own check because toBool() returns its default for anything that is not a boolean:
    // the text "false" would otherwise turn polling on.
    if (!poll.isUndefined() && !poll.isBool())
        return fail(path + QLatin1String("/poll"),
                    QStringLiteral("invalid value for \"poll\": %1 (expected true or false)")
                            .arg(shown(poll)));
    module.poll = poll.toBool(true);
    if (!limits(object.value(QLatin1String("limits")), path + QLatin1String("/limits"), &module))
        return false;
    m_config->modules.append(module);
    return true;
}

// Adds to the module as it goes, so a fault may leave some limits inserted; module() then returns
// without appending it.
bool ConfigReader::limits(const QJsonValue &value, const QString &path,
                          ServiceConfig::Module *module)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(path, QStringLiteral("\"limits\" must be an object with a number for each "
                                         "value"));
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString valuePath = path + QLatin1Char('/') + it.key();
        // The file gives an address but not the kind of module there, so a name passes when any
        // kind has it, even if the module at that address turns out to be of another kind.
        if (!isPropertyName(it.key()))
            return fail(valuePath, QStringLiteral("unknown value \"%1\" (no module kind has it)")
                                           .arg(it.key()));
        // JSON has one type for numbers, so whole ones such as 300 count as double too, while a
        // quoted "300" is refused.
        if (!it.value().isDouble())
            return fail(valuePath,
                        QStringLiteral("invalid limit for \"%1\": %2 (expected a number)")
                                .arg(it.key(), shown(it.value())));
        module->limits.insert(it.key(), it.value().toDouble());
    }
    return true;
}

// Builds the set of names at the first call and reuses it for the reader's later limits, as a
// table has to be created for each kind to learn its names.
bool ConfigReader::isPropertyName(const QString &name)
{
    if (m_propertyNames.isEmpty()) {
        for (const QString &kind : DriverTable::kinds()) {
            // Kept in a variable so that begin() and end() below belong to the same list; two
            // calls could return two separate ones.
            const QStringList names = DriverTable::create(kind)->valueNames();
            m_propertyNames.unite(QSet<QString>(names.begin(), names.end()));
        }
    }
    return m_propertyNames.contains(name);
}
} // namespace

// The unit's address and port when there is a unit, else the serial port's path, which is empty
// when neither is set.
QString ServiceConfig::unitName() const
{
    return hasUnit() ? ControlUnitAddress::withPort(unitAddress, unitPort) : serialPort;
}

// Returns null when no module has the address. The pointer leads into the list and holds until the
// list is changed.
const ServiceConfig::Module *ServiceConfig::module(int address) const
{
    for (const Module &each : modules) {
        if (each.address == address)
            return &each;
    }
    return nullptr;
}

// error must not be null, as a failure writes to it without a check; the same holds for parse()
// and the setters.
bool ServiceConfig::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    // The path serves twice in parse(): it names the file in messages and gives the folder for
    // relative paths.
    return parse(file.readAll(), path, error);
}

bool ServiceConfig::parse(const QByteArray &text, const QString &name, QString *error)
{
    // Starts from the present settings and not from defaults, which is what keeps those that the
    // text does not mention.
    ServiceConfig read = *this;
    // For a name like /etc/lab/service.json the folder is /etc/lab; a bare file name gives the
    // working directory.
    ConfigReader reader(&read, QFileInfo(name).absolutePath());
    if (!reader.check(text, name,
                      [&](const QJsonDocument &document) { return reader.read(document); })) {
        *error = reader.errorString();
        return false;
    }
    *this = read;
    return true;
}

bool ServiceConfig::setUnit(const QString &text, QString *error)
{
    // The site file's form of a unit's name checks it: an address, not a
    // name to look up, with a port that fits.
    const QString name = SiteFile::unitName(text);
    QString host;
    std::optional<QString> port;
    // A name with a leading slash is a path and not a host, so it is refused here; a serial port
    // has its own key and option.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))
        || !ControlUnitAddress::splitHostAndPort(name, &host, &port)) {
        *error = QStringLiteral("invalid control unit \"%1\" (expected an IP address with an "
                                "optional port; host names are not looked up)")
                         .arg(text);
        return false;
    }
    unitAddress = ControlUnitAddress::parseAddress(host);
    // Without a port in the text the default one is set, and a port from an earlier call does not
    // linger.
    unitPort = port ? quint16(port->toUInt()) : quint16(cuTcpSocketIOInterface::DefaultPort);
    serialPort.clear();
    return true;
}

// Takes an http or https URL with a host; spaces around it are dropped. The other InfluxDB
// settings are not touched.
bool ServiceConfig::setInfluxUrl(const QString &text, QString *error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("invalid InfluxDB address \"%1\" (expected http://HOST:PORT, as "
                                "http://127.0.0.1:8086)")
                         .arg(text);
        return false;
    }
    influx.url = url;
    return true;
}

bool ServiceConfig::setListen(const QString &text, QString *error)
{
    QString host;
    std::optional<QString> port;
    bool portOk = false;
    uint portNumber = 0;
    if (ControlUnitAddress::splitHostAndPort(text.trimmed(), &host, &port) && port)
        portNumber = port->toUInt(&portOk);
    const QHostAddress address = ControlUnitAddress::parseAddress(host);
    // The upper limit has to be tested before the number is narrowed to 16 bits, where 70000 would
    // silently become 4464. Port 0 passes.
    if (address.isNull() || !portOk || portNumber > 65535) {
        *error = QStringLiteral("invalid address to listen on \"%1\" (expected ADDRESS:PORT, as "
                                "127.0.0.1:%2)")
                         .arg(text)
                         .arg(DefaultListenPort);
        return false;
    }
    listenAddress = address;
    listenPort = quint16(portNumber);
    return true;
}
