/*
 * Checks the codec behind cZandleProtocolPC: a message is encoded to a frame, the frame is fed
 * back in pieces and decoded, and the outcome is compared with the message or with the error code
 * wanted. A second, bitwise CRC written here serves as the yardstick, so the library's check value
 * is not measured against itself. The protocol object is one shared instance that keeps its state
 * from test to test, so decode() clears the gathering buffer before it adds bytes. Tables of
 * damaged, oversized and marker-filled input probe the edges of the format.
 */
#include "bytesof.h"
#include "czandleprotocolpc.h"
#include "zandleframe.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstdint>

Q_DECLARE_METATYPE(Message)

namespace {
using Protocol = cAbstractZandleProtocol;
using Messages = QList<Message>;

// The CRC unit as its reference manual draws it: the word is XORed into the
// register, which then shifts 32 times, feeding the polynomial back on every
// bit that falls out.
std::uint32_t referenceCrc(const QByteArray &bytes, bool littleEndian)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (qsizetype at = 0; at < bytes.size(); at += 4) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            // Positions past the end read as zero: with 6 bytes the second word takes bytes 4 and
            // 5 and two zeros. The cast to quint8 keeps a byte above 0x7F from being
            // sign-extended.
            const std::uint32_t byte = at + i < bytes.size() ? quint8(bytes.at(at + i)) : 0;
            // Bytes 01 02 03 04 make 0x04030201 in little-endian order and 0x01020304 in
            // big-endian order.
            word |= littleEndian ? byte << (8 * i) : byte << (8 * (3 - i));
        }
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::uint32_t crcOf(const QByteArray &bytes, bool littleEndian)
{
    // The length goes over as a quint8, so 255 bytes are the most this helper can check; 256 would
    // wrap to 0.
    return cZandleProtocolPC::instance()->crc32stm32(reinterpret_cast<const unsigned char *>(
                                                             bytes.constData()),
                                                     quint8(bytes.size()), littleEndian);
}

// Hands gathered bytes to the library in the pieces its length argument
// allows, and decodes them.
int decode(const QByteArray &bytes)
{
    cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
    protocol->clearBuffer();
    // The length argument is a char, which holds no more than 127 where char is signed. 255 bytes
    // go over as 127, 127 and 1.
    for (qsizetype at = 0; at < bytes.size(); at += 127) {
        const QByteArray piece = bytes.mid(at, 127);
        protocol->addData(reinterpret_cast<const unsigned char *>(piece.constData()),
                          char(piece.size()));
    }
    // In spite of its name this is the decoding step: its result is compared with Decoded and the
    // error codes.
    return protocol->encodeBuffer();
}

// Rebuilds the last decoded message from the shared instance. The head word carries the address in
// bits 0 to 7, the command in bits 8 to 15 and the payload length in bits 16 to 23, so 0x00021E07
// reads as address 7, command 30, length 2. The payload is copied, so a later decode cannot change
// the result.
Message decodedMessage()
{
    cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
    const std::uint32_t head = protocol->headPacket();
    const int length = (head >> 16) & 0xFF;
    return Message{quint8(head), quint8(head >> 8),
                   QByteArray(reinterpret_cast<const char *>(protocol->buffer()), length)};
}

// Repeats start, end and escape byte and cuts the run to count: 4 gives F9 FA FB F9.
QByteArray markers(int count)
{
    const QByteArray cycle = bytesOf({0xF9, 0xFA, 0xFB});
    QByteArray bytes;
    while (bytes.size() < count)
        bytes.append(cycle);
    return bytes.left(count);
}
} // namespace

// A slot whose name ends in _data is not a test of its own; Qt Test calls it to fill the rows for
// the slot it is named after.
class tst_cZandleProtocolPC : public QObject
{
    Q_OBJECT

private slots:
    void crc32stm32MatchesTheHardwareUnit_data();
    void crc32stm32MatchesTheHardwareUnit();
    void crc32stm32FlagSwapsEachWord();
    void roundTripsEveryByteValue_data();
    void roundTripsEveryByteValue();
    void escapesMarkersInTheBody();
    void damagedFrameIsNotDecoded_data();
    void damagedFrameIsNotDecoded();
    void everySingleBitErrorIsRejected();
    void refusesPayloadBeyondTheLargest_data();
    void refusesPayloadBeyondTheLargest();
    void gatheringStopsAtTheFrameLimit();
};

