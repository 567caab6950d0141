/*
 * Checks the files PollJournal writes, several of them byte for byte: a header for the module,
 * then a line for each reading with tabs between the fields and CR LF at the end. A typical test
 * calls startModule, append and then writeOut, and reads the file back through contents() or
 * readings(). All tests share one temporary directory, so init() removes the journal folder before
 * each. Tests that compare written time stamps set the local time zone first; the last test runs a
 * writer in a process of its own and kills it.
 */
#include "polljournal.h"

#include "timezonechange.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

namespace {
// The tab in the description matters: the header below must show it as a space, or the line would
// gain a field.
const JournalModule Module{QStringLiteral("192.168.1.20"),
                           7,
                           {QStringLiteral("KM6TDM0"), QStringLiteral("M0"), QStringLiteral("1.2"),
                            QStringLiteral("3.4.5"), QStringLiteral("Sample\tstage")},
                           QStringLiteral("0A1B-2CFF-FFFF-FFFF-FFFF-FFFF")};

// Eleven lines, each ended by CR LF; the last two name the columns and their units. readings()
// counts these line ends to skip the header, so a longer header needs no change there.
const QByteArray Header = "thermivex " THERMIVEX_VERSION " journal\r\n"
                          "Control unit\t192.168.1.20\r\n"
                          "Bus address\t7\r\n"
                          "Device\tKM6TDM0\r\n"
                          "Modification\tM0\r\n"
                          "Hardware\t1.2\r\n"
                          "Firmware\t3.4.5\r\n"
                          "Description\tSample stage\r\n"
                          "DeviceId\t0A1B-2CFF-FFFF-FFFF-FFFF-FFFF\r\n"
                          "Time\tTemperature\tSensor current\tSensor voltage\r\n"
                          "ISO 8601\tK\tuA\tV\r\n";

QByteArray contents(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The readings of a journal file, one line each, the header left out.
QList<QByteArray> readings(const QString &fileName)
{
    // The file ends in a line break, so the split leaves an empty last piece, dropped next; a line
    // without its line break would go the same way. The lines keep their CR.
    QList<QByteArray> lines = contents(fileName).split('\n');
    lines.removeLast();
    // mid() past the end of the list gives an empty list, so a file not written yet has no
    // readings.
    return lines.mid(Header.count('\n'));
}

} // namespace

class tst_PollJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writesHeaderAndReadings();
    void columnsOfTheModule();
    void readingsWaitForWriteOut();
    void fileNamedByStartAndModule();
    void moduleSeenBeforeGoesOnInItsFile();
    void dayAndOffsetKeepRunUnambiguous_data();
    void dayAndOffsetKeepRunUnambiguous();
    void unwritableFolderIsReportedOnceAndLosesNothing();
    void killedWriterKeepsReadingsOlderThanInterval();

private:
    QString folder() const { return m_folder.filePath(QStringLiteral("journal")); }

    QTemporaryDir m_folder;
};

void tst_PollJournal::init()
{
    // One test puts a plain file where the folder should be, others leave a folder, so both have
    // to be cleared.
    QDir(folder()).removeRecursively();
    QFile::remove(folder());
}

void tst_PollJournal::writesHeaderAndReadings()
{
    const TimeZoneChange zone("Europe/Berlin");
    PollJournal journal(folder());
    // Nothing to write to before a module.
    journal.append(1, 1.0f);
    journal.writeOut();
    QVERIFY(!QDir(folder()).exists());

    journal.startModule(Module);
    // Local time in the zone set above, hence +01:00, Berlin's winter offset, in the lines
    // expected below.
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(14, 35, 1, 23)).toMSecsSinceEpoch();
    journal.append(t0, 77.35f, 1.5f, 0.5f);
    journal.append(t0 + 1000, 4.2f);
    journal.append(t0 + 2000, 300.0f, 0.0f, 1.25f);
    journal.writeOut();

    // The reading taken before startModule is not in the file. A value not given leaves its field
    // empty, but the tabs stay, so 4.2 is followed by two; a value of 0 is written as 0.
    QCOMPARE(contents(journal.fileName()),
             Header
                     + "2026-12-16T14:35:01.023+01:00\t77.35\t1.5\t0.5\r\n"
                       "2026-12-16T14:35:02.023+01:00\t4.2\t\t\r\n"
                       "2026-12-16T14:35:03.023+01:00\t300\t0\t1.25\r\n");
}

