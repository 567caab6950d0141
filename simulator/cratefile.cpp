/*
 * Fills a crate from JSON text and stops at the first mistake with a message that gives its line.
 * Syntax and top-level keys are checked first, then the modules are created and added one by one,
 * and the couplings come last because both of their ends must already be in the crate. Qt's JSON
 * values do not know where they stood in the text, so each fault is named by a path such as
 * "modules/2/address", for which JsonLines supplies the line. The crate is changed as the reading
 * goes on, and nothing is taken back on failure.
 */
#include "cratefile.h"

#include "jsonlines.h"
#include "simulatedcrate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
// A bus address from JSON, or -1.
int busAddress(const QJsonValue &value)
{
    // The range is tested on the double, before the conversion to int. 7 is accepted; 7.5 differs
    // from its floor, 256 is out of range and the text "7" is no number, so these give -1.
    const double number = value.toDouble(-1);
    return value.isDouble() && number >= 0 && number <= 255 && number == std::floor(number)
                   ? int(number)
                   : -1;
}

// Shows the faulty value as it is written in JSON. A QJsonDocument holds only an array or an
// object, so the value is wrapped in an array and the brackets are cut off again: 300 becomes
// [300] and then 300, and a text keeps its quotes.
QString addressFault(const QString &key, const QJsonValue &value)
{
    return QStringLiteral("invalid bus address for \"%1\": %2 (expected 0 to 255)")
            .arg(key, QString::fromUtf8(QJsonDocument(QJsonArray{value})
                                                .toJson(QJsonDocument::Compact)
                                                .chopped(1)
                                                .mid(1)));
}
} // namespace

// Returns false in every case, so that a caller can record the fault and leave in one statement.
bool CrateFile::fail(const QString &name, int line, const QString &text)
{
    m_error = QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(text);
    return false;
}

bool CrateFile::load(const QString &path, SimulatedCrate *crate,
                     const ModuleCatalogue::Defaults &defaults)
{
    // A file that cannot be opened has no line to point at, so this message is built without
    // fail().
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: cannot read the crate file: %2").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll(), path, crate, defaults);
}

