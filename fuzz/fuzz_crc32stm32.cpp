// The packet library's checksum against a bit-by-bit reference, in both
// word orders, and the completion of a short last word with zeros.
#include "czandleprotocolpc.h"
#include "fuzzinput.h"
#include "referencecrc.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool littleEndian = input.takeByte() & 1;
    // The length is one byte: at most 255 bytes are summed.
    const QByteArray bytes = input.takeBytes(255);
    const auto *raw = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto length = static_cast<unsigned char>(bytes.size());
    const cZandleProtocolPC *protocol = cZandleProtocolPC::instance();

    const std::uint32_t crc = protocol->crc32stm32(raw, length, littleEndian);
    FUZZ_CHECK(crc == referenceCrc32Stm32(raw, std::size_t(length), littleEndian));

    // Zero bytes up to the next word make no difference.
    QByteArray completed = bytes;
    while (completed.size() % 4 != 0)
        completed.append('\0');
    if (completed.size() <= 255) {
        FUZZ_CHECK(protocol->crc32stm32(reinterpret_cast<const unsigned char *>(
                                                completed.constData()),
                                        static_cast<unsigned char>(completed.size()), littleEndian)
                   == crc);
    }

    // The other word order is the same sum over words with their bytes
    // turned round.
    QByteArray turned = completed;
    for (qsizetype at = 0; at + 3 < turned.size(); at += 4) {
        std::swap(turned[at], turned[at + 3]);
        std::swap(turned[at + 1], turned[at + 2]);
    }
    if (turned.size() <= 255) {
        FUZZ_CHECK(protocol->crc32stm32(reinterpret_cast<const unsigned char *>(
                                                turned.constData()),
                                        static_cast<unsigned char>(turned.size()), !littleEndian)
                   == crc);
    }
    return 0;
}
