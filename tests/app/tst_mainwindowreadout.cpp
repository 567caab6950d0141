/*
 * Drives a MainWindow against a simulated control unit and checks what polling does to the
 * readout, the graph, the saved text file and the journal. Before a test runs, a fresh fixture is
 * started, given canned answers to commands 16 and 17, and initialised so that the window owns a
 * TempDriverM0; the frames this caused are then dropped. Choosing page 1 or 2 of the stacked
 * widget polls at once and goes on by timer, and page 0 stops it. Tests of the graph alone append
 * points directly, and saves run through a file dialog that a DialogAnswerer fills in.
 */
#include "mainwindowfixture.h"

#include "dialoganswerer.h"

#include "payloadcodec.h"
#include "polljournal.h"
#include "signalconnections.h"
#include "tempdriverm0.h"
#include "temperaturegraph.h"
#include "timezonechange.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QValueAxis>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {
// Builds the 28-byte answer to command 16: temperature at offset 0, current at 8, voltage at 12
// and the connected flag at 24, with zero bytes filling the rest. The flag is cut to one byte, so
// 2 stays non-zero but 256 would arrive as 0.
QByteArray dataImage(float temperature, float current, float voltage, int connected)
{
    return PayloadCodec<float>::toBytes(temperature) + QByteArray(4, '\0')
           + PayloadCodec<float>::toBytes(current) + PayloadCodec<float>::toBytes(voltage)
           + QByteArray(8, '\0') + QByteArray(1, char(connected)) + QByteArray(3, '\0');
}

// The answer to command 17 is the bare float, without the padding of the larger record.
QByteArray temperatureBytes(float temperature)
{
    return PayloadCodec<float>::toBytes(temperature);
}

// Takes the fields as local time in the zone in force at the call, so a test can expect "23:59:58"
// in a saved file whatever zone it runs in.
qint64 localTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms)).toMSecsSinceEpoch();
}

// The saved file as the plain way of writing it gives: each time converted
// through the local time zone on its own.
QByteArray plainlyWritten(const QList<QPointF> &points)
{
    QByteArray bytes;
    // The stream's default format keeps six significant digits, so 1234567 comes out as
    // 1.23457e+06 and 77.35f, widened to double, as 77.35.
    QTextStream stream(&bytes);
    stream << "Time\tTemperature\r\nhh:mm:ss\tK\r\n";
    for (const QPointF &point : points) {
        // The cast drops any fraction of a millisecond and the format drops the milliseconds, so
        // 23:59:58.900 is written as 23:59:58 and not rounded up.
        stream << QDateTime::fromMSecsSinceEpoch(qint64(point.x()))
                          .toString(QStringLiteral("hh:mm:ss"))
               << '\t' << point.y() << "\r\n";
    }
    // The stream keeps text in a buffer of its own; without the flush the returned bytes could
    // lack their end.
    stream.flush();
    return bytes;
}

// A tiny file system of its own in a private mount namespace, to make a
// write fail part-way. Needs root; the namespace ends with the test process.
bool mountSmallFileSystem(const QString &path, int kilobytes)
{
    // This has to come first: in the shared namespace, the next call would change the mounts of
    // the whole system.
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // A new namespace can still pass mount events to the one it was copied from. Making everything
    // below / private keeps the tmpfs from appearing outside this process.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData())
           == 0;
}
// While it lives, file access is checked as for an ordinary user: the
// capabilities that let root write anywhere are out of the effective set.
// They stay permitted and come back with the object.
class OrdinaryFileAccess
{
public:
    // If either system call fails the object stays inactive and its destructor restores nothing,
    // so a caller must check isActive() before it relies on permissions being enforced. capset
    // acts on the calling thread, so the files have to be opened in the thread that made the
    // object.
    OrdinaryFileAccess()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof(reduced));
        // The three capabilities are numbered 1, 2 and 3, so they all lie in the first of the two
        // words; the bits cleared are 2 + 4 + 8 = 14.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH)
                                  | (1u << CAP_FOWNER));
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~OrdinaryFileAccess()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved set when it died, while the first object was still meant to
    // hold it back.
    OrdinaryFileAccess(const OrdinaryFileAccess &) = delete;
    OrdinaryFileAccess &operator=(const OrdinaryFileAccess &) = delete;

    bool isActive() const { return m_active; }

private:
    // Pid 0 stands for the calling thread. Version 3 has 64-bit sets split into 32-bit words,
    // which is why the data comes in arrays of two.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_active = false;
};
} // namespace

class tst_MainWindowReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readoutShowsRecord_data();
    void readoutShowsRecord();
    void clickWritesConnectedStateOnce();
    void failedReadChangesNothingAndPollingGoesOn();
    void pagesWithoutDriverPollNothing();
    void switchingPagesKeepsOneChain();
    void staleReadoutIsGreyedUntilNextAnswer_data();
    void staleReadoutIsGreyedUntilNextAnswer();
    void reinitialisingDuringAWaitKeepsTheWaitingDriver_data();
    void reinitialisingDuringAWaitKeepsTheWaitingDriver();
    void connectionBoxFollowsTheRecordThePollRead();
    void graphAppendsModuleTemperature();
    void nonFiniteReadingIsPlottedNowhereButSaved_data();
    void nonFiniteReadingIsPlottedNowhereButSaved();
    void graphRangeFollowsPoints();
    void firstPointAfterClearLeavesAxes();
    void contextMenuOffersClearThenSave();
    void savesSeriesByteForByte();
    void savesOnlyHeaderAfterClear();
    void savesEveryPointThoughChartDrawsFewer();
    void savesLocalTimeOfDayInAnyZone_data();
    void savesLocalTimeOfDayInAnyZone();
    void cancelWritesNothing();
    void secondSaveOpensAtFirstPath();
    void unwritablePathIsReported();
    void failedSaveKeepsExistingFile();
    void savesInPlaceWhereFolderTakesNoNewFile();
    void everyPollReachesTheJournal();
    void unwritableJournalIsReportedOnceAndPollingGoesOn();
    void shorterPollIntervalPollsFaster();
    void closingTellsTheReadingsTaken();

