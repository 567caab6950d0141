/*
 * Presents a module driver's typed accessors as a list of named entries that are read, written,
 * executed and watched as plain bytes. create() picks the driver type for a kind, and make() fills
 * the list: the common entries first, then the driver's own, then, for the temperature drivers,
 * values that are reached through methods. The entries' lambdas hold bare pointers into the
 * driver, so the table owns the driver and must outlive its callbacks. Lookup by name,
 * presentation and rerouting all work on the finished list.
 */
#include "drivertable.h"

#include "heaterdriverm0.h"
#include "moduleclaims.h"
#include "modulekind.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include <array>

// The entry's name is the accessor's own, spelled once.
#define ACCESSOR(driver, accessor) add(QStringLiteral(#accessor), driver->accessor())
// The same, for a value the module reports as it runs.
#define LIVE(driver, accessor) (ACCESSOR(driver, accessor), m_entries.last().live = true)
// Marks the entry that the macro has just added: this relies on add() appending at the end, and on
// the comma operator running it before last() is taken.
#define IDENTITY(driver, accessor) (ACCESSOR(driver, accessor), m_entries.last().identity = true)

namespace {
// An operation that reports only success, given up to tries times.
template<typename Operation>
bool tried(int tries, Operation operation)
{
    // Zero or a negative count still gives one attempt, and the first success ends the loop.
    for (int attempt = 0; attempt < qMax(1, tries); ++attempt) {
        if (operation())
            return true;
    }
    return false;
}

// Built at the first call and then shared. It has to match the image put together in
// addOperations(), where the floats follow each other by channel: channel 2 takes bytes 8 to 11.
const ValueLayout &channelFloats()
{
    static const ValueLayout layout = ValueLayout::repeated(QStringLiteral("float[4]"),
                                                            ValueLayout::of<float>(),
                                                            TempDriverM1::ChannelCount,
                                                            sizeof(float),
                                                            QStringLiteral("channel%1"));
    return layout;
}

using Table = std::array<pair_t<float>, TempDriverM1::TableSize>;
// Table, its layout and tableImage() serve both temperature drivers, which holds only while their
// tables have the same size.
static_assert(TempDriverM1::TableSize == TempDriverM0::TempTableSize);

// The count comes from Table, but the 100 in the type's words is written by hand and has to follow
// a change of the table size.
const ValueLayout &tableLayout()
{
    static const ValueLayout layout = ValueLayout::repeated(QStringLiteral("pair_t<float>[100]"),
                                                            ValueLayout::of<pair_t<float>>(),
                                                            int(Table().size()),
                                                            sizeof(pair_t<float>));
    return layout;
}

// The pointer must lead to at least TableSize pairs. They are copied into an array first because
// the codec takes one whole value.
QByteArray tableImage(const pair_t<float> *entries)
{
    Table table;
    std::copy(entries, entries + table.size(), table.begin());
    return PayloadCodec<Table>::toBytes(table);
}
} // namespace

QStringList DriverTable::kinds()
{
    return QStringList{QLatin1String(ModuleKind::Common)} + ModuleKind::names();
}

// Gives null for a kind that no branch names, so the caller has to check. A new kind needs its
// branch here as well as its name in ModuleKind, or kinds() would list something that cannot be
// created.
std::unique_ptr<DriverTable> DriverTable::create(const QString &kind)
{
    if (kind == QLatin1String("common"))
        return make<CommonDriver>(kind);
    if (kind == QLatin1String("tempm0"))
        return make<TempDriverM0>(kind);
    if (kind == QLatin1String("tempm1"))
        return make<TempDriverM1>(kind);
    if (kind == QLatin1String("sspdm0"))
        return make<SspdDriverM0>(kind);
    if (kind == QLatin1String("sspdm1"))
        return make<SspdDriverM1>(kind);
    if (kind == QLatin1String("heaterm0"))
        return make<HeaterDriverM0>(kind);
    if (kind == QLatin1String("sisbiasm0"))
        return make<SisBiasSourceDriverM0>(kind);
    if (kind == QLatin1String("sislinem0"))
        return make<SisControlLineDriverM0>(kind);
    return nullptr;
}

