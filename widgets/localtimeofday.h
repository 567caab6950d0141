#ifndef LOCALTIMEOFDAY_H
#define LOCALTIMEOFDAY_H

#include <QtGlobal>

#include <limits>

// The local time of day of many instants in a row, as QDateTime gives it.
// Each conversion through the system time zone checks the zone file on
// disk, which for a week of points takes seconds; so the offset from UTC is
// looked up once per hour and used for the whole hour when it is the same at
// both ends. An hour with a change of offset in it is converted point by
// point; no zone changes its offset twice within an hour.
//
// An instant is first clamped to the range a date can have: QDateTime
// counts milliseconds in a qint64, and the hour around an instant and the
// zone's offset from it must fit there as well. A day's margin at either end
// holds both, hundreds of millions of years away from any reading; a point
// read from a corrupted series then shows the time of day at that limit.
class LocalTimeOfDay
{
public:
    static constexpr qint64 MSecsPerDay = 86400 * 1000;
    static constexpr qint64 MinMSecs = std::numeric_limits<qint64>::min() + MSecsPerDay;
    static constexpr qint64 MaxMSecs = std::numeric_limits<qint64>::max() - MSecsPerDay;

    // Fills text with "hh:mm:ss".
    void format(qint64 msecs, char text[8]);

private:
    static qint64 floorDivide(qint64 value, qint64 divisor)
    {
        return value / divisor - (value % divisor < 0 ? 1 : 0);
    }
    static void writeTwoDigits(char *text, int value)
    {
        text[0] = char('0' + value / 10);
        text[1] = char('0' + value % 10);
    }

    bool m_hourKnown = false;
    bool m_steady = false;
    qint64 m_hour = 0;
    int m_offset = 0;
};

#endif // LOCALTIMEOFDAY_H
