/*
 * Turns the raw bytes of a value into text or JSON and back, guided by a flat list of leaves, each
 * with a dotted path, an offset, a size and a kind. The describe() overloads at the end build
 * these lists from C++ types, nesting one layout in another through field(). Reading goes from a
 * leaf through fieldValue() to text() or json(); writing goes from JSON through assignAt() down to
 * single leaves, and from there through the same text parser as typed input. The order of the
 * leaves matters, since arrays are matched to fields by position. A refused write leaves the
 * caller's image as it was and puts the reason in error, which must not be null.
 */
#include "valuelayout.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtNumeric>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// Copies the bytes out rather than casting the pointer, since a field's offset need not be aligned
// for T. A field that does not lie wholly inside the image reads as zero, so a short image gives
// zeros instead of a read past its end.
template<typename T>
T fieldValue(const ValueLayout::Field &field, const QByteArray &image)
{
    T value{};
    if (field.offset + int(sizeof(T)) <= image.size())
        std::memcpy(&value, image.constData() + field.offset, sizeof(T));
    return value;
}

// Grows a short image with zero bytes up to the end of the field, so that writing 4 bytes at
// offset 8 into an empty image leaves 12 bytes, the first 8 of them zero. Bytes outside the field
// keep their values.
template<typename T>
void setFieldValue(const ValueLayout::Field &field, T value, QByteArray *image)
{
    if (image->size() < field.offset + int(sizeof(T)))
        image->resize(field.offset + int(sizeof(T)), '\0');
    std::memcpy(image->data() + field.offset, &value, sizeof(T));
}

// Half a step beyond the largest float: a number this large or larger
// rounds to infinity, a smaller one to a finite float.
constexpr double FloatRoundsToInfinity = 0x1.ffffffp127;
// The largest float is 2^128 - 2^104, and floats of that size lie 2^104 apart, so half a step is
// 2^103. The sum is exact in a double, which is what lets the two be compared with ==.
static_assert(FloatRoundsToInfinity == double(std::numeric_limits<float>::max()) + 0x1p103);

// The shortest text that reads back as the same float, so that 293.15
// shows as 293.15 and not as the digits of its double.
QString floatText(float value)
{
    // NaN and the infinities are spelt here, so that the text does not vary with how a standard
    // library writes them. The sign of a NaN is dropped.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest text of a double takes at most 24 characters, so both conversions below fit and
    // their error code needs no check.
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    const QString shortest = QString::fromLatin1(digits, int(result.ptr - digits));
    // The text is read back through a double, whose rounding can land on
    // the neighbouring float (7.038531e-26), and which refuses the largest
    // float's shortest text as too large: those few take the double's
    // digits, which read back exactly.
    bool ok = false;
    const float back = shortest.toFloat(&ok);
    // The bits are compared, not the values, since 0 == -0 would let a lost sign pass.
    if (ok && std::memcmp(&back, &value, sizeof(value)) == 0)
        return shortest;
    // Widening a float to a double is exact, so the text of the double leads back to that double
    // and, narrowed, to the same float.
    result = std::to_chars(digits, digits + sizeof(digits), double(value));
    return QString::fromLatin1(digits, int(result.ptr - digits));
}

// Decimal, or hexadecimal with 0x.
bool readInteger(const QString &text, qint64 minimum, qint64 maximum, qint64 *value)
{
    // The prefix picks the base: "0x1f" gives 31, and "010" is ten, not octal. The prefix must
    // come first, so "-0x10" is read as decimal and refused.
    bool ok = false;
    const QString trimmed = text.trimmed();
    qint64 number = 0;
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        number = trimmed.mid(2).toLongLong(&ok, 16);
    else
        number = trimmed.toLongLong(&ok, 10);
    // The range is checked in 64 bits, before callers narrow the number to a byte or a quint32,
    // where 256 would turn into 0. On failure *value is left alone.
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

// Puts value at the dotted path, creating the objects on the way.
void insertAt(QJsonObject *object, const QString &path, const QJsonValue &value)
{
    // Each call takes one step of the path: "pair0.first" opens the object "pair0" and calls
    // itself with "first", which has no dot left and is inserted directly.
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        object->insert(path, value);
        return;
    }
    const QString head = path.left(dot);
    // This is a copy, empty when the key is not there yet. It has to be inserted again below, or
    // what the inner call added would be lost.
    QJsonObject inner = object->value(head).toObject();
    insertAt(&inner, path.mid(dot + 1), value);
    object->insert(head, inner);
}

// Objects whose keys are exactly 0 to n - 1 become arrays, at every depth.
QJsonValue withArrays(const QJsonValue &value)
{
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    // The inner values are converted first, so a table whose rows are themselves numbered becomes
    // an array of arrays.
    QJsonObject converted;
    for (auto it = object.begin(); it != object.end(); ++it)
        converted.insert(it.key(), withArrays(it.value()));
    QJsonArray array;
    // The keys are looked up by number because a QJsonObject keeps them in string order, where
    // "10" comes before "2". The first number missing shows that this is a record: {"0": a, "2":
    // b} stays an object.
    for (qsizetype index = 0; index < converted.size(); ++index) {
        const auto found = converted.constFind(QString::number(index));
        if (found == converted.constEnd())
            return converted;
        array.append(*found);
    }
    // An empty object passes the loop without a miss, so it is told apart here and stays an
    // object.
    return converted.isEmpty() ? QJsonValue(converted) : QJsonValue(array);
}

} // namespace

