#ifndef DRIVERTABLE_H
#define DRIVERTABLE_H

#include "commondriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "handlermap.h"
#include "payloadcodec.h"
#include "sitefile.h"
#include "valuelayout.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class HeaterDriverM0;
class SisBiasSourceDriverM0;
class SisControlLineDriverM0;
class SspdDriverM0;
class SspdDriverM1;
class TempDriverM0;
class TempDriverM1;

// One driver of a chosen kind and the table that names its properties and
// commands by their accessors: "temperature" reaches temperature(). Every
// entry reads and writes the byte image of its value, which ValueLayout
// turns into text, so one mechanism serves every property of every driver.
class DriverTable
{
public:
    struct Entry
    {
        QString name;
        ValueLayout layout = ValueLayout::of<bool>();
        bool readable = false;
        bool writable = false;
        bool command = false;
        // A value the module measures or reports as it runs, worth polling.
        bool live = false;
        // Part of what the module tells of itself (type, versions, UDID).
        bool identity = false;
        // A value the module keeps until it is changed: parameters, EEPROM
        // constants, tables, modes.
        bool isSetting() const { return !command && !live && !identity; }
        // A command that a person or a script may send on its own: not those
        // that take the module off the bus or rewrite its firmware, which
        // belong to the procedures that see them through.
        bool isOfferedCommand() const
        {
            return command && name != QLatin1String("enterBootloader");
        }
        // Whether writing value, or field of it, starts from what the module
        // has: a field, and a record given by some of its fields, keep the
        // rest of the value.
        bool writeKeepsRest(const ValueLayout::Field *field) const
        {
            return field || layout.isRecord();
        }
        // Puts value into image: the whole value, or the field of it.
        bool assign(const ValueLayout::Field *field, const QJsonValue &value, QByteArray *image,
                    QString *error) const
        {
            return field ? ValueLayout::assign(*field, value, image, error)
                         : layout.assign(value, image, error);
        }
        // The value of image, or of the field of it.
        QJsonValue json(const ValueLayout::Field *field, const QByteArray &image) const
        {
            return field ? ValueLayout::json(*field, image) : layout.json(image);
        }
        // What a script is told of a property: its name, its type in words
        // ("a table of 100 pairs of numbers", not the C++ type), whether it
        // reads and writes, whether it is live, and a record's fields.
        QJsonObject description() const;
        // Each fills ok with whether the module answered.
        std::function<QByteArray(int tries, bool *ok)> read;
        std::function<void(const QByteArray &image, int tries, bool *ok)> write;
        std::function<void(int tries, bool *ok)> execute;
        // A read that does not wait, for polls: request() sends it, and
        // every function given to watch() runs with the value's image
        // whenever an answer to the read arrives, for as long as its
        // context lives. Null for a value read only by waiting.
        using Watcher = std::function<void(const QByteArray &image)>;
        std::function<void()> request;
        std::function<void(QObject *context, const Watcher &watcher)> watch;
    };

    // The kinds, named after their driver classes: "tempm0" for
    // TempDriverM0, "common" for the commands every module answers.
    static QStringList kinds();
    // Null for a kind that does not exist.
    static std::unique_ptr<DriverTable> create(const QString &kind);

    ~DriverTable();

    // Deletes table with its driver once the driver's waits are over: the
    // driver goes by deleteLater(), which they hold back, and the table,
    // whose entries point into the driver, goes with it. The driver is
    // returned, to be told when it has gone.
    static QObject *deleteLater(std::unique_ptr<DriverTable> table);

    QString kind() const { return m_kind; }
    CommonDriver *driver() const { return m_driver.get(); }
    const QList<Entry> &entries() const { return m_entries; }
    // Null when the driver has no such accessor.
    const Entry *entry(const QString &name) const;
    // A value as scripts, the command line and the API name it: an entry
    // ("params"), or a field of a record entry ("params.paramFloat0").
    struct Value
    {
        // Null for a name that is neither.
        const Entry *entry = nullptr;
        // Null for the whole value of the entry.
        const ValueLayout::Field *field = nullptr;

        // "params", "params.paramFloat0".
        QString name() const;
        // The fields the value has: the field alone, or the entry's.
        QList<ValueLayout::Field> fields() const;
    };
    Value value(const QString &name) const;
    // Every name a value of the table goes by, as site files and the
    // service's settings name them: each entry's ("params"), and each field
    // of a record entry's ("params.paramFloat0").
    QStringList valueNames() const;
    // The entries that take, in the table's order, without those that are
    // a field of a record entry that takes: "temperature" goes with "data"
    // when both are taken, and a view of the record shows it anyway.
    QList<const Entry *> wholeValues(const std::function<bool(const Entry &)> &takes) const;