private:
    // Looked up anew at each call because Initialize replaces the driver. While the old one still
    // waits to be deleted the window has two, and this may return the old one; a test of that
    // moment has to use findChildren.
    TempDriverM0 *driver() const { return m_fixture->window->findChild<TempDriverM0 *>(); }
    QStackedWidget *pages() const { return m_fixture->child<QStackedWidget>("stackedWidget"); }
    QTimer *pollTimer() const { return m_fixture->window->findChild<QTimer *>("pollTimer"); }
    QChart *chart() const { return m_fixture->child<QChartView>("chTemperature")->chart(); }
    // What the chart draws; the measured points are the graph's.
    QLineSeries *series() const { return qobject_cast<QLineSeries *>(chart()->series().value(0)); }
    TemperatureGraph *graph() const { return m_fixture->window->findChild<TemperatureGraph *>(); }
    QDateTimeAxis *timeAxis() const
    {
        // value(0) yields null for a chart that has no such axis, where at(0) would assert.
        return qobject_cast<QDateTimeAxis *>(chart()->axes(Qt::Horizontal).value(0));
    }
    QValueAxis *valueAxis() const
    {
        return qobject_cast<QValueAxis *>(chart()->axes(Qt::Vertical).value(0));
    }
    QList<int> commandsSent() const;
    // Runs saveData; a DialogAnswerer must be in place.
    void save();
    // Saves to a file of that name as the user would and returns its bytes.
    QByteArray savedAs(const QString &name);

    // Made by init and dropped by cleanup, so no window, driver or graph carries over from one
    // test to the next.
    std::unique_ptr<MainWindowFixture> m_fixture;
    // Shared by all tests of a run. Files of earlier tests are still there, so a test either uses
    // a name of its own or compares the folder before and after.
    QTemporaryDir m_files;
};

void tst_MainWindowReadout::initTestCase()
{
    // A skip at this point skips every test of the program.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");
    QVERIFY(m_files.isValid());
}

// Runs before each test function and again for each data row. The answers have to be in place
// before Initialize is pressed, and the driver exists only after it, so the driver's time-out
// can't be set any earlier.
void tst_MainWindowReadout::init()
{
    m_fixture = std::make_unique<MainWindowFixture>();
    QVERIFY(m_fixture->start());
    m_fixture->answerIdentity();
    m_fixture->unit.setAnswer(0, 16, dataImage(77.35f, 1.5e-6f, 0.5f, 1));
    m_fixture->unit.setAnswer(0, 17, temperatureBytes(4.2f));
    m_fixture->pressInitialize();
    QVERIFY(driver());
    // Failed reads need not take five full answer time-outs here.
    driver()->setAnswerTimeout(50);
    // Tests compare the complete list of received frames, so those sent during initialisation must
    // not be in it.
    m_fixture->unit.clearReceived();
}

// Ends the old window before init builds the next. With the assignment in init alone, the new
// fixture would be constructed while the old one still lived.
void tst_MainWindowReadout::cleanup()
{
    m_fixture.reset();
}

// The order is that of arrival, which lets a test check which page polled first as well as how
// often.
QList<int> tst_MainWindowReadout::commandsSent() const
{
    QList<int> commands;
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames())
        commands.append(frame.command);
    return commands;
}

void tst_MainWindowReadout::readoutShowsRecord_data()
{
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("current");
    QTest::addColumn<float>("voltage");
    QTest::addColumn<int>("connected");
    QTest::addColumn<QString>("text");

    // Each number is padded to six characters: 4.2 becomes "  4.20", 295.25 fills the field. The
    // current arrives in amperes and is shown in microamperes, so 1.5e-6 reads 1.50 uA; the
    // voltage has three decimals.
    QTest::newRow("liquid nitrogen")
            << 77.35f << 1.5e-6f << 0.5f << 1
            << "<h2>T:  77.35 K</h2>I sensor:   1.50 uA<br>U sensor:  0.500 V";
    QTest::newRow("liquid helium, sensor off")
            << 4.2f << 1e-5f << 1.6f << 0
            << "<h2>T:   4.20 K</h2>I sensor:  10.00 uA<br>U sensor:  1.600 V";
    // A flag of 2 must tick the box just as 1 does.
    QTest::newRow("room temperature, any non-zero flag")
            << 295.25f << 0.0f << 0.25f << 2
            << "<h2>T: 295.25 K</h2>I sensor:   0.00 uA<br>U sensor:  0.250 V";
}

void tst_MainWindowReadout::readoutShowsRecord()
{
    QFETCH(float, temperature);
    QFETCH(float, current);
    QFETCH(float, voltage);
    QFETCH(int, connected);
    QFETCH(QString, text);

    auto *box = m_fixture->child<QCheckBox>("cbConnection");
    // The box starts out opposite to the record, so the check below can pass only if the poll
    // changed it.
    box->setChecked(connected == 0);
    m_fixture->unit.setAnswer(0, 16, dataImage(temperature, current, voltage, connected));

    // The first poll finishes inside this call, which is why the label can be compared on the next
    // line without waiting.
    pages()->setCurrentIndex(1);
    QCOMPARE(m_fixture->child<QLabel>("lbData")->text(), text);
    QCOMPARE(box->isChecked(), connected != 0);
    // Command 16 alone also shows that setting the box from code, here or in the poll, writes
    // nothing to the module.
    QCOMPARE(commandsSent(), QList<int>{16});
    QVERIFY(pollTimer()->isActive());
    QCOMPARE(signalConnectionCount(pollTimer(), "timeout()"), 1);
}

