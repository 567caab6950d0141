#ifndef MODULEIDENTITY_H
#define MODULEIDENTITY_H

#include "cudid.h"

#include <QString>

// What a module tells about itself through the common commands: the texts
// of codes 6 to 10 and its unique identifier (code 5).
struct ModuleIdentity
{
    QString deviceType;
    QString modification;
    QString hardwareVersion;
    QString firmwareVersion;
    QString description;
    cUDID udid;
};

#endif // MODULEIDENTITY_H
