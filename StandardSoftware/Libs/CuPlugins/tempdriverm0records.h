#ifndef TEMPDRIVERM0RECORDS_H
#define TEMPDRIVERM0RECORDS_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>

// Records of the temperature module, modification 0. They travel as their
// byte image: little-endian, IEEE-754 single-precision floats, one byte per
// bool, padding included.

// Live data.
struct KM6TDM0V1_Data_t
{
    float temperature = 0; // K
    float dataFloat1 = 0;
    float sensorCurrent = 0; // A
    float sensorVoltage = 0; // V
    float dataFloat4 = 0;
    float dataFloat5 = 0;
    bool connected = false; // sensor connected
    // 3 bytes of padding follow; the driver carries them unchanged.
};

static_assert(sizeof(KM6TDM0V1_Data_t) == 28);
static_assert(offsetof(KM6TDM0V1_Data_t, temperature) == 0);
static_assert(offsetof(KM6TDM0V1_Data_t, dataFloat1) == 4);
static_assert(offsetof(KM6TDM0V1_Data_t, sensorCurrent) == 8);
static_assert(offsetof(KM6TDM0V1_Data_t, sensorVoltage) == 12);
static_assert(offsetof(KM6TDM0V1_Data_t, dataFloat4) == 16);
static_assert(offsetof(KM6TDM0V1_Data_t, dataFloat5) == 20);
static_assert(offsetof(KM6TDM0V1_Data_t, connected) == 24);

// Constants kept in the module's EEPROM; the program does not interpret them.
struct KM6TDM0V1_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    pair_t<float> pair2;
    pair_t<float> pair3;
    pair_t<float> pair4;
    pair_t<float> pair5;
};

static_assert(sizeof(KM6TDM0V1_EEPROM_Const_t) == 48);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair0) == 0);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair1) == 8);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair2) == 16);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair3) == 24);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair4) == 32);
static_assert(offsetof(KM6TDM0V1_EEPROM_Const_t, pair5) == 40);

Q_DECLARE_METATYPE(KM6TDM0V1_Data_t)
Q_DECLARE_METATYPE(KM6TDM0V1_EEPROM_Const_t)

#endif // TEMPDRIVERM0RECORDS_H
