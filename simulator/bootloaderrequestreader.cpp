/*
 * Cuts whole requests off the front of a pending buffer, sized by their first byte, and hands over
 * the unfinished rest on demand.
 */
#include "bootloaderrequestreader.h"

bool BootloaderRequestReader::takeRequest(QByteArray *request)
{
    if (m_pending.isEmpty())
        return false;
    const char kind = m_pending.front();
    qsizetype size = 1;
    if (kind == FrameStart)
        size = m_pending.indexOf(FrameEnd) + 1;
    else if (kind == 'I')
        size = 4;
    else if (kind == Packet)
        size = PacketSize;
    // Without a FrameEnd, indexOf gives -1 and size becomes 0: the frame stays pending.
    if (size == 0 || m_pending.size() < size)
        return false;
    *request = m_pending.first(size);
    m_pending.remove(0, size);
    return true;
}

QByteArray BootloaderRequestReader::takePending()
{
    QByteArray pending;
    pending.swap(m_pending);
    return pending;
}
