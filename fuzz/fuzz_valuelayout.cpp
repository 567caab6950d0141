// The values of every property of every driver, as text and as JSON: what a
// field takes, it shows in a form that it takes again to the same bytes,
// and the whole value's JSON sets the whole value again. What it does not
// take leaves the value as it was and says why.
//
// An input is
//   byte 0  the layout: an index into the distinct layouts of all drivers,
//           sorted by type name, modulo their count;
//   byte 1  the field, for text: an index into the layout's fields, modulo
//           their count;
//   byte 2  the mode: bit 0 clear for text, set for JSON; for text, bit 1
//           set when the value's bytes before the assignment follow (as
//           many as the layout's zero image has; zeros where they end);
//   rest    the text in UTF-8, or JSON text that becomes the first element
//           of an array around it, so that a scalar is a document too.
#include "drivertable.h"
#include "fuzzinput.h"
#include "valuelayout.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {
using Field = ValueLayout::Field;

constexpr quint8 JsonMode = 0x01;
constexpr quint8 GivenImage = 0x02;

// By type name: a stored input keeps its layout when the drivers' entries
// move, and a new type shifts only the ones named after it.
std::vector<ValueLayout> distinctLayouts()
{
    std::map<QString, ValueLayout> byType;
    for (const QString &kind : DriverTable::kinds()) {
        const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
        FUZZ_CHECK(table);
        for (const DriverTable::Entry &entry : table->entries()) {
            if (!entry.command)
                byType.emplace(entry.layout.typeName(), entry.layout);
        }
    }
    std::vector<ValueLayout> layouts;
    for (const auto &[typeName, layout] : byType)
        layouts.push_back(layout);
    return layouts;
}

// JSON has no negative zero: a float field that holds one comes back from
// JSON as zero.
QByteArray withoutNegativeZero(const Field &field, QByteArray image)
{
    float value = 0;
    if (field.kind != ValueLayout::Float || image.size() < field.offset + int(sizeof(value)))
        return image;
    std::memcpy(&value, image.constData() + field.offset, sizeof(value));
    if (value == 0) {
        value = 0;
        std::memcpy(image.data() + field.offset, &value, sizeof(value));
    }
    return image;
}

// image holds a value field took; what the field shows of it, as text and
// as JSON, sets the field over background to the same bytes.
void checkShown(const Field &field, const QByteArray &background, const QByteArray &image)
{
    QString error;
    QByteArray again = background;
    FUZZ_CHECK(ValueLayout::assign(field, ValueLayout::text(field, image), &again, &error));
    FUZZ_CHECK(again == image);

    again = background;
    FUZZ_CHECK(ValueLayout::assign(field, ValueLayout::json(field, image), &again, &error));
    FUZZ_CHECK(again == withoutNegativeZero(field, image));
}

void checkText(const Field &field, const QByteArray &before, const QString &text)
{
    QByteArray image = before;
    QString error;
    if (!ValueLayout::assign(field, text, &image, &error)) {
        FUZZ_CHECK(image == before);
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    checkShown(field, before, image);
}

void checkJson(const ValueLayout &layout, const QJsonValue &value)
{
    // From zeros: bytes that no value parses to (a NaN, a bool of 2) need
    // not survive the way through JSON, and a record's fields the value
    // leaves out keep theirs.
    const QByteArray before = layout.zeroImage();
    QByteArray image = before;
    QString error;
    if (!layout.assign(value, &image, &error)) {
        FUZZ_CHECK(image == before);
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    QByteArray expected = image;
    for (const Field &field : layout.fields())
        expected = withoutNegativeZero(field, expected);
    QByteArray again = before;
    FUZZ_CHECK(layout.assign(layout.json(image), &again, &error));
    FUZZ_CHECK(again == expected);

    for (const Field &field : layout.fields())
        checkShown(field, image, image);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::vector<ValueLayout> layouts = distinctLayouts();
    FuzzInput input(data, size);
    const ValueLayout &layout = layouts.at(input.takeByte() % layouts.size());
    const Field &field = layout.fields().at(input.takeByte() % layout.fields().size());
    const quint8 mode = input.takeByte();

    if (mode & JsonMode) {
        const QJsonDocument document = QJsonDocument::fromJson('[' + input.takeRest() + ']');
        if (document.isArray())
            checkJson(layout, document.array().at(0));
        return 0;
    }

    QByteArray before = layout.zeroImage();
    if (mode & GivenImage) {
        const QByteArray given = input.takeBytes(std::size_t(before.size()));
        before.replace(0, given.size(), given);
    }
    checkText(field, before, QString::fromUtf8(input.takeRest()));
    return 0;
}
