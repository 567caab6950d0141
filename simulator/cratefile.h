#ifndef CRATEFILE_H
#define CRATEFILE_H

#include "modulecatalogue.h"

#include <QByteArray>
#include <QString>

class SimulatedCrate;

// Reads a crate file: a JSON object that lists the modules of the crate and
// the heaters coupled to temperature channels.
//
//     {
//         "modules": [
//             {"kind": "tempm1", "address": 1, "cooldownSeconds": 120},
//             {"kind": "heaterm0", "address": 5, "power": 0.5, "on": true},
//             {"kind": "sspdm0", "address": 7, "muted": true}
//         ],
//         "couplings": [
//             {"heater": 5, "temperature": 1, "channel": 2, "kelvinPerWatt": 20}
//         ]
//     }
//
// A module names its kind and bus address; "muted": true makes it start
// silent, as if unplugged, until the crate unmutes it (default false).
// Every other key is a start value of the kind (ModuleCatalogue). A
// coupling's channel defaults to 0, its kelvinPerWatt to
// DefaultKelvinPerWatt.
//
// The first fault ends the reading, with a message that names the file, the
// line and the fault, as "crate.json:7: unknown module kind "tempm9" ...";
// the modules read before it are in the crate, which is then of no use.
class CrateFile
{
public:
    static constexpr double DefaultKelvinPerWatt = 10;
    // Far beyond any stage, yet keeps every temperature a float.
    static constexpr double MaxKelvinPerWatt = 10000;
    // Module seeds are spread from the run's seed by their address.
    static constexpr quint32 SeedSpread = 7919;

    bool load(const QString &path, SimulatedCrate *crate, const ModuleCatalogue::Defaults &defaults);
    // As load(), from text; name stands for the file in messages.
    bool parse(const QByteArray &text, const QString &name, SimulatedCrate *crate,
               const ModuleCatalogue::Defaults &defaults);
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &name, int line, const QString &text);

    QString m_error;
};

#endif // CRATEFILE_H
