/*
 * Sorts answer bytes by text: isOk() checks only how they begin, ofPacket() compares the whole
 * answer.
 */
#include "bootloaderanswer.h"

bool BootloaderAnswer::isOk(const QByteArray &answer)
{
    return answer.startsWith("Ok");
}

BootloaderAnswer::PacketAnswer BootloaderAnswer::ofPacket(const QByteArray &answer)
{
    if (answer == "Ok")
        return PacketAccepted;
    if (answer == "Er")
        return PacketRefused;
    return PacketFailed;
}
