/*
 * Drives the recycle panel of one module in a real crate window whose modules are played by a
 * simulator, and checks the outcome both in the panel and in the bytes the modules hold. The
 * simulator is started once and keeps its state, while each test gets a window of its own and
 * takes its page and panel from it. A test therefore has to find both relays on and leave them on
 * for the next one. The cases cover a full run, an abort, modules that fall silent, and closing
 * the window during a recycle or with work left over.
 */
#include "recyclepanel.h"

#include "dialoganswerer.h"
#include "modulepage.h"
#include "polljournal.h"
#include "relaypanel.h"
#include "servedcratewindow.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {
using Sequencer = TemperatureRecycleInterface;

constexpr quint8 Address = 1;
constexpr int WaitMs = ServedCrateWindow::WaitMs;

// What the log says after each line's time, from the start on.
QStringList loggedSteps(const QPlainTextEdit *log)
{
    QStringList steps;
    for (const QString &line : log->toPlainText().split(QLatin1Char('\n'))) {
        // Cuts at the first double space only, so "12:00:00  Heating" gives "Heating" and any
        // later double space stays in the step. A line without one gives an empty step, which is
        // still appended and counts in size checks.
        const QString step = line.section(QStringLiteral("  "), 1);
        if (!step.startsWith(QLatin1String("Start:")))
            steps.append(step);
    }
    return steps;
}
} // namespace

class tst_RecyclePanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test function and
    // each of its data rows.
    void initTestCase();
    void init();
    void cleanup();

    void shortRecycleRunsThroughItsStates();
    void abortInHeatingEndsIdleAndNothingFollows();
    void silentModuleIsShownAndTheRecycleEnds();
    void closingWithWorkLeftAsksAndSaysItIsGivenUp();
    void closingAsksBeforeAborting_data();
    void closingAsksBeforeAborting();

private:
    void setTimes(double heating, double thermalization, double cooling);
    int relayBits();
    bool flag1(const QString &kind, quint8 address);

    ServedCrateWindow m_crate;
    // Both pointers are taken from the window that m_crate holds, so they are valid only between
    // init() and the reset of that window.
    ModulePage *m_page = nullptr;
    RecyclePanel *m_panel = nullptr;
};

void tst_RecyclePanel::initTestCase()
{
    QVERIFY(m_crate.startSimulator());
}

void tst_RecyclePanel::init()
{
    QVERIFY(m_crate.openWindow());
    m_page = m_crate.window->page(Address);
    QVERIFY(m_page);
    m_panel = m_page->recycle();
    QVERIFY(m_panel);
    // Every test counts on this start: bit 0 clear is relay 1 on (active low), bit 1 set is relay
    // 2 on (active high). A relay left off by an earlier test is caught here.
    QCOMPARE(relayBits(), 0b10);
}

void tst_RecyclePanel::cleanup()
{
    m_panel = nullptr;
    m_page = nullptr;
    m_crate.window.reset();
    // A failed check leaves a test at once, perhaps with modules still muted. The simulator
    // outlives the window, so both are unmuted here whether or not the test muted them.
    QCOMPARE(m_crate.simulator.command("unmute 1"), QByteArray("ok"));
    QCOMPARE(m_crate.simulator.command("unmute 2"), QByteArray("ok"));
}

void tst_RecyclePanel::setTimes(double heating, double thermalization, double cooling)
{
    m_panel->setTime(Sequencer::Heating, heating, RecyclePanel::Seconds);
    m_panel->setTime(Sequencer::Thermalization, thermalization, RecyclePanel::Seconds);
    m_panel->setTime(Sequencer::CoolingDown, cooling, RecyclePanel::Seconds);
}

int tst_RecyclePanel::relayBits()
{
    const QByteArray image = m_crate.readDirectly(QStringLiteral("tempm1"), Address,
                                                  QStringLiteral("relaysStatus"));
    // Only the two relay bits count: 0b10 is both on, 0b01 both off. A failed read gives -1, which
    // equals no pair of bits and so cannot pass for 0b00.
    return image.size() == 1 ? quint8(image.at(0)) & 0x03 : -1;
}

bool tst_RecyclePanel::flag1(const QString &kind, quint8 address)
{
    // Flag 1 is bit 1 of the status byte.
    const QByteArray image = m_crate.readDirectly(kind, address, QStringLiteral("status"));
    // Anything but a one-byte image gives false, so a true result also shows that the module was
    // read.
    return image.size() == 1 && (image.at(0) & 0x02) != 0;
}