// A single value is one leaf with an empty path at offset 0. The empty path lets field() give the
// leaf its name when the value is put into a record, and tells the messages of assign() to leave
// the name out.
ValueLayout::ValueLayout(const QString &typeName, Kind kind, int size)
    : m_typeName(typeName)
    , m_fields{Field{QString(), 0, size, kind, {}}}
{}

// Starts a record without leaves; calls to field() add them, in the order in which paths, messages
// and arrays will list them.
ValueLayout::ValueLayout(const QString &typeName)
    : m_typeName(typeName)
{}

// Flattens inner into this layout instead of keeping a tree. A leaf "second" at offset 4, placed
// as "pair1" at offset 8, becomes "pair1.second" at 12; a single value takes the name alone.
// Returns the layout itself so that calls can be chained.
ValueLayout &ValueLayout::field(const QString &name, std::size_t offset, const ValueLayout &inner)
{
    for (const Field &leaf : inner.m_fields) {
        const QString path = leaf.path.isEmpty() ? name : name + QLatin1Char('.') + leaf.path;
        m_fields.append(Field{path, int(offset) + leaf.offset, leaf.size, leaf.kind, leaf.names});
    }
    return *this;
}

// Applies to the first leaf, so it is meant for the layout of a single value and needs that leaf
// to exist. A name's position in the list is the number it stands for.
ValueLayout &ValueLayout::names(const QStringList &names)
{
    m_fields.first().names = names;
    return *this;
}

// Lays out count equal elements, stride bytes apart: with a stride of 8, three elements start at
// 0, 8 and 16. The index replaces %1 in nameFormat; a format of just "%1" gives the names "0",
// "1", "2", which json() turns into an array and words() calls a table.
ValueLayout ValueLayout::repeated(const QString &typeName, const ValueLayout &element, int count,
                                  int stride, const QString &nameFormat)
{
    ValueLayout layout(typeName);
    for (int index = 0; index < count; ++index)
        layout.field(nameFormat.arg(index), std::size_t(index) * std::size_t(stride), element);
    return layout;
}

QStringList ValueLayout::paths() const
{
    QStringList paths;
    for (const Field &leaf : m_fields)
        paths.append(leaf.path);
    return paths;
}

// Finds leaves alone: for "pair0", whose leaves are "pair0.first" and "pair0.second", the result
// is null, which callers use to tell a field from a nested record. The pointer goes into m_fields,
// so it does not outlast the layout or a later field() call.
const ValueLayout::Field *ValueLayout::field(const QString &path) const
{
    for (const Field &leaf : m_fields) {
        if (leaf.path == path)
            return &leaf;
    }
    return nullptr;
}

QString ValueLayout::kindName(Kind kind)
{
    // Without a default case, a compiler that checks switches over enums can point at a Kind left
    // out here. The return below serves a value outside the enum.
    switch (kind) {
    case Float:
        return QStringLiteral("float");
    case Bool:
        return QStringLiteral("bool");
    case Char:
        return QStringLiteral("char");
    case Unsigned:
        return QStringLiteral("unsigned");
    case Byte:
        return QStringLiteral("byte");
    case Text:
        return QStringLiteral("text");
    case Udid:
        return QStringLiteral("udid");
    case Bytes:
        return QStringLiteral("bytes");
    case Enum:
        return QStringLiteral("enum");
    }
    return QString();
}

QString ValueLayout::words() const
{
    return isRecord() ? recordWords(QString()) : kindWords(m_fields.constFirst(), false);
}

// Describes the record at path for messages: by its field names, or as a table when its children
// are named "0", "1", "2" in that order. The wording for a table is taken from its first child, so
// it fits tables whose elements are alike, as repeated() builds them.
QString ValueLayout::recordWords(const QString &path) const
{
    const QStringList children = this->children(path);
    QStringList names;
    bool numbered = true;
    for (const QString &child : children) {
        names.append(path.isEmpty() ? child : child.mid(path.size() + 1));
        // The name just appended is compared with its own position, so a gap, another order or a
        // real name makes this a record.
        numbered = numbered && names.constLast() == QString::number(names.size() - 1);
    }
    // The test for no children also keeps constFirst() below from being called on an empty list.
    if (!numbered || children.isEmpty())
        return QStringLiteral("a record of the fields %1").arg(names.join(QLatin1String(", ")));
    // Null when the first element is a record of its own; rowWords() then describes it. Three
    // floats give "a table of 3 numbers", three pairs of floats "a table of 3 pairs of numbers".
    const Field *element = field(children.constFirst());
    return QStringLiteral("a table of %1 %2")
            .arg(children.size())
            .arg(element ? kindWords(*element, true) : rowWords(children.constFirst()));
}

QString ValueLayout::rowWords(const QString &path) const
{
    const QStringList children = this->children(path);
    QStringList names;
    bool numbers = true;
    for (const QString &child : children) {
        names.append(child.mid(path.size() + 1));
        const Field *leaf = field(child);
        // A child that is not a leaf has no field and ends the plain wording, as does a kind other
        // than Float: a row of a flag and a value reads "rows of the fields flag, value".
        numbers = numbers && leaf && leaf->kind == Float;
    }
    if (numbers && children.size() == 2)
        return QStringLiteral("pairs of numbers");
    if (numbers)
        return QStringLiteral("rows of %1 numbers").arg(children.size());
    return QStringLiteral("rows of the fields %1").arg(names.join(QLatin1String(", ")));
}

