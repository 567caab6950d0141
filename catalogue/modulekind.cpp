#include "modulekind.h"

#include "commondriver.h"

namespace {
// The length of a model's modification, "M0".
constexpr int ModificationLength = 2;
} // namespace

const QList<ModuleKind::Description> &ModuleKind::all()
{
    // The models are those of the modules' records (KM6TDM0V1_Data_t, ...).
    static const QList<Description> kinds{
            {QStringLiteral("tempm0"), QStringLiteral("KM6TDM0"),
             QStringLiteral("temperature module M0")},
            {QStringLiteral("tempm1"), QStringLiteral("KM6TDM1"),
             QStringLiteral("temperature module M1")},
            {QStringLiteral("sspdm0"), QStringLiteral("KM6SDM0"),
             QStringLiteral("SSPD bias module M0")},
            {QStringLiteral("sspdm1"), QStringLiteral("KM6SDM1"),
             QStringLiteral("SSPD bias module M1")},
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

const ModuleKind::Description *ModuleKind::find(const QString &name)
{
    for (const Description &kind : all()) {
        if (kind.name == name)
            return &kind;
    }
    return nullptr;
}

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
