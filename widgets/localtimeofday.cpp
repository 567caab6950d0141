/*
 * Writes an instant's local time of day as eight characters without a terminating null, reusing
 * the offset remembered from the previous call while the hour stays the same.
 */
#include "localtimeofday.h"

#include <QDateTime>

void LocalTimeOfDay::format(qint64 msecs, char text[8])
{
    msecs = qBound(MinMSecs, msecs, MaxMSecs);
    const qint64 second = floorDivide(msecs, 1000);
    const qint64 hour = floorDivide(second, 3600);
    if (!m_hourKnown || hour != m_hour) {
        const int atStart = QDateTime::fromMSecsSinceEpoch(hour * 3600 * 1000).offsetFromUtc();
        // The hour's last second, not the next hour's first, so a change exactly on the boundary
        // leaves this hour steady.
        const int atEnd = QDateTime::fromMSecsSinceEpoch((hour * 3600 + 3599) * 1000).offsetFromUtc();
        m_hourKnown = true;
        m_hour = hour;
        m_steady = atStart == atEnd;
        m_offset = atStart;
    }
    int secondOfDay = 0;
    if (m_steady) {
        const qint64 local = second + m_offset;
        // Flooring keeps instants before 1970 in range: local -1 gives -1 + 86400 = 86399, or
        // 23:59:59.
        secondOfDay = int(local - floorDivide(local, 86400) * 86400);
    } else {
        secondOfDay = QDateTime::fromMSecsSinceEpoch(msecs).time().msecsSinceStartOfDay() / 1000;
    }
    writeTwoDigits(text, secondOfDay / 3600);
    text[2] = ':';
    writeTwoDigits(text + 3, secondOfDay / 60 % 60);
    text[5] = ':';
    writeTwoDigits(text + 6, secondOfDay % 60);
}
