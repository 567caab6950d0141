#ifndef TEMPDRIVERM1RECORDS_H
#define TEMPDRIVERM1RECORDS_H

#include <QMetaType>
#include <QtGlobal>

#include <cstddef>

// Value types of the temperature module, modification 1.

namespace cmd {
// What the module's channel switcher does. The driver only moves the byte;
// a module may answer with a value not named here, which the type holds.
enum enum_KM6TDM1_SwitcherMode : quint8 {
    SwitcherManual = 0,
    SwitcherAuto = 1,
};
} // namespace cmd

// A per-channel flag and value. In memory the float is aligned after the
// flag; on the wire the two travel as 5 bytes, flag byte then float, with no
// gap, so the driver converts them field by field.
struct ChannelFlagValue
{
    bool flag = false;
    float value = 0;
};

static_assert(sizeof(ChannelFlagValue) == 8);
static_assert(offsetof(ChannelFlagValue, flag) == 0);
static_assert(offsetof(ChannelFlagValue, value) == 4);

Q_DECLARE_METATYPE(cmd::enum_KM6TDM1_SwitcherMode)
Q_DECLARE_METATYPE(ChannelFlagValue)

#endif // TEMPDRIVERM1RECORDS_H
