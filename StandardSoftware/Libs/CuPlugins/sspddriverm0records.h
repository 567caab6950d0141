#ifndef SSPDDRIVERM0RECORDS_H
#define SSPDDRIVERM0RECORDS_H

#include "pair_t.h"

#include <QMetaType>
#include <QtGlobal>

#include <cstddef>
#include <type_traits>

// Records of the SSPD bias module, modification 0. They travel as their byte
// image: little-endian, IEEE-754 single-precision floats, padding included.

// The module's eight status flags, bit 0 the least significant. The byte is
// held whole, not as bools or bit-fields: every bit pattern the module sends
// is a valid status and must come back unchanged when the byte is written,
// and the flags are written one at a time as well as all together.
class KM6SDM0_Status_t
{
public:
    static constexpr int FlagCount = 8;

    constexpr KM6SDM0_Status_t() = default;
    constexpr explicit KM6SDM0_Status_t(quint8 byte)
        : m_byte(byte)
    {}

    constexpr quint8 byte() const { return m_byte; }

    constexpr bool flag(int bit) const { return (m_byte >> bit) & 1; }
    constexpr void setFlag(int bit, bool on)
    {
        m_byte = on ? quint8(m_byte | 1 << bit) : quint8(m_byte & ~(1 << bit));
    }

    constexpr bool flag0() const { return flag(0); }
    constexpr bool flag1() const { return flag(1); }
    constexpr bool flag2() const { return flag(2); }
    constexpr bool flag3() const { return flag(3); }
    constexpr bool flag4() const { return flag(4); }
    constexpr bool flag5() const { return flag(5); }
    constexpr bool flag6() const { return flag(6); }
    constexpr bool flag7() const { return flag(7); }

    friend constexpr bool operator==(KM6SDM0_Status_t a, KM6SDM0_Status_t b)
    {
        return a.m_byte == b.m_byte;
    }
    friend constexpr bool operator!=(KM6SDM0_Status_t a, KM6SDM0_Status_t b) { return !(a == b); }

private:
    quint8 m_byte = 0;
};

static_assert(sizeof(KM6SDM0_Status_t) == 1);
static_assert(std::is_trivially_copyable_v<KM6SDM0_Status_t>);

// Live data.
struct KM6SDM0V1_Data_t
{
    float dataFloat0 = 0;
    float dataFloat1 = 0;
    float dataFloat2 = 0;
    KM6SDM0_Status_t status;
    // 3 bytes of padding follow; the driver carries them unchanged.
};

static_assert(sizeof(KM6SDM0V1_Data_t) == 16);
static_assert(offsetof(KM6SDM0V1_Data_t, dataFloat0) == 0);
static_assert(offsetof(KM6SDM0V1_Data_t, dataFloat1) == 4);
static_assert(offsetof(KM6SDM0V1_Data_t, dataFloat2) == 8);
static_assert(offsetof(KM6SDM0V1_Data_t, status) == 12);

// Parameters.
struct KM6SDM0V1_Param_t
{
    float paramFloat0 = 0;
    float paramFloat1 = 0;
    float paramFloat2 = 0;
    float paramFloat3 = 0;
    quint32 paramUint = 0;
};

static_assert(sizeof(KM6SDM0V1_Param_t) == 20);
static_assert(offsetof(KM6SDM0V1_Param_t, paramFloat0) == 0);
static_assert(offsetof(KM6SDM0V1_Param_t, paramFloat1) == 4);
static_assert(offsetof(KM6SDM0V1_Param_t, paramFloat2) == 8);
static_assert(offsetof(KM6SDM0V1_Param_t, paramFloat3) == 12);
static_assert(offsetof(KM6SDM0V1_Param_t, paramUint) == 16);

// Constants kept in the module's EEPROM; the program does not interpret them.
struct KM6SDM0V1_EEPROM_Const_t
{
    pair_t<float> eepromPair0;
    pair_t<float> eepromPair1;
    pair_t<float> eepromPair2;
    pair_t<float> eepromPair3;
};

static_assert(sizeof(KM6SDM0V1_EEPROM_Const_t) == 32);
static_assert(offsetof(KM6SDM0V1_EEPROM_Const_t, eepromPair0) == 0);
static_assert(offsetof(KM6SDM0V1_EEPROM_Const_t, eepromPair1) == 8);
static_assert(offsetof(KM6SDM0V1_EEPROM_Const_t, eepromPair2) == 16);
static_assert(offsetof(KM6SDM0V1_EEPROM_Const_t, eepromPair3) == 24);

Q_DECLARE_METATYPE(KM6SDM0_Status_t)
Q_DECLARE_METATYPE(KM6SDM0V1_Data_t)
Q_DECLARE_METATYPE(KM6SDM0V1_Param_t)
Q_DECLARE_METATYPE(KM6SDM0V1_EEPROM_Const_t)

#endif // SSPDDRIVERM0RECORDS_H
