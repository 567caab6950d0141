/*
 * Tests a command-line reader at two levels: in-process, against argument lists that also hold
 * options meant for the toolkit, and from outside, by starting two built programs and comparing
 * their output and exit code. Each test function runs once per row of its _data function.
 * THERMIVEX_PATH, CRATE_PATH and THERMIVEX_VERSION must be string literals set by the build, and
 * the executables must exist before the second test runs.
 */
#include "programcommandline.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class tst_ProgramCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyItsOwnOptions_data();
    void readsOnlyItsOwnOptions();
    void answersWithoutWindow_data();
    void answersWithoutWindow();
};

// The toolkit's words must not be taken for requests. A parser that split -reverse into single
// letters would find a v in it and report a version request.
void tst_ProgramCommandLine::readsOnlyItsOwnOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");

    QTest::newRow("nothing") << QStringList{} << false << false;
    QTest::newRow("--help") << QStringList{"--help"} << true << false;
    QTest::newRow("-h") << QStringList{"-h"} << true << false;
    QTest::newRow("--version") << QStringList{"--version"} << false << true;
    QTest::newRow("-v") << QStringList{"-v"} << false << true;
    // The toolkit's own options are single-dash words, some with values.
    QTest::newRow("toolkit options") << QStringList{"-platform",     "offscreen",        "-reverse",
                                                    "-style=fusion", "-qwindowgeometry", "800x600"}
                                     << false << false;
    QTest::newRow("toolkit options around --version")
            << QStringList{"-platform", "offscreen", "--version", "-reverse"} << false << true;
}

void tst_ProgramCommandLine::readsOnlyItsOwnOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);

    ProgramCommandLine commandLine(QStringLiteral("thermivex"), QStringLiteral("Watches."));
    commandLine.parse(QStringList{QStringLiteral("thermivex")} + arguments);
    QCOMPARE(commandLine.helpRequested(), help);
    QCOMPARE(commandLine.versionRequested(), version);
}

void tst_ProgramCommandLine::answersWithoutWindow_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("answer");

    // The file name at the end of the path is the name expected in the answers, so renaming an
    // executable changes these rows as well.
    for (const QString &program : {QStringLiteral(THERMIVEX_PATH), QStringLiteral(CRATE_PATH)}) {
        const QString name = QFileInfo(program).fileName();
        const auto row = [&](const char *option, const QString &answer) {
            QTest::addRow("%s %s", qPrintable(name), option)
                    << program << QString::fromLatin1(option) << answer;
        };
        row("--help", QStringLiteral("Usage: %1 [options]\n").arg(name));
        row("-h", QStringLiteral("Usage: %1 [options]\n").arg(name));
        row("--version", QStringLiteral("%1 " THERMIVEX_VERSION "\n").arg(name));
        row("-v", QStringLiteral("%1 " THERMIVEX_VERSION "\n").arg(name));
        // One journal folder for both windows.
        row("--journal-dir", QStringLiteral("/tmp/thermivex-data/thermivex/journal\n"));
    }
}

void tst_ProgramCommandLine::answersWithoutWindow()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, answer);

    // A display the program cannot reach: building the application object,
    // let alone the window, would end the program with an error.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited value such as offscreen would let a window open without a display, and the test
    // would then pass for a program that builds one first.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/tmp/thermivex-data"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {option});
    // False also when the program did not start, so a missing executable ends the test here.
    QVERIFY(process.waitForFinished(10000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // An exit code means something only after a normal exit, so a crash has to be ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    // Only the start is compared, so the help may go on after its usage line.
    QVERIFY2(out.startsWith(answer), qPrintable(out));
    // Answering makes nothing on disk.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/thermivex-data/thermivex")));
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

QTEST_MAIN(tst_ProgramCommandLine)
#include "tst_programcommandline.moc"
