#ifndef FAKEMODULES_H
#define FAKEMODULES_H

#include "cudid.h"
#include "fakecontrolunit.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

// Modules behind a fake control unit that keep what is written to them, as
// far as a write that is read back needs: the relay byte of a temperature
// module (modification 1), the status byte of an SSPD module, and the UDID
// every module answers. They live in the unit's answer table, updated as
// each write is received, before the unit looks up the write's answer.
//
// Silence is theirs too: a silent module neither answers nor takes a
// write, as one that is switched off or cut from the bus.
class FakeModules : public QObject
{
    Q_OBJECT

public:
    static constexpr quint8 UdidRead = 5;
    static constexpr quint8 SspdStatusRead = 21;
    static constexpr quint8 SspdFlag1Write = 23;
    static constexpr quint8 RelaysRead = 42;
    static constexpr quint8 RelaysWrite = 43;

    explicit FakeModules(FakeControlUnit *unit, QObject *parent = nullptr);

    // A UDID of its own for every n.
    static cUDID udid(quint8 n);
    // The module at address answers the UDID read with udid.
    void setUdid(quint8 address, const cUDID &udid);

    // The relay states (bit 0 relay 0, bit 1 relay 1) of the temperature
    // module at address, which a read answers. A write switches the relays
    // its high nibble names to the states in its low one.
    void setRelays(quint8 address, quint8 states);
    quint8 relays(quint8 address) const;
    // The status byte of the SSPD module at address, which a read answers;
    // a write of flag 1 sets or clears bit 1.
    void setSspdStatus(quint8 address, quint8 status);
    quint8 sspdStatus(quint8 address) const;

    // The module acknowledges writes but keeps its bytes, as a relay that
    // does not switch.
    void setStuck(quint8 address, bool stuck);
    void setSilent(bool silent);

private:
    // A byte of the module: its read answers it, a one-byte write of
    // writeCommand changes it.
    struct Register
    {
        quint8 readCommand;
        quint8 value;
        std::function<quint8(quint8 value, quint8 written)> take;
    };

    void setRegister(quint8 address, quint8 writeCommand, const Register &byte);
    quint8 registerValue(quint8 address, quint8 writeCommand) const;
    void take(const FakeFrame &frame);
    static quint16 key(quint8 address, quint8 command) { return quint16(address << 8 | command); }

    FakeControlUnit *const m_unit;
    // Keyed by address and write command.
    QHash<quint16, Register> m_registers;
    QSet<quint8> m_stuck;
    bool m_silent = false;
};

#endif // FAKEMODULES_H
