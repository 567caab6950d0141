#ifndef MODULEDRIVERFIXTURE_H
#define MODULEDRIVERFIXTURE_H

#include "bytesof.h"
#include "commondriver.h"
#include "cutcpsocketiointerface.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "fakecontrolunit.h"
#include "payloadcodec.h"
#include "recordfields.h"

#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// A module driver's command table as a test states it: every code, offset
// and size written out as a number, so that a wrong one in a driver fails
// the row that names it. Each entry carries the few typed steps a check
// needs (read, write, the bytes of a value), so that every check is written
// once for all module drivers and reaches a driver as a CommonDriver.

// Whether an acknowledged write of a field shows in its record at once.
enum class WriteAnswer { Silent, Announced };

// A record read and announced whole.
struct MirroredRecord
{
    const char *name;
    quint8 readCommand;
    quint8 writeCommand;
    int size;
    // The bytes that no field mirrors, reserved by the module: padding, which
    // a record handed out by value need not keep.
    int reservedAt;
    int reservedSize;
    QMetaMethod signal;
    std::function<QByteArray(const CommonDriver &)> valueImage;
    std::function<bool(CommonDriver &)> read;
    // Empty for a read-only record.
    std::function<bool(CommonDriver &, const QByteArray &)> write;
    // Connects the record's signal; each record it delivers lands in
    // received as bytes. Queued, the record has travelled as a meta-type;
    // direct, received shows the record emitted, padding included.
    std::function<void(CommonDriver &, QObject *context, QByteArray *received,
                       Qt::ConnectionType type)>
            connectSignal;
    // Where the record holds a bool: a byte that reads as 0 or 1, whatever
    // the module sent there.
    QList<int> boolOffsets;
};

// A property that mirrors one field of a record.
struct MirroredField
{
    const char *name;
    int record;
    quint8 readCommand;
    quint8 writeCommand;
    int offset;
    int size;
    bool isBool;
    WriteAnswer writeAnswer;
    std::function<QByteArray(const CommonDriver &)> valueImage;
    // Empty for a read-only field.
    std::function<bool(CommonDriver &, const QByteArray &)> write;
    std::function<bool(CommonDriver &)> read;
};

// A private slot that takes a record, or one field of it, and announces the
// record.
struct RecordSlot
{
    const char *name;
    int record;
    int offset;
    int size;
    std::function<bool(CommonDriver &, const QByteArray &)> invoke;
};

// A property or command that no record mirrors.
struct PlainProperty
{
    const char *name;
    quint8 readCommand;
    quint8 writeCommand;
    // 0 for a command.
    int size;
    bool isBool;
    // Both empty for a command.
    std::function<QByteArray(const CommonDriver &)> valueImage;
    std::function<bool(CommonDriver &)> read;
    std::function<bool(CommonDriver &, const QByteArray &)> write;
};

struct ModuleDriverTable
{
    const char *name;
    std::function<std::unique_ptr<CommonDriver>()> create;
    QList<MirroredRecord> records;
    QList<MirroredField> fields;
    QList<RecordSlot> recordSlots;
    QList<PlainProperty> plainProperties;
    // The driver's own meta-methods in their order: signature, a space, the
    // parameter names. The first records.size() are the records' signals.
    QStringList methods;
};

namespace ModuleDriverSteps {
constexpr int Tries = 5;

template<typename Property>
using ValueOf = std::decay_t<decltype(std::declval<Property &>().value())>;

// Writes are offered only where the property's class offers them.
template<typename Driver, typename Property>
std::function<bool(CommonDriver &, const QByteArray &)> writeStep(Property *(Driver::*property)()
                                                                          const)
{
    using Value = ValueOf<Property>;
    if constexpr (std::is_same_v<Property, DriverProperty<Value>>) {
        return [property](CommonDriver &driver, const QByteArray &image) {
            bool ok = false;
            (static_cast<Driver &>(driver).*property)()->writeSync(PayloadCodec<Value>::fromBytes(
                                                                           image),
                                                                   &ok, Tries);
            return ok;
        };
    } else {
        return {};
    }
}

template<typename Driver, typename Property>
std::function<bool(CommonDriver &)> readStep(Property *(Driver::*property)() const)
{
    return [property](CommonDriver &driver) {
        bool ok = false;
        (static_cast<Driver &>(driver).*property)()->readSync(&ok, Tries);
        return ok;
    };
}

template<typename Driver, typename Property>
std::function<QByteArray(const CommonDriver &)> valueStep(Property *(Driver::*property)() const)
{
    return [property](const CommonDriver &driver) {
        return imageOf((static_cast<const Driver &>(driver).*property)()->value());
    };
}
template<typename Record>
QList<int> boolOffsetsOf()
{
    QList<int> offsets;
    for (const std::size_t offset : RecordFields<Record>::boolOffsets())
        offsets.append(int(offset));
    return offsets;
}
} // namespace ModuleDriverSteps