void tst_MainWindowReadout::clickWritesConnectedStateOnce()
{
    // An empty payload is enough to acknowledge the write; without an answer the driver would run
    // into its time-out.
    m_fixture->unit.setAnswer(0, 25, {});
    pages()->setCurrentIndex(1);
    auto *box = m_fixture->child<QCheckBox>("cbConnection");
    QVERIFY(box->isChecked());

    // The module keeps its sensor connected whatever it is told.
    m_fixture->unit.clearReceived();
    // The box goes from checked to unchecked, so the payload is a single zero byte. The unit's
    // record still holds 1, and the next timed poll therefore ticks the box again.
    box->click();
    QCOMPARE(m_fixture->unit.receivedFrames(), (QList<FakeFrame>{{0, 25, QByteArray(1, '\0')}}));
    QVERIFY(!box->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(box->isChecked(), 3000);
    // No second 25 may follow: if the poll's own change of the box were taken for a click, it
    // would write the state back to the module.
    QCOMPARE(commandsSent(), (QList<int>{25, 16}));
}

void tst_MainWindowReadout::failedReadChangesNothingAndPollingGoesOn()
{
    pages()->setCurrentIndex(1);
    auto *label = m_fixture->child<QLabel>("lbData");
    const QString shown = label->text();
    QVERIFY(!shown.isEmpty());

    m_fixture->unit.setSilent(true);
    m_fixture->unit.clearReceived();
    // An expected message that doesn't appear fails the test, so this also checks that the failure
    // is logged. It must be registered before the poll that logs it.
    QTest::ignoreMessage(QtDebugMsg, "error at getting data");
    // One failed poll sends its request five times, at 50 ms each about a quarter of a second in
    // all.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->unit.receivedFrames().size(), 5, 3000);
    // The fifth frame is counted before its own wait has run out, so the label is looked at only
    // once the timer runs again.
    QTRY_VERIFY(pollTimer()->isActive());
    QCOMPARE(label->text(), shown);
    QVERIFY(m_fixture->child<QCheckBox>("cbConnection")->isChecked());

    // The module answers again: the next poll shows it.
    m_fixture->unit.setAnswer(0, 16, dataImage(4.2f, 1e-5f, 1.6f, 0));
    // The new record gives a text different from the old one; otherwise the wait below could not
    // tell a fresh poll from the value that was left standing.
    m_fixture->unit.setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != shown, 3000);
}

void tst_MainWindowReadout::pagesWithoutDriverPollNothing()
{
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::MainWindow");
    // A second window, on which Initialize is never pressed and which therefore has no driver. It
    // shares the process with the fixture's window but not its children.
    MainWindow window;
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    auto *timer = window.findChild<QTimer *>(QStringLiteral("pollTimer"));

    QTest::ignoreMessage(QtDebugMsg, "error at getting data");
    stack->setCurrentIndex(1);
    // The failed read must still start the timer, so that polling picks up by itself once there is
    // a driver.
    QVERIFY(timer->isActive());
    QTest::ignoreMessage(QtDebugMsg, "can't read counts data");
    stack->setCurrentIndex(2);
    QVERIFY(timer->isActive());
    QVERIFY(m_fixture->unit.receivedFrames().isEmpty());
    // The window is destroyed when the function returns, so the message is announced as the last
    // step.
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::~MainWindow");
}

void tst_MainWindowReadout::switchingPagesKeepsOneChain()
{
    pages()->setCurrentIndex(1);
    pages()->setCurrentIndex(2);
    QCOMPARE(commandsSent(), (QList<int>{16, 17}));
    // The second page has to replace the first page's connection. With both left connected, one
    // timeout would poll twice.
    QCOMPARE(signalConnectionCount(pollTimer(), "timeout()"), 1);

    // The next poll, a second later, is the graph's.
    QTRY_COMPARE_WITH_TIMEOUT(commandsSent(), (QList<int>{16, 17, 17}), 3000);

    // Stopping the timer isn't enough: a connection left behind would be doubled when a polling
    // page is next opened.
    pages()->setCurrentIndex(0);
    QVERIFY(!pollTimer()->isActive());
    QCOMPARE(signalConnectionCount(pollTimer(), "timeout()"), 0);
}

void tst_MainWindowReadout::staleReadoutIsGreyedUntilNextAnswer_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("widgets");
    QTest::addColumn<QByteArray>("failure");

    // The first name in each list has to be a QLabel, as the test reads its text; the others are
    // checked just for being greyed and for their tool tips.
    QTest::newRow("temp driver page")
            << 1 << QStringList{"lbData", "cbConnection"} << QByteArray("error at getting data");
    QTest::newRow("graphs page") << 2 << QStringList{"lbTempStatus"}
                                 << QByteArray("can't read counts data");
}

void tst_MainWindowReadout::staleReadoutIsGreyedUntilNextAnswer()
{
    QFETCH(int, page);
    QFETCH(QStringList, widgets);
    QFETCH(QByteArray, failure);

    QList<QWidget *> shown;
    for (const QString &name : widgets)
        shown.append(m_fixture->child<QWidget>(qPrintable(name)));
    // A widget counts as live when it is enabled and has no tool tip, so the same check serves
    // before the silence and after it.
    const auto live = [&shown] {
        for (const QWidget *widget : shown) {
            if (!widget->isEnabled() || !widget->toolTip().isEmpty())
                return false;
        }
        return true;
    };

    pages()->setCurrentIndex(page);
    QVERIFY(live());
    auto *text = qobject_cast<QLabel *>(shown.first());
    const QString value = text->text();

    m_fixture->unit.setSilent(true);
    // The two clock readings bracket the failure, since the exact second at which it is noticed
    // isn't known to the test.
    const QTime before = QTime::currentTime();
    QTest::ignoreMessage(QtDebugMsg, failure.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!shown.first()->isEnabled(), 3000);
    const QTime after = QTime::currentTime();
    for (const QWidget *widget : std::as_const(shown)) {
        QVERIFY(!widget->isEnabled());
        const QString toolTip = widget->toolTip();
        QVERIFY2(toolTip.startsWith(QLatin1String("No answer since ")), qPrintable(toolTip));
        // The prefix "No answer since " is 16 characters long, so mid(16) leaves the time alone.
        const QTime since = QTime::fromString(toolTip.mid(16), QStringLiteral("hh:mm:ss"));
        QVERIFY2(since.isValid(), qPrintable(toolTip));
        // The tool tip has no milliseconds, so the lower bound is cut to the full second too. With
        // before at 10:00:05.700 a tool tip of 10:00:05 would otherwise seem too early.
        QVERIFY(since >= QTime(before.hour(), before.minute(), before.second()) && since <= after);
    }
    // The value stays, greyed.
    QCOMPARE(text->text(), value);

    // Later unanswered polls keep the time the silence began.
    const QString firstToolTip = shown.first()->toolTip();
    m_fixture->unit.clearReceived();
    // A poll sends five frames, so a sixth means that one more poll has failed completely and the
    // next has begun.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->unit.receivedFrames().size() > 5, 3000);
    QCOMPARE(shown.first()->toolTip(), firstToolTip);

    m_fixture->unit.setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(live(), 3000);
}

void tst_MainWindowReadout::reinitialisingDuringAWaitKeepsTheWaitingDriver_data()
{
    QTest::addColumn<QByteArray>("waitingSlot");
    QTest::newRow("temp driver poll") << QByteArray("updateData");
    QTest::newRow("graphs poll") << QByteArray("updateTemperatureGraph");
    QTest::newRow("connected switch") << QByteArray("setConnectedState");
}

