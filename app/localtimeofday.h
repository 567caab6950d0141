#ifndef LOCALTIMEOFDAY_H
#define LOCALTIMEOFDAY_H

#include <QtGlobal>

// The local time of day of many instants in a row, as QDateTime gives it.
// Each conversion through the system time zone checks the zone file on
// disk, which for a week of points takes seconds; so the offset from UTC is
// looked up once per hour and used for the whole hour when it is the same at
// both ends. An hour with a change of offset in it is converted point by
// point; no zone changes its offset twice within an hour.
class LocalTimeOfDay
{
public:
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