void tst_cZandleProtocolPC::crc32stm32MatchesTheHardwareUnit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("word 0x00000000") << QByteArray(4, '\0') << true << quint32(0xC704DD7B);
    // XORed with the start value this word leaves 0, and a zero register stays 0 through 32
    // shifts.
    QTest::newRow("word 0xFFFFFFFF") << QByteArray(4, '\xFF') << true << quint32(0x00000000);

    QRandomGenerator random(20240917);
    QByteArray block(128, Qt::Uninitialized);
    for (char &byte : block)
        byte = char(random.bounded(256));
    QTest::newRow("128-byte block, little-endian words")
            << block << true << quint32(referenceCrc(block, true));
    QTest::newRow("128-byte block, big-endian words")
            << block << false << quint32(referenceCrc(block, false));
    // As the reference writes them: a short last word is completed with zeros.
    QTest::newRow("short last word")
            << block.left(6) << true << quint32(referenceCrc(block.left(6), true));
    QTest::newRow("longest length") << QByteArray(255, '\x5A') << false
                                    << quint32(referenceCrc(QByteArray(255, '\x5A'), false));
}

void tst_cZandleProtocolPC::crc32stm32MatchesTheHardwareUnit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, littleEndian);
    QFETCH(quint32, expected);

    QCOMPARE(quint32(crcOf(bytes, littleEndian)), expected);
}

void tst_cZandleProtocolPC::crc32stm32FlagSwapsEachWord()
{
    const QByteArray bytes = bytesOf({0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0});
    const QByteArray swapped = bytesOf({0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0});
    QCOMPARE(crcOf(bytes, true), crcOf(swapped, false));
    QVERIFY(crcOf(bytes, true) != crcOf(bytes, false));
}

void tst_cZandleProtocolPC::roundTripsEveryByteValue_data()
{
    QTest::addColumn<Message>("message");

    QTest::newRow("no payload") << Message{0, 16, {}};
    // This row and the next two cover 120 + 120 + 16 = 256 byte values, more than one length byte
    // can describe.
    QTest::newRow("bytes 0x00 to 0x77") << Message{1, 20, byteRange(0x00, 120)};
    QTest::newRow("bytes 0x78 to 0xEF") << Message{2, 21, byteRange(0x78, 120)};
    QTest::newRow("bytes 0xF0 to 0xFF") << Message{3, 22, byteRange(0xF0, 16)};
    QTest::newRow("markers in address and command") << Message{0xF9, 0xFA, bytesOf({0xFB})};
    QTest::newRow("largest payload, all escaped") << Message{0xFB, 0xF9, markers(120)};
    QTest::newRow("largest record of the system") << Message{255, 13, byteRange(0xC0, 83)};
}

void tst_cZandleProtocolPC::roundTripsEveryByteValue()
{
    QFETCH(Message, message);

    const QByteArray frame = zandleFrameOf(message);
    QVERIFY(!frame.isEmpty());
    QVERIFY(frame.size() <= Protocol::MaxFrameSize);
    QCOMPARE(quint8(frame.front()), Protocol::StartByte);
    QCOMPARE(quint8(frame.back()), Protocol::EndByte);
    const QByteArray inside = frame.mid(1, frame.size() - 2);
    QVERIFY(!inside.contains(char(Protocol::StartByte)));
    QVERIFY(!inside.contains(char(Protocol::EndByte)));

    QCOMPARE(decode(frame), int(Protocol::Decoded));
    QCOMPARE(decodedMessage(), message);
}

void tst_cZandleProtocolPC::escapesMarkersInTheBody()
{
    // An escaped byte travels as 0xFB and the byte XORed with 0x20: F9 becomes FB D9, FA becomes
    // FB DA, FB becomes FB DB, while 0x41 goes out as it is.
    const Message message{0, 0xF9, bytesOf({0xFA, 0x41, 0xFB})};
    QByteArray check(4, Qt::Uninitialized);
    // The check value covers address, command, length and payload before escaping, and is sent low
    // byte first.
    const std::uint32_t crc = referenceCrc(bytesOf({0x00, 0xF9, 0x03, 0xFA, 0x41, 0xFB}), true);
    for (int i = 0; i < 4; ++i)
        check[i] = char(crc >> (8 * i));

    QByteArray escapedCheck;
    for (char byte : std::as_const(check)) {
        if (quint8(byte) >= 0xF9 && quint8(byte) <= 0xFB)
            escapedCheck.append(char(0xFB)).append(char(byte ^ 0x20));
        else
            escapedCheck.append(byte);
    }
    const QByteArray expected = bytesOf({0xF9, 0x00, 0xFB, 0xD9, 0x03, 0xFB, 0xDA, 0x41, 0xFB, 0xDB})
                                + escapedCheck + bytesOf({0xFA});
    QCOMPARE(zandleFrameOf(message), expected);
}

