#ifndef RS485MESSAGEDECODER_H
#define RS485MESSAGEDECODER_H

#include "message.h"

#include <QByteArray>

// Takes the messages out of the bytes received on the RS-485 bus. A start
// byte begins a frame wherever it comes, and an end byte has the packet
// library check what was gathered since (escapes, length, checksum); a
// frame that fails is dropped without a trace, and bytes between frames are
// ignored. The frame is gathered in the library's process-wide buffer, so it
// may arrive over several reads.
//
// Bytes are fed to the library only as messages are taken: whoever takes a
// message may send, or decode, through the same library before taking the
// next, and the bytes still waiting here are not disturbed by that.
class Rs485MessageDecoder
{
public:
    void append(const QByteArray &bytes);

    // Takes the next message whose frame is complete and valid; false when
    // every byte received has been fed to the library without completing one.
    bool takeMessage(Message *message);

    // Also drops the frame the library has begun to gather.
    void clear();

private:
    QByteArray m_received;
    // The first byte not yet fed to the library; the bytes before it are
    // dropped once per append, so decoding stays linear in the bytes received.
    qsizetype m_readOffset = 0;
};

#endif // RS485MESSAGEDECODER_H
