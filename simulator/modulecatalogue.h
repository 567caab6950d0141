#ifndef MODULECATALOGUE_H
#define MODULECATALOGUE_H

#include "simulatedmodule.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// The module kinds the simulator plays, by the names users give them
// (--module, crate files), and how one is made from its start values.
//
// Start values are a JSON object: the identity fields every kind takes
// (deviceType, modification, hardwareVersion, firmwareVersion, description,
// udid as 24 hexadecimal digits) and the kind's own (see startKeys()). An
// unknown key is refused rather than ignored: a misspelt start value would
// otherwise pass unnoticed.
class ModuleCatalogue
{
public:
    struct Defaults
    {
        double cooldownSeconds = 300;
        quint32 seed = 1;
    };

    // What went wrong with a module's start values, and under which key
    // (empty for the object as a whole).
    struct Fault
    {
        QString key;
        QString text;
    };

    static QStringList kinds();
    static QString describe(const QString &kind);
    // The kind's own start values.
    static QStringList startKeys(const QString &kind);

    // Null with fault filled when kind or a start value is not accepted.
    static std::unique_ptr<SimulatedModule> create(const QString &kind,
                                                   const QJsonObject &startValues,
                                                   const Defaults &defaults, Fault *fault);
};

#endif // MODULECATALOGUE_H
