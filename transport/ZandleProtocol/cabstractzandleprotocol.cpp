/*
 * Turns messages into escaped, checksummed frames and back. A sender calls codeData() and takes
 * the frame from m_buffer; a receiver calls clearBuffer(), feeds addData() as bytes arrive, then
 * has encodeBuffer() decode them into m_head and m_buffer. Gathered bytes have their own array, so
 * encoding does not disturb a frame still arriving, but it does overwrite the last decoded
 * payload.
 */
#include "cabstractzandleprotocol.h"

#include <cstring>

namespace {
bool isMarker(unsigned char byte)
{
    return byte == cAbstractZandleProtocol::StartByte || byte == cAbstractZandleProtocol::EndByte
           || byte == cAbstractZandleProtocol::EscapeByte;
}

// The casts come before the shifts: a top byte of 0x80 or more, shifted left by 24 as an int,
// would run into the sign bit.
std::uint32_t littleEndianWord(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
           | std::uint32_t(bytes[3]) << 24;
}
} // namespace

cAbstractZandleProtocol::cAbstractZandleProtocol()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
}

cAbstractZandleProtocol::~cAbstractZandleProtocol() = default;

// Needed before each new frame, as decoding leaves the gathered bytes in place. The last packet's
// header and payload stay readable.
void cAbstractZandleProtocol::clearBuffer()
{
    m_gatheredSize = 0;
    m_overflow = false;
}

void cAbstractZandleProtocol::addData(const unsigned char *data, char length)
{
    for (int i = 0; i < length; ++i) {
        if (m_gatheredSize == MaxFrameSize) {
            // A frame longer than any encoder writes: what follows cannot
            // make it valid, so it need not be kept.
            m_overflow = true;
            return;
        }
        m_gathered[m_gatheredSize++] = data[i];
    }
}

int cAbstractZandleProtocol::encodeBuffer()
{
    if (m_overflow)
        return TooLong;
    if (m_gatheredSize < 2 || m_gathered[0] != StartByte
        || m_gathered[m_gatheredSize - 1] != EndByte) {
        return NoFrame;
    }

    unsigned char body[MaxFrameSize];
    int bodySize = 0;
    for (int i = 1; i < m_gatheredSize - 1; ++i) {
        unsigned char byte = m_gathered[i];
        if (byte == StartByte || byte == EndByte)
            return NoFrame;
        if (byte == EscapeByte) {
            // The closing end byte cannot serve as an escape's second half, so an escape right
            // before it is cut short.
            if (i + 1 == m_gatheredSize - 1)
                return BadEscape;
            byte = m_gathered[++i] ^ EscapeMask;
            if (!isMarker(byte))
                return BadEscape;
        }
        body[bodySize++] = byte;
    }

    // With fewer than 7 bytes there is no complete header and check value, and body[2] might never
    // have been written. A payload of 2 bytes needs a body of 3 + 2 + 4 = 9.
    if (bodySize < HeaderSize + CheckSize)
        return BadLength;
    const int payloadSize = body[2];
    if (bodySize != HeaderSize + payloadSize + CheckSize)
        return BadLength;
    const unsigned char *check = body + HeaderSize + payloadSize;
    if (crc32stm32(body, HeaderSize + payloadSize, true) != littleEndianWord(check))
        return CheckMismatch;

    m_head = std::uint32_t(body[0]) | std::uint32_t(body[1]) << 8
             | std::uint32_t(payloadSize) << 16;
    std::memcpy(m_buffer, body + HeaderSize, payloadSize);
    return Decoded;
}

std::uint32_t cAbstractZandleProtocol::headPacket() const
{
    return m_head;
}

unsigned char *cAbstractZandleProtocol::buffer()
{
    return m_buffer;
}

bool cAbstractZandleProtocol::codeData(unsigned char address, unsigned char command,
                                       unsigned char length, const unsigned char *data)
{
    if (length > MaxPayloadSize || (length > 0 && !data)) {
        std::memset(m_buffer, 0, sizeof m_buffer);
        return false;
    }

    // The payload is copied to a local before m_buffer is written, so data may point into m_buffer
    // itself.
    unsigned char body[HeaderSize + MaxPayloadSize + CheckSize] = {address, command, length};
    if (length > 0)
        std::memcpy(body + HeaderSize, data, length);
    const std::uint32_t check = crc32stm32(body, HeaderSize + length, true);
    for (int i = 0; i < CheckSize; ++i)
        body[HeaderSize + length + i] = (check >> (8 * i)) & 0xFF;

    int size = 0;
    m_buffer[size++] = StartByte;
    for (int i = 0; i < HeaderSize + length + CheckSize; ++i) {
        if (isMarker(body[i])) {
            m_buffer[size++] = EscapeByte;
            m_buffer[size++] = body[i] ^ EscapeMask;
        } else {
            m_buffer[size++] = body[i];
        }
    }
    m_buffer[size++] = EndByte;
    return true;
}
