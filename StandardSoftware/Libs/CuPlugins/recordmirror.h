#ifndef RECORDMIRROR_H
#define RECORDMIRROR_H

#include "driverproperty_p.h"
#include "payloadcodec.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// Keeps a whole-record property and the properties of the record's fields in
// step, through their read handlers:
// - an answer to the record's read command spreads the record's bytes into
//   every field property, then passes the record on;
// - an answer to a field's read command merges the field's bytes into the
//   record as it stands, then passes the record on.
// Either way the record is passed on exactly once, whole.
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
// The mirror only installs handlers; it need not outlive the call. The
// handlers live as long as the properties, which belong to the same driver.
template<typename Record>
class RecordMirror
{
    static_assert(std::is_trivially_copyable_v<Record>, "a record must be trivially copyable");

public:
    using Update = std::function<void(const Record &)>;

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
    RecordMirror &field(FieldProperty *field, std::size_t offset)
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
            QByteArray image = state->image();
            image.replace(at, size, fitted(fieldBytes->rawValue(), size));
            state->passOn(image);
        });
        return *this;
    }

private:
    struct State
    {
        DriverProperty_p *record = nullptr;
        Update update;
        std::vector<std::function<void(const QByteArray &)>> spreaders;

        QByteArray image() const { return fitted(record->rawValue(), sizeof(Record)); }

        void passOn(const QByteArray &image) const
        {
            Record value;
            PayloadCodec<Record>::decodeInto(image, value);
            update(value);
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
