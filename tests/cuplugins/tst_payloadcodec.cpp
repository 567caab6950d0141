/*
 * Checks PayloadCodec in both directions: single values to and from payload bytes, then whole
 * records against their byte image. The encode and decode tables keep each value in a QVariant,
 * and convert uses the type held there to pick the codec that the row runs through. Records take
 * another path: their table holds pointers to decodedImage, and the results are compared as raw
 * bytes. Numbers in the rows are written low byte first.
 */
#include "cudid.h"
#include "driverfixture.h"
#include "pair_t.h"
#include "payloadcodec.h"

#include <QTest>

#include <array>
#include <cstddef>

// Declared before the templates below ask for its type.
Q_DECLARE_METATYPE(pair_t<float>)

namespace {
// A record with internal padding, laid out as the modules' records are.
struct PaddedRecord
{
    float level;
    bool enabled;
    float limit;
};
// The offsets used in recordIsItsByteImage rest on this layout: level at 0 to 3, enabled at 4,
// padding at 5 to 7, limit at 8 to 11.
static_assert(sizeof(PaddedRecord) == 12);
static_assert(offsetof(PaddedRecord, enabled) == 4);
static_assert(offsetof(PaddedRecord, limit) == 8);

using FloatPair = pair_t<float>;

// The records below have no padding, so every byte of their image is part
// of their value and survives a copy.

// A bool after a nested pair.
struct FlaggedRange
{
    FloatPair range;
    bool enabled;
    quint8 mode;
    quint16 count;
};
// The pair fills bytes 0 to 7, enabled is 8, mode 9 and count 10 and 11, which adds up to 12 with
// no gap.
static_assert(sizeof(FlaggedRange) == 12);
static_assert(offsetof(FlaggedRange, enabled) == 8);

// Bools at every depth: in the record, in a nested struct, in an array of
// nested structs.
struct Reading
{
    // Eight bytes in all, with valid at offset 4; the offsets of the nested bools in Channels
    // follow from that.
    float value;
    bool valid;
    quint8 unit;
    quint16 count;
};

struct Channels
{
    bool armed;
    quint8 mode;
    quint16 tag;
    Reading reading;
    std::array<Reading, 2> spares;
    bool locked;
    quint8 level;
    quint16 code;
};
// Four bytes, three readings of 8 and four more make 32. With valid 4 bytes into each reading, the
// nested bools fall at 4 + 4 = 8, 12 + 4 = 16 and 20 + 4 = 24.
static_assert(sizeof(Channels) == 32);
static_assert(offsetof(Channels, reading) == 4);
static_assert(offsetof(Channels, spares) == 12);
static_assert(offsetof(Channels, locked) == 28);

using ImageDecoder = QByteArray (*)(const QByteArray &);

// Gives every record type the same signature, so one table column can hold the decoder as an
// ImageDecoder. Comparing the image shows the byte stored for a bool, which reading the bool
// itself could hide.
template<typename Record>
QByteArray decodedImage(const QByteArray &payload)
{
    return imageOf(PayloadCodec<Record>::fromBytes(payload));
}

template<typename T>
QVariant decodedAs(const QByteArray &payload)
{
    return QVariant::fromValue(PayloadCodec<T>::fromBytes(payload));
}

// T has to be the type the variant holds, as convert ensures; for another type, value() would
// convert or fall back to a default value.
template<typename T>
QByteArray encodedAs(const QVariant &value)
{
    return PayloadCodec<T>::toBytes(value.value<T>());
}

// Dispatches on the variant's type to the conversion under test.
template<template<typename> class Conversion, typename Argument>
auto convert(QMetaType type, const Argument &argument)
{
    // The type is known only at run time, so each branch instantiates the conversion for one type.
    // The return type is deduced, so run must return the same type in every branch: QVariant for
    // Decode, QByteArray for Encode.
    if (type == QMetaType::fromType<float>())
        return Conversion<float>::run(argument);
    if (type == QMetaType::fromType<unsigned int>())
        return Conversion<unsigned int>::run(argument);
    if (type == QMetaType::fromType<char>())
        return Conversion<char>::run(argument);
    if (type == QMetaType::fromType<bool>())
        return Conversion<bool>::run(argument);
    if (type == QMetaType::fromType<FloatPair>())
        return Conversion<FloatPair>::run(argument);
    if (type == QMetaType::fromType<cUDID>())
        return Conversion<cUDID>::run(argument);
    // Every type not matched above is handled as text, so a row with a new type needs its own
    // branch before this one.
    return Conversion<QString>::run(argument);
}

// A struct around the function, because convert takes a class template as its parameter and a
// function template cannot be passed that way.
template<typename T>
struct Decode
{
    static QVariant run(const QByteArray &payload) { return decodedAs<T>(payload); }
};

template<typename T>
struct Encode
{
    static QByteArray run(const QVariant &value) { return encodedAs<T>(value); }
};

QByteArray udidBytes()
{
    return bytesOf({0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

cUDID udid(std::initializer_list<int> leading)
{
    // The braces zero the array, so values left out of leading stay zero: udid({1, 2, 3}) is 1, 2,
    // 3 and then zeros. The list must not be longer than the array, as std::copy does not check.
    cUDID::Bytes bytes{};
    std::copy(leading.begin(), leading.end(), bytes.begin());
    return cUDID(bytes);
}
} // namespace

Q_DECLARE_METATYPE(ImageDecoder)

class tst_PayloadCodec : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void recordIsItsByteImage();
    void recordBoolsReadAsZeroOrOne_data();
    void recordBoolsReadAsZeroOrOne();
};

void tst_PayloadCodec::encode_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");

    // 1.5f is 0x3FC00000, so its low byte comes first and 0x3F last.
    QTest::newRow("float 1.5") << QVariant(1.5f) << bytesOf({0x00, 0x00, 0xC0, 0x3F});
    QTest::newRow("float -2") << QVariant(-2.0f) << bytesOf({0x00, 0x00, 0x00, 0xC0});
    QTest::newRow("unsigned int little-endian")
            << QVariant(0x12345678u) << bytesOf({0x78, 0x56, 0x34, 0x12});
    // fromValue keeps the type char, which convert needs to reach its char branch.
    QTest::newRow("char") << QVariant::fromValue('A') << QByteArray("A");
    QTest::newRow("bool true") << QVariant(true) << bytesOf({1});
    QTest::newRow("bool false") << QVariant(false) << bytesOf({0});
    QTest::newRow("pair, first then second") << QVariant::fromValue(FloatPair{1.5f, -2.0f})
                                             << bytesOf({0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0});
    QTest::newRow("udid, its twelve bytes") << QVariant::fromValue(
            udid({0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
                                            << udidBytes();
    QTest::newRow("text as UTF-8") << QVariant(QStringLiteral("\u00E9")) << bytesOf({0xC3, 0xA9});
    QTest::newRow("text without terminator")
            << QVariant(QStringLiteral("KM6TDM0")) << QByteArray("KM6TDM0");
    // QByteArray compares null and empty as equal, so this row asks only that no bytes come out.
    QTest::newRow("empty text") << QVariant(QString()) << QByteArray();
}

void tst_PayloadCodec::encode()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);

    QCOMPARE(convert<Encode>(value.metaType(), value), bytes);
}

void tst_PayloadCodec::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("float 1.5") << bytesOf({0x00, 0x00, 0xC0, 0x3F}) << QVariant(1.5f);
    // A float takes four bytes; 0x11 and 0x22 must not affect the result.
    QTest::newRow("longer payload: first bytes only")
            << bytesOf({0x00, 0x00, 0xC0, 0x3F, 0x11, 0x22}) << QVariant(1.5f);
    QTest::newRow("unsigned int little-endian")
            << bytesOf({0x78, 0x56, 0x34, 0x12}) << QVariant(0x12345678u);
    // The two bytes land in the low half, giving 0x00000201.
    QTest::newRow("short payload: missing tail is zero")
            << bytesOf({0x01, 0x02}) << QVariant(0x0201u);
    QTest::newRow("nothing answered yet") << QByteArray() << QVariant(0u);
    QTest::newRow("char") << QByteArray("Az") << QVariant::fromValue('A');
    QTest::newRow("bool 1") << bytesOf({1}) << QVariant(true);
    QTest::newRow("bool 0") << bytesOf({0}) << QVariant(false);
    // 0x80 has its lowest bit clear, so a conversion that tested only that bit would give false.
    QTest::newRow("bool, any non-zero byte") << bytesOf({0x80}) << QVariant(true);
    QTest::newRow("bool from nothing") << QByteArray() << QVariant(false);
    QTest::newRow("pair") << bytesOf({0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0})
                          << QVariant::fromValue(FloatPair{1.5f, -2.0f});
    QTest::newRow("pair, second missing")
            << bytesOf({0, 0, 0xC0, 0x3F}) << QVariant::fromValue(FloatPair{1.5f, 0.0f});
    QTest::newRow("udid") << udidBytes()
                          << QVariant::fromValue(udid({0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    QTest::newRow("udid from a longer payload")
            << udidBytes() + bytesOf({0x77, 0x77})
            << QVariant::fromValue(udid(
                       {0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    QTest::newRow("udid from three bytes")
            << bytesOf({1, 2, 3}) << QVariant::fromValue(udid({1, 2, 3}));
    QTest::newRow("UTF-8 text") << bytesOf({0xC3, 0xA9}) << QVariant(QStringLiteral("\u00E9"));
    // The length 3 is passed because the constructor would otherwise stop at the zero byte and
    // leave only "A".
    QTest::newRow("zero bytes are characters")
            << QByteArray("A\0B", 3) << QVariant(QString(QStringLiteral("A%1B")).arg(QChar(0)));
    QTest::newRow("empty text") << QByteArray() << QVariant(QString());
    // 0xFF never occurs in valid UTF-8; it becomes U+FFFD while the K before it is kept.
    QTest::newRow("invalid UTF-8 is replaced")
            << bytesOf({'K', 0xFF}) << QVariant(QStringLiteral("K\uFFFD"));
}

void tst_PayloadCodec::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, value);

    // The bytes carry no type, so the expected value supplies it: an empty payload decodes to 0u
    // in one row, false in another and empty text in a third.
    QCOMPARE(convert<Decode>(value.metaType(), bytes), value);
}

void tst_PayloadCodec::recordIsItsByteImage()
{
    // Holds 1.5f at 0, true at 4, three arbitrary padding bytes and 0x41200000, which is 10.0f, at
    // 8.
    const QByteArray image = bytesOf({0, 0, 0xC0, 0x3F, 1, 0xAA, 0xBB, 0xCC, 0, 0, 0x20, 0x41});
    const PaddedRecord record = PayloadCodec<PaddedRecord>::fromBytes(image);
    QCOMPARE(record.level, 1.5f);
    QCOMPARE(record.enabled, true);
    QCOMPARE(record.limit, 10.0f);

    // Bytes 5 to 7 are padding: not part of the value, and a copy of the
    // record need not keep them.
    const QByteArray encoded = PayloadCodec<PaddedRecord>::toBytes(record);
    QCOMPARE(encoded.size(), image.size());
    QCOMPARE(encoded.left(5), image.left(5));
    QCOMPARE(encoded.mid(8), image.mid(8));

    // Five bytes end just after enabled, so limit gets nothing from the payload and must read as
    // zero.
    const PaddedRecord partial = PayloadCodec<PaddedRecord>::fromBytes(image.left(5));
    QCOMPARE(partial.level, 1.5f);
    QCOMPARE(partial.enabled, true);
    QCOMPARE(partial.limit, 0.0f);
}

void tst_PayloadCodec::recordBoolsReadAsZeroOrOne_data()
{
    QTest::addColumn<ImageDecoder>("decode");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("image");

    const ImageDecoder flaggedRange = &decodedImage<FlaggedRange>;
    const ImageDecoder channels = &decodedImage<Channels>;

    // Bytes that are not bools hold values other than 0 and 1 too; they must
    // pass as they are.
    QTest::newRow("bool after a pair, 0B")
            << flaggedRange
            << bytesOf({0x0B, 0x0B, 0xC0, 0x3F, 0xFF, 0, 0, 0xC0, 0x0B, 0x0B, 0x02, 0xFF})
            << bytesOf({0x0B, 0x0B, 0xC0, 0x3F, 0xFF, 0, 0, 0xC0, 0x01, 0x0B, 0x02, 0xFF});
    // Payload and image are equal here: the bool at offset 8 is already 0, and the 0xFF after it
    // belongs to mode and must stay.
    QTest::newRow("bool after a pair, 00")
            << flaggedRange
            << bytesOf({0x0B, 0x0B, 0xC0, 0x3F, 0xFF, 0, 0, 0xC0, 0x00, 0xFF, 0x02, 0x0B})
            << bytesOf({0x0B, 0x0B, 0xC0, 0x3F, 0xFF, 0, 0, 0xC0, 0x00, 0xFF, 0x02, 0x0B});
    // Bools at 0, 8, 16, 24 and 28.
    const QByteArray nested = bytesOf({0xFF, 0x0B, 0x02, 0xFF, 0x0B, 0x02, 0x80, 0x3F,
                                       0x80, 0x0B, 0xFE, 0x01, 0xFF, 0xFE, 0x7F, 0x3F,
                                       0x00, 0x02, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40,
                                       0x02, 0xFF, 0x0B, 0x0B, 0x01, 0x0B, 0xFF, 0x7F});
    QByteArray nestedImage = nested;
    // Only these three change, from 0xFF, 0x80 and 0x02. The bools at 16 and 28 already hold 0 and
    // 1.
    for (int at : {0, 8, 24})
        nestedImage[at] = 1;
    QTest::newRow("bools at every depth") << channels << nested << nestedImage;
    // Nine bytes reach just past the bool at 8; the 23 zeros complete the 32-byte image, so the
    // bools at 16, 24 and 28 are false.
    QTest::newRow("short payload: bools not sent are false")
            << channels << nested.left(9) << nestedImage.left(9) + QByteArray(23, '\0');
}

void tst_PayloadCodec::recordBoolsReadAsZeroOrOne()
{
    QFETCH(ImageDecoder, decode);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, image);

    QCOMPARE(decode(payload), image);
}

QTEST_GUILESS_MAIN(tst_PayloadCodec)
#include "tst_payloadcodec.moc"
