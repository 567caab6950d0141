#ifndef DRIVERPROPERTYWRITEONLY_H
#define DRIVERPROPERTYWRITEONLY_H

#include "driverproperty.h"

// A property the module only accepts; callers cannot read it back.
template<typename T>
class DriverPropertyWriteOnly : protected DriverProperty<T>
{
public:
    DriverPropertyWriteOnly(AbstractDriver *driver, quint8 writeCommand)
        : DriverProperty<T>(driver, DriverProperty_p::NoCommand, writeCommand)
    {}

    using DriverProperty<T>::writeHandlers;
    using DriverProperty<T>::writeAsync;
    using DriverProperty<T>::writeSync;
    using DriverProperty<T>::sentValue;
};

#endif // DRIVERPROPERTYWRITEONLY_H
