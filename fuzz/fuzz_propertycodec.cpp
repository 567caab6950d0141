// Every module driver that mirrors records, answered by a module that says
// anything: whole records, single fields, acknowledgements of writes,
// messages for other modules and the common commands, of any length, in any
// order. After each message the driver holds one picture, the one a model
// of the record bytes predicts: each record and each field property as the
// bytes last sent for them, short answers completed with zeros, bools 0 or
// 1; each record announced once per answer that reaches it, its padding
// as it came.
#include "fuzzinput.h"
#include "moduledrivertables.h"
#include "scriptedtransport.h"

#include <QCoreApplication>

#include <memory>

namespace {
constexpr quint8 Address = 3;

const QList<ModuleDriverTable> &tables()
{
    static const QList<ModuleDriverTable> all = moduleDriverTables();
    return all;
}

QByteArray fitted(QByteArray bytes, int size)
{
    bytes.resize(size, '\0');
    return bytes;
}

// The bytes of a record, or of the field at offset in it, as a value of
// its type holds them.
QByteArray normalised(QByteArray bytes, const MirroredRecord &record, int offset = 0)
{
    for (const int at : record.boolOffsets) {
        if (at >= offset && at < offset + bytes.size())
            bytes[at - offset] = bytes.at(at - offset) != 0 ? 1 : 0;
    }
    return bytes;
}

QByteArray masked(QByteArray image, const MirroredRecord &record)
{
    image.replace(record.reservedAt, record.reservedSize, QByteArray(record.reservedSize, '\0'));
    return image;
}

class Run
{
public:
    explicit Run(const ModuleDriverTable &table)
        : m_table(table)
        , m_driver(table.create())
    {
        m_driver->setIOInterface(&m_transport);
        m_driver->setAddress(Address);
        for (const MirroredRecord &record : m_table.records) {
            m_records.append(QByteArray(record.size, '\0'));
            m_announced.append(QByteArray());
        }
        for (qsizetype i = 0; i < m_table.records.size(); ++i) {
            m_table.records.at(i).connectSignal(*m_driver, &m_context, &m_announced[i],
                                                Qt::DirectConnection);
        }
        for (qsizetype i = 0; i < m_table.fields.size(); ++i) {
            m_fieldBytes.append(QByteArray());
            m_fieldSent.append(QByteArray());
        }
    }

