/*
 * Makes simulated modules from a kind name and a JSON object of start values. create() refuses
 * unknown kinds and keys first, then make() picks the class for the kind and reads its values
 * through StartValues, which checks types and ranges. A bad value does not stop the work at once:
 * the reader records the first fault, construction goes on with usable values, and create()
 * discards the module at the end. The identity fields common to all kinds are laid over the
 * module's own after it is built.
 */
#include "modulecatalogue.h"

#include "modulekind.h"
#include "simulatedheatermodulem0.h"
#include "simulatedsisbiassourcemodulem0.h"
#include "simulatedsiscontrollinemodulem0.h"
#include "simulatedsspdmodulem0.h"
#include "simulatedsspdmodulem1.h"
#include "simulatedtempmodulem0.h"
#include "simulatedtempmodulem1.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {
// Accepted for every kind. A key added here also has to be read in create(), or it would be
// accepted and then have no effect.
const QStringList IdentityKeys{"deviceType", "modification", "hardwareVersion",
                               "firmwareVersion", "description", "udid"};

// Reads start values and remembers the first fault.
class StartValues
{
public:
    // The fault is borrowed and must outlive the reader; it is written only when a value fails.
    StartValues(const QJsonObject &object, ModuleCatalogue::Fault *fault)
        : m_object(object)
        , m_fault(fault)
    {}

    bool ok() const { return m_ok; }

    // A missing key gives the fallback, which is not checked against the range. Both bounds are
    // accepted values. A JSON null is present, not missing, and is refused like any other value
    // that is no number.
    double number(const char *key, double fallback, double minimum, double maximum)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined())
            return fallback;
        const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
        // Negating the whole range test also refuses NaN, for which every comparison is false.
        if (!value.isDouble() || !(number >= minimum && number <= maximum)) {
            fail(key, QStringLiteral("invalid value for \"%1\" (expected a number from %2 to %3)")
                              .arg(QLatin1String(key))
                              .arg(minimum)
                              .arg(maximum));
            return fallback;
        }
        return number;
    }

    // Reads through number(), which loses nothing because a double holds every quint32 exactly.
    // With a maximum of 3, the value 4 fails there on its range, while 1.5 passes and fails here
    // because its floor is 1.
    quint32 integer(const char *key, quint32 fallback, quint32 maximum)
    {
        const double number = this->number(key, fallback, 0, maximum);
        // After an earlier fault this test has nothing to add, since only the first fault is kept.
        if (m_ok && number != std::floor(number)) {
            fail(key, QStringLiteral("invalid value for \"%1\" (expected a whole number from 0 to "
                                     "%2)")
                              .arg(QLatin1String(key))
                              .arg(maximum));
        }
        return quint32(number);
    }

    // Only JSON true and false are accepted; 0, 1 or the text "true" are faults.
    bool boolean(const char *key, bool fallback)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined())
            return fallback;
        if (!value.isBool()) {
            fail(key, QStringLiteral("invalid value for \"%1\" (expected true or false)")
                              .arg(QLatin1String(key)));
            return fallback;
        }
        return value.toBool();
    }

    // A missing key yields an empty object, so that each value read from it takes its default.
    QJsonObject object(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isObject()) {
            fail(key, QStringLiteral("invalid value for \"%1\" (expected an object)")
                              .arg(QLatin1String(key)));
        }
        return value.toObject();
    }

    // An empty text is a value like any other and replaces the fallback.
    QString text(const QString &key, const QString &fallback)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            return fallback;
        if (!value.isString())
            fail(key, QStringLiteral("invalid value for \"%1\" (expected text)").arg(key));
        return value.toString(fallback);
    }

    // Keeps the first fault and ignores later ones, so callers can go on reading and test ok()
    // once at the end.
    void fail(const QString &key, const QString &text)
    {
        if (!m_ok)
            return;
        m_ok = false;
        *m_fault = {key, text};
    }

private:
    QJsonObject m_object;
    ModuleCatalogue::Fault *m_fault;
    bool m_ok = true;
};

// A float of the wire from a JSON number in the float's range.
constexpr double FloatLimit = double(std::numeric_limits<float>::max());

