#ifndef BOOTLOADERREQUESTREADER_H
#define BOOTLOADERREQUESTREADER_H

#include <QByteArray>

// Takes apart what a firmware loader sends to a module's bootloader into its
// requests, which carry no framing of their own: "Init", the one-letter
// requests, 133-byte program packets beginning with "P", and frames of the
// packet library (0xF9 to 0xFA) that reach the bus while the module sits in
// its bootloader. A request is complete once all its bytes are there.
class BootloaderRequestReader
{
public:
    static constexpr char FrameStart = char(0xF9);
    static constexpr char FrameEnd = char(0xFA);
    static constexpr char Packet = 'P';
    // "P", 128 bytes of the image, the checksum.
    static constexpr int PacketSize = 1 + 128 + 4;
    static constexpr int PacketDataSize = 128;

    void append(const QByteArray &bytes) { m_pending += bytes; }
    // The next complete request, in the order sent; false while none is.
    bool takeRequest(QByteArray *request);
    // What came after the last complete request.
    QByteArray takePending();

private:
    QByteArray m_pending;
};

#endif // BOOTLOADERREQUESTREADER_H
