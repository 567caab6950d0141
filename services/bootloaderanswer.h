#ifndef BOOTLOADERANSWER_H
#define BOOTLOADERANSWER_H

#include <QByteArray>

// What a module's bootloader means by the bytes it answered a request with.
// The loader reads at most two bytes of an answer; anything may come, from
// a device in another state or from noise on the bus.
class BootloaderAnswer
{
public:
    // The answers to a program packet.
    enum PacketAnswer {
        PacketAccepted, // "Ok": the next packet follows
        PacketRefused,  // "Er": the same packet goes out again
        PacketFailed,   // anything else, fewer bytes included: start over
    };

    // The acknowledgement of a request that takes nothing else: read as text
    // it begins with "Ok"; of two bytes, that is the whole answer.
    static bool isOk(const QByteArray &answer);
    static PacketAnswer ofPacket(const QByteArray &answer);
};

#endif // BOOTLOADERANSWER_H