    void step(FuzzInput &input)
    {
        for (QByteArray &announced : m_announced)
            announced.clear();
        QList<bool> expectAnnounced(m_table.records.size(), false);

        const quint8 kind = input.takeByte() % 7;
        const quint8 which = input.takeByte();
        const MirroredRecord *record = nullptr;
        int recordIndex = -1;
        const MirroredField *field = nullptr;
        int fieldIndex = -1;
        if (kind <= 1) {
            recordIndex = which % m_table.records.size();
            record = &m_table.records.at(recordIndex);
        } else if (kind <= 4) {
            fieldIndex = which % m_table.fields.size();
            field = &m_table.fields.at(fieldIndex);
            recordIndex = field->record;
            record = &m_table.records.at(recordIndex);
        }

        switch (kind) {
        case 0: // a whole record, unasked
        case 1: { // a whole record, read
            const QByteArray payload = input.takeSizedBytes();
            const Message answer{Address, record->readCommand, payload};
            if (kind == 0) {
                m_transport.deliver(answer);
            } else {
                m_transport.setNextAnswer(answer);
                FUZZ_CHECK(record->read(*m_driver));
                FUZZ_CHECK(m_transport.sent().last() == (Message{Address, record->readCommand, {}}));
            }
            m_records[recordIndex] = fitted(payload, record->size);
            for (qsizetype i = 0; i < m_table.fields.size(); ++i) {
                const MirroredField &each = m_table.fields.at(i);
                if (each.record == recordIndex)
                    m_fieldBytes[i] = m_records.at(recordIndex).mid(each.offset, each.size);
            }
            expectAnnounced[recordIndex] = true;
            break;
        }
        case 2: { // one field, unasked
            const QByteArray payload = input.takeSizedBytes();
            m_transport.deliver({Address, field->readCommand, payload});
            m_fieldBytes[fieldIndex] = payload;
            m_records[recordIndex].replace(field->offset, field->size,
                                           fitted(payload, field->size));
            expectAnnounced[recordIndex] = true;
            break;
        }
        case 3: { // one field written, and acknowledged
            const QByteArray value = fitted(input.takeBytes(std::size_t(field->size)), field->size);
            if (!field->write)
                break;
            m_transport.setNextAnswer({Address, field->writeCommand, {}});
            FUZZ_CHECK(field->write(*m_driver, value));
            m_fieldSent[fieldIndex] = normalised(value, *record, field->offset);
            FUZZ_CHECK(m_transport.sent().last()
                       == (Message{Address, field->writeCommand, m_fieldSent.at(fieldIndex)}));
            acknowledged(*field, fieldIndex, expectAnnounced);
            break;
        }
        case 4: // an acknowledgement nobody asked for
            if (field->writeCommand == DriverProperty_p::NoCommand)
                break;
            m_transport.deliver({Address, field->writeCommand, input.takeSizedBytes()});
            acknowledged(*field, fieldIndex, expectAnnounced);
            break;
        case 5: // for another module: none of this driver's business
            m_transport.deliver({quint8(Address + 1 + which % 254), input.takeByte(),
                                 input.takeSizedBytes()});
            break;
        case 6: // a common command's answer
            m_transport.deliver({Address, quint8(which % 13), input.takeSizedBytes()});
            break;
        }

        check(expectAnnounced);
    }

private:
    void acknowledged(const MirroredField &field, int fieldIndex, QList<bool> &expectAnnounced)
    {
        if (field.writeAnswer != WriteAnswer::Announced)
            return;
        m_records[field.record].replace(field.offset, field.size,
                                        fitted(m_fieldSent.at(fieldIndex), field.size));
        expectAnnounced[field.record] = true;
    }

    void check(const QList<bool> &expectAnnounced) const
    {
        for (qsizetype i = 0; i < m_table.records.size(); ++i) {
            const MirroredRecord &record = m_table.records.at(i);
            const QByteArray expected = normalised(m_records.at(i), record);
            if (expectAnnounced.at(i))
                FUZZ_CHECK(m_announced.at(i) == expected);
            else
                FUZZ_CHECK(m_announced.at(i).isEmpty());
            // A record handed out by value need not keep its padding.
            FUZZ_CHECK(masked(record.valueImage(*m_driver), record) == masked(expected, record));
        }
        for (qsizetype i = 0; i < m_table.fields.size(); ++i) {
            const MirroredField &field = m_table.fields.at(i);
            const QByteArray expected = normalised(fitted(m_fieldBytes.at(i), field.size),
                                                   m_table.records.at(field.record), field.offset);
            FUZZ_CHECK(field.valueImage(*m_driver) == expected);
        }
    }

    const ModuleDriverTable &m_table;
    ScriptedTransport m_transport;
    QObject m_context;
    const std::unique_ptr<CommonDriver> m_driver;
    // The model: each record's bytes as the module last gave them, and each
    // field property's bytes and the bytes last written through it.
    QList<QByteArray> m_records;
    QList<QByteArray> m_fieldBytes;
    QList<QByteArray> m_fieldSent;
    // What each record's signal carried during the step.
    QList<QByteArray> m_announced;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The drivers' answer timers need an application; it lives for the run.
    static int count = 1;
    static char name[] = "fuzz_propertycodec";
    static char *arguments[] = {name, nullptr};
    static QCoreApplication application(count, arguments);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    Run run(tables().at(input.takeByte() % tables().size()));
    while (!input.atEnd())
        run.step(input);
    return 0;
}
