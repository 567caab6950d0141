#ifndef FAULTSETTINGS_H
#define FAULTSETTINGS_H

#include <QString>
#include <QStringList>

// Faults the simulated control unit plays on the command protocol, so that
// clients can be tried against a unit that is slow, lossy or unreliable.
// They act on every connection alike; discovery is not affected.
struct FaultSettings
{
    // Frames are read and go nowhere: no module acts on them or answers.
    bool silent = false;
    // Each answer waits a delay drawn evenly from [minDelayMs, maxDelayMs];
    // equal bounds give a fixed delay. Answers keep their order.
    int minDelayMs = 0;
    int maxDelayMs = 0;
    // Share of answers, 0 to 1, that are computed and then not sent.
    double dropFraction = 0;
    // Answers go out one byte per write, a millisecond apart, so that they
    // arrive in separate reads.
    bool splitAnswers = false;
    // Share of answers, 0 to 1, preceded by a few random bytes. The protocol
    // cannot resynchronise, so such an answer is lost to the client.
    double garbageFraction = 0;
    // The connection is closed after the answer to every N-th frame it
    // carried; 0 never closes it.
    int disconnectEvery = 0;

    bool isNone() const
    {
        return !silent && maxDelayMs == 0 && dropFraction <= 0 && !splitAnswers
               && garbageFraction <= 0 && disconnectEvery == 0;
    }

    QString toString() const
    {
        if (isNone())
            return QStringLiteral("none");
        QStringList parts;
        if (silent)
            parts << QStringLiteral("silent");
        if (maxDelayMs > 0) {
            parts << (minDelayMs == maxDelayMs
                              ? QStringLiteral("delay %1 ms").arg(minDelayMs)
                              : QStringLiteral("delay %1-%2 ms").arg(minDelayMs).arg(maxDelayMs));
        }
        if (dropFraction > 0)
            parts << QStringLiteral("drop %1").arg(dropFraction);
        if (splitAnswers)
            parts << QStringLiteral("answers split into single bytes");
        if (garbageFraction > 0)
            parts << QStringLiteral("garbage %1").arg(garbageFraction);
        if (disconnectEvery > 0)
            parts << QStringLiteral("disconnect every %1 frames").arg(disconnectEvery);
        return parts.join(QStringLiteral(", "));
    }
};

#endif // FAULTSETTINGS_H
