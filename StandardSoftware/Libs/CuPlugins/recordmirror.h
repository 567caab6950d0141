#ifndef RECORDMIRROR_H
#define RECORDMIRROR_H

#include "driverproperty_p.h"
#include "payloadcodec.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

// Keeps a whole-record property and the properties of the record's fields in
// step, through their answer handlers:
// - an answer to the record's read command spreads the record's bytes into
//   every field property, then passes the record on;
// - an answer to a field's read command merges the field's bytes into the
//   record as it stands, then passes the record on; so does the
//   acknowledgement of a field's write, for a field that announces its
//   writes, with the bytes that were sent;
// - the acknowledgement of a flag's write sets or clears one bit of a byte
//   of the record as it stands, then passes the record on.
// Each answer passes the record on exactly once, whole.
//
// A field may have a slot of its own that every change of it goes through
// (a status byte that the driver also takes from elsewhere): its answers,
// and the flags inside it, hand the field's new value to that slot instead,
// and the slot passes it on with mergeField.
//
// The merge works on bytes, so the record's padding and every bit of its
// fields travel unchanged, and each field property keeps the bytes the module
// sent. Only the record passed on is decoded, as any value is: its bools are
// 0 or 1 whatever byte the module sent for them. A record that was never
// answered reads as zero.
//
//     RecordMirror<Record>(recordProperty, [this](const Record &r) { updateRecord(r); })
//             .field(firstFieldProperty, offsetof(Record, first))
//             .field(secondFieldProperty, offsetof(Record, second));
//
// The mirror only installs handlers; it need not outlive the call unless a
// slot merges through it. The handlers live as long as the properties, which
// belong to the same driver.
template<typename Record>
class RecordMirror
{
    static_assert(std::is_trivially_copyable_v<Record>, "a record must be trivially copyable");

public:
    using Update = std::function<void(const Record &)>;

    // The answers of a field's property that reach the record.
    enum Answers {
        ReadAnswers,
        // Also the acknowledgement of a write, which shows the value sent.
        ReadAndWriteAnswers,
    };

    template<typename RecordProperty>
    RecordMirror(RecordProperty *record, const Update &update)
        : m_state(std::make_shared<State>())
    {
        m_state->record = untyped(record);
        m_state->update = update;
        record->readHandlers().addHandler([state = m_state] {
            const QByteArray image = state->image();
            for (const auto &spread : state->spreaders)
                spread(image);
            state->passOn(image);
        });
    }

    template<typename FieldProperty>
    RecordMirror &field(FieldProperty *field, std::size_t offset, Answers answers = ReadAnswers)
    {
        using Field = std::decay_t<decltype(field->value())>;
        static_assert(std::is_trivially_copyable_v<Field>, "a field must be trivially copyable");
        Q_ASSERT(offset + sizeof(Field) <= sizeof(Record));

        DriverProperty_p *const fieldBytes = untyped(field);
        const qsizetype at = qsizetype(offset);
        const qsizetype size = qsizetype(sizeof(Field));
        m_state->spreaders.push_back([fieldBytes, at, size](const QByteArray &image) {
            fieldBytes->setRawValue(image.mid(at, size));
        });
        field->readHandlers().addHandler([state = m_state, fieldBytes, at, size] {
            state->announce(at, fitted(fieldBytes->rawValue(), size));
        });
        if (answers == ReadAndWriteAnswers) {
            field->writeHandlers().addHandler([state = m_state, fieldBytes, at, size] {
                state->announce(at, fitted(fieldBytes->rawSent(), size));
            });
        }
        return *this;
    }

    // A field whose changes go through slot, which takes the field's value.
    template<typename FieldProperty, typename Slot>
    RecordMirror &field(FieldProperty *field, std::size_t offset, Answers answers, Slot slot)
    {
        using Field = std::decay_t<decltype(field->value())>;
        m_state->routes[qsizetype(offset)] = {qsizetype(sizeof(Field)),
                                              [slot](const QByteArray &bytes) {
                                                  slot(PayloadCodec<Field>::fromBytes(bytes));
                                              }};
        return this->field(field, offset, answers);
    }

    // A switch that the module takes as one bit of the byte at offset: its
    // acknowledged write shows in that bit of the record as it stands, so
    // that flags written one after another all show.
    template<typename FlagProperty>
    RecordMirror &flag(FlagProperty *flag, std::size_t offset, int bit)
    {
        Q_ASSERT(offset < sizeof(Record));
        Q_ASSERT(bit >= 0 && bit < 8);

        const qsizetype at = qsizetype(offset);
        const char mask = char(1 << bit);
        flag->writeHandlers().addHandler([state = m_state, flag, at, mask] {
            QByteArray byte = state->image().mid(at, 1);
            byte[0] = flag->sentValue() ? char(byte[0] | mask) : char(byte[0] & ~mask);
            state->announce(at, byte);
        });
        return *this;
    }

    // Replaces the field at offset of the record as it stands with value and
    // passes the record on: the way back from a field's slot.
    template<typename Field>
    void mergeField(std::size_t offset, const Field &value) const
    {
        Q_ASSERT(offset + sizeof(Field) <= sizeof(Record));
        m_state->merge(qsizetype(offset), PayloadCodec<Field>::toBytes(value));
    }

private:
    struct Route
    {
        qsizetype size = 0;
        std::function<void(const QByteArray &)> slot;
    };

    struct State
    {
        DriverProperty_p *record = nullptr;
        Update update;
        std::vector<std::function<void(const QByteArray &)>> spreaders;
        // By the offset of their field.
        std::map<qsizetype, Route> routes;

        QByteArray image() const { return fitted(record->rawValue(), sizeof(Record)); }

        void passOn(const QByteArray &image) const
        {
            Record value;
            PayloadCodec<Record>::decodeInto(image, value);
            update(value);
        }

        void merge(qsizetype at, const QByteArray &bytes) const
        {
            QByteArray image = this->image();
            image.replace(at, bytes.size(), bytes);
            passOn(image);
        }

        // The new bytes of the field at offset at, on their way to the record.
        void announce(qsizetype at, const QByteArray &bytes) const
        {
            const auto route = routes.find(at);
            if (route == routes.end()) {
                merge(at, bytes);
            } else {
                // A flag hands on one byte, which must be the whole field.
                Q_ASSERT(bytes.size() == route->second.size);
                route->second.slot(bytes);
            }
        }
    };

    // Exactly size bytes: a short value is completed with zeros, the tail of
    // a long one is not the field's.
    static QByteArray fitted(QByteArray bytes, qsizetype size)
    {
        bytes.resize(size, '\0');
        return bytes;
    }

    // Typed properties hide their bytes from callers; the mirror, a friend,
    // reaches them.
    template<typename Property>
    static DriverProperty_p *untyped(Property *property)
    {
        return property;
    }

    std::shared_ptr<State> m_state;
};

#endif // RECORDMIRROR_H