// Gives null for a kind that has no branch here. create() uses the result unchecked, so each name
// that kinds() returns needs a branch, and each key read in a branch needs its place in
// startKeys().
std::unique_ptr<SimulatedModule> make(const QString &kind, StartValues &values,
                                      const ModuleCatalogue::Defaults &defaults)
{
    const quint32 seed = defaults.seed;
    if (kind == QLatin1String("tempm0")) {
        return std::make_unique<SimulatedTempModuleM0>(
                values.number("cooldownSeconds", defaults.cooldownSeconds, 0, 1e7), seed);
    }
    if (kind == QLatin1String("tempm1")) {
        SimulatedTempModuleM1::Settings settings;
        settings.cooldownSeconds = values.number("cooldownSeconds", defaults.cooldownSeconds, 0,
                                                 1e7);
        // The limits of 3 here and 255 below keep the narrowing to quint8 free of loss.
        settings.relays = cRelaysStatus(quint8(values.integer("relays", 0, 3)));
        settings.switcherMode = quint8(values.integer("switcherMode", 0, 255));
        return std::make_unique<SimulatedTempModuleM1>(settings, seed);
    }
    if (kind == QLatin1String("sspdm0") || kind == QLatin1String("sspdm1")) {
        SimulatedSspdModuleM0::Settings settings;
        // The range has to be checked before the cast: converting a double beyond the range of
        // float is undefined behaviour.
        settings.biasMicroamps = float(values.number("bias", 0, -FloatLimit, FloatLimit));
        settings.status = quint8(values.integer("status", 0, 255));
        if (kind == QLatin1String("sspdm0"))
            return std::make_unique<SimulatedSspdModuleM0>(settings, seed);
        // Both kinds take the same start values. These settings are filled by position, so bias
        // has to stay ahead of status.
        return std::make_unique<SimulatedSspdModuleM1>(
                SimulatedSspdModuleM1::Settings{settings.biasMicroamps, settings.status}, seed);
    }
    if (kind == QLatin1String("heaterm0")) {
        SimulatedHeaterModuleM0::Settings settings;
        settings.powerWatts = float(
                values.number("power", 0, 0, double(SimulatedHeaterModuleM0::MaxPowerWatts)));
        settings.on = values.boolean("on", false);
        return std::make_unique<SimulatedHeaterModuleM0>(settings, seed);
    }
    if (kind == QLatin1String("sisbiasm0")) {
        SimulatedSisBiasSourceModuleM0::Settings settings;
        settings.biasMillivolts = float(values.number("bias", 0, -FloatLimit, FloatLimit));
        settings.on = values.boolean("on", false);
        const QJsonObject sweepObject = values.object("sweep");
        ModuleCatalogue::Fault sweepFault;
        // The nested object gets a reader and a fault of its own, because the outer reader only
        // sees the key "sweep" as a whole.
        StartValues sweep(sweepObject, &sweepFault);
        const QStringList sweepKeys{"start", "stop", "step", "dwellMs", "repeat"};
        // create() checks only the outer keys, so misspelt names inside the sweep are caught here.
        // This runs before the values are read, so an unknown name is reported ahead of a bad
        // value.
        for (const QString &key : sweepObject.keys()) {
            if (!sweepKeys.contains(key))
                sweep.fail(key, QStringLiteral("unknown sweep value \"%1\"").arg(key));
        }
        auto &parameters = settings.sweep;
        // The fallbacks are the defaults of the settings type itself, so a sweep that names only
        // some values keeps the others.
        parameters.startMillivolts = float(
                sweep.number("start", double(parameters.startMillivolts), -FloatLimit, FloatLimit));
        parameters.stopMillivolts = float(
                sweep.number("stop", double(parameters.stopMillivolts), -FloatLimit, FloatLimit));
        parameters.stepMillivolts = float(
                sweep.number("step", double(parameters.stepMillivolts), -FloatLimit, FloatLimit));
        parameters.dwellMs = sweep.integer("dwellMs", parameters.dwellMs, 3600000);
        parameters.flags = sweep.boolean("repeat", false)
                                   ? SimulatedSisBiasSourceModuleM0::RepeatFlag
                                   : 0;
        // The inner text is passed on under the outer key. A dwellMs of 3600001 exceeds its
        // maximum of 3600000, so the caller gets the key "sweep" with a text that names "dwellMs".
        // If an outer value failed earlier, that fault stays.
        if (!sweep.ok())
            values.fail("sweep", sweepFault.text);
        return std::make_unique<SimulatedSisBiasSourceModuleM0>(settings, seed);
    }
    if (kind == QLatin1String("sislinem0")) {
        SimulatedSisControlLineModuleM0::Settings settings;
        settings.currentMilliamps = float(values.number("current", 0, -FloatLimit, FloatLimit));
        settings.on = values.boolean("on", false);
        return std::make_unique<SimulatedSisControlLineModuleM0>(settings, seed);
    }
    return nullptr;
}

