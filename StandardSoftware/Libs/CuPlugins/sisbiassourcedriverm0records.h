#ifndef SISBIASSOURCEDRIVERM0RECORDS_H
#define SISBIASSOURCEDRIVERM0RECORDS_H

#include "pair_t.h"

#include <QMetaType>
#include <QtGlobal>

#include <array>
#include <cstddef>

// Records of the SIS bias-source module, modification 0. They travel as
// their byte image: little-endian, IEEE-754 single-precision floats, one
// byte per bool and per char, padding included.

// Live data. The two bytes the module reserves at the end are padding; the
// record is read-only, so they are never sent.
struct KM6BSM0_Data_t
{
    float dataFloat0 = 0;
    float dataFloat1 = 0;
    bool dataBool = false;
    char dataChar = 0;
};

static_assert(sizeof(KM6BSM0_Data_t) == 12);
static_assert(offsetof(KM6BSM0_Data_t, dataFloat0) == 0);
static_assert(offsetof(KM6BSM0_Data_t, dataFloat1) == 4);
static_assert(offsetof(KM6BSM0_Data_t, dataBool) == 8);
static_assert(offsetof(KM6BSM0_Data_t, dataChar) == 9);

// Constants kept in the module's EEPROM; the program does not interpret them.
// The fields are in the module's memory order, not in the order of their
// commands: eepromFloat0 (39/40) comes after eepromPair5 (41/42).
struct KM6BSM0V0_EEPROM_Const_t
{
    pair_t<float> eepromPair0;
    pair_t<float> eepromPair1;
    pair_t<float> eepromPair2;
    pair_t<float> eepromPair3;
    pair_t<float> eepromPair4;
    pair_t<float> eepromPair5;
    float eepromFloat0 = 0;
    float eepromFloat1 = 0;
    float eepromFloat2 = 0;
};

static_assert(sizeof(KM6BSM0V0_EEPROM_Const_t) == 60);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair0) == 0);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair1) == 8);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair2) == 16);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair3) == 24);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair4) == 32);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromPair5) == 40);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromFloat0) == 48);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromFloat1) == 52);
static_assert(offsetof(KM6BSM0V0_EEPROM_Const_t, eepromFloat2) == 56);

// Parameters of a sweep. Their layout is the module's business: the program
// carries them as bytes, so whatever the module answers is written back
// unchanged, with no field decoded or normalised on the way.
struct KM6BSM0_SWEEP_PARAMS_t
{
    std::array<quint8, 20> bytes{};
};

static_assert(sizeof(KM6BSM0_SWEEP_PARAMS_t) == 20);
static_assert(offsetof(KM6BSM0_SWEEP_PARAMS_t, bytes) == 0);

Q_DECLARE_METATYPE(KM6BSM0_Data_t)
Q_DECLARE_METATYPE(KM6BSM0V0_EEPROM_Const_t)

#endif // SISBIASSOURCEDRIVERM0RECORDS_H
