#ifndef DURATIONBOUND_H
#define DURATIONBOUND_H

#include <QString>
#include <QtGlobal>

// How long a relay may be switched off for, and a recycle's phase or a
// schedule's delay may last, as every tool takes it: a whole number of
// milliseconds that a timer's 31 bits hold. A relay off for no time would
// be taken by the relay control for its default off-time, so a time off is
// at least a millisecond; a phase of no time is skipped.
class DurationBound
{
public:
    static constexpr qint64 MaxMs = 2147483647;
    // The shortest time a relay is switched off for.
    static constexpr qint64 MinOffMs = 1;
    // The shortest phase of a recycle, and delay of a schedule.
    static constexpr qint64 MinPhaseMs = 0;

    // Whether milliseconds is a whole number from minimumMs to MaxMs.
    static bool holds(double milliseconds, qint64 minimumMs);
    // What a time must be, for a message: "a whole number of milliseconds
    // from 1 to 2147483647".
    static QString expected(qint64 minimumMs);
};

#endif // DURATIONBOUND_H