void tst_RecyclePanel::shortRecycleRunsThroughItsStates()
{
    // Module 3 may start with its flag set or clear. The value is kept so that the end of the test
    // can ask for the same one, not merely for a cleared flag.
    const bool flag1Before = flag1(QStringLiteral("sspdm1"), 3);
    QVERIFY(!flag1(QStringLiteral("sspdm0"), 2));
    m_panel->setSspdTicked(2, true);
    m_panel->setSspdTicked(3, true);
    // The half second is deliberate: 1.5 s of heating has to appear in the question rounded up, as
    // 00:00:02.
    setTimes(1.5, 1, 1);
    // Both spies are in place before start(), so that the first change is counted too.
    QSignalSpy progress(m_panel->progressBar(), &QProgressBar::valueChanged);
    QSignalSpy running(m_panel, &RecyclePanel::runningChanged);

    // The question is put and answered inside start(), so the answerer has to exist before the
    // call.
    DialogAnswerer answerer;
    m_panel->start();
    // The question says what will happen, step by step.
    QCOMPARE(answerer.questions.size(), 1);
    const QString question = answerer.questions.constFirst();
    for (const QString &expected :
         {QStringLiteral("Sorption cooler"), QStringLiteral("SSPD A (bus address 2), SSPD B"),
          QStringLiteral("Heating, 00:00:02: Relay 1: Pump heater off."),
          QStringLiteral("Cooling down, 00:00:01")}) {
        QVERIFY2(question.contains(expected), qPrintable(question));
    }
    QVERIFY(m_panel->isRunning());
    QVERIFY(!m_panel->startButton()->isEnabled());
    QVERIFY(m_panel->abortButton()->isEnabled());

    // The SSPD modules are held and the relays off while it heats.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), Sequencer::Heating, WaitMs);
    QVERIFY(flag1(QStringLiteral("sspdm0"), 2));
    QVERIFY(flag1(QStringLiteral("sspdm1"), 3));
    // Both relays off is the exact reverse of the start: bit 0 set for the active-low relay 1, bit
    // 1 clear for the active-high relay 2.
    QCOMPARE(relayBits(), 0b01);
    // The relays are the recycle's meanwhile.
    QVERIFY(m_page->relays()->countdownLabel(0)->text().contains(QLatin1String("recycle")));

    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isRunning(), WaitMs);
    QCOMPARE(m_panel->state(), Sequencer::Idle);
    QCOMPARE(m_panel->stateLabel()->text(), QStringLiteral("Idle"));
    QCOMPARE(loggedSteps(m_panel->log()),
             (QStringList{"Starting Recycle", "Saving Params", "Setup SSPD", "Heating",
                          "Thermalization", "Cooling Down", "Finish Recycling", "Idle"}));
    // The bar moved forward and was reset at the end.
    QVERIFY(progress.size() >= 5);
    int highest = 0;
    for (const QList<QVariant> &value : std::as_const(progress)) {
        // A value may fall only to 0. The run 0, 300, 700, 0 passes, while 300 followed by 200
        // fails.
        QVERIFY(value.at(0).toInt() >= highest || value.at(0).toInt() == 0);
        highest = qMax(highest, value.at(0).toInt());
    }
    QVERIFY(highest > int(Sequencer::ProgressScale) / 2);
    QCOMPARE(m_panel->progressBar()->value(), 0);
    // One change when the recycle starts and one when it ends; a third would mean that the running
    // state flickered.
    QCOMPARE(running.size(), 2);
    // The closing text may follow the end of the run, so it is waited for rather than compared at
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->statusLabel()->text(),
                              QStringLiteral("The recycle has ended; both relays are on."), WaitMs);

    // Everything is put back.
    QCOMPARE(relayBits(), 0b10);
    QVERIFY(!flag1(QStringLiteral("sspdm0"), 2));
    QCOMPARE(flag1(QStringLiteral("sspdm1"), 3), flag1Before);
    QVERIFY(m_panel->startButton()->isEnabled());

    // Each step is in the module's journal, among its readings.
    m_page->journal()->writeOut();
    QFile journal(m_page->journal()->fileName());
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray text = journal.readAll();
    for (const char *step :
         {"\tRecycle: Heating\r\n", "\tRecycle: Cooling Down\r\n", "\tRecycle: Idle\r\n"}) {
        const qsizetype at = text.indexOf(step);
        QVERIFY2(at > 0, step);
        // Both searches go backwards from the step. They meet at the same line break only if the
        // step's own line begins with "# ", which sets it apart from the readings.
        QVERIFY(text.lastIndexOf("\n# ", at) == text.lastIndexOf('\n', at));
    }
}