void tst_PollJournal::columnsOfTheModule()
{
    const TimeZoneChange zone("Europe/Berlin");
    JournalModule heater = Module;
    // These take the place of the three default columns; Time stays first. The missing unit and
    // the tab in a name put the header lines to the test.
    heater.columns = {{QStringLiteral("Power"), QStringLiteral("W")},
                      {QStringLiteral("On"), QString()},
                      {QStringLiteral("Mode\tname"), QStringLiteral("-")}};
    PollJournal journal(folder());
    journal.startModule(heater);
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(14, 35, 1, 23)).toMSecsSinceEpoch();
    journal.append(t0, {PollJournal::number(0.1f), "1", "slow\tramp\r\n"});
    // An event is on the disk at once, and on a line that no reader of
    // readings takes for one.
    journal.appendEvent(t0 + 500, QStringLiteral("Recycle:\tHeating"));
    QVERIFY(contents(journal.fileName())
                    .endsWith("# 2026-12-16T14:35:01.523+01:00\tRecycle: Heating\r\n"));
    journal.append(t0 + 1000, {QByteArray(), "0", "off"});
    journal.writeOut();

    QByteArray header = Header;
    header.replace("Time\tTemperature\tSensor current\tSensor voltage\r\nISO 8601\tK\tuA\tV",
                   "Time\tPower\tOn\tMode name\r\nISO 8601\tW\t\t-");
    // A value's tabs and line breaks would shift the columns or split the
    // reading; they become spaces.
    QCOMPARE(contents(journal.fileName()),
             header
                     + "2026-12-16T14:35:01.023+01:00\t0.1\t1\tslow ramp  \r\n"
                       "# 2026-12-16T14:35:01.523+01:00\tRecycle: Heating\r\n"
                       "2026-12-16T14:35:02.023+01:00\t\t0\toff\r\n");
}

