#ifndef REFERENCECRC_H
#define REFERENCECRC_H

#include <cstddef>
#include <cstdint>

// The STM32 CRC unit's result worked out bit by bit, the slow way its
// reference manual describes: each 32-bit word is XORed into the register,
// which then shifts 32 times, most significant bit first, polynomial
// 0x04C11DB7, from 0xFFFFFFFF, no reflection, no final XOR. A short last
// word is completed with zero bytes. The packet library's table-driven
// computation is checked against it.
inline std::uint32_t referenceCrc32Stm32(const unsigned char *data, std::size_t length,
                                         bool littleEndian)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t at = 0; at < length; at += 4) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < 4 && at + i < length; ++i)
            bytes[i] = data[at + i];
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            const int shift = littleEndian ? 8 * i : 8 * (3 - i);
            word |= std::uint32_t(bytes[i]) << shift;
        }
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

#endif // REFERENCECRC_H
