/*
 * Logs each request before its answer goes out, so sent() already holds it when msgReceived fires.
 */
#include "scriptedtransport.h"

bool ScriptedTransport::sendMessage(quint8 address, quint8 command, quint8 dataLength,
                                    quint8 *data)
{
    m_sent.append({address, command, QByteArray(reinterpret_cast<const char *>(data), dataLength)});
    if (m_nextAnswer) {
        const Message answer = *m_nextAnswer;
        // Emptied before delivery, so a slot that sends again does not get this answer twice.
        m_nextAnswer.reset();
        deliver(answer);
    }
    return true;
}

void ScriptedTransport::deliver(Message message)
{
    emit msgReceived(message.address, message.command, quint8(message.payload.size()),
                     reinterpret_cast<quint8 *>(message.payload.data()));
}
