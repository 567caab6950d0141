/*
 * Checks that a ValueLayout, which describes a payload type at run time as a list of fields,
 * agrees with PayloadCodec, which encodes the same type at compile time. Typical tests encode a
 * struct to a byte image and read it through the layout as text or JSON, or write text or JSON
 * into an image and compare it with the bytes the codec gives for the expected value. Refusals are
 * checked both for their message and for leaving the image as it was. The class has no data
 * members, so the tests pass nothing to one another and can run alone or in any order.
 */
#include "payloadcodec.h"
#include "valuelayout.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <array>
#include <limits>

// QTest keeps table cells as QVariant, and the table for words() has a column of whole layouts, so
// the type must be known to the meta-type system.
Q_DECLARE_METATYPE(ValueLayout)

class tst_ValueLayout : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs every private slot as a test, except that a slot ending in _data fills the table
    // for the slot of the same name without the suffix. The two names must be changed together, or
    // the test finds no rows to fetch.
    void plainValueReadsAsText_data();
    void plainValueReadsAsText();
    void recordFieldsSitAtTheirOffsets();
    void nestedFieldsBecomeDottedPathsAndNestedJson();
    void floatsKeepTheirShortestDigitsInJson();
    void assignWritesOnlyItsField();
    void floatTakesWhatRoundsToAFloat_data();
    void floatTakesWhatRoundsToAFloat();
    void wordsNameTheValueNotItsType_data();
    void wordsNameTheValueNotItsType();
    void arrayGivesEveryFieldOfItsPlace_data();
    void arrayGivesEveryFieldOfItsPlace();
    void badTextIsRefused_data();
    void badTextIsRefused();
    void enumerationReadsByName_data();
    void enumerationReadsByName();
    void enumerationIsSetByNameOrNumber_data();
    void enumerationIsSetByNameOrNumber();
    void rowsBecomeJsonArraysAndParseBack();
    void jsonSetsTheFieldsItNames();
    void badJsonIsRefused_data();
    void badJsonIsRefused();
};

namespace {
// Encodes the value with the codec and reads it back through the layout's first field. It suits
// types that are a single field; for a record it would show only the first one. constFirst() needs
// a layout with at least one field.
template<typename T>
QString textOf(const T &value)
{
    const ValueLayout layout = ValueLayout::of<T>();
    return ValueLayout::text(layout.fields().constFirst(), PayloadCodec<T>::toBytes(value));
}
} // namespace

