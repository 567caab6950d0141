/*
 * Tests a time held as a double against its bounds, and words the same bounds for messages.
 */
#include "durationbound.h"

#include <cmath>

bool DurationBound::holds(double milliseconds, qint64 minimumMs)
{
    // NaN and the infinities go first; 1.5 fails since its floor is 1.
    return std::isfinite(milliseconds) && milliseconds >= double(minimumMs)
           && milliseconds <= double(MaxMs) && milliseconds == std::floor(milliseconds);
}

QString DurationBound::expected(qint64 minimumMs)
{
    return QStringLiteral("a whole number of milliseconds from %1 to %2").arg(minimumMs).arg(MaxMs);
}
