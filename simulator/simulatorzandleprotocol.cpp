#include "simulatorzandleprotocol.h"

#include "czandleprotocolpc.h"

std::uint32_t SimulatorZandleProtocol::crc32stm32(const unsigned char *data, unsigned char length,
                                                  bool littleEndian) const
{
    // The checksum has no state; both ends must compute the same one.
    return cZandleProtocolPC::instance()->crc32stm32(data, length, littleEndian);
}