// The conversion under test already happens here, while textOf() fills the rows; the test function
// only compares the two strings.
void tst_ValueLayout::plainValueReadsAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The float nearest to 293.15 is about 293.149994. The text must have just enough digits to
    // lead back to the same float, not the digits of its exact value.
    QTest::newRow("float shortest digits") << textOf(293.15f) << "293.15";
    QTest::newRow("small float") << textOf(1e-5f) << "1e-05";
    QTest::newRow("nan") << textOf(std::numeric_limits<float>::quiet_NaN()) << "nan";
    QTest::newRow("bool") << textOf(true) << "true";
    // A char must read as a number and keep its sign: neither the character with that code nor
    // 253, the same byte taken as unsigned.
    QTest::newRow("char is a signed number") << textOf(char(-3)) << "-3";
    QTest::newRow("quint32 beyond int") << textOf(quint32(4000000000u)) << "4000000000";
    QTest::newRow("relay byte in hex") << textOf(cRelaysStatus(0x12)) << "0x12";
    QTest::newRow("status byte in hex") << textOf(KM6SDM0_Status_t(0x81)) << "0x81";
    // Twelve bytes give 24 hexadecimal digits in the order of the bytes, with a dash after every
    // two bytes: 0x0A, 0x1B becomes 0A1B.
    QTest::newRow("udid as the module shows it") << textOf(cUDID(
            cUDID::Bytes{0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
                                                 << "0A1B-2CFF-FFFF-FFFF-FFFF-FFFF";
    QTest::newRow("text") << textOf(QStringLiteral("KM6TDM0")) << "KM6TDM0";
}

void tst_ValueLayout::plainValueReadsAsText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void tst_ValueLayout::recordFieldsSitAtTheirOffsets()
{
    // A field taken from the wrong offset would show a neighbour's value.
    KM6SDM1_Data_t data;
    data.dataFloat0 = 1.5f;
    data.dataFloat3 = 3.5f;
    data.dataFloat1 = 2.5f;
    data.dataFloat2 = -4;
    data.status = KM6SDM1_Status_t(0x05);
    const QByteArray image = PayloadCodec<KM6SDM1_Data_t>::toBytes(data);
    const ValueLayout layout = ValueLayout::of<KM6SDM1_Data_t>();

    QVERIFY(layout.isRecord());
    // The paths follow the order of the fields in the image, so dataFloat3 comes second. Sorting
    // them by name would break the match with the texts below.
    QCOMPARE(layout.paths(),
             QStringList({"dataFloat0", "dataFloat3", "dataFloat1", "dataFloat2", "status"}));
    QStringList texts;
    for (const ValueLayout::Field &field : layout.fields())
        texts.append(ValueLayout::text(field, image));
    QCOMPARE(texts, QStringList({"1.5", "3.5", "2.5", "-4", "0x05"}));
}

void tst_ValueLayout::nestedFieldsBecomeDottedPathsAndNestedJson()
{
    KM6SDM1_EEPROM_Const_t eeprom;
    eeprom.eepromPair4 = {7, 8};
    eeprom.eepromFloat0 = 9;
    const ValueLayout layout = ValueLayout::of<KM6SDM1_EEPROM_Const_t>();
    // A field inside a nested record is looked up by the names on the way to it, joined by dots.
    const ValueLayout::Field *second = layout.field(QStringLiteral("eepromPair4.second"));
    // field() gives a pointer, so it is checked before use; a failed QVERIFY leaves the test
    // function at once.
    QVERIFY(second);
    // The offset counts from the start of the whole image, not from the start of the pair that
    // holds the field.
    QCOMPARE(second->offset, 28);

    const QJsonObject json = layout.json(PayloadCodec<KM6SDM1_EEPROM_Const_t>::toBytes(eeprom))
                                     .toObject();
    QCOMPARE(json.value("eepromPair4").toObject().value("first").toDouble(), 7.0);
    QCOMPARE(json.value("eepromPair4").toObject().value("second").toDouble(), 8.0);
    QCOMPARE(json.value("eepromFloat0").toDouble(), 9.0);
    // The size counts top-level members only: the two fields of eepromPair4 share one nested
    // object and so count once.
    QCOMPARE(json.size(), 6);
}

void tst_ValueLayout::floatsKeepTheirShortestDigitsInJson()
{
    // Widened as it is, 0.1f would read 0.100000001490116 in the JSON.
    const ValueLayout layout = ValueLayout::of<float>();
    QCOMPARE(layout.json(PayloadCodec<float>::toBytes(0.1f)).toDouble(), 0.1);
    // JSON has no number for infinity, so the value must come out as a string.
    QCOMPARE(layout.json(PayloadCodec<float>::toBytes(std::numeric_limits<float>::infinity())),
             QJsonValue(QStringLiteral("inf")));
}

void tst_ValueLayout::assignWritesOnlyItsField()
{
    KM6TDM0V1_Data_t data;
    // The neighbours get values other than zero, so a write that strayed into them or cleared the
    // image would show in the comparisons below.
    data.temperature = 4.2f;
    data.connected = true;
    QByteArray image = PayloadCodec<KM6TDM0V1_Data_t>::toBytes(data);
    const ValueLayout layout = ValueLayout::of<KM6TDM0V1_Data_t>();
    QString error;
    QVERIFY(ValueLayout::assign(*layout.field(QStringLiteral("sensorCurrent")),
                                QStringLiteral("1e-5"), &image, &error));

    const KM6TDM0V1_Data_t result = PayloadCodec<KM6TDM0V1_Data_t>::fromBytes(image);
    QCOMPARE(result.sensorCurrent, 1e-5f);
    QCOMPARE(result.temperature, 4.2f);
    QCOMPARE(result.connected, true);
    // Assigning overwrites bytes in place; the image must neither grow nor shrink, or it would no
    // longer fit its type.
    QCOMPARE(image.size(), 28);
}

void tst_ValueLayout::floatTakesWhatRoundsToAFloat_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<float>("expected");

    constexpr float largest = std::numeric_limits<float>::max();
    // The smallest float above zero is about 1.4e-45, so 1e-50 rounds to zero. That is accepted as
    // rounding, while a value too large for a float is refused.
    QTest::newRow("below the smallest float, as JSON") << QJsonValue(1e-50) << 0.0f;
    // Rounding to zero keeps the sign, so the expected bytes are those of negative zero.
    QTest::newRow("below the smallest float, as text") << QJsonValue("-1e-50") << -0.0f;
    // 1e-40 lies below the smallest normal float, about 1.2e-38, but a subnormal float can still
    // hold it with fewer digits. It must not be flushed to zero.
    QTest::newRow("a float below the normal ones") << QJsonValue("1e-40") << 1e-40f;
    // Read as a double, 3.4028235e38 is slightly more than the largest float, about 3.40282347e38.
    // A plain comparison of doubles with that limit would refuse the very digits text() gives for
    // it.
    QTest::newRow("the largest float's shortest digits") << QJsonValue("3.4028235e38") << largest;
    // Halfway between the largest float and the next power of two lies about
    // 3.40282356779733662e38. This double is just below that point, so it still rounds down to the
    // largest float and must be taken.
    QTest::newRow("just short of rounding to infinity")
            << QJsonValue(3.4028235677973362e38) << largest;
}

void tst_ValueLayout::floatTakesWhatRoundsToAFloat()
{
    QFETCH(QJsonValue, value);
    QFETCH(float, expected);

    const ValueLayout layout = ValueLayout::of<float>();
    QByteArray image = layout.zeroImage();
    QString error;
    QVERIFY2(layout.assign(value, &image, &error), qPrintable(error));
    // Bytes are compared instead of floats because 0.0f == -0.0f holds, and a lost sign would go
    // unnoticed.
    QCOMPARE(image, PayloadCodec<float>::toBytes(expected));
}

void tst_ValueLayout::wordsNameTheValueNotItsType_data()
{
    QTest::addColumn<ValueLayout>("layout");
    QTest::addColumn<QString>("words");

    QTest::newRow("float") << ValueLayout::of<float>() << "a number";
    QTest::newRow("text") << ValueLayout::of<QString>() << "text";
    // An enumeration is described by the words it accepts, in the order of their numbers: manual
    // is 0 and auto is 1.
    QTest::newRow("enumeration") << ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>()
                                 << "one of manual, auto";
    QTest::newRow("record") << ValueLayout::of<KM6SDM0V1_Param_t>()
                            << "a record of the fields paramFloat0, paramFloat1, paramFloat2, "
                               "paramFloat3, paramUint";
    // The arguments are the type name, the layout of one row, the number of rows and the bytes
    // each row takes. The words come from the row layout and the count; the C++ name given first
    // must not appear in them.
    QTest::newRow("table of pairs")
            << ValueLayout::repeated(QStringLiteral("pair_t<float>[100]"),
                                     ValueLayout::of<pair_t<float>>(), 100, sizeof(pair_t<float>))
            << "a table of 100 pairs of numbers";
    QTest::newRow("table of numbers")
            << ValueLayout::repeated(QStringLiteral("float[4]"), ValueLayout::of<float>(), 4,
                                     sizeof(float))
            << "a table of 4 numbers";
}

void tst_ValueLayout::wordsNameTheValueNotItsType()
{
    QFETCH(ValueLayout, layout);
    QFETCH(QString, words);
    QCOMPARE(layout.words(), words);
}

// The type column is a key into the list of layouts in the test function, and the message column
// may be just a part of the error, since the test looks for it with contains().
void tst_ValueLayout::badTextIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("float") << "float"
                           << "warm"
                           << "expected a number";
    // 1e39 is an ordinary double but rounds to infinity as a float, so the message gives the range
    // instead of just asking for a number.
    QTest::newRow("float overflow")
            << "float"
            << "1e39"
            << "expected a number from -3.4028235e38 to 3.4028235e38, as a 32-bit float holds";
    // -1e400 is beyond even a double, whose limit is about 1.8e308. It is still a number that is
    // too large, so it must get the range message and not the one for infinity.
    QTest::newRow("float beyond a double") << "float"
                                           << "-1e400"
                                           << "from -3.4028235e38 to 3.4028235e38";
    // Reading and writing differ here: a nan in the image is shown as text, but the same text
    // cannot be written back.
    QTest::newRow("float not a number") << "float"
                                        << "nan"
                                        << "expected a finite number";
    QTest::newRow("float infinite") << "float"
                                    << "-inf"
                                    << "expected a finite number";
    QTest::newRow("bool") << "bool"
                          << "maybe"
                          << "expected true, false, on, off, 1 or 0";
    QTest::newRow("byte too large") << "cRelaysStatus"
                                    << "256"
                                    << "from 0 to 255";
    QTest::newRow("negative unsigned") << "quint32"
                                       << "-1"
                                       << "from 0 to";
    // The text is read as hexadecimal, two digits a byte, so 0011 makes 2 bytes where the type
    // needs 20.
    QTest::newRow("bytes of the wrong length") << "KM6BSM0_SWEEP_PARAMS_t"
                                               << "0011"
                                               << "20 bytes";
    // 39 zeros and a g make 40 characters, the right length for 20 bytes. Only a check of the
    // digits themselves can refuse this text.
    QTest::newRow("bytes with a stray letter")
            << "KM6BSM0_SWEEP_PARAMS_t" << QString(39, QLatin1Char('0')) + "g"
            << "20 bytes";
    // A cUDID can be read as text but not set, so the refusal does not depend on what the text
    // says.
    QTest::newRow("udid") << "cUDID"
                          << "00"
                          << "cannot be written";
    // The byte could hold 2, but writing takes only numbers that have a name. Reading is more
    // lenient and shows an unnamed number as it is.
    QTest::newRow("enumeration number it does not name") << "enum_KM6TDM1_SwitcherMode"
                                                         << "2"
                                                         << "expected manual, auto, or 0 to 1";
    QTest::newRow("enumeration word it does not know") << "enum_KM6TDM1_SwitcherMode"
                                                       << "fast"
                                                       << "expected manual, auto";
}

