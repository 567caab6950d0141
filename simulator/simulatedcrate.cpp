/*
 * Keeps the modules in a map by address and turns a request into at most one answer: look up the
 * target, check the muting, bring all modules to the present, then ask the target. A coupling
 * hands the temperature stage a function that reads the heater's power whenever the stage calls
 * it, so a heater need not report its changes.
 */
#include "simulatedcrate.h"

#include "heatedstage.h"
#include "simulatedheatermodulem0.h"

SimulatedCrate::SimulatedCrate() = default;

SimulatedCrate::~SimulatedCrate() = default;

bool SimulatedCrate::addModule(quint8 address, std::unique_ptr<SimulatedModule> module)
{
    // The crate takes ownership only on success; a refused module is destroyed with the argument.
    if (!module || m_modules.count(address) > 0)
        return false;
    m_modules.emplace(address, std::move(module));
    return true;
}

SimulatedModule *SimulatedCrate::module(quint8 address) const
{
    const auto found = m_modules.find(address);
    return found == m_modules.end() ? nullptr : found->second.get();
}

// Addresses come in ascending order, the order of the map.
QList<quint8> SimulatedCrate::moduleAddresses() const
{
    QList<quint8> addresses;
    for (const auto &entry : m_modules)
        addresses.append(entry.first);
    return addresses;
}

void SimulatedCrate::setMuted(quint8 address, bool muted)
{
    m_muted.set(address, muted);
}

SimulatedCrate::CouplingResult SimulatedCrate::couple(quint8 heaterAddress,
                                                      quint8 temperatureAddress, int channel,
                                                      double kelvinPerWatt)
{
    SimulatedModule *heaterModule = module(heaterAddress);
    if (!heaterModule)
        return NoHeater;
    const auto *heater = dynamic_cast<const SimulatedHeaterModuleM0 *>(heaterModule);
    if (!heater)
        return NotAHeater;
    SimulatedModule *temperature = module(temperatureAddress);
    if (!temperature)
        return NoTemperatureModule;
    // The base class answers null, so a module without stages also ends as NoSuchChannel.
    HeatedStage *stage = temperature->heatedStage(channel);
    if (!stage)
        return NoSuchChannel;
    // Both modules belong to the crate and live as long as it.
    stage->addSource([heater] { return heater->power(); }, kelvinPerWatt);
    return Coupled;
}

std::optional<QByteArray> SimulatedCrate::answer(quint8 address, quint8 command,
                                                 const QByteArray &payload)
{
    SimulatedModule *target = module(address);
    // This returns before any module advances; a muted module still catches up whenever another
    // address is asked.
    if (!target || isMuted(address))
        return std::nullopt;
    // Every module comes to the present first, so that a heater's new power
    // warms its stages from now on, not from their last reading.
    for (const auto &entry : m_modules)
        entry.second->advanceToNow();
    return target->answer(command, payload);
}
