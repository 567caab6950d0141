#ifndef SIMULATEDCRATE_H
#define SIMULATEDCRATE_H

#include "simulatedmodule.h"

#include <QByteArray>
#include <QList>

#include <bitset>
#include <map>
#include <memory>
#include <optional>

// The modules of the simulated control unit at their bus addresses, and the
// heaters coupled to temperature channels. Every way into the unit (TCP,
// the serial line) asks the same crate, so all of them see the same modules.
//
// answer() is the whole request handling, without sockets: a request to an
// address where no module sits goes unanswered, as on the bus.
//
// A muted address plays an unplugged module: its requests go unanswered
// and change nothing, while its physics goes on with the clock, so that it
// comes back where it would have been. Muting is kept by address, not by
// module: an address muted before its module is added starts silent.
class SimulatedCrate
{
public:
    SimulatedCrate();
    ~SimulatedCrate();
    SimulatedCrate(const SimulatedCrate &) = delete;
    SimulatedCrate &operator=(const SimulatedCrate &) = delete;

    // False when the address is taken.
    bool addModule(quint8 address, std::unique_ptr<SimulatedModule> module);
    SimulatedModule *module(quint8 address) const;
    QList<quint8> moduleAddresses() const;

    void setMuted(quint8 address, bool muted);
    bool isMuted(quint8 address) const { return m_muted.test(address); }

    enum CouplingResult { Coupled, NoHeater, NotAHeater, NoTemperatureModule, NoSuchChannel };
    // Lets the heater at heaterAddress warm a channel of the temperature
    // module at temperatureAddress by kelvinPerWatt once settled.
    CouplingResult couple(quint8 heaterAddress, quint8 temperatureAddress, int channel,
                          double kelvinPerWatt);

    std::optional<QByteArray> answer(quint8 address, quint8 command, const QByteArray &payload);

private:
    std::map<quint8, std::unique_ptr<SimulatedModule>> m_modules;
    std::bitset<256> m_muted;
};

#endif // SIMULATEDCRATE_H