template<typename Driver>
std::unique_ptr<DriverTable> DriverTable::make(const QString &kind)
{
    auto driver = std::make_unique<Driver>();
    // Taken before the move: the object stays where it is and only its owner changes, so the typed
    // pointer remains good for the entries.
    Driver *const typed = driver.get();
    std::unique_ptr<DriverTable> table(new DriverTable(kind, std::move(driver)));
    // The cast selects the overload for the common entries. For a plain CommonDriver the step is
    // left out, since the call below adds the same entries and they would otherwise stand in the
    // list twice.
    if constexpr (!std::is_same_v<Driver, CommonDriver>)
        table->addAccessors(static_cast<CommonDriver *>(typed));
    table->addAccessors(typed);
    // The test is made at compile time, because the call would not compile for a driver that has
    // no addOperations() overload.
    if constexpr (std::is_same_v<Driver, TempDriverM0> || std::is_same_v<Driver, TempDriverM1>)
        table->addOperations(typed);
    return table;
}

DriverTable::DriverTable(const QString &kind, std::unique_ptr<CommonDriver> driver)
    : m_kind(kind)
    , m_driver(std::move(driver))
{}

DriverTable::~DriverTable() = default;

QJsonObject DriverTable::Entry::description() const
{
    QJsonObject described{{QStringLiteral("name"), name},
                          {QStringLiteral("type"), layout.words()},
                          {QStringLiteral("readable"), readable},
                          {QStringLiteral("writable"), writable},
                          {QStringLiteral("live"), live}};
    if (layout.isRecord())
        described.insert(QStringLiteral("fields"), QJsonArray::fromStringList(layout.paths()));
    return described;
}

// Hands the driver to Qt's deferred deletion and keeps the table alive until then, so that an
// answer still on its way finds the entries its callbacks use. The driver is released from the
// table first, or the table's end would delete it a second time. The table must not be null; the
// returned object lets the caller watch for the driver's end.
QObject *DriverTable::deleteLater(std::unique_ptr<DriverTable> table)
{
    CommonDriver *const driver = table->m_driver.release();
    const std::shared_ptr<DriverTable> entries(table.release());
    // The connection, and the table it holds, goes once the driver has.
    QObject::connect(driver, &QObject::destroyed, [entries] {});
    driver->deleteLater();
    return driver;
}

// The first entry of that name wins. The pointer leads into m_entries and is good only until that
// list changes.
const DriverTable::Entry *DriverTable::entry(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Only entries that the module's kind lists as relays or line flags can be held. For other
// entries, and for an unknown kind, the answer is empty and the claims are not asked.
QString DriverTable::heldBy(const Entry &entry) const
{
    const ModuleKind::Description *kind = ModuleKind::find(m_kind);
    if (!kind)
        return {};
    int parts = 0;
    if (kind->relayEntries.contains(entry.name))
        parts = ModuleClaims::Relays;
    else if (kind->lineFlagEntries.contains(entry.name))
        parts = ModuleClaims::SspdLineFlag;
    if (!parts)
        return {};
    return ModuleClaims::of(m_driver.get())->heldBy(m_driver->address(), parts);
}

// Splits at the first dot, so an entry's name must not contain one, while a field's path may. For
// TempDriverM1, "temperature.channel1" gives the entry "temperature" and its field "channel1". A
// name without a dot stands for the whole entry and leaves the field unset. If the entry is no
// record or has no such field, the entry stays null too, so a null entry means not found.
DriverTable::Value DriverTable::value(const QString &name) const
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    Value found;
    const Entry *named = entry(dot < 0 ? name : name.left(dot));
    if (!named || dot < 0) {
        found.entry = named;
        return found;
    }
    if (named->layout.isRecord())
        found.field = named->layout.field(name.mid(dot + 1));
    if (found.field)
        found.entry = named;
    return found;
}

// Like fields(), this needs a value that was found: the entry is used without a check.
QString DriverTable::Value::name() const
{
    return field ? entry->name + QLatin1Char('.') + field->path : entry->name;
}

QList<ValueLayout::Field> DriverTable::Value::fields() const
{
    return field ? QList<ValueLayout::Field>{*field} : entry->layout.fields();
}

// Lists each record's own name and then its fields with the dot that value() splits at, so every
// name given here can be looked up there.
QStringList DriverTable::valueNames() const
{
    QStringList names;
    for (const Entry &entry : m_entries) {
        names.append(entry.name);
        if (!entry.layout.isRecord())
            continue;
        for (const QString &field : entry.layout.paths())
            names.append(entry.name + QLatin1Char('.') + field);
    }
    return names;
}

