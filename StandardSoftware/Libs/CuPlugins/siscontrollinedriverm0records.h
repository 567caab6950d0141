#ifndef SISCONTROLLINEDRIVERM0RECORDS_H
#define SISCONTROLLINEDRIVERM0RECORDS_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>

// Records of the SIS control-line module, modification 0. They travel as
// their byte image: little-endian, IEEE-754 single-precision floats, one
// byte per bool, padding included.

// Live data. The three bytes the module reserves at the end are padding; the
// record is read-only, so they are never sent.
struct KM6CLM0V0_Data_t
{
    float dataFloat = 0;
    bool dataBool = false;
};

static_assert(sizeof(KM6CLM0V0_Data_t) == 8);
static_assert(offsetof(KM6CLM0V0_Data_t, dataFloat) == 0);
static_assert(offsetof(KM6CLM0V0_Data_t, dataBool) == 4);

// Constants kept in the module's EEPROM; the program does not interpret them.
struct KM6CLM0V0_EEPROM_Const_t
{
    pair_t<float> eepromPair0;
    pair_t<float> eepromPair1;
    pair_t<float> eepromPair2;
    float eepromFloat0 = 0;
};

static_assert(sizeof(KM6CLM0V0_EEPROM_Const_t) == 28);
static_assert(offsetof(KM6CLM0V0_EEPROM_Const_t, eepromPair0) == 0);
static_assert(offsetof(KM6CLM0V0_EEPROM_Const_t, eepromPair1) == 8);
static_assert(offsetof(KM6CLM0V0_EEPROM_Const_t, eepromPair2) == 16);
static_assert(offsetof(KM6CLM0V0_EEPROM_Const_t, eepromFloat0) == 24);

Q_DECLARE_METATYPE(KM6CLM0V0_Data_t)
Q_DECLARE_METATYPE(KM6CLM0V0_EEPROM_Const_t)

#endif // SISCONTROLLINEDRIVERM0RECORDS_H
