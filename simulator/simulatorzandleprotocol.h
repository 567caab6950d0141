#ifndef SIMULATORZANDLEPROTOCOL_H
#define SIMULATORZANDLEPROTOCOL_H

#include "cabstractzandleprotocol.h"

// The packet library for the simulated unit's end of the bus. It keeps a
// buffer of its own: the process-wide protocol object belongs to the
// program's transport, and a test that runs a client and the simulator in
// one process must not have the two ends gather their bytes in one buffer.
class SimulatorZandleProtocol : public cAbstractZandleProtocol
{
public:
    SimulatorZandleProtocol() = default;

    std::uint32_t crc32stm32(const unsigned char *data, unsigned char length,
                             bool littleEndian) const override;
};

#endif // SIMULATORZANDLEPROTOCOL_H