// Sends the entries' operations through the route in place of the driver. Only operations an entry
// already has are replaced, so a value that could not be written stays so. The number of tries is
// not passed on; repeating is left to the route. The lambdas keep this table's address and an
// index, so entries must not be removed or reordered afterwards.
void DriverTable::reroute(const Route &route)
{
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        Entry &entry = m_entries[index];
        // The entry by its index: the list holds its entries in place, but
        // the lambdas outlive this loop's reference.
        if (entry.read)
            entry.read = [this, index, route](int, bool *ok) {
                return route.read(m_entries.at(index), ok);
            };
        if (entry.write)
            entry.write = [this, index, route](const QByteArray &image, int, bool *ok) {
                route.write(m_entries.at(index), image, ok);
            };
        if (entry.execute)
            entry.execute = [this, index, route](int, bool *ok) {
                route.execute(m_entries.at(index), ok);
            };
        // These two would still go straight to the driver, past the route, so a rerouted table
        // offers neither.
        entry.request = nullptr;
        entry.watch = nullptr;
    }
}

// Picks the entries that together cover every accepted value without reading one twice. If an
// accepted record has a field whose path begins with "temperature", the separate entry
// "temperature" is left out, since the record already brings it. A record that takes() refuses
// hides nothing. The predicate is asked more than once for an entry, so it must give the same
// answer each time.
QList<const DriverTable::Entry *> DriverTable::wholeValues(
        const std::function<bool(const Entry &)> &takes) const
{
    // Gathered in a pass of its own, because a record may stand in the list after the entries it
    // covers.
    QSet<QString> inRecords;
    for (const Entry &entry : m_entries) {
        if (entry.layout.isRecord() && takes(entry)) {
            // Only the first part of a path can name an entry: "a.b" counts as "a".
            for (const ValueLayout::Field &field : entry.layout.fields())
                inRecords.insert(field.path.section(QLatin1Char('.'), 0, 0));
        }
    }
    QList<const Entry *> entries;
    for (const Entry &entry : m_entries) {
        if (takes(entry) && !inRecords.contains(entry.name))
            entries.append(&entry);
    }
    return entries;
}

// Looks from the most specific setting to the most general: the field within this entry, then the
// entry that repeats the field on its own, then the whole entry. With none of them set, a default
// Property comes back.
SiteFile::Property DriverTable::presentation(const Entry &entry,
                                             const ValueLayout::Field &field) const
{
    const auto &properties = m_site.properties;
    if (!field.path.isEmpty()) {
        const auto own = properties.constFind(entry.name + QLatin1Char('.') + field.path);
        if (own != properties.constEnd())
            return *own;
        // Used only if the table has an entry of that name; a property that merely shares the
        // field's path does not count. The this-> is needed because the parameter hides the
        // method.
        const auto repeated = properties.constFind(field.path);
        if (repeated != properties.constEnd() && this->entry(field.path))
            return *repeated;
    }
    return properties.value(entry.name);
}

// With the text "4.20" and the unit "K" this gives "4.20 K"; without a unit there is no trailing
// space.
QString DriverTable::displayText(const Entry &entry, const ValueLayout::Field &field,
                                 const QByteArray &image) const
{
    const SiteFile::Property shown = presentation(entry, field);
    const QString text = ValueLayout::text(field, image, shown.decimals);
    return shown.unit.isEmpty() ? text : text + QLatin1Char(' ') + shown.unit;
}

// The handler is not taken out of the map when its context goes. The QPointer turns null instead,
// and the call then does nothing. A context that is null from the start therefore means that the
// handler never runs.
void DriverTable::watchHandlers(HandlerMap &handlers, QObject *context,
                                const std::function<void()> &handler)
{
    handlers.addHandler([context = QPointer<QObject>(context), handler] {
        if (context)
            handler();
    });
}

// Only the pointer is captured, so the command has to live as long as the entry. No layout is set,
// as a command carries no value.
void DriverTable::add(const QString &name, DriverCommand *command)
{
    Entry entry;
    entry.name = name;
    entry.command = true;
    entry.execute = [command](int tries, bool *ok) { command->executeSync(ok, tries); };
    m_entries.append(entry);
}

// The type an accessor returns selects the add() overload, so values and commands can stand in one
// list. The accessor's spelling becomes the entry's name, by which value(), the site's properties
// and the claims find it: renaming an accessor renames the entry for all of them.
void DriverTable::addAccessors(CommonDriver *driver)
{
    IDENTITY(driver, deviceType);
    IDENTITY(driver, modification);
    IDENTITY(driver, hardwareVersion);
    IDENTITY(driver, firmwareVersion);
    IDENTITY(driver, description);
    IDENTITY(driver, udid);
    ACCESSOR(driver, init);
    ACCESSOR(driver, auxCommand1);
    ACCESSOR(driver, auxCommand2);
    ACCESSOR(driver, enterBootloader);
    ACCESSOR(driver, writeEeprom);
}

