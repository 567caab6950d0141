#ifndef DRIVERCOMMAND_H
#define DRIVERCOMMAND_H

#include "driverproperty_p.h"

// A command without payload. The module's answer carries nothing the
// program uses; it runs the write handlers.
class DriverCommand : protected DriverProperty_p
{
public:
    DriverCommand(AbstractDriver *driver, quint8 command);

    using DriverProperty_p::writeHandlers;

    void executeAsync();
    void executeSync(bool *ok, int tries);
};

#endif // DRIVERCOMMAND_H