void tst_PollJournal::readingsWaitForWriteOut()
{
    PollJournal journal(folder());
    journal.setWriteOutInterval(100);
    journal.startModule(Module);
    for (int i = 0; i < 3; ++i)
        journal.append(QDateTime::currentMSecsSinceEpoch(), float(i));
    // The event loop has not run since the appends, so a timer of the journal cannot have fired
    // yet; the line below runs it while it waits.
    QVERIFY(readings(journal.fileName()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(readings(journal.fileName()).size(), 3, 2000);
}

void tst_PollJournal::fileNamedByStartAndModule()
{
    PollJournal journal(folder());
    const QDateTime before = QDateTime::currentDateTime();
    journal.startModule(Module);
    const QString name = QFileInfo(journal.fileName()).fileName();
    QCOMPARE(QFileInfo(journal.fileName()).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    QVERIFY2(name.endsWith(QStringLiteral("_0A1B-2CFF-FFFF-FFFF-FFFF-FFFF.tsv")), qPrintable(name));
    // The name begins with 14 digits and five separators, 19 characters in all, with dashes in the
    // time as well as in the date.
    const QDateTime started = QDateTime::fromString(name.left(19),
                                                    QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    QVERIFY2(started.isValid(), qPrintable(name));
    // The name holds whole seconds, and the clock may pass into the next one between the two
    // calls, so one second of difference is allowed.
    QVERIFY(qAbs(started.secsTo(before)) <= 1);

    // A second run with the module in the same second gets a file of its
    // own.
    PollJournal next(folder());
    next.startModule(Module);
    QVERIFY(next.fileName() != journal.fileName());
}

void tst_PollJournal::moduleSeenBeforeGoesOnInItsFile()
{
    JournalModule other = Module;
    // Only the device id differs; unit and address are the same, so the id decides which file a
    // module goes on in.
    other.deviceId = QStringLiteral("0001-0203-0405-0607-0809-0A0B");
    PollJournal journal(folder());

    journal.startModule(Module);
    const QString first = journal.fileName();
    journal.append(1000, 1.0f);
    // A new module writes out what the one before gathered.
    journal.startModule(other);
    QVERIFY(journal.fileName() != first);
    QCOMPARE(readings(first).size(), 1);
    journal.append(2000, 2.0f);
    journal.startModule(Module);
    QCOMPARE(journal.fileName(), first);
    journal.append(3000, 3.0f);
    journal.writeOut();

    QCOMPARE(readings(first).size(), 2);
    QCOMPARE(contents(first).count("thermivex " THERMIVEX_VERSION " journal"), 1);
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 2);
}

void tst_PollJournal::dayAndOffsetKeepRunUnambiguous_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QStringList>("times");

    const auto utc = [](int month, int day, int hour, int minute, int second) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    // Kathmandu is 5:45 ahead of UTC: 18:14:59 plus 5:45 is 23:59:59, and the reading a second
    // later falls on the next day.
    QTest::newRow("across midnight")
            << QByteArray("Asia/Kathmandu") << utc(12, 16, 18, 14, 59)
            << QStringList{"2026-12-16T23:59:59.000+05:45", "2026-12-17T00:00:00.000+05:45"};
    // The local hour 02:xx comes twice; the offset tells them apart.
    QTest::newRow("clocks go back")
            << QByteArray("Europe/Berlin") << utc(10, 25, 0, 59, 59)
            << QStringList{"2026-10-25T02:59:59.000+02:00", "2026-10-25T02:00:00.000+01:00"};
}

void tst_PollJournal::dayAndOffsetKeepRunUnambiguous()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, from);
    QFETCH(QStringList, times);

    const TimeZoneChange change(zone);
    PollJournal journal(folder());
    journal.startModule(Module);
    journal.append(from.toMSecsSinceEpoch(), 4.2f);
    journal.append(from.toMSecsSinceEpoch() + 1000, 4.2f);
    journal.writeOut();

    QStringList written;
    for (const QByteArray &line : readings(journal.fileName())) {
        const QString time = QString::fromLatin1(line.left(line.indexOf('\t')));
        written.append(time);
        // Read back, each time is the instant it was taken.
        QVERIFY(QDateTime::fromString(time, Qt::ISODateWithMs).isValid());
    }
    QCOMPARE(written, times);
    // By the clock alone the second time is almost an hour earlier; with the offsets the two are
    // one second apart.
    QCOMPARE(QDateTime::fromString(times.at(1), Qt::ISODateWithMs).toMSecsSinceEpoch()
                     - QDateTime::fromString(times.at(0), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             1000);
}

void tst_PollJournal::unwritableFolderIsReportedOnceAndLosesNothing()
{
    // A file where the folder should be: nothing can be made there.
    QFile blocker(folder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    PollJournal journal(folder());
    QSignalSpy failed(&journal, &PollJournal::writeFailed);
    QSignalSpy recovered(&journal, &PollJournal::writeRecovered);
    journal.startModule(Module);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be written")));
    // Each pass fails to write, but only the first may signal it; the readings are kept and pile
    // up.
    for (int i = 0; i < 3; ++i) {
        journal.append(1000 * (i + 1), float(i));
        journal.writeOut();
    }
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().contains(QDir::toNativeSeparators(folder())));
    QVERIFY(journal.isFailing());

    // The folder can be made again: the next write-out has every reading.
    QVERIFY(QFile::remove(folder()));
    journal.append(4000, 3.0f);
    journal.writeOut();
    QCOMPARE(recovered.size(), 1);
    QVERIFY(!journal.isFailing());
    const QList<QByteArray> lines = readings(journal.fileName());
    QCOMPARE(lines.size(), 4);
    // The tabs on both sides pin the number to a whole field, so digits in the time stamp cannot
    // match.
    for (int i = 0; i < 4; ++i)
        QVERIFY(lines.at(i).contains("\t" + QByteArray::number(i) + "\t"));
}

void tst_PollJournal::killedWriterKeepsReadingsOlderThanInterval()
{
    constexpr int IntervalMs = 200;
    // Time for a write-out that falls due to reach the file.
    constexpr int MarginMs = 100;
    QProcess writer;
    writer.start(QStringLiteral(JOURNALWRITER_PATH), {folder(), QString::number(IntervalMs)});
    QVERIFY(writer.waitForStarted());

    // Readings go on for a while, then the writer dies without warning.
    QHash<int, qint64> takenAt;
    QElapsedTimer running;
    running.start();
    QByteArray output;
    // 750 ms, which is three intervals and part of a fourth, so the kill is likely to find
    // readings not written out yet.
    while (running.elapsed() < 3 * IntervalMs + 150)
        writer.waitForReadyRead(50);
    // Taken before the kill, so the journal had at least this long to write; a time taken after it
    // would make the limit below ask for too much.
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    writer.kill();
    QVERIFY(writer.waitForFinished());
    output = writer.readAllStandardOutput();
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the last line break and a line cut off before its second
        // field.
        if (fields.size() == 2)
            takenAt.insert(fields.at(0).toInt(), fields.at(1).toLongLong());
    }
    QVERIFY2(takenAt.size() > 20, qPrintable(QString::number(takenAt.size())));

    const QStringList files = QDir(folder()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QSet<int> kept;
    for (const QByteArray &line : readings(QDir(folder()).filePath(files.first())))
        kept.insert(line.split('\t').value(1).toInt());
    int older = 0;
    for (auto it = takenAt.cbegin(); it != takenAt.cend(); ++it) {
        // Only readings at least 200 + 100 = 300 ms old at the kill must be there; younger ones
        // may be lost.
        if (it.value() <= killedAt - IntervalMs - MarginMs) {
            ++older;
            QVERIFY2(kept.contains(it.key()), qPrintable(QString::number(it.key())));
        }
    }
    // Makes sure the loop had readings to check and did not pass for want of them.
    QVERIFY(older > 10);
}

QTEST_GUILESS_MAIN(tst_PollJournal)
#include "tst_polljournal.moc"