QString ValueLayout::kindWords(const Field &field, bool plural)
{
    switch (field.kind) {
    case Float:
        return plural ? QStringLiteral("numbers") : QStringLiteral("a number");
    case Bool:
        return plural ? QStringLiteral("flags") : QStringLiteral("true or false");
    // The range spans both readings of a byte, signed and unsigned, as assign() takes them.
    case Char:
        return plural ? QStringLiteral("small whole numbers")
                      : QStringLiteral("a whole number from -128 to 255");
    case Unsigned:
        return plural ? QStringLiteral("whole numbers") : QStringLiteral("a whole number");
    case Byte:
        return plural ? QStringLiteral("bytes") : QStringLiteral("a byte");
    case Text:
        return plural ? QStringLiteral("texts") : QStringLiteral("text");
    case Udid:
        return plural ? QStringLiteral("UDIDs") : QStringLiteral("a UDID");
    case Bytes:
        return plural ? QStringLiteral("runs of %1 bytes").arg(field.size)
                      : QStringLiteral("%1 bytes in hexadecimal").arg(field.size);
    case Enum:
        return plural ? QStringLiteral("names")
                      : QStringLiteral("one of %1").arg(field.names.join(QLatin1String(", ")));
    }
    return QString();
}

QString ValueLayout::text(const Field &field, const QByteArray &image)
{
    switch (field.kind) {
    case Float:
        return floatText(fieldValue<float>(field, image));
    case Bool:
        // Read as a byte, not as a bool: a bool holding anything but 0 or 1 is undefined behaviour
        // in C++, and the byte may hold any number. Whatever is not zero counts as true.
        return fieldValue<quint8>(field, image) != 0 ? QStringLiteral("true")
                                                     : QStringLiteral("false");
    case Char:
        // qint8 fixes the sign, which plain char leaves to the platform: the byte 0xff shows as
        // -1.
        return QString::number(fieldValue<qint8>(field, image));
    case Unsigned:
        return field.size == 1 ? QString::number(fieldValue<quint8>(field, image))
                               : QString::number(fieldValue<quint32>(field, image));
    case Byte:
        // Padded to two digits, so 5 shows as 0x05, a form that readInteger() takes back.
        return QStringLiteral("0x%1").arg(fieldValue<quint8>(field, image), 2, 16, QLatin1Char('0'));
    case Text:
        // A text fills the whole image; its offset and size play no part, so it cannot share an
        // image with other fields.
        return QString::fromUtf8(image);
    case Udid:
        return cUDID(fieldValue<cUDID::Bytes>(field, image)).toString();
    case Bytes:
        // Unlike the numeric kinds, a short image gives fewer bytes here, not zeros, since mid()
        // stops at the end.
        return QString::fromLatin1(image.mid(field.offset, field.size).toHex(' '));
    case Enum: {
        // A number the names do not cover is shown as it came.
        const quint8 value = fieldValue<quint8>(field, image);
        return value < field.names.size() ? field.names.at(value) : QString::number(value);
    }
    }
    return QString();
}

// A fixed number of decimals applies to floats; a negative count and the other kinds fall back to
// the text above.
QString ValueLayout::text(const Field &field, const QByteArray &image, int decimals)
{
    if (field.kind != Float || decimals < 0)
        return text(field, image);
    const float value = fieldValue<float>(field, image);
    if (!std::isfinite(value))
        return floatText(value);
    // Rounds for display and may lose digits: 293.15 with 1 decimal does not read back as the same
    // float, while 3 decimals give "293.150".
    return QString::number(double(value), 'f', decimals);
}

QJsonValue ValueLayout::json(const Field &field, const QByteArray &image)
{
    switch (field.kind) {
    case Float: {
        // Through the shortest text: a float widened to double would carry
        // digits the module never sent. JSON has no NaN or infinity; those
        // stay text.
        const float value = fieldValue<float>(field, image);
        if (!std::isfinite(value))
            return floatText(value);
        // The float nearest 0.1 is 0.10000000149011612 as a double; by way of its text "0.1" the
        // JSON says 0.1.
        return floatText(value).toDouble();
    }
    case Bool:
        return fieldValue<quint8>(field, image) != 0;
    case Char:
        return int(fieldValue<qint8>(field, image));
    case Unsigned:
        // A quint32 reaches 4294967295, which an int does not hold, so both branches give a
        // qint64.
        return field.size == 1 ? qint64(fieldValue<quint8>(field, image))
                               : qint64(fieldValue<quint32>(field, image));
    case Byte:
        return int(fieldValue<quint8>(field, image));
    case Enum: {
        const quint8 value = fieldValue<quint8>(field, image);
        // A covered value goes out by name and any other as a number, so a reader of the JSON can
        // tell them apart by type.
        if (value < field.names.size())
            return field.names.at(value);
        return int(value);
    }
    case Text:
    case Udid:
    case Bytes:
        return text(field, image);
    }
    return QJsonValue();
}

QJsonValue ValueLayout::json(const QByteArray &image) const
{
    if (!isRecord())
        return json(m_fields.constFirst(), image);
    // Dotted paths become nested objects, numbered ones arrays.
    QJsonObject record;
    for (const Field &leaf : m_fields)
        insertAt(&record, leaf.path, json(leaf, image));
    // Done once all leaves are in, since a half-filled object does not yet show whether its keys
    // run from 0 without a gap.
    return withArrays(record);
}

