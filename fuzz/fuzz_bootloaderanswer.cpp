// The firmware loader's side of the bootloader protocol: what it makes of
// any answer bytes, and the program packets it builds from any image bytes.
#include "bootloader.h"
#include "bootloaderanswer.h"
#include "fuzzinput.h"
#include "referencecrc.h"

#include <QByteArray>
#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);

    // The loader reads at most two bytes of an answer, the info text aside.
    const QByteArray answer = input.takeBytes(input.takeByte() % 4);
    const bool ok = answer.size() >= 2 && answer.at(0) == 'O' && answer.at(1) == 'k';
    FUZZ_CHECK(BootloaderAnswer::isOk(answer) == ok);
    const BootloaderAnswer::PacketAnswer meaning = BootloaderAnswer::ofPacket(answer);
    FUZZ_CHECK((meaning == BootloaderAnswer::PacketAccepted) == (answer == "Ok"));
    FUZZ_CHECK((meaning == BootloaderAnswer::PacketRefused) == (answer == "Er"));
    // Only the very answers go on: one byte, or a third one, starts over.
    if (answer.size() != 2)
        FUZZ_CHECK(meaning == BootloaderAnswer::PacketFailed);

    const QByteArray image = input.takeBytes(Bootloader::PacketDataSize);
    const QByteArray packet = Bootloader::programPacket(image);
    FUZZ_CHECK(packet.size() == Bootloader::PacketSize);
    FUZZ_CHECK(packet.at(0) == 'P');
    const QByteArray body = packet.mid(1, Bootloader::PacketDataSize);
    FUZZ_CHECK(body.startsWith(image));
    FUZZ_CHECK(body.mid(image.size())
               == QByteArray(Bootloader::PacketDataSize - image.size(), Bootloader::FillByte));
    const std::uint32_t checksum = qFromLittleEndian<quint32>(
            packet.constData() + 1 + Bootloader::PacketDataSize);
    FUZZ_CHECK(checksum
               == referenceCrc32Stm32(reinterpret_cast<const unsigned char *>(body.constData()),
                                      std::size_t(body.size()), true));
    return 0;
}