template<typename Driver>
ModuleDriverTable moduleDriver(const char *name)
{
    return {name, [] { return std::make_unique<Driver>(); }, {}, {}, {}, {}, {}};
}

template<typename Driver, typename Property, typename Record>
MirroredRecord mirroredRecord(const char *name, Property *(Driver::*property)() const,
                              int readCommand, int writeCommand, int size,
                              void (Driver::*signal)(Record), int reservedAt = 0,
                              int reservedSize = 0)
{
    static_assert(std::is_same_v<ModuleDriverSteps::ValueOf<Property>, Record>,
                  "the signal carries the record");
    const auto connectSignal = [signal](CommonDriver &driver, QObject *context,
                                        QByteArray *received, Qt::ConnectionType type) {
        QObject::connect(
                &static_cast<Driver &>(driver), signal, context,
                [received](const Record &record) { *received = imageOf(record); }, type);
    };
    return {name,
            quint8(readCommand),
            quint8(writeCommand),
            size,
            reservedAt,
            reservedSize,
            QMetaMethod::fromSignal(signal),
            ModuleDriverSteps::valueStep(property),
            ModuleDriverSteps::readStep(property),
            ModuleDriverSteps::writeStep(property),
            connectSignal,
            ModuleDriverSteps::boolOffsetsOf<Record>()};
}

template<typename Driver, typename Property>
MirroredField mirroredField(const char *name, int record, Property *(Driver::*property)() const,
                            int readCommand, int writeCommand, int offset,
                            WriteAnswer writeAnswer = WriteAnswer::Silent)
{
    using Value = ModuleDriverSteps::ValueOf<Property>;
    return {name,
            record,
            quint8(readCommand),
            quint8(writeCommand),
            offset,
            int(sizeof(Value)),
            std::is_same_v<Value, bool>,
            writeAnswer,
            ModuleDriverSteps::valueStep(property),
            ModuleDriverSteps::writeStep(property),
            ModuleDriverSteps::readStep(property)};
}

// Value is the slot's parameter type, which the meta-object system passes by
// its registered name.
template<typename Value>
RecordSlot recordSlot(const char *name, int record, int offset = 0)
{
    const auto invoke = [name](CommonDriver &driver, const QByteArray &image) {
        const Value value = PayloadCodec<Value>::fromBytes(image);
        return QMetaObject::invokeMethod(&driver, name, Qt::DirectConnection,
                                         QArgument<Value>(QMetaType::fromType<Value>().name(),
                                                          value));
    };
    return {name, record, offset, int(sizeof(Value)), invoke};
}

template<typename Driver, typename Value>
PlainProperty plainProperty(const char *name, DriverProperty<Value> *(Driver::*property)() const,
                            int readCommand, int writeCommand)
{
    return {name,
            quint8(readCommand),
            quint8(writeCommand),
            int(sizeof(Value)),
            std::is_same_v<Value, bool>,
            ModuleDriverSteps::valueStep(property),
            ModuleDriverSteps::readStep(property),
            ModuleDriverSteps::writeStep(property)};
}

template<typename Driver>
PlainProperty plainCommand(const char *name, DriverCommand *(Driver::*command)() const, int code)
{
    const auto execute = [command](CommonDriver &driver, const QByteArray &) {
        bool ok = false;
        (static_cast<Driver &>(driver).*command)()->executeSync(&ok, ModuleDriverSteps::Tries);
        return ok;
    };
    return {name, DriverProperty_p::NoCommand, quint8(code), 0, false, {}, {}, execute};
}

// A module driver of the table, bound at address 3 to a TCP transport that
// talks to a fake control unit on loopback, with a spy on each record's
// signal. Members go in reverse order: the spies and the driver first, the
// unit last.
class ModuleDriverFixture
{
public:
    static constexpr quint8 Address = 3;
    static constexpr int Tries = ModuleDriverSteps::Tries;

    explicit ModuleDriverFixture(const ModuleDriverTable &driverTable)
        : table(driverTable)
        , driver(driverTable.create())
    {
        for (const MirroredRecord &record : table.records) {
            m_spies.push_back(std::make_unique<QSignalSpy>(driver.get(), record.signal));
            // What a record that was never answered reads as.
            m_before.append(QByteArray(record.size, '\0'));
        }
    }