// Parses text for one leaf and writes it into the image. Each case checks before it writes, so
// false means that the image is unchanged and error holds the reason.
bool ValueLayout::assign(const Field &field, const QString &text, QByteArray *image, QString *error)
{
    // The texts are handed to a single arg() call, which fills the places in one pass; with one
    // call after another, a "%2" inside the typed text would be taken for a place to fill.
    const auto invalid = [&](const QString &expected) {
        *error = field.path.isEmpty()
                         ? QStringLiteral("invalid value '%1' (expected %2)").arg(text, expected)
                         : QStringLiteral("invalid value for %1: '%2' (expected %3)")
                                   .arg(field.path, text, expected);
        return false;
    };
    qint64 integer = 0;
    switch (field.kind) {
    case Float: {
        // Read as a double and rounded: what lies below the smallest float
        // becomes the nearest one, or zero, as it would in the module.
        bool ok = false;
        const double number = text.trimmed().toDouble(&ok);
        // toDouble takes "nan" and "inf" too, which no module can be set to,
        // and gives infinity, not ok, for what overflows a double.
        if (ok && !qIsFinite(number))
            return invalid(QStringLiteral("a finite number"));
        if (!ok && !std::isinf(number))
            return invalid(QStringLiteral("a number"));
        if (!ok || std::abs(number) >= FloatRoundsToInfinity)
            return invalid(QStringLiteral("a number from -3.4028235e38 to 3.4028235e38, as a "
                                          "32-bit float holds"));
        // Between the largest float and the bound, a number rounds to the
        // largest; said so, since C++ leaves a conversion past it undefined.
        constexpr float largest = std::numeric_limits<float>::max();
        // The text "3.4028235e38", which the message above names as the limit, is as a double
        // slightly larger than the largest float but below the bound, so it is taken and stored as
        // the largest float.
        const float value = std::abs(number) <= double(largest) ? float(number)
                            : number > 0                        ? largest
                                                                : -largest;
        setFieldValue(field, value, image);
        return true;
    }
    case Bool: {
        // "1" and "0" are accepted as words, which also lets a JSON 1 or 0 set a flag, since
        // numbers arrive here as text.
        const QString word = text.trimmed().toLower();
        if (word == QLatin1String("true") || word == QLatin1String("1")
            || word == QLatin1String("on"))
            setFieldValue(field, quint8(1), image);
        else if (word == QLatin1String("false") || word == QLatin1String("0")
                 || word == QLatin1String("off"))
            setFieldValue(field, quint8(0), image);
        else
            return invalid(QStringLiteral("true, false, on, off, 1 or 0"));
        return true;
    }
    case Char:
        // -1 and 255 store the same byte. Reading gives the signed form, so a value entered as 200
        // comes back as -56.
        if (!readInteger(text, -128, 255, &integer))
            return invalid(QStringLiteral("a number from -128 to 255"));
        setFieldValue(field, quint8(integer), image);
        return true;
    case Unsigned:
    case Byte: {
        // The field's size decides both the limit and the number of bytes written below; the two
        // must agree, or the cast would cut off high bits.
        const qint64 maximum = field.size == 1 ? 255 : std::numeric_limits<quint32>::max();
        if (!readInteger(text, 0, maximum, &integer))
            return invalid(QStringLiteral("a number from 0 to %1").arg(maximum));
        if (field.size == 1)
            setFieldValue(field, quint8(integer), image);
        else
            setFieldValue(field, quint32(integer), image);
        return true;
    }
    case Bytes: {
        // Spaces are dropped so that the form text() writes, such as "0a 1f", can be given back as
        // it is.
        QByteArray hex = text.toLatin1();
        hex.replace(' ', QByteArray());
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex skips what is no digit; only a clean text of the right
        // length is taken.
        if (bytes.size() != field.size || bytes.toHex() != hex.toLower())
            return invalid(QStringLiteral("%1 bytes in hexadecimal").arg(field.size));
        // The image gets its full length first, so that replace() overwrites exactly field.size
        // bytes and does not push later ones along.
        if (image->size() < field.offset + field.size)
            image->resize(field.offset + field.size, '\0');
        image->replace(field.offset, field.size, bytes);
        return true;
    }
    // The new text replaces the whole image, its length included.
    case Text:
        *image = text.toUtf8();
        return true;
    case Enum: {
        const QString word = text.trimmed();
        // Names are tried before numbers, and the position of the match is the value stored: for
        // manual and auto, "AUTO" writes 1. With an empty list of names the highest number allowed
        // below is -1, so nothing is accepted.
        for (qsizetype index = 0; index < field.names.size(); ++index) {
            if (word.compare(field.names.at(index), Qt::CaseInsensitive) == 0) {
                setFieldValue(field, quint8(index), image);
                return true;
            }
        }
        // A number is taken too, but only one the names cover: the module
        // would do who knows what with another.
        if (!readInteger(text, 0, field.names.size() - 1, &integer))
            return invalid(QStringLiteral("%1, or 0 to %2")
                                   .arg(field.names.join(QLatin1String(", ")))
                                   .arg(field.names.size() - 1));
        setFieldValue(field, quint8(integer), image);
        return true;
    }
    // A UDID can be read but not set, so it goes to the refusal below.
    case Udid:
        break;
    }
    *error = field.path.isEmpty() ? QStringLiteral("the value cannot be written")
                                  : QStringLiteral("%1 cannot be written").arg(field.path);
    return false;
}

