/*
 * Flattens the records of a poll into one numbered list of values and reads each back from the raw
 * images. The constructor fixes the order, entry by entry and field by field, and a value's number
 * is its place in it. Each value remembers its entry's index, which also picks its image, so
 * images must come in the order of the entries given. The three readers go through image() first,
 * so a missing or short image gives an empty result, not a read past its end.
 */
#include "livevaluelist.h"

#include "payloadcodec.h"

#include <cmath>
#include <limits>

// The table is held by reference and the entries by pointer, so both must outlive the list. Names
// and units are copied here and do not follow later changes of the site.
LiveValueList::LiveValueList(const DriverTable &table,
                             const QList<const DriverTable::Entry *> &entries)
    : m_table(table)
    , m_entries(entries)
{
    for (int entry = 0; entry < entries.size(); ++entry) {
        const DriverTable::Entry &read = *entries.at(entry);
        for (const ValueLayout::Field &field : read.layout.fields()) {
            Value value;
            value.entry = entry;
            value.field = field;
            const SiteFile::Property shown = table.presentation(read, field);
            // A record read whole stands for the module's data: its fields
            // go by their own names. Other records keep theirs in front, so
            // that the channels of two readings differ.
            const bool namedAsAWhole = read.layout.fields().size() > 1
                                       && shown.name
                                                  == table.site().properties.value(read.name).name;
            // When a field is shown under the name the site gives its whole record, its path is
            // added: "Cryostat" becomes "Cryostat temperature", or the fields would all read
            // alike. If both names are empty the comparison holds too, but the table's own names
            // below then apply.
            if (!shown.name.isEmpty() && !namedAsAWhole)
                value.name = shown.name;
            else if (!shown.name.isEmpty())
                value.name = shown.name + QLatin1Char(' ') + field.path;
            else if (field.path.isEmpty())
                value.name = read.name;
            else if (read.name == QLatin1String("data"))
                value.name = field.path;
            else
                value.name = read.name + QLatin1Char('.') + field.path;
            value.unit = shown.unit;
            m_values.append(value);
        }
    }
}

QString LiveValueList::path(int value) const
{
    const Value &shown = m_values.at(value);
    const QString &entry = m_entries.at(shown.entry)->name;
    return shown.field.path.isEmpty() ? entry : entry + QLatin1Char('.') + shown.field.path;
}

bool LiveValueList::isNumeric(int value) const
{
    switch (m_values.at(value).field.kind) {
    case ValueLayout::Float:
    case ValueLayout::Bool:
    case ValueLayout::Char:
    case ValueLayout::Unsigned:
    case ValueLayout::Byte:
    case ValueLayout::Enum:
        return true;
    case ValueLayout::Text:
    case ValueLayout::Udid:
    case ValueLayout::Bytes:
        break;
    }
    return false;
}

bool LiveValueList::isTrendedByDefault(int value) const
{
    const QString kind = m_table.kind();
    if (kind != QLatin1String("tempm0") && kind != QLatin1String("tempm1"))
        return false;
    const Value &shown = m_values.at(value);
    const QString &entry = m_entries.at(shown.entry)->name;
    return entry == QLatin1String("temperature")
           || (entry == QLatin1String("data") && shown.field.path == QLatin1String("temperature"));
}

const QByteArray *LiveValueList::image(int value, const QList<QByteArray> &images) const
{
    const Value &shown = m_values.at(value);
    if (shown.entry >= images.size())
        return nullptr;
    const QByteArray &bytes = images.at(shown.entry);
    // A field at offset 4 of size 4 needs an image of at least 8 bytes.
    return bytes.size() >= shown.field.offset + shown.field.size ? &bytes : nullptr;
}

QString LiveValueList::displayText(int value, const QList<QByteArray> &images) const
{
    const QByteArray *bytes = image(value, images);
    if (!bytes)
        return QString();
    const Value &shown = m_values.at(value);
    return m_table.displayText(*m_entries.at(shown.entry), shown.field, *bytes);
}

double LiveValueList::number(int value, const QList<QByteArray> &images) const
{
    const QByteArray *bytes = image(value, images);
    if (!bytes || !isNumeric(value))
        return std::numeric_limits<double>::quiet_NaN();
    const ValueLayout::Field &field = m_values.at(value).field;
    switch (field.kind) {
    case ValueLayout::Float:
        return double(PayloadCodec<float>::fromBytes(bytes->mid(field.offset, field.size)));
    // The byte is taken as unsigned, so 0xFF gives 255 and not -1.
    case ValueLayout::Enum:
        // By its number, not its name.
        return double(quint8(bytes->at(field.offset)));
    default:
        break;
    }
    const QJsonValue json = ValueLayout::json(field, *bytes);
    return json.isBool() ? (json.toBool() ? 1.0 : 0.0) : json.toDouble();
}

QByteArray LiveValueList::journalText(int value, const QList<QByteArray> &images) const
{
    const QByteArray *bytes = image(value, images);
    if (!bytes)
        return QByteArray();
    const ValueLayout::Field &field = m_values.at(value).field;
    if (field.kind == ValueLayout::Float)
        return PollJournal::number(
                PayloadCodec<float>::fromBytes(bytes->mid(field.offset, field.size)));
    return ValueLayout::text(field, *bytes).toUtf8();
}

QList<JournalColumn> LiveValueList::journalColumns() const
{
    // In the order of m_values, so column n heads the cells that journalText(n) gives.
    QList<JournalColumn> columns;
    for (const Value &value : m_values)
        columns.append({value.name, value.unit});
    return columns;
}
