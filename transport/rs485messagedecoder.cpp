/*
 * Queues received bytes and feeds them singly to the shared packet library until a frame decodes,
 * then copies the result into a message.
 */
#include "rs485messagedecoder.h"

#include "czandleprotocolpc.h"

void Rs485MessageDecoder::append(const QByteArray &bytes)
{
    if (m_readOffset > 0) {
        m_received.remove(0, m_readOffset);
        m_readOffset = 0;
    }
    m_received.append(bytes);
}

bool Rs485MessageDecoder::takeMessage(Message *message)
{
    cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
    while (m_readOffset < m_received.size()) {
        // The offset moves before the byte is used, so the next call resumes behind the end byte
        // that completed a message.
        unsigned char byte = quint8(m_received.at(m_readOffset++));
        if (byte == cAbstractZandleProtocol::StartByte)
            protocol->clearBuffer();
        protocol->addData(&byte, 1);
        if (byte == cAbstractZandleProtocol::EndByte
            && protocol->encodeBuffer() == cAbstractZandleProtocol::Decoded) {
            // Address, command and payload length sit in the head from the lowest byte up:
            // 0x050312 gives address 0x12, command 3 and 5 bytes.
            const quint32 head = protocol->headPacket();
            message->address = quint8(head);
            message->command = quint8(head >> 8);
            // A copy: the library's buffer is reused by the next send or
            // decode.
            message->payload = QByteArray(reinterpret_cast<const char *>(protocol->buffer()),
                                          quint8(head >> 16));
            return true;
        }
    }
    return false;
}

void Rs485MessageDecoder::clear()
{
    m_received.clear();
    m_readOffset = 0;
    cZandleProtocolPC::instance()->clearBuffer();
}