bool ValueLayout::assign(const Field &field, const QJsonValue &value, QByteArray *image,
                         QString *error)
{
    // Through the text each scalar reads as: one parser for both, so that
    // JSON takes what the command line takes. Seventeen digits give the
    // double back exactly, and so the float it came from.
    switch (value.type()) {
    // The words pass through the leaf's own parser, so a JSON true sets a flag and is refused by a
    // float.
    case QJsonValue::Bool:
        return assign(field, value.toBool() ? QStringLiteral("true") : QStringLiteral("false"),
                      image, error);
    case QJsonValue::Double: {
        // JSON keeps a whole number as an integer, so a negative zero
        // cannot travel in it: it is zero, whatever its sign.
        const double number = value.toDouble();
        // With 17 digits, whole numbers of up to 17 digits come without an exponent, as
        // readInteger() needs: 4294967295 stays "4294967295". A fraction such as 1.5 keeps its
        // point and is refused by an integer field.
        return assign(field, number == 0 ? QStringLiteral("0") : QString::number(number, 'g', 17),
                      image, error);
    }
    case QJsonValue::String:
        return assign(field, value.toString(), image, error);
    default:
        break;
    }
    *error = field.path.isEmpty() ? QStringLiteral("invalid value (expected a single value)")
                                  : QStringLiteral("invalid value for %1 (expected a single value)")
                                            .arg(field.path);
    return false;
}

// Writes a whole value, all or nothing. Fields that the JSON does not name keep what the image
// held before the call.
bool ValueLayout::assign(const QJsonValue &value, QByteArray *image, QString *error) const
{
    if (!isRecord())
        return assign(m_fields.constFirst(), value, image, error);
    if (!value.isObject() && !value.isArray()) {
        *error = QStringLiteral("invalid value (expected %1)").arg(words());
        return false;
    }
    // assignAt() writes field by field, so it works on a copy: a fault in the third field would
    // otherwise leave the first two changed. A single value needs no copy, since assign() for one
    // leaf checks before it writes.
    QByteArray assigned = *image;
    if (!assignAt(QString(), value, &assigned, error))
        return false;
    *image = assigned;
    return true;
}

// Lists the full paths one level below path, in the order of the leaves: "pair0", "pair1" and so
// on for the top, "pair0.first" and "pair0.second" for "pair0". A leaf or an unknown path has
// none.
QStringList ValueLayout::children(const QString &path) const
{
    QStringList children;
    for (const Field &leaf : m_fields) {
        QString child;
        if (path.isEmpty())
            child = leaf.path.section(QLatin1Char('.'), 0, 0);
        else if (leaf.path.startsWith(path + QLatin1Char('.')))
            child = path + QLatin1Char('.')
                    + leaf.path.mid(path.size() + 1).section(QLatin1Char('.'), 0, 0);
        // Compares with the last child alone, which is enough because field() appends the leaves
        // of one child next to each other. Leaves of the same child apart from each other would
        // list it twice.
        if (!child.isEmpty() && (children.isEmpty() || children.constLast() != child))
            children.append(child);
    }
    return children;
}

// Gives the leaf at path or the leaves below it, in layout order; an empty list means that the
// path does not exist. The dot in the comparison keeps "pair1" from matching "pair10.first".
QList<ValueLayout::Field> ValueLayout::leavesAt(const QString &path) const
{
    if (path.isEmpty())
        return m_fields;
    QList<Field> leaves;
    for (const Field &leaf : m_fields) {
        if (leaf.path == path || leaf.path.startsWith(path + QLatin1Char('.')))
            leaves.append(leaf);
    }
    return leaves;
}

// Walks JSON and layout together, one level per call, until it meets a leaf. It writes as it goes
// and may stop halfway, so the caller passes an image that it can throw away.
bool ValueLayout::assignAt(const QString &path, const QJsonValue &value, QByteArray *image,
                           QString *error) const
{
    if (const Field *leaf = field(path))
        return assign(*leaf, value, image, error);
    const QStringList children = this->children(path);
    // What is wrong at a field that is a record of its own, or at the top.
    const auto refuse = [&](const QString &expected) {
        *error = path.isEmpty()
                         ? QStringLiteral("invalid value (expected %1)").arg(expected)
                         : QStringLiteral("invalid value for %1 (expected %2)").arg(path, expected);
        return false;
    };
    if (value.isObject()) {
        // A record given by some of its fields: the others keep theirs.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // For a table the keys are the row numbers, so {"2": ...} sets a single row. A dotted
            // key such as "pair0.first" also works, since it joins up to the same path.
            const QString child = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
            // Checked before going down, so that a misspelt name is reported as such; an empty
            // object names no fields, changes nothing and succeeds.
            if (leavesAt(child).isEmpty()) {
                *error = QStringLiteral("%1 has no field %2").arg(words(), child);
                return false;
            }
            if (!assignAt(child, it.value(), image, error))
                return false;
        }
        return true;
    }
    // A single value or null given for a nested record ends here: 5 for "pair0" is refused with
    // "expected its fields first, second".
    if (!value.isArray()) {
        QStringList names;
        for (const QString &child : children)
            names.append(path.isEmpty() ? child : child.mid(path.size() + 1));
        return refuse(QStringLiteral("its fields %1").arg(names.join(QLatin1String(", "))));
    }

    // An array gives every field: element by element, a row or a field
    // each, or a number for each field in the fields' order. An array of
    // another length would leave fields as they were without a word.
    const QJsonArray array = value.toArray();
    // The count of children is tried before the count of leaves. For six pairs, six elements mean
    // one per pair, so six plain numbers also come this way and are refused at "pair0", where a
    // single number is no record.
    if (array.size() == children.size()) {
        for (qsizetype index = 0; index < array.size(); ++index) {
            if (!assignAt(children.at(index), array.at(index), image, error))
                return false;
        }
        return true;
    }
    const QList<Field> leaves = leavesAt(path);
    // The flat form takes scalars alone. An array of the right length that contains an array or
    // object falls through to the message about the length and form expected.
    const bool scalars = std::none_of(array.begin(), array.end(), [](const QJsonValue &element) {
        return element.isArray() || element.isObject();
    });
    if (scalars && array.size() == leaves.size()) {
        for (qsizetype index = 0; index < array.size(); ++index) {
            if (!assign(leaves.at(index), array.at(index), image, error))
                return false;
        }
        return true;
    }
    // Builds the hint from the layout: for six pairs of floats and five elements it reads "6 rows,
    // or 12 numbers in the fields' order, not 5". When all children are leaves, both counts are
    // the same and the second half is left out.
    const bool plain = std::all_of(children.cbegin(), children.cend(),
                                   [this](const QString &child) { return field(child); });
    // Flags and bytes count as numbers here, since assign() takes numbers for them.
    const bool numbers = std::all_of(leaves.cbegin(), leaves.cend(), [](const Field &leaf) {
        return leaf.kind != Text && leaf.kind != Udid && leaf.kind != Bytes && leaf.kind != Enum;
    });
    const QString unit = numbers ? QStringLiteral("numbers") : QStringLiteral("values");
    QString expected = QStringLiteral("%1 %2")
                               .arg(children.size())
                               .arg(plain ? unit : QStringLiteral("rows"));
    if (!plain)
        expected += QStringLiteral(", or %1 %2 in the fields' order").arg(leaves.size()).arg(unit);
    return refuse(QStringLiteral("%1, not %2").arg(expected).arg(array.size()));
}

