#ifndef SIMULATEDMODULE_H
#define SIMULATEDMODULE_H

#include "cudid.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a module tells about itself through the common commands.
struct ModuleIdentity
{
    QString deviceType;
    QString modification;
    QString hardwareVersion;
    QString firmwareVersion;
    QString description;
    cUDID udid;
};

// A module in the simulated crate. It answers the commands every module
// shares (codes 0 to 12) and hands the others to the module kind.
//
// An answer is the payload of the frame that goes back with the request's
// address and command. A module that cannot take a request (an unknown
// code, a payload of the wrong size) stays silent, as the modules do: the
// client's answer time-out tells it.
class SimulatedModule
{
public:
    enum CommonCommand : quint8 {
        Init = 0,
        AuxCommand1 = 1,
        AuxCommand2 = 2,
        Udid = 5,
        DeviceType = 6,
        Modification = 7,
        HardwareVersion = 8,
        FirmwareVersion = 9,
        Description = 10,
        EnterBootloader = 11,
        WriteEeprom = 12,
    };

    explicit SimulatedModule(const ModuleIdentity &identity);
    virtual ~SimulatedModule();

    SimulatedModule(const SimulatedModule &) = delete;
    SimulatedModule &operator=(const SimulatedModule &) = delete;

    ModuleIdentity identity() const { return m_identity; }

    std::optional<QByteArray> answer(quint8 command, const QByteArray &payload);

protected:
    // Commands 0 and 12; both are acknowledged with an empty payload.
    virtual void initialise() {}
    virtual void storeEeprom() {}
    // Codes from 13 upward.
    virtual std::optional<QByteArray> answerModuleCommand(quint8 command, const QByteArray &payload)
            = 0;

private:
    ModuleIdentity m_identity;
};

#endif // SIMULATEDMODULE_H