void tst_MainWindowReadout::reinitialisingDuringAWaitKeepsTheWaitingDriver()
{
    QFETCH(QByteArray, waitingSlot);

    // The module at bus address 0 falls silent; one at address 1 answers.
    m_fixture->unit.removeAnswer(0, 16);
    m_fixture->unit.removeAnswer(0, 17);
    m_fixture->answerIdentity(QStringLiteral("KM6TDM0"), 1);
    // The guarded pointer turns null when the driver is deleted, so it can be tested later without
    // touching a dead object.
    const QPointer<TempDriverM0> waiting = driver();
    bool slotReturned = false;
    bool destroyedInWait = false;
    // Records whether the driver died before the slot returned. If it did, the slot would go on
    // running on a deleted object.
    connect(waiting, &QObject::destroyed, this,
            [&slotReturned, &destroyedInWait] { destroyedInWait = !slotReturned; });

    // The user goes back to the first page, picks the other module and
    // presses Initialize while the slot still waits for the silent module.
    bool initialised = false;
    // 20 ms falls inside the first 50 ms answer time-out. The timer can fire there because the
    // waiting slot lets events through, just as a user's click would reach the window.
    QTimer::singleShot(20, this, [this, &initialised] {
        m_fixture->child<QListWidget>("lwActions")->setCurrentRow(0);
        m_fixture->child<QSpinBox>("sbDeviceAddress")->setValue(1);
        m_fixture->pressInitialize();
        initialised = true;
    });
    if (waitingSlot == "setConnectedState") {
        // Within one thread this is a direct call that returns when the slot has finished, so
        // whatever happens during the call happens during the wait.
        QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), waitingSlot.constData(),
                                          Q_ARG(bool, true)));
    } else {
        QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), waitingSlot.constData()));
    }
    slotReturned = true;

    // Without this check the test could pass with the second Initialize run after the wait, or not
    // at all.
    QVERIFY(initialised);
    QVERIFY(!destroyedInWait);
    // The replaced driver is to be deleted once events are handled again: late enough for the
    // slot, yet not kept for the life of the window.
    QTRY_VERIFY(!waiting);
    QCOMPARE(m_fixture->window->findChildren<TempDriverM0 *>().size(), 1);
    QCOMPARE(driver()->address(), quint8(1));
}

void tst_MainWindowReadout::connectionBoxFollowsTheRecordThePollRead()
{
    // The record says connected; it arrives while the user initialises a
    // second module, whose new driver has read nothing yet.
    m_fixture->answerIdentity(QStringLiteral("KM6TDM0"), 1);
    // The times interlock: the request goes out at once, Initialize is pressed after 20 ms, the
    // answer arrives after 30 ms, and the driver would give up at 50 ms.
    m_fixture->unit.setAnswerDelay(30);
    auto *box = m_fixture->child<QCheckBox>("cbConnection");
    QVERIFY(!box->isChecked());
    TempDriverM0 *const polled = driver();
    QTimer::singleShot(20, this, [this] {
        m_fixture->child<QSpinBox>("sbDeviceAddress")->setValue(1);
        m_fixture->pressInitialize();
    });

    QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), "updateData"));
    // The polled driver goes once control is back in the event loop.
    const auto drivers = m_fixture->window->findChildren<TempDriverM0 *>();
    QCOMPARE(drivers.size(), 2);
    TempDriverM0 *const current = drivers.at(drivers.at(0) == polled ? 1 : 0);
    QCOMPARE(current->address(), quint8(1));
    // The new driver's own flag is false, so a box filled from the current driver would be clear.
    // Checked, it shows the record that was really read.
    QVERIFY(!current->connected()->value());
    QCOMPARE(m_fixture->child<QLabel>("lbData")->text(),
             QStringLiteral("<h2>T:  77.35 K</h2>I sensor:   1.50 uA<br>U sensor:  0.500 V"));
    QVERIFY(box->isChecked());
}

void tst_MainWindowReadout::graphAppendsModuleTemperature()
{
    // The point's time is taken during the poll, so it must lie between these two readings of the
    // clock.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    pages()->setCurrentIndex(2);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(graph()->points().size(), 1);
    const QPointF point = graph()->points().at(0);
    QVERIFY(point.x() >= before && point.x() <= after);
    // The float nearest to 4.2 is 4.1999998..., so the expected value has to be widened from float
    // in the same way; a plain 4.2 would not compare equal.
    QCOMPARE(point.y(), double(4.2f));
    QCOMPARE(m_fixture->child<QLabel>("lbTempStatus")->text(),
             QStringLiteral("Temperature: 4.2 [K]"));

    // A failed read adds nothing and leaves the last value shown.
    m_fixture->unit.setSilent(true);
    m_fixture->unit.clearReceived();
    QTest::ignoreMessage(QtDebugMsg, "can't read counts data");
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->unit.receivedFrames().size(), 5, 3000);
    QTRY_VERIFY(pollTimer()->isActive());
    // The point count shows that a failed read adds no repeat of the last temperature either.
    QCOMPARE(graph()->points().size(), 1);
    QCOMPARE(m_fixture->child<QLabel>("lbTempStatus")->text(),
             QStringLiteral("Temperature: 4.2 [K]"));
}

void tst_MainWindowReadout::nonFiniteReadingIsPlottedNowhereButSaved_data()
{
    QTest::addColumn<float>("reading");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << QByteArray("nan");
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QByteArray("inf");
    QTest::newRow("minus infinity")
            << -std::numeric_limits<float>::infinity() << QByteArray("-inf");
}

