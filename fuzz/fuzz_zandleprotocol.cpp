// The packet library's frames, both ways: whatever bytes arrive, a frame
// that decodes is exactly the frame the library would write for its
// message, and a failed decode leaves the last packet as it was; every
// message the library encodes decodes back to itself.
#include "czandleprotocolpc.h"
#include "fuzzinput.h"

#include <QByteArray>
#include <QByteArrayView>

namespace {
using Protocol = cAbstractZandleProtocol;

QByteArray bufferBytes(Protocol *protocol, qsizetype size = Protocol::MaxFrameSize)
{
    return QByteArray(reinterpret_cast<const char *>(protocol->buffer()), size);
}

// Fed in pieces of the given sizes (a piece is at most 127 bytes: the
// length is a char), the rest in the last one.
void feed(Protocol *protocol, const QByteArray &bytes, FuzzInput &pieces)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype piece = qMin<qsizetype>(bytes.size() - at, 1 + pieces.takeByte() % 127);
        protocol->addData(reinterpret_cast<const unsigned char *>(bytes.constData() + at),
                          char(piece));
        at += piece;
    }
}

// The frame at the start of the buffer, up to and with its end byte.
QByteArray encodedFrame(Protocol *protocol)
{
    const QByteArray buffer = bufferBytes(protocol);
    const qsizetype end = buffer.indexOf(char(Protocol::EndByte));
    return end < 0 ? QByteArray() : buffer.left(end + 1);
}

void decodeAnything(Protocol *protocol, FuzzInput &input)
{
    const QByteArray bytes = input.takeSizedBytes() + input.takeSizedBytes();
    protocol->clearBuffer();
    feed(protocol, bytes, input);

    const std::uint32_t headBefore = protocol->headPacket();
    const QByteArray bufferBefore = bufferBytes(protocol);
    const int result = protocol->encodeBuffer();
    if (result != Protocol::Decoded) {
        FUZZ_CHECK(protocol->headPacket() == headBefore);
        FUZZ_CHECK(bufferBytes(protocol) == bufferBefore);
        return;
    }
    FUZZ_CHECK(bytes.size() <= Protocol::MaxFrameSize);
    const std::uint32_t head = protocol->headPacket();
    const auto address = quint8(head);
    const auto command = quint8(head >> 8);
    const auto length = quint8(head >> 16);
    FUZZ_CHECK(head >> 24 == 0);
    FUZZ_CHECK(length <= Protocol::MaxPayloadSize);
    QByteArray payload = bufferBytes(protocol, length);
    // One way to write a frame: the bytes decoded are the library's own.
    FUZZ_CHECK(protocol->codeData(address, command, length,
                                  reinterpret_cast<const unsigned char *>(payload.constData())));
    FUZZ_CHECK(encodedFrame(protocol) == bytes);
}

void encodeThenDecode(Protocol *protocol, FuzzInput &input)
{
    const quint8 address = input.takeByte();
    const quint8 command = input.takeByte();
    const quint8 length = input.takeByte();
    QByteArray payload = input.takeBytes(length);
    payload.resize(length, '\0');

    const bool encoded = protocol->codeData(address, command, length,
                                            reinterpret_cast<const unsigned char *>(
                                                    payload.constData()));
    if (length > Protocol::MaxPayloadSize) {
        FUZZ_CHECK(!encoded);
        FUZZ_CHECK(bufferBytes(protocol) == QByteArray(Protocol::MaxFrameSize, '\0'));
        return;
    }
    FUZZ_CHECK(encoded);
    const QByteArray frame = encodedFrame(protocol);
    FUZZ_CHECK(frame.size() >= 2 + Protocol::HeaderSize + Protocol::CheckSize);
    FUZZ_CHECK(quint8(frame.front()) == Protocol::StartByte);
    const QByteArrayView body = QByteArrayView(frame).sliced(1, frame.size() - 2);
    FUZZ_CHECK(!body.contains(char(Protocol::StartByte)));
    FUZZ_CHECK(!body.contains(char(Protocol::EndByte)));

    protocol->clearBuffer();
    feed(protocol, frame, input);
    FUZZ_CHECK(protocol->encodeBuffer() == Protocol::Decoded);
    FUZZ_CHECK(protocol->headPacket()
               == (std::uint32_t(address) | std::uint32_t(command) << 8
                   | std::uint32_t(length) << 16));
    FUZZ_CHECK(bufferBytes(protocol, length) == payload);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    Protocol *protocol = cZandleProtocolPC::instance();
    while (!input.atEnd()) {
        if (input.takeByte() & 1)
            encodeThenDecode(protocol, input);
        else
            decodeAnything(protocol, input);
    }
    return 0;
}
