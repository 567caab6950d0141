/*
 * Reads and changes single relays within the packed byte.
 */
#include "crelaysstatus.h"

#include <QtGlobal>

bool cRelaysStatus::operator[](int index) const
{
    Q_ASSERT_X(index >= 0 && index < RelayCount, "cRelaysStatus::operator[]",
               "relay index must be < 2");
    return (m_byte >> index) & 1;
}

void cRelaysStatus::setValue(uint8_t index, bool value)
{
    Q_ASSERT_X(index < RelayCount, "cRelaysStatus::setValue", "index < 2");
    // For index 1, state is 0x02 and its mask bit 0x20: a zero byte becomes 0x22 when set, 0x20
    // when cleared.
    const uint8_t state = uint8_t(1u << index);
    m_byte = uint8_t(m_byte | state << 4);
    m_byte = value ? uint8_t(m_byte | state) : uint8_t(m_byte & ~state);
}