void tst_ValueLayout::badTextIsRefused()
{
    QFETCH(QString, type);
    const QList<ValueLayout> layouts = {
            ValueLayout::of<float>(),
            ValueLayout::of<bool>(),
            ValueLayout::of<quint32>(),
            ValueLayout::of<cRelaysStatus>(),
            ValueLayout::of<cUDID>(),
            ValueLayout::of<KM6BSM0_SWEEP_PARAMS_t>(),
            ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>(),
    };
    // Rows name their type by text, so the layout is found by its typeName(). A new row with
    // another type also needs its layout in the list above.
    const auto found = std::find_if(layouts.cbegin(), layouts.cend(),
                                    [&type](const ValueLayout &layout) {
                                        return layout.typeName() == type;
                                    });
    // Stops a row whose type is not in the list before the end iterator is dereferenced below.
    QVERIFY(found != layouts.cend());
    const ValueLayout &layout = *found;
    QFETCH(QString, text);
    QFETCH(QString, message);

    QByteArray image = layout.zeroImage();
    // Kept to show that a refused value leaves the image exactly as it was, not half written.
    const QByteArray before = image;
    QString error;
    QVERIFY(!ValueLayout::assign(layout.fields().constFirst(), text, &image, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(image, before);
}

void tst_ValueLayout::enumerationReadsByName_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("json");

    QTest::newRow("manual") << 0 << "manual" << QJsonValue(QStringLiteral("manual"));
    QTest::newRow("auto") << 1 << "auto" << QJsonValue(QStringLiteral("auto"));
    // A module may send what the names do not cover; it shows as it came.
    QTest::newRow("unnamed") << 7 << "7" << QJsonValue(7);
    // The byte must be read as unsigned: where char is signed, 255 would otherwise show as -1.
    QTest::newRow("unnamed high") << 255 << "255" << QJsonValue(255);
}

void tst_ValueLayout::enumerationReadsByName()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    QFETCH(QJsonValue, json);
    const ValueLayout layout = ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>();
    // The image is made by hand, one byte for this enumeration, so that it can hold numbers that
    // have no name.
    const QByteArray image(1, char(byte));
    QCOMPARE(ValueLayout::text(layout.fields().constFirst(), image), text);
    QCOMPARE(layout.json(image), json);
}