void tst_MainWindowReadout::nonFiniteReadingIsPlottedNowhereButSaved()
{
    QFETCH(float, reading);
    QFETCH(QByteArray, saved);

    // The module's readings, one per poll: the odd one comes second.
    const QList<float> readings{77.5f, reading, 80.0f};
    qsizetype next = 0;
    // Answers from the list in place of a fixed value. The frame is address, command, payload
    // length and payload, and the index moves on with each temperature request, so the first
    // request gets 77.5 and the second the odd value.
    m_fixture->unit.setResponder([&readings, &next](const FakeFrame &frame) {
        if (frame.command != 17 || next >= readings.size())
            return QByteArray();
        const QByteArray payload = temperatureBytes(readings.at(next++));
        return QByteArray(1, char(frame.address)) + char(frame.command) + char(payload.size())
               + payload;
    });

    pages()->setCurrentIndex(2);
    QCOMPARE(graph()->points().size(), 1);
    // A single point doesn't scale the axes, so these are still the initial ranges, and the odd
    // reading must leave them as they are.
    const QDateTime timeMin = timeAxis()->min();
    const QDateTime timeMax = timeAxis()->max();
    const double valueMin = valueAxis()->min();
    const double valueMax = valueAxis()->max();

    QTRY_COMPARE_WITH_TIMEOUT(graph()->points().size(), 2, 3000);
    QCOMPARE(timeAxis()->min(), timeMin);
    QCOMPARE(timeAxis()->max(), timeMax);
    QCOMPARE(valueAxis()->min(), valueMin);
    QCOMPARE(valueAxis()->max(), valueMax);

    // The next finite reading scales the axes from the first one.
    QTRY_COMPARE_WITH_TIMEOUT(graph()->points().size(), 3, 3000);
    // Ends polling before the exact checks, so that the point list and the axes stand still.
    pages()->setCurrentIndex(0);
    QCOMPARE(valueAxis()->min(), 77.5);
    QCOMPARE(valueAxis()->max(), 80.0);
    QCOMPARE(timeAxis()->min(), QDateTime::fromMSecsSinceEpoch(qint64(graph()->points()[0].x())));
    for (const QPointF &point : series()->points())
        QVERIFY(qIsFinite(point.x()) && qIsFinite(point.y()));

    const QList<QByteArray> lines = savedAs(QStringLiteral("readings.txt")).split('\n');
    // Two header lines, three readings and the empty piece after the last line break make six.
    // Splitting at \n leaves the \r at the end of each line.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(2).endsWith("\t77.5\r"));
    QVERIFY2(lines.at(3).endsWith("\t" + saved + "\r"), lines.at(3).constData());
    QVERIFY(lines.at(4).endsWith("\t80\r"));
}

void tst_MainWindowReadout::graphRangeFollowsPoints()
{
    // Temperatures arrive as 32-bit floats; 77.2 is 77.19999694..., which
    // the rounding takes down to 77.1.
    const qint64 t0 = localTime(2026, 12, 16, 10, 0, 0, 0);
    // The initial axis values are read rather than assumed, since one point spans no range and
    // must leave them alone.
    const QDateTime initialMin = timeAxis()->min();
    const double initialValueMin = valueAxis()->min();

    graph()->append(QPointF(double(t0), double(77.2f)));
    QCOMPARE(timeAxis()->min(), initialMin);
    QCOMPARE(valueAxis()->min(), initialValueMin);

    graph()->append(QPointF(double(t0 + 1000), double(77.9f)));
    QCOMPARE(timeAxis()->min(), QDateTime::fromMSecsSinceEpoch(t0));
    QCOMPARE(timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(t0 + 1000));
    // Both ends round outward in steps of 0.1. The float for 77.9 lies just above it, at
    // 77.9000015, and so goes up to 78.0.
    QVERIFY(qAbs(valueAxis()->min() - 77.1) < 1e-9);
    QVERIFY(qAbs(valueAxis()->max() - 78.0) < 1e-9);
    QCOMPARE(valueAxis()->tickCount(), 9);

    // The span is now about 223 and the step 50: the minimum of 77.2 goes down to 50, 300 is
    // already a multiple, and 50, 100, ... 300 gives six ticks.
    graph()->append(QPointF(double(t0 + 2000), 300.0));
    QCOMPARE(valueAxis()->min(), 50.0);
    QCOMPARE(valueAxis()->max(), 300.0);
    QCOMPARE(valueAxis()->tickCount(), 6);

    // A value inside the range moves the time axis and nothing else.
    graph()->append(QPointF(double(t0 + 3000), double(80.0f)));
    QCOMPARE(valueAxis()->min(), 50.0);
    QCOMPARE(valueAxis()->max(), 300.0);
    QCOMPARE(valueAxis()->tickCount(), 6);
    QCOMPARE(timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(t0 + 3000));

    // A point earlier than all others widens the time axis to the left.
    graph()->append(QPointF(double(t0 - 500), 100.0));
    QCOMPARE(timeAxis()->min(), QDateTime::fromMSecsSinceEpoch(t0 - 500));
    QCOMPARE(timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(t0 + 3000));

    // A new minimum rounds outward from it to the maximum seen.
    graph()->append(QPointF(double(t0 + 4000), 3.9));
    QCOMPARE(valueAxis()->min(), 0.0);
    QCOMPARE(valueAxis()->max(), 300.0);
    QCOMPARE(valueAxis()->tickCount(), 7);
}

void tst_MainWindowReadout::firstPointAfterClearLeavesAxes()
{
    const qint64 t0 = localTime(2026, 12, 16, 10, 0, 0, 0);
    graph()->append(QPointF(double(t0), 10.0));
    graph()->append(QPointF(double(t0 + 1000), 20.0));
    // From 10 to 20 in steps of 1 makes eleven ticks.
    QCOMPARE(valueAxis()->tickCount(), 11);

    // Clear has to empty three things together: the drawn series, the stored points and the
    // remembered range. The axes keep their last look.
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), "deleteMeasureData"));
    QCOMPARE(series()->count(), 0);
    QVERIFY(graph()->points().isEmpty());
    QCOMPARE(graph()->graphRange(), QRectF());
    QCOMPARE(valueAxis()->min(), 10.0);
    QCOMPARE(valueAxis()->max(), 20.0);

    // The graph counts this as a first point again, so although 50 lies outside 10 to 20 the axes
    // don't move.
    graph()->append(QPointF(double(t0 + 5000), 50.0));
    QCOMPARE(valueAxis()->min(), 10.0);
    QCOMPARE(valueAxis()->max(), 20.0);
    QCOMPARE(timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(t0 + 1000));

    // The range starts afresh from the first point after Clear.
    graph()->append(QPointF(double(t0 + 6000), 300.0));
    QCOMPARE(valueAxis()->min(), 50.0);
    QCOMPARE(valueAxis()->max(), 300.0);
    QCOMPARE(timeAxis()->min(), QDateTime::fromMSecsSinceEpoch(t0 + 5000));
    QCOMPARE(timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(t0 + 6000));
}

