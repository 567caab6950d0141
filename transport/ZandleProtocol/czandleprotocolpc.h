#ifndef CZANDLEPROTOCOLPC_H
#define CZANDLEPROTOCOLPC_H

#include "cabstractzandleprotocol.h"

// The packet library on a PC, where no CRC unit exists and crc32stm32() is
// computed in software.
//
// There is one protocol object per process: the transport's send and
// receive paths and the firmware loader share it, and the payload pointer a
// transport announces points into its buffer. It is not guarded by a lock;
// every user runs on one thread.
class cZandleProtocolPC : public cAbstractZandleProtocol
{
public:
    static cZandleProtocolPC *instance();

    std::uint32_t crc32stm32(const unsigned char *data, unsigned char length,
                             bool littleEndian) const override;

private:
    cZandleProtocolPC() = default;
};

#endif // CZANDLEPROTOCOLPC_H
