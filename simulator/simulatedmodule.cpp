#include "simulatedmodule.h"

#include "payloadcodec.h"
#include "simulatorlogging.h"

SimulatedModule::SimulatedModule(const ModuleIdentity &identity)
    : m_identity(identity)
{}

SimulatedModule::~SimulatedModule() = default;

std::optional<QByteArray> SimulatedModule::answer(quint8 command, const QByteArray &payload)
{
    switch (command) {
    case Init:
        initialise();
        return QByteArray();
    case AuxCommand1:
    case AuxCommand2:
        // The modules accept them; nothing in the program gives them a
        // meaning, so neither does the simulation.
        return QByteArray();
    case Udid:
        return PayloadCodec<cUDID>::toBytes(m_identity.udid);
    case DeviceType:
        return PayloadCodec<QString>::toBytes(m_identity.deviceType);
    case Modification:
        return PayloadCodec<QString>::toBytes(m_identity.modification);
    case HardwareVersion:
        return PayloadCodec<QString>::toBytes(m_identity.hardwareVersion);
    case FirmwareVersion:
        return PayloadCodec<QString>::toBytes(m_identity.firmwareVersion);
    case Description:
        return PayloadCodec<QString>::toBytes(m_identity.description);
    case EnterBootloader:
        // The loader talks to a module over RS-485 only; over TCP there is
        // no loader to enter, so the module acknowledges and runs on.
        qCInfo(lcSimulator, "Bootloader requested; not simulated, the module keeps running");
        return QByteArray();
    case WriteEeprom:
        storeEeprom();
        return QByteArray();
    default:
        break;
    }
    if (command <= WriteEeprom)
        return std::nullopt;
    return answerModuleCommand(command, payload);
}
