/*
 * Collects stream bytes in one buffer and cuts frames off its front, so a caller appends what
 * arrived and then calls takeMessage() until it returns false.
 */
#include "messagedecoder.h"

void MessageDecoder::append(const QByteArray &bytes)
{
    if (m_readOffset > 0) {
        m_buffer.remove(0, m_readOffset);
        m_readOffset = 0;
    }
    m_buffer.append(bytes);
}

bool MessageDecoder::takeMessage(Message *frame)
{
    if (pendingSize() < Message::HeaderSize)
        return false;
    const char *head = m_buffer.constData() + m_readOffset;
    // Unsigned, as char may be signed: 0xC8 means 200, not -56.
    const qsizetype length = quint8(head[2]);
    if (pendingSize() < Message::HeaderSize + length)
        return false;
    frame->address = quint8(head[0]);
    frame->command = quint8(head[1]);
    frame->payload = QByteArray(head + Message::HeaderSize, length);
    m_readOffset += Message::HeaderSize + length;
    return true;
}

void MessageDecoder::clear()
{
    m_buffer.clear();
    m_readOffset = 0;
}