void tst_MainWindowReadout::contextMenuOffersClearThenSave()
{
    graph()->append(QPointF(1.0, 2.0));
    auto *view = m_fixture->child<QChartView>("chTemperature");
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::chartContextMenuRequest");
    // Emitting the signal stands in for a right click and needs no shown chart or mouse position.
    emit view->customContextMenuRequested(QPoint(20, 30));

    auto *menu = m_fixture->window->findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->text());
    QCOMPARE(texts, (QStringList{"Clear", "Save data"}));
    // No entry is preselected, so a stray Enter key can't clear the measurement.
    QVERIFY(!menu->activeAction());

    // Shows that a closed menu is deleted. Otherwise each right click would leave another menu as
    // a child of the window.
    const QPointer<QMenu> guard(menu);
    menu->actions().first()->trigger();
    QCOMPARE(series()->count(), 0);
    QVERIFY(graph()->points().isEmpty());
    menu->close();
    QTRY_VERIFY(!guard);
}

// The call returns after the dialogs are closed, so the answerer's fields and the file can be read
// straight away. A failed check here leaves this helper, not the calling test.
void tst_MainWindowReadout::save()
{
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), "saveData"));
}

// Returns an empty array if the save warned or the file can't be opened. That can't be mistaken
// for a saved series, since even an empty graph gives two header lines. An existing file of the
// same name is replaced.
QByteArray tst_MainWindowReadout::savedAs(const QString &name)
{
    DialogAnswerer answerer;
    answerer.fileName = m_files.filePath(name);
    save();
    QFile file(answerer.fileName);
    if (!answerer.warnings.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void tst_MainWindowReadout::savesSeriesByteForByte()
{
    // The times straddle midnight and carry odd milliseconds, and two points share the second
    // 23:59:59. The values cover a widened float, a whole number, one that needs an exponent and a
    // small one that doesn't.
    graph()->append(QPointF(double(localTime(2026, 12, 16, 23, 59, 58, 900)), double(77.35f)));
    graph()->append(QPointF(double(localTime(2026, 12, 16, 23, 59, 59, 100)), 300.0));
    graph()->append(QPointF(double(localTime(2026, 12, 16, 23, 59, 59, 800)), double(4.2f)));
    graph()->append(QPointF(double(localTime(2026, 12, 17, 0, 0, 0, 300)), 1234567.0));
    graph()->append(QPointF(double(localTime(2026, 12, 17, 0, 0, 1, 0)), 0.0001));

    DialogAnswerer answerer;
    answerer.fileName = m_files.filePath(QStringLiteral("series.txt"));
    save();

    QCOMPARE(answerer.shownCaption, QStringLiteral("Save data..."));
    QCOMPARE(answerer.shownFilters, QStringList{"data (*.txt)"});
    // With no earlier save on record the dialog proposes this name.
    QCOMPARE(answerer.shownSelection, QStringLiteral("/untitled.txt"));
    QVERIFY(answerer.warnings.isEmpty());

    QFile file(answerer.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Time\tTemperature\r\n"
                                        "hh:mm:ss\tK\r\n"
                                        "23:59:58\t77.35\r\n"
                                        "23:59:59\t300\r\n"
                                        "23:59:59\t4.2\r\n"
                                        "00:00:00\t1.23457e+06\r\n"
                                        "00:00:01\t0.0001\r\n"));
    // The chosen path is remembered in the settings, where the next save finds it.
    QCOMPARE(MainWindowFixture::settings().value(QStringLiteral("LastFileName")).toString(),
             answerer.fileName);
}

void tst_MainWindowReadout::savesOnlyHeaderAfterClear()
{
    graph()->append(QPointF(1000.0, 2.0));
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), "deleteMeasureData"));

    QCOMPARE(savedAs(QStringLiteral("empty.txt")),
             QByteArray("Time\tTemperature\r\nhh:mm:ss\tK\r\n"));
}

void tst_MainWindowReadout::savesEveryPointThoughChartDrawsFewer()
{
    auto *view = m_fixture->child<QChartView>("chTemperature");
    // The window is given a size and really shown, so that the chart has a plot area to draw the
    // points into.
    view->setFixedSize(1200, 700);
    m_fixture->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_fixture->window.get()));
    pages()->setCurrentIndex(2);

    // Fourteen hours at one point a second, with two seconds measured
    // twice and a clock set back by a minute on the way.
    QList<QPointF> points;
    double t = double(localTime(2026, 12, 16, 22, 0, 0, 250));
    for (int i = 0; i < 50000; ++i) {
        // Steps are usually 1000 ms. A step of 400 ms can put two points in one second, as .250
        // goes to .650, and the step of -60000 ms repeats a minute, so the times don't rise
        // throughout.
        t += i == 20000 ? -60000.0 : i % 7919 == 0 ? 400.0 : 1000.0;
        // The value passes through float because the module's readings do.
        points.append(QPointF(t, double(float(77.35 + std::sin(i / 300.0) + i * 1e-4))));
    }
    // One large block and then twenty small ones, so both a long append and repeated growth are
    // covered.
    graph()->append(points.mid(0, 30000));
    for (qsizetype i = 30000; i < points.size(); i += 1000)
        graph()->append(points.mid(i, 1000));
    // Lets pending events run before the number of drawn points is read.
    QCoreApplication::processEvents();
    QVERIFY(series()->count() > 0);
    QVERIFY2(series()->count() < 10000, qPrintable(QString::number(series()->count())));

    DialogAnswerer answerer;
    answerer.fileName = m_files.filePath(QStringLiteral("fourteen-hours.txt"));
    save();
    QVERIFY(answerer.warnings.isEmpty());

    // The page's own polls add the module's points around these.
    const QList<QPointF> stored = graph()->points();
    const qsizetype from = stored.indexOf(points.first());
    QVERIFY(from >= 0);
    QCOMPARE(stored.mid(from, points.size()), points);
    QFile file(answerer.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // One line for each stored point and two for the header. The thinned series on the chart would
    // give far fewer.
    QCOMPARE(saved.count('\n'), stored.size() + 2);
    QVERIFY(saved == plainlyWritten(stored));
}

