#ifndef CABSTRACTZANDLEPROTOCOL_H
#define CABSTRACTZANDLEPROTOCOL_H

#include <cstdint>

// Frames messages for the RS-485 bus and takes received frames apart.
//
// A frame on the wire:
//
//     0xF9  body...  0xFA
//
// The body is, before escaping: address, command, payload length N, the N
// payload bytes, and a 4-byte check value, least significant byte first.
// The check value is crc32stm32() over address, command, length and
// payload, with little-endian words, as a module's CRC unit computes it over
// its receive buffer. Inside the body the three bytes 0xF9, 0xFA and 0xFB
// travel as 0xFB followed by the byte XOR 0x20 (0xD9, 0xDA, 0xDB), so a
// start or end byte never occurs inside a frame and either one marks a frame
// boundary on its own.
//
// A frame is at most 256 bytes long. With every body byte escaped, a body of
// 7 + N bytes takes 2 + 2 * (7 + N) bytes, so N may be up to 120; longer
// payloads are refused even where their bytes would happen to need no
// escape, so that whether a message can be sent never depends on its
// content.
//
// The check value comes from the platform's crc32stm32(): a module's
// hardware unit, software on a PC. Both ends of the bus therefore agree by
// construction.
//
// The send side encodes into buffer(); the receive side gathers bytes with
// addData() and decodes them with encodeBuffer(), which leaves the payload
// in buffer(). One buffer serves both: whoever gets a pointer into it copies
// what it keeps before the next call.
class cAbstractZandleProtocol
{
public:
    static constexpr unsigned char StartByte = 0xF9;
    static constexpr unsigned char EndByte = 0xFA;
    static constexpr unsigned char EscapeByte = 0xFB;
    static constexpr unsigned char EscapeMask = 0x20;
    static constexpr int MaxFrameSize = 256;
    static constexpr int HeaderSize = 3;
    static constexpr int CheckSize = 4;
    static constexpr int MaxPayloadSize = (MaxFrameSize - 2) / 2 - HeaderSize - CheckSize;
    static_assert(MaxPayloadSize == 120);

    // Results of encodeBuffer(); only Decoded stands for a packet.
    enum DecodeResult {
        Decoded = 0,
        NoFrame,      // not one frame from a start byte to an end byte
        TooLong,      // more than MaxFrameSize bytes were gathered
        BadEscape,    // an escape byte not followed by an escaped marker
        BadLength,    // the body is too short or disagrees with its length byte
        CheckMismatch // the check value does not match the body
    };

    virtual ~cAbstractZandleProtocol();

    cAbstractZandleProtocol(const cAbstractZandleProtocol &) = delete;
    cAbstractZandleProtocol &operator=(const cAbstractZandleProtocol &) = delete;

    // Discards the bytes gathered so far.
    void clearBuffer();
    // Appends received bytes to the frame being gathered. Bytes beyond
    // MaxFrameSize are not kept; the frame then fails to decode.
    void addData(const unsigned char *data, char length);
    // Decodes the gathered bytes, which must run from a start byte to an end
    // byte. Returns Decoded (0) when they form a valid packet: its header is
    // then in headPacket() and its payload at the start of buffer(). Any
    // other result leaves both as they were.
    int encodeBuffer();
    // Of the last decoded packet: address in bits 0 to 7, command in bits 8
    // to 15, payload length in bits 16 to 23.
    std::uint32_t headPacket() const;
    // MaxFrameSize bytes: the last encoded frame, or the last decoded payload.
    unsigned char *buffer();
    // Encodes one message as a frame at the start of buffer(), the end byte
    // being the frame's last byte. A payload longer than MaxPayloadSize, or
    // a missing one, is refused: the result is false and buffer() holds
    // zeros, so it contains no frame and no end byte.
    bool codeData(unsigned char address, unsigned char command, unsigned char length,
                  const unsigned char *data);

    // The CRC that an STM32's hardware unit computes over 32-bit words:
    // polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection of
    // input or output, no final XOR. Each word enters most significant bit
    // first. With littleEndian set, each group of four bytes is read as a
    // little-endian word (data[0] the least significant byte), as the
    // microcontroller reads a byte buffer; otherwise as a big-endian word.
    // A length that is not a multiple of four is completed with zero bytes.
    // The word 0x00000000 alone gives 0xC704DD7B, the word 0xFFFFFFFF alone
    // gives 0x00000000.
    virtual std::uint32_t crc32stm32(const unsigned char *data, unsigned char length,
                                     bool littleEndian) const = 0;

protected:
    cAbstractZandleProtocol();

private:
    unsigned char m_buffer[MaxFrameSize];
    unsigned char m_gathered[MaxFrameSize];
    int m_gatheredSize = 0;
    bool m_overflow = false;
    std::uint32_t m_head = 0;
};

#endif // CABSTRACTZANDLEPROTOCOL_H
