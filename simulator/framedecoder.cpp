/*
 * Cuts a byte stream into frames: append() stores what arrived, and takeFrame(), called until it
 * returns false, copies out one complete frame at a time.
 */
#include "framedecoder.h"

void FrameDecoder::append(const QByteArray &bytes)
{
    // Frames already taken are dropped here, once per append instead of once per frame.
    if (m_readOffset > 0) {
        m_buffer.remove(0, m_readOffset);
        m_readOffset = 0;
    }
    m_buffer.append(bytes);
}

bool FrameDecoder::takeFrame(BusFrame *frame)
{
    if (pendingSize() < BusFrame::HeaderSize)
        return false;
    const char *head = m_buffer.constData() + m_readOffset;
    const qsizetype length = quint8(head[2]);
    if (pendingSize() < BusFrame::HeaderSize + length)
        return false;
    frame->address = quint8(head[0]);
    frame->command = quint8(head[1]);
    frame->payload = QByteArray(head + BusFrame::HeaderSize, length);
    m_readOffset += BusFrame::HeaderSize + length;
    return true;
}

void FrameDecoder::clear()
{
    m_buffer.clear();
    m_readOffset = 0;
}
