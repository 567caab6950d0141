/*
 * Silences debug and info lines process-wide, replacing rules from earlier setFilterRules() calls.
 */
#include "librarylogging.h"

#include <QLoggingCategory>

void LibraryLogging::keepQuiet()
{
    QLoggingCategory::setFilterRules(
            QStringLiteral("thermivex.*.debug=false\nthermivex.*.info=false"));
}
