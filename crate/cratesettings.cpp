/*
 * Opens the settings store with the crate window's own key group entered.
 */
#include "cratesettings.h"

CrateSettings::CrateSettings()
    : QSettings(QStringLiteral("Tarnvel"), QStringLiteral("Oxbellow"))
{
    beginGroup(QStringLiteral("Crate"));
}