void tst_MainWindowReadout::savesLocalTimeOfDayInAnyZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("middle");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<bool>("offsetChanges");

    // The middle is given in UTC so that it is one definite instant; a local time could be missing
    // or occur twice on the day the clocks change.
    const auto utc = [](int year, int month, int day, int hour, int minute) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
    };
    QTest::newRow("UTC across midnight")
            << QByteArray("UTC") << utc(2026, 12, 17, 0, 0) << 7001 << false;
    QTest::newRow("before 1970") << QByteArray("UTC") << utc(1970, 1, 1, 0, 0) << 7001 << false;
    QTest::newRow("Berlin, clocks go forward")
            << QByteArray("Europe/Berlin") << utc(2026, 3, 29, 1, 0) << 7001 << true;
    QTest::newRow("Berlin, clocks go back")
            << QByteArray("Europe/Berlin") << utc(2026, 10, 25, 1, 0) << 7001 << true;
    // The local change is at 02:00 with an offset of -3:30, which is 05:30 UTC. Code that looks up
    // the offset once per UTC hour would get this one wrong.
    QTest::newRow("St. John's, change at half past a UTC hour")
            << QByteArray("America/St_Johns") << utc(2026, 3, 8, 5, 30) << 7001 << true;
    QTest::newRow("Lord Howe, change of half an hour")
            << QByteArray("Australia/Lord_Howe") << utc(2026, 10, 3, 15, 30) << 7001 << true;
    QTest::newRow("Kathmandu, quarter-hour offset")
            << QByteArray("Asia/Kathmandu") << utc(2026, 12, 16, 18, 15) << 7001 << false;
    // A negative step makes the times fall, so the offset changes in the opposite direction to the
    // row above.
    QTest::newRow("Berlin, clock running backwards over the change")
            << QByteArray("Europe/Berlin") << utc(2026, 10, 25, 1, 0) << -7001 << true;
}

void tst_MainWindowReadout::savesLocalTimeOfDayInAnyZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, middle);
    QFETCH(int, stepMs);
    QFETCH(bool, offsetChanges);

    // Has to stay alive until both texts are made: the save and plainlyWritten use the local zone
    // in force when they run.
    const TimeZoneChange change(zone);
    // Two hours either side, at uneven milliseconds.
    const qint64 count = 2 * 2 * 3600 * 1000 / qAbs(stepMs);
    const qint64 first = middle.toMSecsSinceEpoch() - count / 2 * stepMs;
    QList<QPointF> points;
    for (qint64 i = 0; i < count; ++i)
        points.append(QPointF(double(first + i * stepMs), double(i)));
    const qint64 last = qint64(points.last().x());
    // Makes sure that the zone took effect and the change lies within the points. On a system
    // without the zone data, the rows with a change would otherwise pass without testing one.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(first).offsetFromUtc()
                     != QDateTime::fromMSecsSinceEpoch(last).offsetFromUtc(),
             offsetChanges);
    graph()->append(points);

    const QList<QByteArray> saved = savedAs(QStringLiteral("zone.txt")).split('\n');
    const QList<QByteArray> expected = plainlyWritten(points).split('\n');
    QCOMPARE(saved.size(), expected.size());
    // Comparing line by line makes a failure show the first differing time instead of the whole
    // file.
    for (qsizetype i = 0; i < saved.size(); ++i)
        QCOMPARE(saved.at(i), expected.at(i));
}

void tst_MainWindowReadout::cancelWritesNothing()
{
    graph()->append(QPointF(1000.0, 2.0));
    const QStringList before = QDir(m_files.path()).entryList(QDir::Files);
    // No file name is set, which stands for leaving the dialog without a choice.
    DialogAnswerer answerer;
    save();
    // Shows that the dialog did open; a save that did nothing at all would pass the remaining
    // checks.
    QCOMPARE(answerer.shownCaption, QStringLiteral("Save data..."));
    QCOMPARE(QDir(m_files.path()).entryList(QDir::Files), before);
    QVERIFY(!MainWindowFixture::settings().contains(QStringLiteral("LastFileName")));
}

void tst_MainWindowReadout::secondSaveOpensAtFirstPath()
{
    const QString firstName = m_files.filePath(QStringLiteral("first.txt"));
    {
        DialogAnswerer first;
        first.fileName = firstName;
        save();
    }
    DialogAnswerer second;
    save();
    // The second dialog starts at the full earlier path, file name included, and not just in its
    // folder.
    QCOMPARE(second.shownSelection, firstName);
}

void tst_MainWindowReadout::unwritablePathIsReported()
{
    graph()->append(QPointF(1000.0, 2.0));
    DialogAnswerer answerer;
    // The folder doesn't exist, and the save is expected to report that rather than create it.
    answerer.fileName = m_files.filePath(QStringLiteral("missing-folder/series.txt"));
    save();

    QCOMPARE(answerer.warnings.size(), 1);
    QVERIFY2(answerer.warnings.first().contains(answerer.fileName),
             qPrintable(answerer.warnings.first()));
    QVERIFY(!QFile::exists(answerer.fileName));
}

void tst_MainWindowReadout::failedSaveKeepsExistingFile()
{
    const QString folder = m_files.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    // The mount must come before the file is written, as it hides whatever the folder held.
    if (!mountSmallFileSystem(folder, 16))
        QSKIP("needs root to mount a small file system");

    const QString fileName = folder + QStringLiteral("/series.txt");
    const QByteArray earlier("Time\tTemperature\r\nhh:mm:ss\tK\r\n12:00:00\t77.35\r\n");
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    // Far more than the file system holds.
    QList<QPointF> points;
    for (int i = 0; i < 5000; ++i)
        points.append(QPointF(1.7e12 + i * 1000.0, 77.0 + i * 0.001));
    graph()->append(points);

    DialogAnswerer answerer;
    answerer.fileName = fileName;
    save();

    QCOMPARE(answerer.warnings.size(), 1);
    QVERIFY(answerer.warnings.first().contains(fileName));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The earlier series must survive whole, so the save may not empty the old file before the new
    // content is known to fit.
    QCOMPARE(file.readAll(), earlier);
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

void tst_MainWindowReadout::savesInPlaceWhereFolderTakesNoNewFile()
{
    const QString folder = m_files.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    const QString fileName = folder + QStringLiteral("/series.txt");
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("an earlier, longer series that the save replaces\r\n") > 0);
    }
    // Without write permission nothing can be created or renamed in the folder. The execute bits
    // stay, as they are needed to reach the file, which itself remains writable.
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(folder, readable));
    // Gives the write permission back on every way out, including a skip, so that the temporary
    // folder can be deleted.
    const auto unlock = qScopeGuard(
            [&folder, readable] { QFile::setPermissions(folder, readable | QFile::WriteOwner); });

    const qint64 t0 = localTime(2026, 12, 16, 10, 0, 0, 0);
    graph()->append(QPointF(double(t0), double(77.35f)));
    graph()->append(QPointF(double(t0 + 1000), 300.0));

    // Root ignores the folder's permissions, so the test would prove nothing with those
    // capabilities in force. Declared after the guard, this object goes first and the folder is
    // unlocked with full rights.
    const OrdinaryFileAccess asUser;
    if (!asUser.isActive())
        QSKIP("cannot drop the capabilities that override file permissions");
    // Checks that the folder really refuses new files; if it took them, the in-place path would
    // not be exercised.
    QFile probe(folder + QStringLiteral("/probe"));
    QVERIFY2(!probe.open(QIODevice::WriteOnly), "the folder still takes new files");

    DialogAnswerer answerer;
    answerer.fileName = fileName;
    save();

    QVERIFY2(answerer.warnings.isEmpty(), qPrintable(answerer.warnings.join('\n')));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Time\tTemperature\r\nhh:mm:ss\tK\r\n"
                                        "10:00:00\t77.35\r\n10:00:01\t300\r\n"));
}

