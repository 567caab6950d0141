#ifndef DRIVERPROPERTYREADONLY_H
#define DRIVERPROPERTYREADONLY_H

#include "driverproperty.h"

// A property the module only reports; callers cannot write it.
template<typename T>
class DriverPropertyReadOnly : protected DriverProperty<T>
{
    // Mirrors records and their fields byte for byte, padding included.
    template<typename>
    friend class RecordMirror;

public:
    DriverPropertyReadOnly(AbstractDriver *driver, quint8 readCommand)
        : DriverProperty<T>(driver, readCommand, DriverProperty_p::NoCommand)
    {}

    using DriverProperty<T>::readHandlers;
    using DriverProperty<T>::readAsync;
    using DriverProperty<T>::readSync;
    using DriverProperty<T>::setLocal;
    using DriverProperty<T>::value;
};

#endif // DRIVERPROPERTYREADONLY_H
