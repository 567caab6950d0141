/*
 * Runs a FirmwarePanel on one end of a pseudo-terminal pair, with a simulated bootloader in a
 * process of its own, or nothing, on the other end. init() builds the directory, the pair and the
 * panel anew for each test. A test then sets an image path, calls load(), and waits for
 * loadEnded() where a load really starts, since the transfer goes on after load() has returned.
 * Loads are judged by the status text, the log and the image the simulator stored; refusals by end
 * B staying without a byte.
 */
#include "firmwarepanel.h"

#include "bootloader.h"
#include "cratescan.h"
#include "curs485iointerface.h"
#include "dialoganswerer.h"
#include "gpiomap.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "servingsimulator.h"
#include "simulatedbootloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// The build defines the macro, as a string literal.
const QString Program = QStringLiteral(THERMIVEX_SIM_PATH);
// Shared by panel and simulator, which must agree on it. The expected texts and the name
// image-7-1.bin spell out the 7 and have to change with it.
constexpr quint8 Module = 7;
// A limit for the wait, not a measure of speed: the tests go on as soon as the load ends.
constexpr int LoadMs = 30000;
// How long the loader waits for the answer to a packet the simulator leaves
// unanswered: a load on the window's thread would freeze it that long.
constexpr int SilentPacketMs = 1000;

// An image whose bytes show any shift or loss, and which does not end in
// the fill byte that the bootloader leaves out of what it writes.
QByteArray imageOf(int size)
{
    QByteArray image;
    // Neighbours differ by 37 modulo 251: 11, 48, 85 and so on. As 251 is prime, the pattern
    // repeats only after 251 bytes and so does not line up with blocks sized by a power of two.
    for (int i = 0; i < size; ++i)
        image.append(char((i * 37 + 11) % 251));
    return image;
}

// Returns an empty path on failure. Empty bytes are no failure: write() returns 0, which equals
// their size, and the file exists with nothing in it. The file is closed on return, so its content
// is complete for the panel.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The longest time the event loop went without serving a 10 ms timer.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        // restart() returns the time since the last tick and starts the next measurement. A
        // blocked event loop delivers the tick late, and the delay shows up here. The meter
        // therefore has to be created on the thread it is to watch.
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longest = qMax(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start(10);
    }

    // Counts gaps that a later tick has closed; one still open at the moment of the call is not in
    // it. An idle loop gives about 10 ms.
    qint64 longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// thermivex-sim with module 7 at the other end of the pair, playing its
// bootloader.
class Simulator : public ServingSimulator
{
public:
    Simulator()
        : ServingSimulator(Program)
    {}

    // Takes end B, since the panel opens end A. The images directory is where the tests look for
    // what was loaded, and faults are further options that make the simulator misbehave.
    bool start(const PtyPair &pty, const QString &images, const QStringList &faults = {})
    {
        return ServingSimulator::start(
                QStringList{"--serial", pty.path(PtyPair::B), "--module", QString::number(Module),
                            "--bootloader", QString::number(Module), "--firmware-out", images,
                            "--port", "0", "--listen", "127.0.0.1", "--no-discovery"}
                + faults);
    }
};
} // namespace

class tst_FirmwarePanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for each row of its
    // data, so no state passes from one load to the next.
    void init();
    void cleanup();

    void loadsOffTheWindowsThreadAndShowsTheNewFirmware();
    void cancelMidLoadTellsToLoadAgain();
    void refusesBeforeSendingAnything_data();
    void refusesBeforeSendingAnything();
    void receiverOfTheStartRefusesIt();
    void failureSaysWhatToDo_data();
    void failureSaysWhatToDo();

private:
    // Widgets are found by object name. Renaming one in the panel makes findChild() return null
    // and the test crash here.
    QString logText() const { return m_panel->findChild<QPlainTextEdit *>("log")->toPlainText(); }
    QProgressBar *progress() const { return m_panel->findChild<QProgressBar *>("progress"); }

    // Declared so that destruction, which runs in reverse, also takes the panel first and the
    // directory last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<FirmwarePanel> m_panel;
    QString m_images;
};