void tst_ValueLayout::enumerationIsSetByNameOrNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");

    QTest::newRow("name") << "auto" << 1;
    // Names are matched without regard to case when written, though reading gives them in lower
    // case.
    QTest::newRow("name in any case") << "Manual" << 0;
    QTest::newRow("number it names") << "1" << 1;
    QTest::newRow("hexadecimal number") << "0x0" << 0;
}

void tst_ValueLayout::enumerationIsSetByNameOrNumber()
{
    QFETCH(QString, text);
    QFETCH(int, byte);
    const ValueLayout layout = ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>();
    // 0x55 is neither 0 nor 1, so an assign() that reported success without writing would fail
    // even in the rows that expect 0.
    QByteArray image(1, '\x55');
    QString error;
    QVERIFY2(ValueLayout::assign(layout.fields().constFirst(), text, &image, &error),
             qPrintable(error));
    QCOMPARE(image, QByteArray(1, char(byte)));
    QCOMPARE(PayloadCodec<cmd::enum_KM6TDM1_SwitcherMode>::fromBytes(image),
             cmd::enum_KM6TDM1_SwitcherMode(byte));
}

void tst_ValueLayout::rowsBecomeJsonArraysAndParseBack()
{
    using Pair = pair_t<float>;
    // Row i holds i + 0.5 and -(i + 1), so row 10 is 10.5 and -11. No two numbers in the table are
    // equal, so a swap of rows or fields cannot pass.
    std::array<Pair, 12> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {float(i) + 0.5f, -float(i + 1)};
    const QByteArray image = PayloadCodec<decltype(table)>::toBytes(table);
    const ValueLayout layout = ValueLayout::repeated(QStringLiteral("table"),
                                                     ValueLayout::of<Pair>(), 12, sizeof(Pair));
    // Each row gives two paths, so the 12 rows give 24 and index 20 is the first field of row 10.
    // Twelve rows are used so that some row numbers have two digits.
    QCOMPARE(layout.paths().mid(20),
             QStringList({"10.first", "10.second", "11.first", "11.second"}));

    // In the order of the rows, not of their names as text ("10" before "2").
    const QJsonValue json = layout.json(image);
    QVERIFY(json.isArray());
    QCOMPARE(json.toArray().size(), 12);
    QCOMPARE(json.toArray().at(10).toObject().value("first").toDouble(), 10.5);

    // The parsed image starts as zeros and no number in the table is zero, so each field must
    // really be filled from the JSON.
    QByteArray parsed = layout.zeroImage();
    QString error;
    QVERIFY2(layout.assign(json, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed, image);

    // Named rows stay an object.
    const ValueLayout channels = ValueLayout::repeated(QStringLiteral("channels"),
                                                       ValueLayout::of<float>(), 4, 4,
                                                       QStringLiteral("channel%1"));
    QVERIFY(channels.json(QByteArray(16, '\0')).toObject().contains("channel3"));
}

void tst_ValueLayout::arrayGivesEveryFieldOfItsPlace_data()
{
    QTest::addColumn<QJsonValue>("value");

    // The same three rows are built in three shapes: (0.5, 0), (1.5, -1) and (2.5, -2). As a flat
    // list they are the six numbers 0.5, 0, 1.5, -1, 2.5, -2.
    QJsonArray rows;
    QJsonArray numbers;
    QJsonArray objects;
    for (int row = 0; row < 3; ++row) {
        rows.append(QJsonArray{row + 0.5, -row});
        numbers.append(row + 0.5);
        numbers.append(-row);
        objects.append(QJsonObject{{"first", row + 0.5}, {"second", -row}});
    }
    QTest::newRow("rows as json() gives them") << QJsonValue(objects);
    QTest::newRow("rows of numbers, as NumPy gives them") << QJsonValue(rows);
    QTest::newRow("every number in the fields' order") << QJsonValue(numbers);
}

void tst_ValueLayout::arrayGivesEveryFieldOfItsPlace()
{
    QFETCH(QJsonValue, value);

    using Pair = pair_t<float>;
    const ValueLayout layout = ValueLayout::repeated(QStringLiteral("table"),
                                                     ValueLayout::of<Pair>(), 3, sizeof(Pair));
    // Row 0 ends in a zero, which in a zeroed image would look right even if it were never
    // written. The 0x11 filling makes a skipped field show.
    QByteArray image(layout.zeroImage().size(), '\x11');
    QString error;
    QVERIFY2(layout.assign(value, &image, &error), qPrintable(error));
    const std::array<Pair, 3> table{Pair{0.5f, 0}, Pair{1.5f, -1}, Pair{2.5f, -2}};
    // The extra parentheses keep the comma in std::array<Pair, 3> from being taken by the macro as
    // a break between its arguments.
    QCOMPARE(image, (PayloadCodec<std::array<Pair, 3>>::toBytes(table)));
}

void tst_ValueLayout::jsonSetsTheFieldsItNames()
{
    // Only pair0 and pair5 get values here. The change below touches half of pair0 and all of
    // pair3, so pair0.first and pair5 show whether fields the JSON leaves out keep their bytes.
    KM6TDM0V1_EEPROM_Const_t eeprom;
    eeprom.pair0 = {1, 2};
    eeprom.pair5 = {11, 12};
    QByteArray image = PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(eeprom);
    const ValueLayout layout = ValueLayout::of<KM6TDM0V1_EEPROM_Const_t>();
    QString error;
    // An object may name just some fields, at any depth, and a number may also come as text, as
    // the "7" does.
    const QJsonObject change{{"pair0", QJsonObject{{"second", 2.5}}},
                             {"pair3", QJsonObject{{"first", -0.1}, {"second", "7"}}}};
    QVERIFY2(layout.assign(change, &image, &error), qPrintable(error));

    KM6TDM0V1_EEPROM_Const_t expected = eeprom;
    expected.pair0.second = 2.5f;
    expected.pair3 = {-0.1f, 7};
    QCOMPARE(image, PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(expected));

    // What json() gives parses back to the same bytes.
    QByteArray again = layout.zeroImage();
    // Works to the last bit because json() gives floats their shortest digits: -0.1 from the JSON
    // rounds to the same float that was read.
    QVERIFY(layout.assign(layout.json(image), &again, &error));
    QCOMPARE(again, image);
}

void tst_ValueLayout::badJsonIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("field that does not exist")
            << "KM6TDM0V1_EEPROM_Const_t" << QJsonValue(QJsonObject{{"pair9", 1}})
            << "a record of the fields pair0, pair1, pair2, pair3, pair4, pair5 has no field pair9";
    QTest::newRow("record given as one number")
            << "KM6TDM0V1_EEPROM_Const_t" << QJsonValue(3)
            << "invalid value (expected a record of the fields pair0, pair1,";
    QTest::newRow("a field as a record")
            << "KM6TDM0V1_EEPROM_Const_t" << QJsonValue(QJsonObject{{"pair0", 1}})
            << "invalid value for pair0 (expected its fields first, second)";
    // The empty braces make a null QJsonValue. It is refused instead of being taken as zero or as
    // a field left out.
    QTest::newRow("null field") << "KM6TDM0V1_EEPROM_Const_t"
                                << QJsonValue(QJsonObject{{"pair0", QJsonObject{{"first", {}}}}})
                                << "pair0.first (expected a single value)";
    QTest::newRow("word for a float") << "float" << QJsonValue("warm") << "expected a number";
    QTest::newRow("float out of range") << "float" << QJsonValue(1e39)
                                        << "expected a number from -3.4028235e38 to 3.4028235e38";
    // In words, not by the C++ type.
    QTest::newRow("a table given as one number")
            << "table" << QJsonValue(5)
            << "invalid value (expected a table of 100 pairs of numbers)";
    // Rows can be named by number in an object, from 0 to 99 here, so 100 is the first that does
    // not exist.
    QTest::newRow("a row past the table's end")
            << "table" << QJsonValue(QJsonObject{{"100", QJsonObject{{"first", 1}}}})
            << "a table of 100 pairs of numbers has no field 100";
    // 1.5 lies between 0 and 255 but is not a whole number. It must be refused, not cut down to 1.
    QTest::newRow("fraction for a byte") << "cRelaysStatus" << QJsonValue(1.5) << "from 0 to 255";
    QTest::newRow("enumeration number it does not name")
            << "enum_KM6TDM1_SwitcherMode" << QJsonValue(2) << "expected manual, auto";
    QTest::newRow("array for a plain value") << "float" << QJsonValue(QJsonArray{1}) << "single";
    // An array gives every field of its place: a short one would change the
    // first rows and leave the others without a word.
    QTest::newRow("a table of one row")
            << "table" << QJsonValue(QJsonArray{QJsonObject{{"first", 1}, {"second", 2}}})
            << "invalid value (expected 100 rows, or 200 numbers in the fields' order, not 1)";
    // The count in the message is of the outer array's entries: one row, even though it holds two
    // numbers.
    QTest::newRow("a table of one row as numbers")
            << "table" << QJsonValue(QJsonArray{QJsonArray{1, 2}})
            << "expected 100 rows, or 200 numbers in the fields' order, not 1";
    // The table has its 100 rows, so the outer count passes and the fault lies in row 5 alone,
    // which the message names. Rows 0 to 4 are valid by themselves, yet none of them may remain
    // written after the refusal.
    QJsonArray wideRow;
    for (int row = 0; row < 100; ++row)
        wideRow.append(row == 5 ? QJsonArray{1, 2, 3} : QJsonArray{1, 2});
    QTest::newRow("a row of three numbers")
            << "table" << QJsonValue(wideRow) << "invalid value for 5 (expected 2 numbers, not 3)";
    // The five fields of this record are single values, so the message asks for numbers only and
    // does not speak of rows.
    QTest::newRow("a record short of a field")
            << "KM6SDM0V1_Param_t" << QJsonValue(QJsonArray{1, 2, 3})
            << "expected 5 numbers, not 3";
}