void tst_RecyclePanel::abortInHeatingEndsIdleAndNothingFollows()
{
    m_panel->setSspdTicked(2, true);
    // The phases add up to 4 s, so the wait of 4.5 s after the abort outlasts all that could still
    // have been due.
    setTimes(2, 1, 1);
    DialogAnswerer answerer;
    m_panel->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), Sequencer::Heating, WaitMs);
    QCOMPARE(relayBits(), 0b01);

    m_panel->abort();
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isRunning(), WaitMs);
    // The first three entries, up to "Setup SSPD", are skipped as they come before heating. With
    // the four expected here the log has seven, the number that must still stand after the wait.
    QCOMPARE(loggedSteps(m_panel->log()).mid(3),
             (QStringList{"Heating", "Abort asked for", "Process Aborted", "Idle"}));
    QCOMPARE(relayBits(), 0b10);
    QVERIFY(!flag1(QStringLiteral("sspdm0"), 2));

    // Past the end of every phase, nothing of the recycle has run.
    QTest::qWait(4500);
    QCOMPARE(loggedSteps(m_panel->log()).size(), 7);
    QCOMPARE(relayBits(), 0b10);
    QCOMPARE(m_panel->state(), Sequencer::Idle);
}

void tst_RecyclePanel::silentModuleIsShownAndTheRecycleEnds()
{
    m_panel->setSspdTicked(2, true);
    setTimes(1, 1, 1);
    DialogAnswerer answerer;
    m_panel->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), Sequencer::Heating, WaitMs);
    QVERIFY(flag1(QStringLiteral("sspdm0"), 2));

    // The modules are muted only now, with the relays off and the flag set, so that the recycle
    // has something to put back that they cannot take.
    QCOMPARE(m_crate.simulator.command("mute 1"), QByteArray("ok"));
    QCOMPARE(m_crate.simulator.command("mute 2"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->statusLabel()->text().contains(
                                     QLatin1String("does not answer")),
                             WaitMs);
    QVERIFY(m_panel->abortButton()->isEnabled());
    // It goes on by its clock, and says where it is.
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isRunning(), WaitMs);
    const QStringList steps = loggedSteps(m_panel->log());
    QVERIFY(steps.contains(QStringLiteral("The module does not answer")));
    QVERIFY(steps.contains(QStringLiteral("Idle")));
    // The retry is logged after "Idle": the recycle itself is over, but what it owes the modules
    // is not.
    QVERIFY2(steps.constLast().startsWith(QLatin1String("Not done, tried again: ")),
             qPrintable(steps.constLast()));

    // What the modules did not take is shown, and tried again.
    const QString status = m_panel->statusLabel()->text();
    for (const char *expected : {"relay1 not back on", "module 1 did not answer",
                                 "flag 1 of SSPD module 2 not put back", "tried again"})
        QVERIFY2(status.contains(QLatin1String(expected)), qPrintable(status));
    QVERIFY(!m_panel->undone().isEmpty());
    // The relays stay the recycle's meanwhile, and the Relays tab says so.
    RelayPanel *relays = m_page->relays();
    QVERIFY(relays->countdownLabel(1)->text().contains(QLatin1String("keeps this relay")));
    // The recycle still holds the relays although isRunning() is false, so a switch by hand must
    // be refused with the reason in the status.
    relays->switchRelay(1, false);
    auto *relayStatus = relays->findChild<QLabel *>(QStringLiteral("relayStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(relayStatus->text().contains(
                                     QLatin1String("was not switched: a recycle of module 1")),
                             WaitMs);

    // Once the modules answer again, the relays and the flag go back by
    // themselves, and the panel lets them go.
    QCOMPARE(m_crate.simulator.command("unmute 1"), QByteArray("ok"));
    QCOMPARE(m_crate.simulator.command("unmute 2"), QByteArray("ok"));
    // The retries run in their own time, so the bytes in the modules are waited for first and the
    // panel's account of them after that.
    QTRY_COMPARE_WITH_TIMEOUT(relayBits(), 0b10, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!flag1(QStringLiteral("sspdm0"), 2), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->statusLabel()->text().startsWith(
                                     QLatin1String("The recycle's work is done")),
                             WaitMs);
    QCOMPARE(loggedSteps(m_panel->log()).constLast(),
             QStringLiteral("What was left undone is done (read back)"));
    QVERIFY(m_panel->undone().isEmpty());
    QVERIFY(relays->countdownLabel(1)->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->statusLabel()->text(),
                              QStringLiteral("The recycle's work is done: the modules have taken "
                                             "what was left, and both relays are on."),
                              WaitMs);
}