// The size is where the furthest leaf ends, whatever the order of the leaves. Padding at the end
// of a struct is not counted: a float at 0 and a one-byte flag at 4 give 5 bytes. Text adds
// nothing, as its length is not fixed.
QByteArray ValueLayout::zeroImage() const
{
    int size = 0;
    for (const Field &leaf : m_fields) {
        if (leaf.kind != Text)
            size = qMax(size, leaf.offset + leaf.size);
    }
    return QByteArray(size, '\0');
}

// In this and the overloads below, the unnamed pointer serves to pick the overload by type; it is
// not read, so a null one will do.
ValueLayout ValueLayout::describe(const float *)
{
    return ValueLayout(QStringLiteral("float"), Float, sizeof(float));
}

ValueLayout ValueLayout::describe(const bool *)
{
    return ValueLayout(QStringLiteral("bool"), Bool, sizeof(bool));
}

ValueLayout ValueLayout::describe(const char *)
{
    return ValueLayout(QStringLiteral("char"), Char, sizeof(char));
}

ValueLayout ValueLayout::describe(const quint32 *)
{
    return ValueLayout(QStringLiteral("quint32"), Unsigned, sizeof(quint32));
}

ValueLayout ValueLayout::describe(const QString *)
{
    // Size 0, because the image itself sets the length of a text.
    return ValueLayout(QStringLiteral("QString"), Text, 0);
}

ValueLayout ValueLayout::describe(const cUDID *)
{
    return ValueLayout(QStringLiteral("cUDID"), Udid, cUDID::Size);
}

ValueLayout ValueLayout::describe(const cRelaysStatus *)
{
    // Shown as one hexadecimal byte, with no meaning given to its bits; text() and json() read a
    // single byte for this kind.
    return ValueLayout(QStringLiteral("cRelaysStatus"), Byte, sizeof(cRelaysStatus));
}

ValueLayout ValueLayout::describe(const cmd::enum_KM6TDM1_SwitcherMode *)
{
    // By the enumerators' numbers: cmd::SwitcherManual, cmd::SwitcherAuto.
    static_assert(cmd::SwitcherManual == 0 && cmd::SwitcherAuto == 1);
    // The names must stand in the order of the enumerators, since their positions are the values
    // written. The assertion above stops the build if the numbers change.
    return ValueLayout(QStringLiteral("enum_KM6TDM1_SwitcherMode"), Enum,
                       sizeof(cmd::enum_KM6TDM1_SwitcherMode))
            .names({QStringLiteral("manual"), QStringLiteral("auto")});
}

ValueLayout ValueLayout::describe(const KM6SDM0_Status_t *)
{
    return ValueLayout(QStringLiteral("KM6SDM0_Status_t"), Byte, sizeof(KM6SDM0_Status_t));
}

ValueLayout ValueLayout::describe(const pair_t<float> *)
{
    using Pair = pair_t<float>;
    // offsetof takes the places from the struct itself, so packing and padding are followed
    // without numbers written here. The names end up as the last part of paths such as
    // "pair0.first".
    return ValueLayout(QStringLiteral("pair_t<float>"))
            .field(QStringLiteral("first"), offsetof(Pair, first), of<float>())
            .field(QStringLiteral("second"), offsetof(Pair, second), of<float>());
}

ValueLayout ValueLayout::describe(const ChannelFlagValue *)
{
    return ValueLayout(QStringLiteral("ChannelFlagValue"))
            .field(QStringLiteral("flag"), offsetof(ChannelFlagValue, flag), of<bool>())
            .field(QStringLiteral("value"), offsetof(ChannelFlagValue, value), of<float>());
}

