/*
 * Keeps the table of module kinds and settles from a module's own answers which of them it is.
 * fromIdentity() does the matching on texts alone; identify() reads those texts from the module
 * and passes them on; check() builds on identify() and compares the result with the kind, and if
 * given the UDID, that the caller expects. The table does not change once built, and its order is
 * the order in which kinds are tried and listed.
 */
#include "modulekind.h"

#include "commondriver.h"
#include "crelaysstatus.h"

namespace {
// The length of a model's modification, "M0".
constexpr int ModificationLength = 2;
} // namespace

// Built on the first call and kept until the program ends, so the references and pointers handed
// out stay valid. The fields are filled by position: a kind without relays must still write 0 and
// {} to reach its line flag entries.
const QList<ModuleKind::Description> &ModuleKind::all()
{
    // Flag 1 is written on its own or with the whole status byte.
    static const QStringList sspdLineFlag{QStringLiteral("status"), QStringLiteral("statusFlag1")};
    // The models are those of the modules' records (KM6TDM0V1_Data_t, ...).
    static const QList<Description> kinds{
            {QStringLiteral("tempm0"), QStringLiteral("KM6TDM0"),
             QStringLiteral("temperature module M0")},
            {QStringLiteral("tempm1"),
             QStringLiteral("KM6TDM1"),
             QStringLiteral("temperature module M1"),
             cRelaysStatus::RelayCount,
             {QStringLiteral("relaysStatus")}},
            {QStringLiteral("sspdm0"),
             QStringLiteral("KM6SDM0"),
             QStringLiteral("SSPD bias module M0"),
             0,
             {},
             sspdLineFlag},
            {QStringLiteral("sspdm1"),
             QStringLiteral("KM6SDM1"),
             QStringLiteral("SSPD bias module M1"),
             0,
             {},
             sspdLineFlag},
            {QStringLiteral("heaterm0"), QStringLiteral("KM6HTM0"), QStringLiteral("heater module")},
            {QStringLiteral("sisbiasm0"), QStringLiteral("KM6BSM0"),
             QStringLiteral("SIS bias source")},
            {QStringLiteral("sislinem0"), QStringLiteral("KM6CLM0"),
             QStringLiteral("SIS control line")},
    };
    return kinds;
}

QStringList ModuleKind::names()
{
    QStringList names;
    for (const Description &kind : all())
        names.append(kind.name);
    return names;
}

// Compares the name exactly, case included. Common is not in the table, so it gives null like an
// unknown name, and hasRelays() answers false for both.
const ModuleKind::Description *ModuleKind::find(const QString &name)
{
    for (const Description &kind : all()) {
        if (kind.name == name)
            return &kind;
    }
    return nullptr;
}

bool ModuleKind::hasRelays(const QString &name)
{
    const Description *kind = find(name);
    return kind && kind->relays > 0;
}

QString ModuleKind::noRelaysText(int address, const QString &name)
{
    return QStringLiteral("module %1 (%2) has no relays").arg(address).arg(name);
}

// Works in two passes. "KM6TDM0V1" begins with the model KM6TDM0 and is tempm0 at once, whatever
// the modification says. "KM6SD" begins with no full model; in the second pass KM6SDM1 splits into
// "KM6SD" and "M1", so a modification "M1" or "m1" gives sspdm1.
QString ModuleKind::fromIdentity(const QString &deviceType, const QString &modification)
{
    const QString type = deviceType.trimmed();
    for (const Description &kind : all()) {
        if (type.startsWith(kind.model))
            return kind.name;
    }
    // A type of the family alone ("KM6SD"), told apart by the modification.
    for (const Description &kind : all()) {
        const QString family = kind.model.chopped(ModificationLength);
        const QString ownModification = kind.model.right(ModificationLength);
        // A type that goes on with an M names its own modification: "KM6SDM7" stays Common even if
        // the module reports "M1".
        if (type.startsWith(family) && !type.mid(family.size()).startsWith(QLatin1Char('M'))
            && modification.trimmed().compare(ownModification, Qt::CaseInsensitive) == 0)
            return kind.name;
    }
    return QLatin1String(Common);
}

std::optional<ModuleKind::Identified> ModuleKind::identify(CommonDriver *driver, int tries)
{
    bool ok = false;
    const QString type = driver->deviceType()->readSync(&ok, tries);
    if (!ok)
        return std::nullopt;
    const QString modification = driver->modification()->readSync(&ok, tries);
    if (!ok)
        return std::nullopt;
    return Identified{type, modification, fromIdentity(type, modification)};
}

QString ModuleKind::otherKindText(int address, const Identified &found, const QString &expected)
{
    // The texts go in through one arg() call, so a "%4" within a module's own text is not taken
    // for a place to fill.
    return QStringLiteral("the module at bus %1 is %2 %3 (%4), not %5: nothing sent")
            .arg(address)
            .arg(found.type, found.modification, found.kind, expected);
}

ModuleKind::Check ModuleKind::check(CommonDriver *driver, int tries, const QString &kind,
                                    const std::optional<cUDID> &udid)
{
    const int address = driver->address();
    Check checked;
    // identified stays unset on this path although the outcome is Expected, so it must be tested
    // before use.
    if (kind == QLatin1String(Common) && !udid) {
        checked.outcome = Check::Expected;
        return checked;
    }
    const auto unanswered = [&] {
        checked.outcome = Check::Unanswered;
        checked.message = QStringLiteral("no answer from the module at bus %1 to the question "
                                         "who it is: nothing sent")
                                  .arg(address);
        return checked;
    };
    checked.identified = identify(driver, tries);
    if (!checked.identified)
        return unanswered();
    const Identified &identified = *checked.identified;
    if (kind != QLatin1String(Common) && identified.kind != kind) {
        checked.outcome = Check::Other;
        checked.message = otherKindText(address, identified, kind);
        return checked;
    }
    if (udid) {
        bool ok = false;
        const cUDID told = driver->udid()->readSync(&ok, tries);
        // identified is already set here: the module told its type and modification before this
        // question failed.
        if (!ok)
            return unanswered();
        if (told != *udid) {
            checked.outcome = Check::Other;
            checked.message = QStringLiteral("the module at bus %1 is another %2 (UDID %3, not "
                                             "%4): nothing sent")
                                      .arg(address)
                                      .arg(identified.kind, told.toString(), udid->toString());
            return checked;
        }
    }
    checked.outcome = Check::Expected;
    return checked;
}
