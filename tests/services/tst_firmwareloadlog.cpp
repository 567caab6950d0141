/*
 * Drives a FirmwareLoadLog with scripted loader signals and checks the lines it passes on and its
 * verdict on the load. Each row holds a script of signals, the lines expected back and the
 * expected failure flag. The test emits the script on a Bootloader, calls finish(), and compares
 * one list in which told lines and progress values are mixed in the order they arrived. The rows
 * turn on one rule: an error counts as a failure unless a restart follows it.
 */
#include "firmwareloadlog.h"

#include "bootloader.h"

#include <QTest>

class tst_FirmwareLoadLog : public QObject
{
    Q_OBJECT

private slots:
    void judgesTheLoadByItsEnd_data();
    void judgesTheLoadByItsEnd();
};

void tst_FirmwareLoadLog::judgesTheLoadByItsEnd_data()
{
    // The loader's signals as "info: …", "error: …", "progress: n",
    // "restart" and "finished"; what the log tells as "info: …",
    // "error: …" and "progress: n".
    QTest::addColumn<QStringList>("signalList");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("failed");

    // The script has two errors before the restart. The empty one leaves no line at all, the other
    // is told as info, and both lose their weight because "restart" follows. The progress of 128
    // comes out as 100, so the list ends with 100 twice.
    QTest::newRow("errors announcing a restart are progress")
            << QStringList{"progress: 42",
                           "error: ",
                           "error: Fatal error. Bootloader will be start again",
                           "info: Restart bootloader",
                           "restart",
                           "info: Reset pointer to the program memory",
                           "progress: 128",
                           "progress: 100",
                           "finished"}
            << QStringList{"progress: 42",
                           "info: Fatal error. Bootloader will be start again",
                           "info: Restart bootloader",
                           "info: Reset pointer to the program memory",
                           "progress: 100",
                           "progress: 100"}
            << false;
    QTest::newRow("an error without a restart fails")
            << QStringList{"info: Opening Serial Port", "error: No any answer from device",
                           "finished"}
            << QStringList{"info: Opening Serial Port", "error: No any answer from device"} << true;
    // No "finished" comes here, so finish() alone closes the log. The info line and the progress
    // that follow the error must come out behind it, not overtake it.
    QTest::newRow("lines after an error keep their place")
            << QStringList{"error: No any answer from device", "info: Info: ", "progress: 10"}
            << QStringList{"error: No any answer from device", "info: Info: ", "progress: 10"}
            << true;
    QTest::newRow("a failure after a restart fails")
            << QStringList{"error: Fatal error. Bootloader will be start again", "restart",
                           "error: Programming device gave up after 3 cycles", "finished"}
            << QStringList{"info: Fatal error. Bootloader will be start again",
                           "error: Programming device gave up after 3 cycles"}
            << true;
    QTest::newRow("what is held at the end is told as it stands")
            << QStringList{"error: Firmware loading cancelled"}
            << QStringList{"error: Firmware loading cancelled"} << true;
}

void tst_FirmwareLoadLog::judgesTheLoadByItsEnd()
{
    QFETCH(QStringList, signalList);
    QFETCH(QStringList, told);
    QFETCH(bool, failed);

    Bootloader loader;
    FirmwareLoadLog log(&loader);
    QStringList heard;
    connect(&log, &FirmwareLoadLog::told, &log,
            [&heard](FirmwareLoadLog::Kind kind, const QString &text) {
                heard.append((kind == FirmwareLoadLog::Error ? QStringLiteral("error: ")
                                                             : QStringLiteral("info: "))
                             + text);
            });
    connect(&log, &FirmwareLoadLog::progressChanged, &log,
            [&heard](int percent) { heard.append(QStringLiteral("progress: %1").arg(percent)); });

    for (const QString &signal : std::as_const(signalList)) {
        // Takes everything behind the first separator, so "info: Info: " gives "Info: " with its
        // own colon kept. "restart" and "finished" have no separator and give an empty text, which
        // their branches don't use.
        const QString text = signal.section(QStringLiteral(": "), 1);
        if (signal.startsWith(QLatin1String("info: ")))
            emit loader.infoLoader(text);
        else if (signal.startsWith(QLatin1String("error: ")))
            emit loader.errorLoader(text);
        else if (signal.startsWith(QLatin1String("progress: ")))
            emit loader.loaderProgressChanged(text.toInt());
        else if (signal == QLatin1String("restart"))
            emit loader.restart();
        else
            emit loader.loaderFinished();
    }
    // Called for rows with "finished" too, where the loader's end has already been signalled; the
    // expected lists leave no room for a line told a second time.
    log.finish();

    QCOMPARE(heard, told);
    QCOMPARE(log.failed(), failed);
}

QTEST_GUILESS_MAIN(tst_FirmwareLoadLog)
#include "tst_firmwareloadlog.moc"