// The names given here are the paths by which JSON and site files refer to the fields, so renaming
// one changes what those must say. The order of the calls is the order in which an array's
// elements are taken.
ValueLayout ValueLayout::describe(const KM6TDM0V1_Data_t *)
{
    using Record = KM6TDM0V1_Data_t;
    return ValueLayout(QStringLiteral("KM6TDM0V1_Data_t"))
            .field(QStringLiteral("temperature"), offsetof(Record, temperature), of<float>())
            .field(QStringLiteral("dataFloat1"), offsetof(Record, dataFloat1), of<float>())
            .field(QStringLiteral("sensorCurrent"), offsetof(Record, sensorCurrent), of<float>())
            .field(QStringLiteral("sensorVoltage"), offsetof(Record, sensorVoltage), of<float>())
            .field(QStringLiteral("dataFloat4"), offsetof(Record, dataFloat4), of<float>())
            .field(QStringLiteral("dataFloat5"), offsetof(Record, dataFloat5), of<float>())
            .field(QStringLiteral("connected"), offsetof(Record, connected), of<bool>());
}

// Six pairs make 12 leaves, so JSON may give six rows of two, 12 numbers in a row, or an object
// with some of the pairs.
ValueLayout ValueLayout::describe(const KM6TDM0V1_EEPROM_Const_t *)
{
    using Record = KM6TDM0V1_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6TDM0V1_EEPROM_Const_t"))
            .field(QStringLiteral("pair0"), offsetof(Record, pair0), of<Pair>())
            .field(QStringLiteral("pair1"), offsetof(Record, pair1), of<Pair>())
            .field(QStringLiteral("pair2"), offsetof(Record, pair2), of<Pair>())
            .field(QStringLiteral("pair3"), offsetof(Record, pair3), of<Pair>())
            .field(QStringLiteral("pair4"), offsetof(Record, pair4), of<Pair>())
            .field(QStringLiteral("pair5"), offsetof(Record, pair5), of<Pair>());
}

// The status is a single byte inside the record: text() shows it in hexadecimal, json() as a
// number.
ValueLayout ValueLayout::describe(const KM6SDM0V1_Data_t *)
{
    using Record = KM6SDM0V1_Data_t;
    return ValueLayout(QStringLiteral("KM6SDM0V1_Data_t"))
            .field(QStringLiteral("dataFloat0"), offsetof(Record, dataFloat0), of<float>())
            .field(QStringLiteral("dataFloat1"), offsetof(Record, dataFloat1), of<float>())
            .field(QStringLiteral("dataFloat2"), offsetof(Record, dataFloat2), of<float>())
            .field(QStringLiteral("status"), offsetof(Record, status), of<KM6SDM0_Status_t>());
}

// paramUint takes whole numbers alone, unlike the floats before it: 1.5 as the fifth element of an
// array refuses the whole record.
ValueLayout ValueLayout::describe(const KM6SDM0V1_Param_t *)
{
    using Record = KM6SDM0V1_Param_t;
    return ValueLayout(QStringLiteral("KM6SDM0V1_Param_t"))
            .field(QStringLiteral("paramFloat0"), offsetof(Record, paramFloat0), of<float>())
            .field(QStringLiteral("paramFloat1"), offsetof(Record, paramFloat1), of<float>())
            .field(QStringLiteral("paramFloat2"), offsetof(Record, paramFloat2), of<float>())
            .field(QStringLiteral("paramFloat3"), offsetof(Record, paramFloat3), of<float>())
            .field(QStringLiteral("paramUint"), offsetof(Record, paramUint), of<quint32>());
}

ValueLayout ValueLayout::describe(const KM6SDM0V1_EEPROM_Const_t *)
{
    using Record = KM6SDM0V1_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6SDM0V1_EEPROM_Const_t"))
            .field(QStringLiteral("eepromPair0"), offsetof(Record, eepromPair0), of<Pair>())
            .field(QStringLiteral("eepromPair1"), offsetof(Record, eepromPair1), of<Pair>())
            .field(QStringLiteral("eepromPair2"), offsetof(Record, eepromPair2), of<Pair>())
            .field(QStringLiteral("eepromPair3"), offsetof(Record, eepromPair3), of<Pair>());
}

// The fields do not run in the order of their numbers: dataFloat3 comes second. In an array the
// second element therefore goes to dataFloat3 and the third to dataFloat1.
ValueLayout ValueLayout::describe(const KM6SDM1_Data_t *)
{
    using Record = KM6SDM1_Data_t;
    return ValueLayout(QStringLiteral("KM6SDM1_Data_t"))
            .field(QStringLiteral("dataFloat0"), offsetof(Record, dataFloat0), of<float>())
            .field(QStringLiteral("dataFloat3"), offsetof(Record, dataFloat3), of<float>())
            .field(QStringLiteral("dataFloat1"), offsetof(Record, dataFloat1), of<float>())
            .field(QStringLiteral("dataFloat2"), offsetof(Record, dataFloat2), of<float>())
            .field(QStringLiteral("status"), offsetof(Record, status), of<KM6SDM1_Status_t>());
}

// eepromPair4 comes before eepromFloat0, and eepromPair3 is last. Of six elements, the fifth is
// thus a plain number and the others are rows; in the flat form of 11 numbers, eepromFloat0 is the
// ninth.
ValueLayout ValueLayout::describe(const KM6SDM1_EEPROM_Const_t *)
{
    using Record = KM6SDM1_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6SDM1_EEPROM_Const_t"))
            .field(QStringLiteral("eepromPair0"), offsetof(Record, eepromPair0), of<Pair>())
            .field(QStringLiteral("eepromPair1"), offsetof(Record, eepromPair1), of<Pair>())
            .field(QStringLiteral("eepromPair2"), offsetof(Record, eepromPair2), of<Pair>())
            .field(QStringLiteral("eepromPair4"), offsetof(Record, eepromPair4), of<Pair>())
            .field(QStringLiteral("eepromFloat0"), offsetof(Record, eepromFloat0), of<float>())
            .field(QStringLiteral("eepromPair3"), offsetof(Record, eepromPair3), of<Pair>());
}