void DriverTable::addAccessors(TempDriverM0 *driver)
{
    LIVE(driver, data);
    LIVE(driver, temperature);
    LIVE(driver, dataFloat1);
    LIVE(driver, sensorCurrent);
    LIVE(driver, sensorVoltage);
    LIVE(driver, dataFloat4);
    LIVE(driver, dataFloat5);
    LIVE(driver, connected);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromPair5);
}

// Only part of this driver's entries: its temperatures, voltages, currents, flags, constants and
// tables have no accessor of this form and come from addOperations().
void DriverTable::addAccessors(TempDriverM1 *driver)
{
    LIVE(driver, relaysStatus);
    ACCESSOR(driver, switcherMode);
}

void DriverTable::addAccessors(SspdDriverM0 *driver)
{
    LIVE(driver, data);
    LIVE(driver, dataFloat0);
    LIVE(driver, dataFloat1);
    LIVE(driver, dataFloat2);
    LIVE(driver, status);
    LIVE(driver, statusFlag1);
    LIVE(driver, statusFlag2);
    LIVE(driver, statusFlag3);
    LIVE(driver, statusFlag4);
    LIVE(driver, statusFlag5);
    LIVE(driver, statusFlag6);
    ACCESSOR(driver, params);
    ACCESSOR(driver, paramFloat0);
    ACCESSOR(driver, paramFloat1);
    ACCESSOR(driver, paramFloat2);
    ACCESSOR(driver, paramFloat3);
    ACCESSOR(driver, paramUint);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, boolSetting);
}

// Has every name of the SspdDriverM0 list and adds dataFloat3, eepromPair4 and eepromFloat0, so a
// lookup by one of the shared names finds an entry in both tables.
void DriverTable::addAccessors(SspdDriverM1 *driver)
{
    LIVE(driver, data);
    LIVE(driver, dataFloat0);
    LIVE(driver, dataFloat3);
    LIVE(driver, dataFloat1);
    LIVE(driver, dataFloat2);
    LIVE(driver, status);
    LIVE(driver, statusFlag1);
    LIVE(driver, statusFlag2);
    LIVE(driver, statusFlag3);
    LIVE(driver, statusFlag4);
    LIVE(driver, statusFlag5);
    LIVE(driver, statusFlag6);
    ACCESSOR(driver, params);
    ACCESSOR(driver, paramFloat0);
    ACCESSOR(driver, paramFloat1);
    ACCESSOR(driver, paramFloat2);
    ACCESSOR(driver, paramFloat3);
    ACCESSOR(driver, paramUint);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, boolSetting);
}

void DriverTable::addAccessors(HeaterDriverM0 *driver)
{
    LIVE(driver, data);
    LIVE(driver, dataFloat);
    LIVE(driver, dataChar0);
    LIVE(driver, dataChar1);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, eepromFloat1);
    ACCESSOR(driver, eepromFloat2);
    ACCESSOR(driver, eepromFloat3);
    ACCESSOR(driver, commandA);
    ACCESSOR(driver, commandB);
}

// The entries keep the order of these lines, not that of their numbers: valueNames() tells
// eepromPair4 before eepromPair1.
void DriverTable::addAccessors(SisBiasSourceDriverM0 *driver)
{
    LIVE(driver, data);
    LIVE(driver, dataFloat0);
    LIVE(driver, dataFloat1);
    LIVE(driver, dataBool);
    LIVE(driver, dataChar);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromPair5);
    ACCESSOR(driver, eepromFloat1);
    ACCESSOR(driver, eepromFloat2);
    ACCESSOR(driver, auxFlag);
    ACCESSOR(driver, sweepParams);
    ACCESSOR(driver, commandA);
    ACCESSOR(driver, commandB);
}

void DriverTable::addAccessors(SisControlLineDriverM0 *driver)
{
    LIVE(driver, data);
    LIVE(driver, dataFloat);
    LIVE(driver, dataBool);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, auxFlag);
}