    // Who owns what a write of the entry, or the command, would change, for
    // people ("a recycle of module 1"); empty when nobody does. The relay
    // byte of a temperature module M1 and flag 1 of an SSPD module's status
    // belong to the procedure that drives them (ModuleClaims) while it
    // runs: a plain write would undo what it counts on.
    QString heldBy(const Entry &entry) const;

    // Another way for the entries' exchanges than the table's driver: a
    // service that owns the link, say. Each gets the entry it is for.
    struct Route
    {
        std::function<QByteArray(const Entry &entry, bool *ok)> read;
        std::function<void(const Entry &entry, const QByteArray &image, bool *ok)> write;
        std::function<void(const Entry &entry, bool *ok)> execute;
    };
    // Sends every read, write and command of the entries through route
    // instead of the driver; the route takes care of tries. Reads that do
    // not wait go away: a routed table is not polled.
    void reroute(const Route &route);

    // What a site calls the module and its values; by default nothing.
    void setSite(const SiteFile::Module &module) { m_site = module; }
    const SiteFile::Module &site() const { return m_site; }
    // The site's name, unit and format for a field of an entry's value: the
    // field's own ("data.dataFloat0"), else that of the entry the field
    // repeats ("dataFloat0"), else the entry's ("temperature" for each of
    // its channels).
    SiteFile::Property presentation(const Entry &entry, const ValueLayout::Field &field) const;
    // The field's value as the site would have people read it: with its
    // decimals and its unit.
    QString displayText(const Entry &entry, const ValueLayout::Field &field,
                        const QByteArray &image) const;

private:
    DriverTable(const QString &kind, std::unique_ptr<CommonDriver> driver);

    template<typename T>
    void add(const QString &name, DriverProperty<T> *property)
    {
        Entry entry = readEntry(name, property);
        entry.writable = true;
        entry.write = [property](const QByteArray &image, int tries, bool *ok) {
            property->writeSync(PayloadCodec<T>::fromBytes(image), ok, tries);
        };
        m_entries.append(entry);
    }

    template<typename T>
    void add(const QString &name, DriverPropertyReadOnly<T> *property)
    {
        m_entries.append(readEntry(name, property));
    }

    template<typename T>
    void add(const QString &name, DriverPropertyWriteOnly<T> *property)
    {
        Entry entry;
        entry.name = name;
        entry.layout = ValueLayout::of<T>();
        entry.writable = true;
        entry.write = [property](const QByteArray &image, int tries, bool *ok) {
            property->writeSync(PayloadCodec<T>::fromBytes(image), ok, tries);
        };
        m_entries.append(entry);
    }

    void add(const QString &name, DriverCommand *command);

    template<typename Property>
    static Entry readEntry(const QString &name, Property *property)
    {
        using T = std::decay_t<decltype(property->value())>;
        Entry entry;
        entry.name = name;
        entry.layout = ValueLayout::of<T>();
        entry.readable = true;
        entry.read = [property](int tries, bool *ok) {
            return PayloadCodec<T>::toBytes(property->readSync(ok, tries));
        };
        entry.request = [property] { property->readAsync(); };
        entry.watch = [property](QObject *context, const Entry::Watcher &watcher) {
            watchHandlers(property->readHandlers(), context, [property, watcher] {
                watcher(PayloadCodec<T>::toBytes(property->value()));
            });
        };
        return entry;
    }

    // Handlers are never removed: the added one does nothing once its
    // context is gone.
    static void watchHandlers(HandlerMap &handlers, QObject *context,
                              const std::function<void()> &handler);

    // One per driver class; each adds that class's accessors.
    void addAccessors(CommonDriver *driver);
    void addAccessors(TempDriverM0 *driver);
    void addAccessors(TempDriverM1 *driver);
    void addAccessors(SspdDriverM0 *driver);
    void addAccessors(SspdDriverM1 *driver);
    void addAccessors(HeaterDriverM0 *driver);
    void addAccessors(SisBiasSourceDriverM0 *driver);
    void addAccessors(SisControlLineDriverM0 *driver);
    // The values the temperature drivers keep and move by operations of
    // their own rather than by properties.
    void addOperations(TempDriverM0 *driver);
    void addOperations(TempDriverM1 *driver);

    template<typename Driver>
    static std::unique_ptr<DriverTable> make(const QString &kind);

    QString m_kind;
    std::unique_ptr<CommonDriver> m_driver;
    QList<Entry> m_entries;
    SiteFile::Module m_site;
};

#endif // DRIVERTABLE_H
