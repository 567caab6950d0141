#ifndef HEATERDRIVERM0RECORDS_H
#define HEATERDRIVERM0RECORDS_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>

// Records of the heater module, modification 0. They travel as their byte
// image: little-endian, IEEE-754 single-precision floats, one byte per char,
// padding included.

// Live data. The float sits behind the two chars at its natural alignment,
// so the two bytes the module reserves between them are the compiler's
// padding; the record is read-only, so they are never sent.
struct KM6HTM0V0_Data_t
{
    char dataChar0 = 0;
    char dataChar1 = 0;
    float dataFloat = 0;
};

static_assert(sizeof(KM6HTM0V0_Data_t) == 8);
static_assert(offsetof(KM6HTM0V0_Data_t, dataChar0) == 0);
static_assert(offsetof(KM6HTM0V0_Data_t, dataChar1) == 1);
static_assert(offsetof(KM6HTM0V0_Data_t, dataFloat) == 4);

// Constants kept in the module's EEPROM; the program does not interpret them.
struct KM6HT0V0_EEPROM_Const_t
{
    pair_t<float> eepromPair0;
    pair_t<float> eepromPair1;
    float eepromFloat0 = 0;
    float eepromFloat1 = 0;
    float eepromFloat2 = 0;
    float eepromFloat3 = 0;
};

static_assert(sizeof(KM6HT0V0_EEPROM_Const_t) == 32);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromPair0) == 0);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromPair1) == 8);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromFloat0) == 16);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromFloat1) == 20);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromFloat2) == 24);
static_assert(offsetof(KM6HT0V0_EEPROM_Const_t, eepromFloat3) == 28);

Q_DECLARE_METATYPE(KM6HTM0V0_Data_t)
Q_DECLARE_METATYPE(KM6HT0V0_EEPROM_Const_t)

#endif // HEATERDRIVERM0RECORDS_H