void tst_ValueLayout::badJsonIsRefused()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    const QList<ValueLayout> layouts = {
            ValueLayout::of<float>(),
            ValueLayout::of<cRelaysStatus>(),
            ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>(),
            ValueLayout::of<KM6TDM0V1_EEPROM_Const_t>(),
            ValueLayout::of<KM6SDM0V1_Param_t>(),
            ValueLayout::repeated(QStringLiteral("table"), ValueLayout::of<pair_t<float>>(), 100,
                                  sizeof(pair_t<float>)),
    };
    // For the repeated layout, typeName() is the name it was built with, which is how the rows
    // that say "table" find it.
    const auto found = std::find_if(layouts.cbegin(), layouts.cend(),
                                    [&type](const ValueLayout &layout) {
                                        return layout.typeName() == type;
                                    });
    QVERIFY(found != layouts.cend());

    // With 0x11 in every byte, a refused value that had cleared some fields or written a few rows
    // would leave a trace.
    QByteArray image(found->zeroImage().size(), '\x11');
    const QByteArray before = image;
    QString error;
    QVERIFY(!found->assign(value, &image, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(image, before);
}

// Makes a main() without an application object, as nothing here needs an event loop. The moc
// output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_APPLESS_MAIN(tst_ValueLayout)
#include "tst_valuelayout.moc"