void tst_cZandleProtocolPC::damagedFrameIsNotDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");

    // The frame reads F9 07 1E 04 01 02 03 04, the check value, FA, so index 3 is the length and
    // index 4 the first payload byte. A marker in address or command would shift these indexes.
    const QByteArray frame = zandleFrameOf(Message{7, 30, bytesOf({1, 2, 3, 4})});
    QByteArray payloadChanged = frame;
    payloadChanged[4] = char(payloadChanged[4] ^ 0x10);
    QByteArray lengthChanged = frame;
    lengthChanged[3] = 5;
    // 0x41 XORed with 0x20 is 0x61, no marker, so this pair does not stand for a byte that needed
    // an escape.
    const QByteArray escapeOfPlainByte = frame.left(4) + bytesOf({0xFB, 0x41}) + frame.mid(4);

    QTest::newRow("payload byte changed") << payloadChanged << int(Protocol::CheckMismatch);
    QTest::newRow("length byte changed") << lengthChanged << int(Protocol::BadLength);
    QTest::newRow("escape of a plain byte") << escapeOfPlainByte << int(Protocol::BadEscape);
    QTest::newRow("escape before the end byte")
            << frame.left(frame.size() - 1) + bytesOf({0xFB, 0xFA}) << int(Protocol::BadEscape);
    // Cutting two bytes drops the last check byte and the end byte. This needs a message whose
    // last check byte is not escaped; look at it again when the message changes.
    QTest::newRow("check value cut short")
            << frame.left(frame.size() - 2) + bytesOf({0xFA}) << int(Protocol::BadLength);
    QTest::newRow("too short for a header")
            << bytesOf({0xF9, 1, 2, 0xFA}) << int(Protocol::BadLength);
    QTest::newRow("no start byte") << frame.mid(1) << int(Protocol::NoFrame);
    QTest::newRow("no end byte") << frame.left(frame.size() - 1) << int(Protocol::NoFrame);
    QTest::newRow("two frames gathered as one") << frame + frame << int(Protocol::NoFrame);
}

void tst_cZandleProtocolPC::damagedFrameIsNotDecoded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);

    // What an earlier packet left stays untouched by a failed decode.
    const Message earlier{9, 40, bytesOf({0x55, 0x66})};
    QCOMPARE(decode(zandleFrameOf(earlier)), int(Protocol::Decoded));

    QCOMPARE(decode(bytes), result);
    QCOMPARE(decodedMessage(), earlier);
}

void tst_cZandleProtocolPC::everySingleBitErrorIsRejected()
{
    const QByteArray frame = zandleFrameOf(Message{0x12, 0x34, byteRange(0x60, 40)});
    // The outer markers are left out. A flip can also create a marker: payload byte 0x79 becomes
    // 0xF9 when bit 7 changes, so stray start bytes are covered too.
    for (qsizetype at = 1; at < frame.size() - 1; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = frame;
            damaged[at] = char(damaged[at] ^ (1 << bit));
            QVERIFY2(decode(damaged) != Protocol::Decoded,
                     qPrintable(QStringLiteral("byte %1 bit %2").arg(at).arg(bit)));
        }
    }
}

void tst_cZandleProtocolPC::refusesPayloadBeyondTheLargest_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("largest") << Protocol::MaxPayloadSize << true << true;
    QTest::newRow("one more") << Protocol::MaxPayloadSize + 1 << true << false;
    QTest::newRow("what the length byte holds") << 255 << true << false;
    // A null pointer with a length above 0 must be refused, not read.
    QTest::newRow("length without data") << 3 << false << false;
}

void tst_cZandleProtocolPC::refusesPayloadBeyondTheLargest()
{
    QFETCH(int, length);
    QFETCH(bool, withData);
    QFETCH(bool, accepted);

    cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
    // Worst case: every byte of the body needs an escape.
    const QByteArray payload = markers(length);
    const auto data = withData ? reinterpret_cast<const unsigned char *>(payload.constData())
                               : nullptr;
    QCOMPARE(protocol->codeData(0xF9, 0xFA, quint8(length), data), accepted);

    // A refused message leaves nothing that could pass for a frame.
    const QByteArrayView buffer(protocol->buffer(), Protocol::MaxFrameSize);
    // The whole buffer is searched, so remains of a frame coded earlier count as well.
    QCOMPARE(buffer.contains(char(Protocol::EndByte)), accepted);
    QCOMPARE(buffer.contains(char(Protocol::StartByte)), accepted);
}

void tst_cZandleProtocolPC::gatheringStopsAtTheFrameLimit()
{
    const QByteArray frame = zandleFrameOf(Message{1, 2, markers(Protocol::MaxPayloadSize)});

    // 300 bytes between start and end: more than any frame may hold.
    QCOMPARE(decode(bytesOf({0xF9}) + QByteArray(300, 'x') + bytesOf({0xFA})),
             int(Protocol::TooLong));
    // A new start clears the overflow.
    QCOMPARE(decode(frame), int(Protocol::Decoded));
    QCOMPARE(decodedMessage(), (Message{1, 2, markers(Protocol::MaxPayloadSize)}));
}

QTEST_APPLESS_MAIN(tst_cZandleProtocolPC)
#include "tst_czandleprotocolpc.moc"