void tst_MainWindowReadout::everyPollReachesTheJournal()
{
    auto *journal = m_fixture->window->findChild<PollJournal *>();
    QVERIFY(journal);
    QVERIFY(!journal->fileName().isEmpty());

    pages()->setCurrentIndex(1);
    pages()->setCurrentIndex(2);
    // Clear empties the graph, never the journal.
    QVERIFY(QMetaObject::invokeMethod(m_fixture->window.get(), "deleteMeasureData"));
    // Ends polling before the file is read, so that its number of lines is fixed.
    pages()->setCurrentIndex(0);

    QFile file(journal->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.contains("Control unit\t127.0.0.1\r"));
    QVERIFY(lines.contains("Bus address\t0\r"));
    QVERIFY(lines.contains("Device\tKM6TDM0\r"));
    QVERIFY(lines.contains("DeviceId\t0A1B-2CFF-FFFF-FFFF-FFFF-FFFF\r"));
    // The record's poll, then the temperature's.
    QCOMPARE(lines.size(), 11 + 2 + 1);
    // The journal has the current in microamperes, so 1.5e-6 A is written as 1.5. A poll of the
    // temperature alone leaves the current and voltage columns empty.
    QVERIFY2(lines.at(11).endsWith("\t77.35\t1.5\t0.5\r"), lines.at(11).constData());
    QVERIFY2(lines.at(12).endsWith("\t4.2\t\t\r"), lines.at(12).constData());
    // The text before the first tab is the local time with milliseconds. The ten seconds allow for
    // a slow machine.
    const QDateTime taken = QDateTime::fromString(QString::fromLatin1(lines.at(12).left(
                                                          lines.at(12).indexOf('\t'))),
                                                  Qt::ISODateWithMs);
    QVERIFY(qAbs(taken.msecsTo(QDateTime::currentDateTime())) < 10000);
}

void tst_MainWindowReadout::unwritableJournalIsReportedOnceAndPollingGoesOn()
{
    auto *journal = m_fixture->window->findChild<PollJournal *>();
    QVERIFY(journal);
    // A file where the journal's folder should be.
    QDir(journal->folder()).removeRecursively();
    QFile blocker(journal->folder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto unblock = qScopeGuard([&blocker] { blocker.remove(); });
    // Initialised again, the module's journal has to be opened anew.
    m_fixture->pressInitialize();
    // Initialize made a new driver, so the short time-out has to be set again.
    driver()->setAnswerTimeout(50);
    auto *status = m_fixture->child<QLabel>("lbStatus");
    const QString statusText = status->text();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("journal.*cannot be written")));
    // Both pages poll, and by the end of the second switch the failed write must have been
    // noticed. The report goes into the tool tip, and the status text stays as it was.
    pages()->setCurrentIndex(2);
    pages()->setCurrentIndex(1);
    QVERIFY2(status->toolTip().contains(QLatin1String("journal")), qPrintable(status->toolTip()));
    QCOMPARE(status->text(), statusText);

    // Polling goes on, and a second failed write-out says nothing more.
    m_fixture->unit.clearReceived();
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->unit.receivedFrames().isEmpty(), 3000);
    pages()->setCurrentIndex(2);
    // Two visits to the graph page, two points: the journal's failure costs the graph nothing.
    QCOMPARE(graph()->points().size(), 2);

    // Once the folder can be made, every reading is written and the
    // report goes.
    QVERIFY(QFile::remove(journal->folder()));
    pages()->setCurrentIndex(0);
    QVERIFY(status->toolTip().isEmpty());
    QFile file(journal->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Eleven header lines and at least three readings. It is a lower bound because the number of
    // timed polls on page 1 depends on how fast the test runs.
    QVERIFY(file.readAll().count('\n') >= 11 + 3);
}

void tst_MainWindowReadout::shorterPollIntervalPollsFaster()
{
    // Set before the page is opened, so that the first wait already uses it. Nine waits of 20 ms
    // come to 180 ms, which leaves ample room below the limit.
    m_fixture->window->setPollInterval(20);
    QCOMPARE(m_fixture->window->pollInterval(), 20);
    pages()->setCurrentIndex(1);
    // Ten polls in a time that holds two at the usual interval.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->unit.receivedFrames().size() >= 10, 1500);
}

void tst_MainWindowReadout::closingTellsTheReadingsTaken()
{
    // Each page polls once at once; a page without polling stops the chain.
    pages()->setCurrentIndex(1);
    pages()->setCurrentIndex(2);
    pages()->setCurrentIndex(0);
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::~MainWindow");
    // One reading from page 1 and one from page 2; page 0 adds none.
    QTest::ignoreMessage(QtDebugMsg, "Readings taken: 2");
    // The window is destroyed here and not left to cleanup, so that its closing messages appear
    // while the test still expects them. The accessors that go through the window can't be used
    // after this.
    m_fixture->window.reset();
}

// The tests need widgets, so this main creates a QApplication. The class is declared in a source
// file with Q_OBJECT, which is why its moc output is included after it.
QTEST_MAIN(tst_MainWindowReadout)
#include "tst_mainwindowreadout.moc"
