#ifndef CRELAYSSTATUS_H
#define CRELAYSSTATUS_H

#include <QMetaType>

#include <cstdint>

// The relay byte of the temperature module, modification 1. The low bits
// are the states of relay 0 (bit 0) and relay 1 (bit 1), 1 = set; the high
// nibble is the mask of the relays a write applies to (bit 4 for relay 0,
// bit 5 for relay 1), so that one relay can be switched without touching the
// other. Bits 2 and 3 are not interpreted. It travels as this one byte.
class cRelaysStatus
{
public:
    static constexpr int RelayCount = 2;

    cRelaysStatus() = default;
    cRelaysStatus(uint8_t mask, uint8_t states)
        : m_byte(uint8_t((mask & 0x0F) * 16 + states))
    {}
    explicit cRelaysStatus(uint8_t byte)
        : m_byte(byte)
    {}

    operator uint8_t() const { return m_byte; }

    // The state of relay index, 0 or 1.
    bool operator[](int index) const;
    // Sets the state of relay index and names it in the mask, so that a
    // write of this byte applies to it.
    void setValue(uint8_t index, bool value);
    // Keeps the states only.
    void clearMask() { m_byte &= 0x0F; }

private:
    uint8_t m_byte = 0;
};

static_assert(sizeof(cRelaysStatus) == 1);

Q_DECLARE_METATYPE(cRelaysStatus)

#endif // CRELAYSSTATUS_H
