#ifndef MESSAGE_H
#define MESSAGE_H

#include <QByteArray>
#include <QtGlobal>

// One message on the control unit's TCP stream, in both directions: bus
// address, command code, payload. On the wire a length byte sits between
// the command and the payload, so a payload holds at most 255 bytes.
struct Message
{
    static constexpr int HeaderSize = 3;
    static constexpr int MaxPayloadSize = 255;

    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload;

    QByteArray toBytes() const
    {
        Q_ASSERT(payload.size() <= MaxPayloadSize);
        QByteArray bytes;
        bytes.reserve(HeaderSize + payload.size());
        bytes.append(char(address));
        bytes.append(char(command));
        bytes.append(char(quint8(payload.size())));
        bytes.append(payload);
        return bytes;
    }

    friend bool operator==(const Message &a, const Message &b)
    {
        return a.address == b.address && a.command == b.command && a.payload == b.payload;
    }
    friend bool operator!=(const Message &a, const Message &b) { return !(a == b); }
};

#endif // MESSAGE_H
