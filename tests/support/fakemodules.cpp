/*
 * Keeps module bytes and mirrors them into the fake unit's answer table. setRegister() publishes
 * the read answer and an empty acknowledgement for the write; take() hears each received frame,
 * applies the register's own rule to the written byte and republishes the read answer, so the next
 * read sees the change.
 */
#include "fakemodules.h"

#include <QByteArray>

FakeModules::FakeModules(FakeControlUnit *unit, QObject *parent)
    : QObject(parent)
    , m_unit(unit)
{
    // A direct connection: the unit looks up a frame's answer once its
    // listeners have returned.
    connect(m_unit, &FakeControlUnit::frameReceived, this, &FakeModules::take);
}

cUDID FakeModules::udid(quint8 n)
{
    cUDID::Bytes bytes{};
    for (int i = 0; i < cUDID::Size; ++i)
        bytes[i] = quint8(0xA0 + i);
    // The last byte alone tells the UDIDs apart; the others are the same for each n.
    bytes[cUDID::Size - 1] = n;
    return cUDID(bytes);
}

void FakeModules::setUdid(quint8 address, const cUDID &udid)
{
    const cUDID::Bytes bytes = udid.bytes();
    m_unit->setAnswer(address, UdidRead,
                      QByteArray(reinterpret_cast<const char *>(bytes.data()), cUDID::Size));
}

void FakeModules::setRelays(quint8 address, quint8 states)
{
    setRegister(address, RelaysWrite, {RelaysRead, states, [](quint8 value, quint8 written) {
                                           // With states 0x01, writing 0x22 gives mask 0x02 and
                                           // the result 0x03: relay 1 goes on and relay 0, not
                                           // named, keeps its state.
                                           const quint8 mask = written >> 4;
                                           return quint8((value & ~mask) | (written & mask));
                                       }});
}

quint8 FakeModules::relays(quint8 address) const
{
    return registerValue(address, RelaysWrite);
}

void FakeModules::setSspdStatus(quint8 address, quint8 status)
{
    setRegister(address, SspdFlag1Write, {SspdStatusRead, status, [](quint8 value, quint8 written) {
                                              // A nonzero byte sets bit 1 and leaves the rest:
                                              // 0x05 becomes 0x07, and writing 0 makes it 0x05
                                              // again.
                                              return written ? quint8(value | 0x02)
                                                             : quint8(value & ~0x02);
                                          }});
}

quint8 FakeModules::sspdStatus(quint8 address) const
{
    return registerValue(address, SspdFlag1Write);
}

void FakeModules::setStuck(quint8 address, bool stuck)
{
    if (stuck)
        m_stuck.insert(address);
    else
        m_stuck.remove(address);
}

void FakeModules::setSilent(bool silent)
{
    // Kept here as well, because a silent unit still announces frames and take() has to ignore
    // them.
    m_silent = silent;
    m_unit->setSilent(silent);
}

void FakeModules::setRegister(quint8 address, quint8 writeCommand, const Register &byte)
{
    m_registers.insert(key(address, writeCommand), byte);
    m_unit->setAnswer(address, byte.readCommand, QByteArray(1, char(byte.value)));
    m_unit->setAnswer(address, writeCommand, QByteArray());
}

quint8 FakeModules::registerValue(quint8 address, quint8 writeCommand) const
{
    return m_registers.value(key(address, writeCommand)).value;
}

void FakeModules::take(const FakeFrame &frame)
{
    const auto found = m_registers.find(key(frame.address, frame.command));
    // A stuck module or a payload of another length leaves the byte alone, yet the acknowledgement
    // in the table still goes out.
    if (m_silent || found == m_registers.end() || frame.payload.size() != 1
        || m_stuck.contains(frame.address))
        return;
    Register &byte = found.value();
    byte.value = byte.take(byte.value, quint8(frame.payload.at(0)));
    m_unit->setAnswer(frame.address, byte.readCommand, QByteArray(1, char(byte.value)));
}
