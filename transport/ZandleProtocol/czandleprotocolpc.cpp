#include "czandleprotocolpc.h"

#include <array>

namespace {
constexpr std::uint32_t Polynomial = 0x04C11DB7;

// The register after shifting a byte's eight bits in: one step of the
// hardware unit's 32 shifts per word, taken a byte at a time.
constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ Polynomial : crc << 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Table = makeTable();
} // namespace

cZandleProtocolPC *cZandleProtocolPC::instance()
{
    static cZandleProtocolPC protocol;
    return &protocol;
}

std::uint32_t cZandleProtocolPC::crc32stm32(const unsigned char *data, unsigned char length,
                                            bool littleEndian) const
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (int word = 0; word < length; word += 4) {
        unsigned char bytes[4] = {};
        for (int i = 0; i < 4 && word + i < length; ++i)
            bytes[i] = data[word + i];
        // The word enters most significant byte first.
        for (int i = 0; i < 4; ++i) {
            const unsigned char byte = littleEndian ? bytes[3 - i] : bytes[i];
            crc = (crc << 8) ^ Table[(crc >> 24) ^ byte];
        }
    }
    return crc;
}
