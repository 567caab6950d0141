/*
 * Compares the text that LocalTimeOfDay writes for an instant with what QDateTime gives for local
 * time, at and near both ends of qint64. Each row names a zone, an instant and the instant whose
 * time should be shown. One object formats several instants in turn, so that what it remembers
 * between calls is tested too.
 */
#include "localtimeofday.h"
#include "timezonechange.h"

#include <QDateTime>
#include <QTest>

#include <limits>

namespace {
// Takes the object by reference, not by copy, so that its state carries over from call to call.
QByteArray formatted(LocalTimeOfDay &timeOfDay, qint64 msecs)
{
    char text[8];
    timeOfDay.format(msecs, text);
    // The eight characters of hh:mm:ss fill the array and leave no room for a terminating null,
    // hence the explicit length.
    return QByteArray(text, sizeof(text));
}

QByteArray expectedAt(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs)
            .time()
            .toString(QStringLiteral("hh:mm:ss"))
            .toLatin1();
}
} // namespace

class tst_LocalTimeOfDay : public QObject
{
    Q_OBJECT

private slots:
    void instantsBeyondADateShowTheLimit_data();
    void instantsBeyondADateShowTheLimit();
};

void tst_LocalTimeOfDay::instantsBeyondADateShowTheLimit_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<qint64>("shownAs");

    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Kathmandu lies east and St John's west of UTC, with offsets that are not whole hours, so a
    // wrong offset shows in the minutes too.
    const QList<QByteArray> zones{"UTC", "Asia/Kathmandu", "America/St_Johns"};
    for (const QByteArray &zone : zones) {
        QTest::addRow("%s, largest instant", zone.constData())
                << zone << max << LocalTimeOfDay::MaxMSecs;
        QTest::addRow("%s, within the hour of the largest", zone.constData())
                << zone << max - 1000 << LocalTimeOfDay::MaxMSecs;
        QTest::addRow("%s, smallest instant", zone.constData())
                << zone << min << LocalTimeOfDay::MinMSecs;
        QTest::addRow("%s, just above the smallest", zone.constData())
                << zone << min + 1 << LocalTimeOfDay::MinMSecs;
        QTest::addRow("%s, the upper limit itself", zone.constData())
                << zone << LocalTimeOfDay::MaxMSecs << LocalTimeOfDay::MaxMSecs;
        QTest::addRow("%s, the lower limit itself", zone.constData())
                << zone << LocalTimeOfDay::MinMSecs << LocalTimeOfDay::MinMSecs;
        QTest::addRow("%s, a day inside the upper limit", zone.constData())
                << zone << LocalTimeOfDay::MaxMSecs - LocalTimeOfDay::MSecsPerDay
                << LocalTimeOfDay::MaxMSecs - LocalTimeOfDay::MSecsPerDay;
    }
}

// An instant near the ends of qint64 overflowed the hour and offset sums;
// a sanitized build stops there. Clamped, it shows what QDateTime shows at
// the limit.
void tst_LocalTimeOfDay::instantsBeyondADateShowTheLimit()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, msecs);
    QFETCH(qint64, shownAs);

    // Declared first and so destroyed last: both sides of every comparison are worked out while it
    // exists.
    const TimeZoneChange change(zone);
    LocalTimeOfDay timeOfDay;
    QCOMPARE(formatted(timeOfDay, msecs), expectedAt(shownAs));
    // Again from a fresh hour lookup, and with the hour already known.
    QCOMPARE(formatted(timeOfDay, 0), expectedAt(0));
    // The instant 0 in between lies far from every tested one, so the hour remembered for it
    // cannot serve here.
    QCOMPARE(formatted(timeOfDay, msecs), expectedAt(shownAs));
    QCOMPARE(formatted(timeOfDay, msecs), expectedAt(shownAs));
}

QTEST_GUILESS_MAIN(tst_LocalTimeOfDay)
#include "tst_localtimeofday.moc"