    bool open(int answerTimeoutMs)
    {
        if (!unit.listen())
            return false;
        transport.setHostAddress(unit.address());
        transport.setPort(unit.port());
        driver->setIOInterface(&transport);
        driver->setAddress(Address);
        driver->setAnswerTimeout(answerTimeoutMs);
        return true;
    }

    // Bytes first, first + 1, ...: no two fields alike, and with first below
    // 0x7F or above 0x80 no float among them is a NaN, whose bits a copy
    // need not keep.
    static QByteArray pattern(qsizetype size, int first)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(first + i);
        return bytes;
    }

    // A record as a module sends it: a pattern, with 0 or 1 in every bool.
    QByteArray recordPattern(int record, int first) const
    {
        QByteArray image = pattern(table.records.at(record).size, first);
        for (const MirroredField &field : table.fields) {
            if (field.record == record && field.isBool)
                image[field.offset] = char((first + field.offset) & 1);
        }
        return image;
    }

    // The new bytes of a field: unlike its current ones, and a valid bool
    // where the field is one.
    static QByteArray otherValue(const QByteArray &current, bool isBool, int first)
    {
        if (isBool)
            return bytesOf({current.at(0) == 0 ? 1 : 0});
        return pattern(current.size(), first);
    }

    // Without the reserved bytes, which a record handed out by value need not
    // carry.
    QByteArray masked(int record, QByteArray image) const
    {
        const MirroredRecord &mirror = table.records.at(record);
        if (image.size() >= mirror.reservedAt + mirror.reservedSize)
            image.replace(mirror.reservedAt, mirror.reservedSize,
                          QByteArray(mirror.reservedSize, '\0'));
        return image;
    }

    bool readRecord(int record, const QByteArray &image)
    {
        unit.setAnswer(Address, table.records.at(record).readCommand, image);
        return table.records.at(record).read(*driver);
    }

    // Reads every record, each a pattern of its own, and forgets the traffic
    // that took.
    bool readEveryRecord()
    {
        for (int record = 0; record < table.records.size(); ++record) {
            m_before[record] = recordPattern(record, 0x20 + record);
            if (!readRecord(record, m_before[record]))
                return false;
        }
        clearTraffic();
        return true;
    }

    // The record as readEveryRecord left it, or as it reads before any
    // answer.
    QByteArray before(int record) const { return m_before.at(record); }

    // The record its property holds, up to its reserved bytes.
    QByteArray held(int record) const
    {
        return masked(record, table.records.at(record).valueImage(*driver));
    }

    // The last record the signal carried, up to its reserved bytes.
    QByteArray announced(int record)
    {
        const QVariant value = spy(record).last().first();
        return masked(record, QByteArray(static_cast<const char *>(value.constData()),
                                         value.metaType().sizeOf()));
    }

    bool recordsAsBefore(int except = -1) const
    {
        for (int record = 0; record < table.records.size(); ++record) {
            if (record != except && held(record) != masked(record, m_before.at(record)))
                return false;
        }
        return true;
    }

    // The value of every field property, in table order.
    QList<QByteArray> fieldValues() const
    {
        QList<QByteArray> values;
        for (const MirroredField &field : table.fields)
            values.append(field.valueImage(*driver));
        return values;
    }

    QSignalSpy &spy(int record) { return *m_spies.at(std::size_t(record)); }

    int signalCount() const
    {
        int count = 0;
        for (const auto &spy : m_spies)
            count += int(spy->size());
        return count;
    }

    void clearTraffic()
    {
        unit.clearReceived();
        for (const auto &spy : m_spies)
            spy->clear();
    }

    // Whether the driver sent nothing since the traffic was last cleared: a
    // request made now reaches the unit first. Anything sent before it would
    // have arrived before it on the same stream.
    bool sentNothing()
    {
        return probe() && unit.receivedFrames() == QList<FakeFrame>{{Address, 6, {}}};
    }

    // The transport connects with its first request; answers the unit sends
    // unasked reach the driver only after that.
    bool connectTransport()
    {
        const bool ok = probe();
        clearTraffic();
        return ok;
    }

    const ModuleDriverTable table;
    FakeControlUnit unit;
    cuTcpSocketIOInterface transport;
    const std::unique_ptr<CommonDriver> driver;

private:
    // A request that reaches no record.
    bool probe()
    {
        unit.setAnswer(Address, 6, QByteArrayLiteral("probe"));
        bool ok = false;
        driver->deviceType()->readSync(&ok, Tries);
        return ok;
    }

    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
    QList<QByteArray> m_before;
};

#endif // MODULEDRIVERFIXTURE_H