void tst_FirmwarePanel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_images = m_dir->filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(m_images));
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_panel = std::make_unique<FirmwarePanel>();
    m_panel->setSerialPort(m_pty->path(PtyPair::A));
    // Loads run without a direction line unless a test sets a device of its own.
    m_panel->setGpioDevice(QLatin1String(GpioMap::NoDirectionLine));
    m_panel->setAddress(Module);
    m_panel->show();
}

void tst_FirmwarePanel::cleanup()
{
    // The panel goes first because it may still use the port; the pair and the directory with the
    // images follow.
    m_panel.reset();
    m_pty.reset();
    m_dir.reset();
}

void tst_FirmwarePanel::loadsOffTheWindowsThreadAndShowsTheNewFirmware()
{
    QByteArray image = imageOf(3000);
    // The marker tells the simulated module its version. The text has to come back through the
    // scan at the end, which proves that the loaded image is the one reported.
    const QByteArray version = QByteArray(SimulatedBootloader::FirmwareVersionMarker)
                               + "2.0-test\n";
    // Overwrites as many bytes as it inserts, so the image stays 3000 bytes long.
    image.replace(200, version.size(), version);
    m_panel->setImagePath(writeFile(*m_dir, QStringLiteral("module.bin"), image));
    // The direction line switched from the loader's thread.
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    m_panel->setGpioDevice(gpio.path());
    m_panel->loader()->setAnswerTimeout(Bootloader::ProgramRequest, SilentPacketMs);

    Simulator simulator;
    QVERIFY(simulator.start(*m_pty, m_images, {"--bootloader-silent-packets", "2"}));
    // Answers the question load() asks before it sends anything, in place of a user.
    DialogAnswerer answerer;
    QSignalSpy starting(m_panel.get(), &FirmwarePanel::loadStarting);
    QSignalSpy ended(m_panel.get(), &FirmwarePanel::loadEnded);
    QSignalSpy progressed(progress(), &QProgressBar::valueChanged);
    // Created last, so that it measures the load and not the start of the simulator.
    GapMeter gaps;

    m_panel->load();
    // Checked without waiting: load() has to announce the port before it returns, so that a
    // receiver can give up the line in time.
    QCOMPARE(starting.size(), 1);
    QCOMPARE(starting.first().first().toString(), m_pty->path(PtyPair::A));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, LoadMs);

    QCOMPARE(ended.first().at(0).toBool(), true);
    QCOMPARE(ended.first().at(1).value<quint8>(), Module);
    // The limit is 333 ms. Waiting for the silent packet on this thread would leave a gap of about
    // 1000 ms, while a busy machine still has room below the limit.
    QVERIFY2(gaps.longest() < SilentPacketMs / 3,
             qPrintable(QStringLiteral("the window stood still for %1 ms").arg(gaps.longest())));
    // More than two changes mean that the bar moved during the load, not just from start to end.
    QVERIFY(progressed.size() > 2);
    QCOMPARE(progress()->value(), 100);
    const QString log = logText();
    for (const QString &line :
         {QStringLiteral("Info: thermivex-sim bootloader 1.0 at bus address 7"),
          QStringLiteral("Start programming device"), QStringLiteral("Start Application")}) {
        QVERIFY2(log.contains(line), qPrintable(log));
    }
    // The unanswered packet was programmed again after a restart: progress,
    // not an error.
    QVERIFY2(log.contains(QLatin1String("Restart bootloader")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("Error: ")), qPrintable(log));
    // The direction bits arrived in the clear register, so the loader did switch the line.
    QCOMPARE(gpio.value(GpioMap::OutputClear0), GpioMap::DirectionMask);

    QFile written(QDir(m_images).filePath(QStringLiteral("image-7-1.bin")));
    // The simulator is another process and may store the image a moment after the panel is done,
    // hence the wait.
    QTRY_VERIFY(written.exists());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), image);

    // The window's rescan of the address, on the line the load used.
    cuRs485IOInterface line;
    // Opened only after loadEnded(), when the loader no longer needs the port.
    line.setPortName(m_pty->path(PtyPair::A));
    QVERIFY(line.open());
    CrateScan scan(&line);
    // A range of one address, so the last result is the module just loaded.
    scan.setRange(Module, Module);
    scan.setAnswerTimeout(300);
    QSignalSpy scanned(&scan, &CrateScan::finished);
    scan.start();
    QTRY_COMPARE(scanned.size(), 1);
    m_panel->showModule(scan.results().constLast());
    QCOMPARE(m_panel->statusText(), QStringLiteral("Module 7 now runs firmware 2.0-test."));
}