void tst_RecyclePanel::closingWithWorkLeftAsksAndSaysItIsGivenUp()
{
    // No SSPD module is ticked here, so the relays of module 1 are what is left to put back.
    setTimes(1, 1, 1);
    {
        // This answerer is gone before the next one is made, so the later count of one question
        // covers the closing question alone.
        DialogAnswerer answerer;
        m_panel->start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), Sequencer::Heating, WaitMs);
    QCOMPARE(m_crate.simulator.command("mute 1"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isRunning(), WaitMs);
    QVERIFY(!m_panel->undone().isEmpty());

    DialogAnswerer answerer;
    answerer.answerYes = false;
    // The answer no must keep the window open and the undone work in place, so that the retries
    // are not lost by asking.
    QVERIFY(!m_crate.window->close());
    QCOMPARE(answerer.questions.size(), 1);
    QVERIFY2(answerer.questions.constFirst().contains(
                     QLatin1String("The last recycle on Sorption cooler has left what the "
                                   "modules have not taken yet: relay")),
             qPrintable(answerer.questions.constFirst()));
    QVERIFY(answerer.questions.constFirst().contains(QLatin1String("it is given up")));
    QVERIFY(!m_panel->undone().isEmpty());

    answerer.answerYes = true;
    QVERIFY(m_crate.window->close());
    // The name is fetched while the page still exists; the journal is read only after the window
    // has been destroyed.
    const QString journalName = m_page->journal()->fileName();
    m_panel = nullptr;
    m_page = nullptr;
    m_crate.window.reset();
    // Not lost without a word: the journal keeps what was given up.
    QFile journal(journalName);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray text = journal.readAll();
    QVERIFY2(text.contains("\tRecycle: Given up, not done: relay"), text.right(400).constData());

    // Nobody switches them back now; the next test wants them on.
    QCOMPARE(m_crate.simulator.command("unmute 1"), QByteArray("ok"));
    // Mask 0x3 in the high nibble; relay 1 on is low, relay 2 on is high.
    QVERIFY(m_crate.writeDirectly(QStringLiteral("tempm1"), Address, QStringLiteral("relaysStatus"),
                                  QByteArray(1, char(0x32))));
    // The byte 0x32 is mask 3 and value 2: both relays are addressed, and 0b10 reads back as both
    // on.
    QCOMPARE(relayBits(), 0b10);
}

void tst_RecyclePanel::closingAsksBeforeAborting_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("stay") << false;
    QTest::newRow("abort and close") << true;
}

void tst_RecyclePanel::closingAsksBeforeAborting()
{
    QFETCH(bool, yes);
    // At 60 s a phase the recycle would run for three minutes, so an early end can be put down to
    // the abort.
    setTimes(60, 60, 60);
    {
        DialogAnswerer answerer;
        m_panel->start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->state(), Sequencer::Heating, WaitMs);

    DialogAnswerer answerer;
    answerer.answerYes = yes;
    QCOMPARE(m_crate.window->close(), yes);
    QCOMPARE(answerer.questions.size(), 1);
    QVERIFY2(answerer.questions.constFirst().contains(
                     QLatin1String("A recycle runs on Sorption cooler: it is aborted")),
             qPrintable(answerer.questions.constFirst()));
    QCOMPARE(m_crate.window->isVisible(), !yes);
    if (yes) {
        // The window is closed but not yet destroyed, since m_crate holds it until cleanup(). The
        // panel can thus still be asked while the abort finishes and the relays go back on.
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isRunning(), WaitMs);
        QCOMPARE(relayBits(), 0b10);
    } else {
        // Refusing must leave the recycle untouched: still running, with both relays off as
        // heating needs them.
        QVERIFY(m_panel->isRunning());
        QCOMPARE(relayBits(), 0b01);
    }
}

QTEST_MAIN(tst_RecyclePanel)
#include "tst_recyclepanel.moc"
