#ifndef ZANDLEFRAME_H
#define ZANDLEFRAME_H

#include "czandleprotocolpc.h"
#include "message.h"

#include <QByteArray>
#include <QByteArrayView>

// The bytes of one message as the packet library frames it for the bus;
// empty when the library refuses the message.
inline QByteArray zandleFrameOf(const Message &message)
{
    cZandleProtocolPC *protocol = cZandleProtocolPC::instance();
    if (!protocol->codeData(message.address, message.command, quint8(message.payload.size()),
                            reinterpret_cast<const unsigned char *>(message.payload.constData()))) {
        return {};
    }
    const QByteArrayView buffer(protocol->buffer(), cAbstractZandleProtocol::MaxFrameSize);
    return buffer.first(buffer.indexOf(char(cAbstractZandleProtocol::EndByte)) + 1).toByteArray();
}

#endif // ZANDLEFRAME_H