// Checks that a cancelled load ends as a failure, tells the user that the module needs another
// load, and leaves the panel ready for it.
void tst_FirmwarePanel::cancelMidLoadTellsToLoadAgain()
{
    // Hundreds of packets: the load runs long enough to be cancelled.
    m_panel->setImagePath(writeFile(*m_dir, QStringLiteral("module.bin"), imageOf(64 * 1024)));
    Simulator simulator;
    QVERIFY(simulator.start(*m_pty, m_images));
    DialogAnswerer answerer;
    QSignalSpy ended(m_panel.get(), &FirmwarePanel::loadEnded);
    auto *cancelButton = m_panel->findChild<QPushButton *>("cancel");
    QVERIFY(!cancelButton->isEnabled());

    m_panel->load();
    QVERIFY(m_panel->isLoading());
    // At 2 percent some packets have gone out, so the cancel meets a module already being written,
    // with most of the image still to come.
    QTRY_VERIFY_WITH_TIMEOUT(progress()->value() >= 2, LoadMs);
    QVERIFY(cancelButton->isEnabled());
    cancelButton->click();
    // The click only asks for the end; the loader's thread reports it later.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, LoadMs);

    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).value<quint8>(), Module);
    // Proof that the load stopped midway and did not just finish before the click took effect.
    QVERIFY(progress()->value() < 50);
    QVERIFY2(m_panel->statusText().contains(QLatin1String("cancelled"))
                     && m_panel->statusText().contains(QLatin1String("load again before using it")),
             qPrintable(m_panel->statusText()));
    QVERIFY2(logText().contains(QLatin1String("Error: Firmware loading cancelled")),
             qPrintable(logText()));
    QVERIFY(!cancelButton->isEnabled());
    QVERIFY(m_panel->findChild<QPushButton *>("load")->isEnabled());
    // No "S": the module was not started on half an image.
    QVERIFY(QDir(m_images).isEmpty());
}

// The refusal comes from inside the loadStarting() signal, the last point at which a receiver can
// stop the load.
void tst_FirmwarePanel::receiverOfTheStartRefusesIt()
{
    m_panel->setImagePath(writeFile(*m_dir, QStringLiteral("module.bin"), imageOf(300)));
    // As the window does while a recycle on the line is to go on.
    connect(m_panel.get(), &FirmwarePanel::loadStarting, m_panel.get(),
            [this] { m_panel->refuseLoad(QStringLiteral("the line is busy.")); });
    DialogAnswerer answerer;
    QSignalSpy ended(m_panel.get(), &FirmwarePanel::loadEnded);

    m_panel->load();

    QCOMPARE(m_panel->statusText(), QStringLiteral("Nothing was sent: the line is busy."));
    QVERIFY(!m_panel->isLoading());
    // loadStarting() was sent, so loadEnded() has to follow: a receiver that prepared for the load
    // relies on it to go back.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toBool(), false);
    // No simulator reads end B here, so a byte sent by mistake would lie there unread. The wait of
    // 300 ms also catches a late one.
    QVERIFY(!m_pty->waitForUnread(PtyPair::B, 1, 300));
}

