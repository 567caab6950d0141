// The RS-485 receive path. Messages the packet library frames, with noise
// between the frames, come out in order and unchanged however the bytes are
// cut into reads; from any bytes at all, reads cut anywhere give what one
// read gives, and each message comes from a frame the library would write
// for it.
#include "czandleprotocolpc.h"
#include "fuzzinput.h"
#include "message.h"
#include "rs485messagedecoder.h"

#include <QByteArray>
#include <QList>

namespace {
using Protocol = cAbstractZandleProtocol;

QByteArray frameOf(const Message &message)
{
    Protocol *protocol = cZandleProtocolPC::instance();
    if (!protocol->codeData(message.address, message.command, quint8(message.payload.size()),
                            reinterpret_cast<const unsigned char *>(message.payload.constData())))
        return {};
    const QByteArray buffer(reinterpret_cast<const char *>(protocol->buffer()),
                            Protocol::MaxFrameSize);
    return buffer.left(buffer.indexOf(char(Protocol::EndByte)) + 1);
}

// Reads of the sizes pieces gives, then what is left in one.
QList<Message> decode(const QByteArray &stream, const QByteArray &pieces)
{
    Rs485MessageDecoder decoder;
    decoder.clear();
    QList<Message> messages;
    Message message;
    qsizetype at = 0;
    for (const char piece : pieces) {
        const qsizetype length = qMin<qsizetype>(stream.size() - at, quint8(piece));
        decoder.append(stream.mid(at, length));
        at += length;
        while (decoder.takeMessage(&message))
            messages.append(message);
    }
    decoder.append(stream.mid(at));
    while (decoder.takeMessage(&message))
        messages.append(message);
    return messages;
}

void framesAmidNoise(FuzzInput &input)
{
    const QByteArray pieces = input.takeSizedBytes();
    QList<Message> sent;
    QByteArray stream;
    while (!input.atEnd()) {
        if (input.takeByte() & 1) {
            Message message;
            message.address = input.takeByte();
            message.command = input.takeByte();
            message.payload = input.takeBytes(input.takeByte() % (Protocol::MaxPayloadSize + 1));
            sent.append(message);
            stream += frameOf(message);
        } else {
            // Noise holds no start byte: that would begin a frame, as on a
            // real bus, and swallow the next frame's start.
            QByteArray noise = input.takeSizedBytes();
            noise.replace(char(Protocol::StartByte), char(Protocol::EndByte));
            stream += noise;
        }
    }
    FUZZ_CHECK(decode(stream, pieces) == sent);
}

void anyBytes(FuzzInput &input)
{
    const QByteArray pieces = input.takeSizedBytes();
    const QByteArray stream = input.takeRest();
    const QList<Message> whole = decode(stream, QByteArray());
    FUZZ_CHECK(decode(stream, pieces) == whole);
    for (const Message &message : whole) {
        FUZZ_CHECK(message.payload.size() <= Protocol::MaxPayloadSize);
        FUZZ_CHECK(stream.contains(frameOf(message)));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    if (input.takeByte() & 1)
        framesAmidNoise(input);
    else
        anyBytes(input);
    return 0;
}