// Accepts upper and lower case digits, with hyphens anywhere, and leaves udid untouched when it
// returns false.
bool readUdid(const QString &text, cUDID *udid)
{
    QString digits = text;
    digits.remove(QLatin1Char('-'));
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    // fromHex() skips characters that are no hexadecimal digits, so sizes alone prove little: 23
    // digits and one "g" still give 12 bytes. Turning the bytes back into text and comparing finds
    // the "g".
    if (digits.size() != 2 * cUDID::Size || bytes.size() != cUDID::Size
        || bytes.toHex().compare(digits.toLatin1(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    cUDID::Bytes udidBytes;
    std::copy(bytes.begin(), bytes.end(), udidBytes.begin());
    *udid = cUDID(udidBytes);
    return true;
}
} // namespace

QStringList ModuleCatalogue::kinds()
{
    // The library's own names: a crate file and the client speak alike.
    return ModuleKind::names();
}

// Gives an empty text for an unknown kind.
QString ModuleCatalogue::describe(const QString &kind)
{
    const ModuleKind::Description *description = ModuleKind::find(kind);
    return description ? description->title : QString();
}

// create() refuses any key that is neither listed here nor an identity key, before make() could
// read it.
QStringList ModuleCatalogue::startKeys(const QString &kind)
{
    if (kind == QLatin1String("tempm0"))
        return {"cooldownSeconds"};
    if (kind == QLatin1String("tempm1"))
        return {"cooldownSeconds", "relays", "switcherMode"};
    if (kind == QLatin1String("sspdm0") || kind == QLatin1String("sspdm1"))
        return {"bias", "status"};
    if (kind == QLatin1String("heaterm0"))
        return {"power", "on"};
    if (kind == QLatin1String("sisbiasm0"))
        return {"bias", "on", "sweep"};
    if (kind == QLatin1String("sislinem0"))
        return {"current", "on"};
    return {};
}

// Leaves fault untouched on success. When it returns null, fault holds the first problem found,
// with unknown kinds and keys reported ahead of bad values.
std::unique_ptr<SimulatedModule> ModuleCatalogue::create(const QString &kind,
                                                         const QJsonObject &startValues,
                                                         const Defaults &defaults, Fault *fault)
{
    if (!kinds().contains(kind)) {
        *fault = {QStringLiteral("kind"),
                  QStringLiteral("unknown module kind \"%1\" (known: %2)")
                          .arg(kind, kinds().join(QStringLiteral(", ")))};
        return nullptr;
    }
    const QStringList keys = startKeys(kind);
    for (auto it = startValues.begin(); it != startValues.end(); ++it) {
        if (!keys.contains(it.key()) && !IdentityKeys.contains(it.key())) {
            *fault = {it.key(), QStringLiteral("unknown start value \"%1\" for module kind "
                                               "\"%2\"")
                                        .arg(it.key(), kind)};
            return nullptr;
        }
    }

    StartValues values(startValues, fault);
    // The module is built before the identity is read, because its own identity supplies the
    // fallback for each field not given.
    std::unique_ptr<SimulatedModule> module = make(kind, values, defaults);
    ModuleIdentity identity = module->identity();
    identity.deviceType = values.text(QStringLiteral("deviceType"), identity.deviceType);
    identity.modification = values.text(QStringLiteral("modification"), identity.modification);
    identity.hardwareVersion = values.text(QStringLiteral("hardwareVersion"),
                                           identity.hardwareVersion);
    identity.firmwareVersion = values.text(QStringLiteral("firmwareVersion"),
                                           identity.firmwareVersion);
    identity.description = values.text(QStringLiteral("description"), identity.description);
    // A missing udid must skip readUdid(), which would refuse the empty text. For a udid that is
    // no text, text() has already recorded its fault, so the message below is ignored.
    if (startValues.contains(QLatin1String("udid"))
        && !readUdid(values.text(QStringLiteral("udid"), QString()), &identity.udid)) {
        values.fail(QStringLiteral("udid"),
                    QStringLiteral("invalid value for \"udid\" (expected 24 hexadecimal digits)"));
    }
    // The one place where bad values take effect: the module built from fallbacks is destroyed
    // here.
    if (!values.ok())
        return nullptr;
    module->setIdentity(identity);
    return module;
}