void tst_FirmwarePanel::refusesBeforeSendingAnything_data()
{
    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("status");

    // The status column is a part of the text to look for, not the whole of it.
    QTest::newRow("empty image") << true << QByteArray() << true
                                 << "is empty: the module would be left without a program";
    QTest::newRow("missing image") << false << QByteArray() << true << "cannot read firmware file";
    QTest::newRow("question declined") << true << imageOf(300) << false << "Nothing was sent.";
}

void tst_FirmwarePanel::refusesBeforeSendingAnything()
{
    QFETCH(bool, written);
    QFETCH(QByteArray, image);
    QFETCH(bool, answerYes);
    QFETCH(QString, status);

    // Built apart from the writing, so that the row without a file still has a path to give to the
    // panel.
    const QString path = m_dir->filePath(QStringLiteral("module.bin"));
    if (written)
        QCOMPARE(writeFile(*m_dir, QStringLiteral("module.bin"), image), path);
    m_panel->setImagePath(path);
    DialogAnswerer answerer;
    answerer.answerYes = answerYes;
    QSignalSpy starting(m_panel.get(), &FirmwarePanel::loadStarting);

    m_panel->load();

    QVERIFY2(m_panel->statusText().contains(status), qPrintable(m_panel->statusText()));
    QVERIFY(!m_panel->isLoading());
    // Unlike a refusal by a receiver, these come before loadStarting(): nobody is asked to give up
    // the line for a load that cannot happen.
    QCOMPARE(starting.size(), 0);
    QVERIFY(!m_pty->waitForUnread(PtyPair::B, 1, 300));
    // Only the declined row has an image worth asking about; the other two must be refused without
    // a question.
    if (!image.isEmpty()) {
        // What the user was asked to agree to.
        QCOMPARE(answerer.questions.size(), 1);
        const QString question = answerer.questions.constFirst();
        for (const QString &part :
             {QStringLiteral("module.bin (300 bytes)"), m_pty->path(PtyPair::A),
              QStringLiteral("bus address 7"), QStringLiteral("erased and rewritten"),
              QStringLiteral("restarts")}) {
            QVERIFY2(question.contains(part), qPrintable(question));
        }
    } else {
        QVERIFY(answerer.questions.isEmpty());
    }
}

// Neither row has a simulator. One fails on opening the port, the other on the first request,
// which nobody answers.
void tst_FirmwarePanel::failureSaysWhatToDo_data()
{
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<QString>("advice");

    QTest::newRow("port cannot be opened")
            << false
            << "cannot be opened: another program may be using it, or you lack the "
               "permission";
    QTest::newRow("nothing answers")
            << true << "Check that the module is connected to the line and powered";
}

void tst_FirmwarePanel::failureSaysWhatToDo()
{
    QFETCH(bool, portExists);
    QFETCH(QString, advice);

    // A path in the fresh temporary directory, where nothing creates such a file.
    const QString port = portExists ? m_pty->path(PtyPair::A)
                                    : m_dir->filePath(QStringLiteral("no-such-port"));
    m_panel->setSerialPort(port);
    m_panel->setImagePath(writeFile(*m_dir, QStringLiteral("module.bin"), imageOf(300)));
    // Shortens the wait for the first answer, so that the row without a module ends soon.
    m_panel->loader()->setAnswerTimeout(Bootloader::InitRequest, 200);
    DialogAnswerer answerer;
    QSignalSpy ended(m_panel.get(), &FirmwarePanel::loadEnded);

    m_panel->load();
    // Both failures are found after the load has started, so they arrive through loadEnded() and
    // not on return from load().
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, LoadMs);

    QCOMPARE(ended.first().at(0).toBool(), false);
    QVERIFY2(m_panel->statusText().contains(advice), qPrintable(m_panel->statusText()));
    // The advice has to name the port, as the user may have chosen the wrong one.
    QVERIFY2(m_panel->statusText().contains(port), qPrintable(m_panel->statusText()));
    QVERIFY2(logText().contains(QLatin1String("Error: ")), qPrintable(logText()));
}

QTEST_MAIN(tst_FirmwarePanel)
#include "tst_firmwarepanel.moc"