// The table goes through the driver's own buffer in both directions. As in the other operations
// below, ok is written without a check and must not be null.
void DriverTable::addOperations(TempDriverM0 *driver)
{
    Entry table;
    table.name = QStringLiteral("tempTable");
    table.layout = tableLayout();
    table.readable = true;
    table.writable = true;
    // Each chunk has its own tries.
    table.read = [driver](int, bool *ok) {
        *ok = driver->readTempTable();
        return tableImage(driver->tempTable());
    };
    // The buffer is overwritten before the transfer, so after a failed write tempTable() already
    // holds the new entries, whatever the module has.
    table.write = [driver](const QByteArray &image, int, bool *ok) {
        const Table entries = PayloadCodec<Table>::fromBytes(image);
        std::copy(entries.begin(), entries.end(), driver->tempTable());
        *ok = driver->writeTempTable();
    };
    m_entries.append(table);
}

void DriverTable::addOperations(TempDriverM1 *driver)
{
    // Being constexpr, it can be used in the lambdas below without a capture.
    constexpr int Channels = TempDriverM1::ChannelCount;
    // One request carries all four channels each way.
    const auto channelValues = [&](const QString &name, bool (TempDriverM1::*read)(),
                                   void (TempDriverM1::*request)(),
                                   HandlerMap &(TempDriverM1::*answered)(),
                                   float (TempDriverM1::*value)(quint8) const) {
        // The outer lambda captures by reference because it is only called within this method. The
        // ones stored in the entry outlive it and therefore copy the driver and the member
        // pointers.
        Entry entry;
        entry.name = name;
        entry.layout = channelFloats();
        entry.readable = true;
        entry.live = true;
        // Builds the bytes from the values the driver holds and sends no request, so a blocking
        // read and an asynchronous answer can share it.
        const auto image = [driver, value] {
            QByteArray image;
            for (quint8 channel = 0; channel < Channels; ++channel)
                image += PayloadCodec<float>::toBytes((driver->*value)(channel));
            return image;
        };
        // The image is returned after a failed read too, and then shows what the driver held; only
        // ok tells the difference.
        entry.read = [driver, read, image](int tries, bool *ok) {
            *ok = tried(tries, [&] { return (driver->*read)(); });
            return image();
        };
        // Only sends the request. The values arrive through the watch below, once the driver runs
        // the handlers of that answer.
        entry.request = [driver, request] { (driver->*request)(); };
        entry.watch = [driver, answered, image](QObject *context, const Entry::Watcher &watcher) {
            watchHandlers((driver->*answered)(), context, [watcher, image] { watcher(image()); });
        };
        m_entries.append(entry);
    };
    channelValues(QStringLiteral("temperature"), &TempDriverM1::readTemperatures,
                  &TempDriverM1::readTemperaturesAsync, &TempDriverM1::temperaturesRead,
                  &TempDriverM1::temperature);
    channelValues(QStringLiteral("sensorVoltage"), &TempDriverM1::readSensorVoltages,
                  &TempDriverM1::readSensorVoltagesAsync, &TempDriverM1::sensorVoltagesRead,
                  &TempDriverM1::sensorVoltage);

    // The module does not tell its sensor currents: they are only set, all
    // at once or one channel at a time.
    for (int channel = -1; channel < Channels; ++channel) {
        // The round with -1 makes the entry for all channels, "sensorCurrent"; the others make
        // "sensorCurrent0" to "sensorCurrent3".
        Entry current;
        current.name = channel < 0 ? QStringLiteral("sensorCurrent")
                                   : QStringLiteral("sensorCurrent%1").arg(channel);
        current.layout = ValueLayout::of<float>();
        current.writable = true;
        current.write = [driver, channel](const QByteArray &image, int tries, bool *ok) {
            const float value = PayloadCodec<float>::fromBytes(image);
            *ok = tried(tries, [&] {
                // The sign is tested before the cast, so -1 never turns into channel 255.
                return channel < 0 ? driver->setSensorCurrentAll(value)
                                   : driver->setSensorCurrent(quint8(channel), value);
            });
        };
        m_entries.append(current);
    }

    Entry flagValues;
    flagValues.name = QStringLiteral("channelFlagValue");
    // The step from one channel to the next is the whole struct with its padding: if it takes 8
    // bytes, channel 2 begins at byte 16. The read and write below use the same step.
    flagValues.layout = ValueLayout::repeated(QStringLiteral("ChannelFlagValue[4]"),
                                              ValueLayout::of<ChannelFlagValue>(), Channels,
                                              sizeof(ChannelFlagValue),
                                              QStringLiteral("channel%1"));
    flagValues.readable = true;
    flagValues.writable = true;
    flagValues.read = [driver](int tries, bool *ok) {
        *ok = tried(tries, [driver] { return driver->readChannelFlagValues(); });
        // Field by field, so that the padding is zero and not whatever the
        // value's memory held.
        QByteArray image;
        for (quint8 channel = 0; channel < Channels; ++channel) {
            const ChannelFlagValue flagValue = driver->channelFlagValue(channel);
            QByteArray bytes(sizeof(ChannelFlagValue), '\0');
            // The offsets come from the struct itself, so the bytes lie where the layout expects
            // them, and equal values give equal images.
            bytes.replace(offsetof(ChannelFlagValue, flag), 1,
                          PayloadCodec<bool>::toBytes(flagValue.flag));
            bytes.replace(offsetof(ChannelFlagValue, value), sizeof(float),
                          PayloadCodec<float>::toBytes(flagValue.value));
            image += bytes;
        }
        return image;
    };
    flagValues.write = [driver](const QByteArray &image, int tries, bool *ok) {
        // All channels are set in the driver first and then go out in one request. To change a
        // single channel, the image must carry the present values of the others.
        for (quint8 channel = 0; channel < Channels; ++channel) {
            const QByteArray bytes = image.mid(channel * int(sizeof(ChannelFlagValue)),
                                               sizeof(ChannelFlagValue));
            ChannelFlagValue flagValue;
            flagValue.flag = PayloadCodec<bool>::fromBytes(
                    bytes.mid(offsetof(ChannelFlagValue, flag), 1));
            flagValue.value = PayloadCodec<float>::fromBytes(
                    bytes.mid(offsetof(ChannelFlagValue, value), sizeof(float)));
            driver->setChannelFlagValue(channel, flagValue);
        }
        *ok = tried(tries, [driver] { return driver->writeChannelFlagValues(); });
    };
    m_entries.append(flagValues);

    using Constants = TempDriverM1::Constants;
    using AllConstants = std::array<Constants, Channels>;
    Entry constants;
    constants.name = QStringLiteral("channelConstants");
    // A layout within a layout: four floats for each of four channels, 64 bytes in all. Constant 2
    // of channel 1 lies at byte (1 * 4 + 2) * 4 = 24.
    constants.layout = ValueLayout::repeated(QStringLiteral("float[4][4]"),
                                             ValueLayout::repeated(QStringLiteral("float[4]"),
                                                                   ValueLayout::of<float>(),
                                                                   int(Constants().size()),
                                                                   sizeof(float)),
                                             Channels, sizeof(Constants),
                                             QStringLiteral("channel%1"));
    constants.readable = true;
    constants.writable = true;
    constants.read = [driver](int tries, bool *ok) {
        *ok = tried(tries, [driver] { return driver->readChannelConstants(); });
        // An array of arrays lies in memory without gaps, channel by channel, which is the order
        // the layout describes.
        AllConstants all;
        for (quint8 channel = 0; channel < Channels; ++channel)
            all[channel] = driver->channelConstant(channel);
        return PayloadCodec<AllConstants>::toBytes(all);
    };
    constants.write = [driver](const QByteArray &image, int tries, bool *ok) {
        const AllConstants all = PayloadCodec<AllConstants>::fromBytes(image);
        // As with the flags, one write replaces the constants of every channel, so the image has
        // to be complete.
        for (quint8 channel = 0; channel < Channels; ++channel)
            driver->setChannelConstant(channel, all[channel]);
        *ok = tried(tries, [driver] { return driver->writeChannelConstants(); });
    };
    m_entries.append(constants);

    for (quint8 channel = 0; channel < Channels; ++channel) {
        Entry table;
        // Each channel's table is an entry of its own, "channelTable0" to "channelTable3", so one
        // can be read or written without transferring the others. The lambdas copy the channel
        // number, as the loop variable is gone when they run.
        table.name = QStringLiteral("channelTable%1").arg(channel);
        table.layout = tableLayout();
        table.readable = true;
        table.writable = true;
        // Each chunk has its own tries.
        table.read = [driver, channel](int, bool *ok) {
            *ok = driver->readChannelTable(channel);
            return tableImage(driver->channelTable(channel));
        };
        table.write = [driver, channel](const QByteArray &image, int, bool *ok) {
            const Table entries = PayloadCodec<Table>::fromBytes(image);
            // The driver's copy is set before the transfer, so a failed write leaves it with the
            // new entries.
            driver->setChannelTable(channel, entries.data());
            *ok = driver->writeChannelTable(channel);
        };
        m_entries.append(table);
    }
}