// The two char fields are small signed numbers here, not characters: a byte of 65 shows as 65, not
// as "A".
ValueLayout ValueLayout::describe(const KM6HTM0V0_Data_t *)
{
    using Record = KM6HTM0V0_Data_t;
    return ValueLayout(QStringLiteral("KM6HTM0V0_Data_t"))
            .field(QStringLiteral("dataChar0"), offsetof(Record, dataChar0), of<char>())
            .field(QStringLiteral("dataChar1"), offsetof(Record, dataChar1), of<char>())
            .field(QStringLiteral("dataFloat"), offsetof(Record, dataFloat), of<float>());
}

// Two pairs and four floats: an array has either six elements, the first two of them rows, or
// eight numbers.
ValueLayout ValueLayout::describe(const KM6HT0V0_EEPROM_Const_t *)
{
    using Record = KM6HT0V0_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6HT0V0_EEPROM_Const_t"))
            .field(QStringLiteral("eepromPair0"), offsetof(Record, eepromPair0), of<Pair>())
            .field(QStringLiteral("eepromPair1"), offsetof(Record, eepromPair1), of<Pair>())
            .field(QStringLiteral("eepromFloat0"), offsetof(Record, eepromFloat0), of<float>())
            .field(QStringLiteral("eepromFloat1"), offsetof(Record, eepromFloat1), of<float>())
            .field(QStringLiteral("eepromFloat2"), offsetof(Record, eepromFloat2), of<float>())
            .field(QStringLiteral("eepromFloat3"), offsetof(Record, eepromFloat3), of<float>());
}

ValueLayout ValueLayout::describe(const KM6BSM0_Data_t *)
{
    using Record = KM6BSM0_Data_t;
    return ValueLayout(QStringLiteral("KM6BSM0_Data_t"))
            .field(QStringLiteral("dataFloat0"), offsetof(Record, dataFloat0), of<float>())
            .field(QStringLiteral("dataFloat1"), offsetof(Record, dataFloat1), of<float>())
            .field(QStringLiteral("dataBool"), offsetof(Record, dataBool), of<bool>())
            .field(QStringLiteral("dataChar"), offsetof(Record, dataChar), of<char>());
}

// Six pairs and three floats: an array has either nine elements, the first six of them rows, or 15
// numbers.
ValueLayout ValueLayout::describe(const KM6BSM0V0_EEPROM_Const_t *)
{
    using Record = KM6BSM0V0_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6BSM0V0_EEPROM_Const_t"))
            .field(QStringLiteral("eepromPair0"), offsetof(Record, eepromPair0), of<Pair>())
            .field(QStringLiteral("eepromPair1"), offsetof(Record, eepromPair1), of<Pair>())
            .field(QStringLiteral("eepromPair2"), offsetof(Record, eepromPair2), of<Pair>())
            .field(QStringLiteral("eepromPair3"), offsetof(Record, eepromPair3), of<Pair>())
            .field(QStringLiteral("eepromPair4"), offsetof(Record, eepromPair4), of<Pair>())
            .field(QStringLiteral("eepromPair5"), offsetof(Record, eepromPair5), of<Pair>())
            .field(QStringLiteral("eepromFloat0"), offsetof(Record, eepromFloat0), of<float>())
            .field(QStringLiteral("eepromFloat1"), offsetof(Record, eepromFloat1), of<float>())
            .field(QStringLiteral("eepromFloat2"), offsetof(Record, eepromFloat2), of<float>());
}

// Reads as hexadecimal bytes with spaces between them. Setting it takes exactly as many bytes as
// the struct has, so a part of it cannot be written alone.
ValueLayout ValueLayout::describe(const KM6BSM0_SWEEP_PARAMS_t *)
{
    // The module's own layout, carried as bytes.
    return ValueLayout(QStringLiteral("KM6BSM0_SWEEP_PARAMS_t"), Bytes,
                       sizeof(KM6BSM0_SWEEP_PARAMS_t));
}

// Both fields are leaves, so an array such as [1.5, true] sets the record, and an object with one
// of them leaves the other as it was.
ValueLayout ValueLayout::describe(const KM6CLM0V0_Data_t *)
{
    using Record = KM6CLM0V0_Data_t;
    return ValueLayout(QStringLiteral("KM6CLM0V0_Data_t"))
            .field(QStringLiteral("dataFloat"), offsetof(Record, dataFloat), of<float>())
            .field(QStringLiteral("dataBool"), offsetof(Record, dataBool), of<bool>());
}

// Three pairs and a float: [[1, 2], [3, 4], [5, 6], 7] and [1, 2, 3, 4, 5, 6, 7] set the same
// values.
ValueLayout ValueLayout::describe(const KM6CLM0V0_EEPROM_Const_t *)
{
    using Record = KM6CLM0V0_EEPROM_Const_t;
    using Pair = pair_t<float>;
    return ValueLayout(QStringLiteral("KM6CLM0V0_EEPROM_Const_t"))
            .field(QStringLiteral("eepromPair0"), offsetof(Record, eepromPair0), of<Pair>())
            .field(QStringLiteral("eepromPair1"), offsetof(Record, eepromPair1), of<Pair>())
            .field(QStringLiteral("eepromPair2"), offsetof(Record, eepromPair2), of<Pair>())
            .field(QStringLiteral("eepromFloat0"), offsetof(Record, eepromFloat0), of<float>());
}
