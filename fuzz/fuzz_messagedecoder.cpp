// The TCP deframer: a stream cut into reads anywhere gives the messages it
// gives in one read; the messages, written out again, are the stream up to
// the bytes still pending, and those are less than one frame.
#include "fuzzinput.h"
#include "message.h"
#include "messagedecoder.h"

#include <QByteArray>
#include <QList>

namespace {
struct Decoded
{
    QList<Message> messages;
    qsizetype pending = 0;
};

void takeAll(MessageDecoder &decoder, Decoded &decoded)
{
    Message message;
    while (decoder.takeMessage(&message))
        decoded.messages.append(message);
    decoded.pending = decoder.pendingSize();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    // The sizes of the reads come first, then the stream.
    const QByteArray pieces = input.takeSizedBytes();
    const QByteArray stream = input.takeRest();

    Decoded whole;
    MessageDecoder wholeDecoder;
    wholeDecoder.append(stream);
    takeAll(wholeDecoder, whole);

    // Messages are taken after every read, and at times only after two.
    Decoded chunked;
    MessageDecoder chunkedDecoder;
    qsizetype at = 0;
    for (qsizetype i = 0; at < stream.size(); ++i) {
        const quint8 piece = i < pieces.size() ? quint8(pieces.at(i)) : 0xFF;
        const qsizetype length = qMin<qsizetype>(stream.size() - at, piece % 64);
        chunkedDecoder.append(stream.mid(at, length));
        at += length;
        if (piece < 0xC0)
            takeAll(chunkedDecoder, chunked);
    }
    takeAll(chunkedDecoder, chunked);

    FUZZ_CHECK(chunked.messages == whole.messages);
    FUZZ_CHECK(chunked.pending == whole.pending);

    QByteArray written;
    for (const Message &message : whole.messages) {
        FUZZ_CHECK(message.payload.size() <= Message::MaxPayloadSize);
        written += message.toBytes();
    }
    FUZZ_CHECK(written.size() + whole.pending == stream.size());
    FUZZ_CHECK(stream.startsWith(written));
    FUZZ_CHECK(whole.pending < Message::HeaderSize
               || whole.pending < Message::HeaderSize + quint8(stream.at(written.size() + 2)));

    // What is pending is complete after the rest of its frame (zero bytes
    // complete a header with a length of zero), and nothing is left over.
    if (whole.pending > 0) {
        const qsizetype frameSize = whole.pending < Message::HeaderSize
                ? Message::HeaderSize
                : Message::HeaderSize + quint8(stream.at(written.size() + 2));
        wholeDecoder.append(QByteArray(frameSize - whole.pending, '\0'));
        Message last;
        FUZZ_CHECK(wholeDecoder.takeMessage(&last));
        FUZZ_CHECK(last.toBytes() == stream.mid(written.size()).leftJustified(frameSize, '\0'));
        FUZZ_CHECK(wholeDecoder.pendingSize() == 0);
    }

    wholeDecoder.clear();
    FUZZ_CHECK(wholeDecoder.pendingSize() == 0);
    Message none;
    FUZZ_CHECK(!wholeDecoder.takeMessage(&none));
    return 0;
}
