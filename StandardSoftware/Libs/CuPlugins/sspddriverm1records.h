#ifndef SSPDDRIVERM1RECORDS_H
#define SSPDDRIVERM1RECORDS_H

#include "pair_t.h"
#include "sspddriverm0records.h"

#include <QMetaType>

#include <cstddef>

// Records of the SSPD bias module, modification 1. Fields are named after
// the commands that reach them, as in modification 0, so a field added later
// sits where the module put it, not where its name would suggest.

// The same eight flags as modification 0; only the command that writes bit 3
// alone has changed, which is the driver's business.
using KM6SDM1_Status_t = KM6SDM0_Status_t;

// The parameter record is unchanged.
using KM6SDM1_Param_t = KM6SDM0V1_Param_t;

// Live data.
struct KM6SDM1_Data_t
{
    float dataFloat0 = 0;
    float dataFloat3 = 0;
    float dataFloat1 = 0;
    float dataFloat2 = 0;
    KM6SDM1_Status_t status;
    // 3 bytes of padding follow; the driver carries them unchanged.
};

static_assert(sizeof(KM6SDM1_Data_t) == 20);
static_assert(offsetof(KM6SDM1_Data_t, dataFloat0) == 0);
static_assert(offsetof(KM6SDM1_Data_t, dataFloat3) == 4);
static_assert(offsetof(KM6SDM1_Data_t, dataFloat1) == 8);
static_assert(offsetof(KM6SDM1_Data_t, dataFloat2) == 12);
static_assert(offsetof(KM6SDM1_Data_t, status) == 16);

// Constants kept in the module's EEPROM; the program does not interpret them.
struct KM6SDM1_EEPROM_Const_t
{
    pair_t<float> eepromPair0;
    pair_t<float> eepromPair1;
    pair_t<float> eepromPair2;
    pair_t<float> eepromPair4;
    float eepromFloat0 = 0;
    pair_t<float> eepromPair3;
};

static_assert(sizeof(KM6SDM1_EEPROM_Const_t) == 44);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromPair0) == 0);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromPair1) == 8);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromPair2) == 16);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromPair4) == 24);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromFloat0) == 32);
static_assert(offsetof(KM6SDM1_EEPROM_Const_t, eepromPair3) == 36);

Q_DECLARE_METATYPE(KM6SDM1_Data_t)
Q_DECLARE_METATYPE(KM6SDM1_EEPROM_Const_t)

#endif // SSPDDRIVERM1RECORDS_H
