#ifndef MESSAGEDECODER_H
#define MESSAGEDECODER_H

#include "message.h"

#include <QByteArray>

// Cuts a byte stream into frames. TCP keeps no message boundaries: a frame
// may come in pieces over several reads, and one read may carry several
// frames. The protocol has no start marker and no checksum, so a wrong
// length byte cannot be detected; the decoder simply goes on reading frames
// from wherever that length led it.
class MessageDecoder
{
public:
    void append(const QByteArray &bytes);

    // Takes the next complete frame; false when none is complete yet.
    bool takeMessage(Message *frame);

    // Bytes of a frame not yet complete; never more than one frame's worth
    // once every complete frame has been taken.
    qsizetype pendingSize() const { return m_buffer.size() - m_readOffset; }
    void clear();

private:
    QByteArray m_buffer;
    // Start of the first frame not yet taken. Frames are taken by moving
    // this offset; the consumed bytes are dropped once per append, so
    // decoding stays linear in the bytes received.
    qsizetype m_readOffset = 0;
};

#endif // MESSAGEDECODER_H
