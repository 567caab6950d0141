#ifndef SCRIPTEDTRANSPORT_H
#define SCRIPTEDTRANSPORT_H

#include "cuiointerface.h"
#include "message.h"

#include <QList>

#include <optional>

// A transport with the module inside it: a request is answered from within
// its send, with the answer set beforehand, and messages the module sends
// unasked are delivered on demand. No socket, no event loop: a driver's
// wait ends before it begins, so a fuzzer runs thousands of exchanges a
// second.
class ScriptedTransport : public cuIOInterface
{
    Q_OBJECT

public:
    using cuIOInterface::cuIOInterface;

    bool open() override { return true; }
    bool sendMessage(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

    // The answer to the next request only; without one a request goes
    // unanswered.
    void setNextAnswer(const Message &answer) { m_nextAnswer = answer; }
    // A message from the module, now.
    void deliver(Message message);

    // Every request sent, in order.
    QList<Message> sent() const { return m_sent; }

private:
    std::optional<Message> m_nextAnswer;
    QList<Message> m_sent;
};

#endif // SCRIPTEDTRANSPORT_H
