#ifndef CONTROLUNITLINK_H
#define CONTROLUNITLINK_H

#include "clicommandline.h"

#include <QString>

#include <memory>

class AbstractDriver;
class cuIOInterfaceImpl;

// The transport a command talks through, as its options chose: TCP to a
// control unit, or the RS-485 line of a serial port. Drivers are bound to it
// at the module's bus address with the answer time-out of the command line.
class ControlUnitLink
{
public:
    explicit ControlUnitLink(const CliCommandLine::Values &values);
    ~ControlUnitLink();
    ControlUnitLink(const ControlUnitLink &) = delete;
    ControlUnitLink &operator=(const ControlUnitLink &) = delete;

    // False, with a message for the user, when the serial port cannot be
    // opened, its direction line cannot be switched, or the TCP unit
    // refuses the connection or cannot be reached.
    bool open(QString *error);
    void bind(AbstractDriver *driver, quint8 address) const;
    // The transport open() made; null before.
    cuIOInterfaceImpl *transport() const { return m_transport.get(); }
    // "127.0.0.1:9876" or the port's path, for messages.
    QString description() const;

    // Points the direction line at the device the options name (or at none,
    // GpioMap::NoDirectionLine) and checks that it can be used; false, with
    // a message for the user, when not.
    static bool prepareDirectionLine(const CliCommandLine::Values &values, QString *error);

private:
    const CliCommandLine::Values &m_values;
    std::unique_ptr<cuIOInterfaceImpl> m_transport;
};

#endif // CONTROLUNITLINK_H
