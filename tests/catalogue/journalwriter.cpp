// Journals a reading every few milliseconds until it is killed, and prints
// each reading's number and time once it is in the journal's hands. The
// journal test kills it without warning and checks what reached the disk.
//
// Usage: journalwriter FOLDER WRITE_OUT_INTERVAL_MS
#include "polljournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;

    PollJournal journal(arguments.at(1));
    journal.setWriteOutInterval(arguments.at(2).toInt());
    journal.startModule({QStringLiteral("127.0.0.1"),
                         0,
                         {QStringLiteral("KM6TDM0")},
                         QStringLiteral("0001-0203-0405-0607-0809-0A0B")});
    int reading = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &journal, [&journal, &reading] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        journal.append(now, float(reading));
        std::printf("%d %lld\n", reading, static_cast<long long>(now));
        std::fflush(stdout);
        ++reading;
    });
    poll.start(5);
    return QCoreApplication::exec();
}
