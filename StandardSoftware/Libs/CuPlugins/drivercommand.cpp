/*
 * Sends a bare command code, either without waiting or blocking for an answer, with repeated
 * tries.
 */
#include "drivercommand.h"

DriverCommand::DriverCommand(AbstractDriver *driver, quint8 command)
    : DriverProperty_p(driver, NoCommand, command)
{}

void DriverCommand::executeAsync()
{
    send(writeCommand(), QByteArray());
}

void DriverCommand::executeSync(bool *ok, int tries)
{
    request(writeCommand(), QByteArray(), ok, tries);
}