bool CrateFile::parse(const QByteArray &text, const QString &name, SimulatedCrate *crate,
                      const ModuleCatalogue::Defaults &defaults)
{
    // Removes the message of an earlier reading, so that errorString() is empty after a success.
    m_error.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const int line = int(text.left(parseError.offset).count('\n')) + 1;
        return fail(name, line, QStringLiteral("JSON syntax error: ") + parseError.errorString());
    }
    // An array at the top is valid JSON and gets past the parser, so it is turned away here.
    if (!document.isObject())
        return fail(name, 1, QStringLiteral("a crate file holds one JSON object"));
    const JsonLines lines(text);
    const QJsonObject top = document.object();
    // Unknown keys are faults, so that a misspelt "coupling" is reported instead of leaving the
    // crate silently without its couplings.
    for (const QString &key : top.keys()) {
        if (key != QLatin1String("modules") && key != QLatin1String("couplings"))
            return fail(name, lines.line(key), QStringLiteral("unknown key \"%1\"").arg(key));
    }
    // A missing "modules" is undefined and fails here as well; an empty list passes and adds no
    // module.
    if (!top.value(QLatin1String("modules")).isArray())
        return fail(name, lines.line(QStringLiteral("modules")),
                    QStringLiteral("\"modules\" must be a list of modules"));
    // Only a missing key counts as no couplings. A null written in the file is neither undefined
    // nor an array and is refused.
    const QJsonValue couplingsValue = top.value(QLatin1String("couplings"));
    if (!couplingsValue.isUndefined() && !couplingsValue.isArray())
        return fail(name, lines.line(QStringLiteral("couplings")),
                    QStringLiteral("\"couplings\" must be a list of couplings"));

    const QJsonArray modules = top.value(QLatin1String("modules")).toArray();
    for (qsizetype index = 0; index < modules.size(); ++index) {
        const QString path = QStringLiteral("modules/%1").arg(index);
        if (!modules.at(index).isObject())
            return fail(name, lines.line(path), QStringLiteral("a module must be an object"));
        // A copy, from which the keys handled here are removed further down.
        QJsonObject entry = modules.at(index).toObject();
        if (!entry.value(QLatin1String("kind")).isString())
            return fail(name, lines.line(path),
                        QStringLiteral("a module needs its \"kind\" as text"));
        // Tested apart from the value, so that a missing address gets a message of its own rather
        // than one about an invalid number.
        if (!entry.contains(QLatin1String("address")))
            return fail(name, lines.line(path), QStringLiteral("a module needs its \"address\""));
        const QJsonValue addressValue = entry.value(QLatin1String("address"));
        const int address = busAddress(addressValue);
        if (address < 0)
            return fail(name, lines.line(path + QLatin1String("/address")),
                        addressFault(QStringLiteral("address"), addressValue));
        // This also finds modules that were in the crate before the reading began, so an address
        // must be free in both the file and the crate.
        if (crate->module(quint8(address)))
            return fail(name, lines.line(path + QLatin1String("/address")),
                        QStringLiteral("two modules at bus address %1").arg(address));

        // Checked by type because toBool() further down would quietly turn a 1 or the text "true"
        // into the default, false.
        const QJsonValue mutedValue = entry.value(QLatin1String("muted"));
        if (!mutedValue.isUndefined() && !mutedValue.isBool())
            return fail(name, lines.line(path + QLatin1String("/muted")),
                        QStringLiteral("invalid value for \"muted\" (expected true or false)"));

        // The keys common to all modules are taken out, so that the catalogue receives nothing but
        // the start values of the kind.
        const QString kind = entry.take(QLatin1String("kind")).toString();
        entry.remove(QLatin1String("address"));
        entry.remove(QLatin1String("muted"));
        ModuleCatalogue::Defaults moduleDefaults = defaults;
        // The seed depends on the address and not on the place in the list, so reordering the file
        // does not change a module's seed. With a run seed of 1, the module at address 3 gets 1 +
        // 3 * 7919 = 23758. The sum is unsigned and may wrap round.
        moduleDefaults.seed = defaults.seed + SeedSpread * quint32(address);
        ModuleCatalogue::Fault fault;
        std::unique_ptr<SimulatedModule> module = ModuleCatalogue::create(kind, entry,
                                                                          moduleDefaults, &fault);
        // The catalogue names the key at fault, which is appended to the module's path to find the
        // line.
        if (!module)
            return fail(name, lines.line(path + QLatin1Char('/') + fault.key), fault.text);
        // The result needs no test, since the address was found free above. Muting follows because
        // it refers to a module by its address.
        crate->addModule(quint8(address), std::move(module));
        crate->setMuted(quint8(address), mutedValue.toBool(false));
    }

    // An undefined value converts to an empty array, so the loop does not run when the file has no
    // couplings.
    const QJsonArray couplings = couplingsValue.toArray();
    for (qsizetype index = 0; index < couplings.size(); ++index) {
        const QString path = QStringLiteral("couplings/%1").arg(index);
        if (!couplings.at(index).isObject())
            return fail(name, lines.line(path), QStringLiteral("a coupling must be an object"));
        const QJsonObject entry = couplings.at(index).toObject();
        const QStringList known{"heater", "temperature", "channel", "kelvinPerWatt"};
        for (const QString &key : entry.keys()) {
            if (!known.contains(key))
                return fail(name, lines.line(path + QLatin1Char('/') + key),
                            QStringLiteral("unknown key \"%1\" in a coupling").arg(key));
        }
        // Both ends go through the same checks, the heater at index 0 and the temperature module
        // at index 1. Whether modules sit there is left to couple().
        int addresses[2] = {};
        const QString targets[2] = {QStringLiteral("heater"), QStringLiteral("temperature")};
        for (int i = 0; i < 2; ++i) {
            if (!entry.contains(targets[i]))
                return fail(name, lines.line(path),
                            QStringLiteral("a coupling needs its \"%1\"").arg(targets[i]));
            addresses[i] = busAddress(entry.value(targets[i]));
            if (addresses[i] < 0)
                return fail(name, lines.line(path + QLatin1Char('/') + targets[i]),
                            addressFault(targets[i], entry.value(targets[i])));
        }
        const double channel = entry.value(QLatin1String("channel")).toDouble(0);
        if (!entry.value(QLatin1String("channel")).isUndefined()
            && (!entry.value(QLatin1String("channel")).isDouble() || channel < 0 || channel > 255
                || channel != std::floor(channel))) {
            return fail(name, lines.line(path + QLatin1String("/channel")),
                        QStringLiteral("invalid value for \"channel\" (expected 0 to 3)"));
        }
        const QJsonValue gainValue = entry.value(QLatin1String("kelvinPerWatt"));
        const double gain = gainValue.toDouble(DefaultKelvinPerWatt);
        if (!gainValue.isUndefined()
            && (!gainValue.isDouble() || !(gain >= 0 && gain <= MaxKelvinPerWatt))) {
            return fail(name, lines.line(path + QLatin1String("/kelvinPerWatt")),
                        QStringLiteral("invalid value for \"kelvinPerWatt\" (expected 0 to %1)")
                                .arg(MaxKelvinPerWatt));
        }

        // Nothing is lost in the narrowing, as busAddress() let through only 0 to 255.
        const quint8 heater = quint8(addresses[0]);
        const quint8 temperature = quint8(addresses[1]);
        // The crate itself judges whether the two modules fit together; each refusal is traced
        // back to the key that caused it.
        switch (crate->couple(heater, temperature, int(channel), gain)) {
        case SimulatedCrate::Coupled:
            break;
        case SimulatedCrate::NoHeater:
            return fail(name, lines.line(path + QLatin1String("/heater")),
                        QStringLiteral("unknown coupling target: no module at bus address %1")
                                .arg(heater));
        case SimulatedCrate::NotAHeater:
            return fail(name, lines.line(path + QLatin1String("/heater")),
                        QStringLiteral("unknown coupling target: the module at bus address %1 "
                                       "is not a heater")
                                .arg(heater));
        case SimulatedCrate::NoTemperatureModule:
            return fail(name, lines.line(path + QLatin1String("/temperature")),
                        QStringLiteral("unknown coupling target: no module at bus address %1")
                                .arg(temperature));
        case SimulatedCrate::NoSuchChannel:
            // A channel left out has no line of its own, so the message then points at the
            // temperature module that lacks channel 0.
            return fail(name,
                        lines.line(path
                                   + (entry.contains(QLatin1String("channel"))
                                              ? QLatin1String("/channel")
                                              : QLatin1String("/temperature"))),
                        QStringLiteral("unknown coupling target: the module at bus address %1 "
                                       "has no temperature channel %2")
                                .arg(temperature)
                                .arg(int(channel)));
        }
    }
    return true;
}
