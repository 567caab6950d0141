/*
 * Runs whole crate windows against simulated crates, from the scan to polls, settings, commands,
 * journals, trends and firmware loads. Each test starts with a fresh window that has scanned the
 * crate over loopback; the serial tests drop it and build a SerialCrate with a simulator of its
 * own. Work goes on in the event loop, so tests hold signal spies or retry a condition until it is
 * true. What a window claims is checked from outside where possible, by direct reads of the module
 * or by the files written.
 */
#include "cratewindow.h"

#include "commondriver.h"
#include "cratesettings.h"
#include "cutcpsocketiointerface.h"
#include "dialoganswerer.h"
#include "drivertable.h"
#include "fieldeditor.h"
#include "fieldinput.h"
#include "firmwarepanel.h"
#include "livevaluelist.h"
#include "modulepage.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "ptypair.h"
#include "servedcratewindow.h"
#include "servingsimulator.h"
#include "settingsform.h"
#include "temperaturegraph.h"
#include "trendchart.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {
const QString Examples = QStringLiteral(THERMIVEX_EXAMPLES_DIR);
constexpr int WaitMs = ServedCrateWindow::WaitMs;
constexpr int FastPoll = ServedCrateWindow::FastPoll;

// The position in the list is the module's bus address, so Kinds.at(4) is the kind at address 4.
// The order must match the example crate.
const QStringList Kinds{"tempm0",   "tempm1",    "sspdm0",   "sspdm1",
                        "heaterm0", "sisbiasm0", "sislinem0"};

// Counts a journal's reading lines, or gives -1 if the file cannot be opened.
int readingsIn(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The header's last line is the units'.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // With the units at index 1 and three readings, split() gives 6 items, the last one empty
    // after the final newline: 6 - 1 - 2 = 3.
    int at = 0;
    while (at < lines.size() && !lines.at(at).startsWith("ISO 8601"))
        ++at;
    return int(lines.size()) - at - 2;
}
// A crate of its own on the serial side of a second simulator, and a window
// that has scanned it over the line.
struct SerialCrate
{
    // Brings the parts up in the order they need each other: the line, the simulator on its end B,
    // then the window on its end A. True means that the scan ended and found all seven modules.
    bool open(const QString &journals, const QStringList &simulatorOptions = {})
    {
        if (!line.start()) {
            qWarning("%s", qPrintable(line.errorString()));
            return false;
        }
        // The suite's own simulator still runs beside this one. Port 0, by convention any free
        // port, keeps the two from wanting the same one.
        if (!simulator.start(QStringList{QStringLiteral("--crate"), Examples + "/full-crate.json",
                                         QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("--port"), QStringLiteral("0"),
                                         QStringLiteral("--no-discovery"),
                                         QStringLiteral("--serial"), line.path(PtyPair::B)}
                             + simulatorOptions)) {
            return false;
        }
        window.setJournalFolder(journals);
        window.setScanRange(0, 8);
        window.show();
        // Must exist before the connection starts, as the scan follows from it.
        QSignalSpy scanned(&window, &CrateWindow::scanFinished);
        window.connectToLine(line.path(PtyPair::A), QStringLiteral("none"));
        return scanned.wait(WaitMs) && window.pages().size() == Kinds.size();
    }

    // Destroyed last, after the window and the simulator that have its ends open.
    PtyPair line;
    ServingSimulator simulator{QStringLiteral(THERMIVEX_SIM_PATH)};
    CrateWindow window;
};
} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, and initTestCase() once
// before them.
class tst_CrateWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scanListsTheCrate();
    void everyKindShowsItsValues_data();
    void everyKindShowsItsValues();
    void editRoundTrip_data();
    void editRoundTrip();
    void unacknowledgedWriteIsNotApplied();
    void commandAsksFirst_data();
    void commandAsksFirst();
    void silencedModuleGoesStaleAlone();
    void journalHoldsEveryReading();
    void trendsSaveTheShownLinesAndClear();
    void rescanShowsModulesThatCameAndWent();
    void pollIntervalIsKeptPerModule();
    void rs485LineTakesTurns();
    void firmwareLoadOnTheLineShowsTheNewVersion();

private:
    // Must come before the references below, which are bound to its members. m_window refers to
    // the pointer itself, so it follows each new window that openWindow() makes.
    ServedCrateWindow m_crate;
    ServingSimulator &m_simulator = m_crate.simulator;
    QTemporaryDir &m_journals = m_crate.journals;
    std::unique_ptr<CrateWindow> &m_window = m_crate.window;
};

void tst_CrateWindow::initTestCase()
{
    QVERIFY(m_crate.startSimulator());
}

// openWindow() clears the stored settings first, so a poll interval kept by one test does not
// reach the next.
void tst_CrateWindow::init()
{
    QVERIFY(m_crate.openWindow());
}

// Ends the window and its polls before the next one connects to the same simulator.
void tst_CrateWindow::cleanup()
{
    m_window.reset();
}

void tst_CrateWindow::scanListsTheCrate()
{
    const QTreeWidget *tree = m_window->moduleTree();
    // The scan covers addresses 0 to 8, but just the seven modules that answer get a row.
    QCOMPARE(tree->topLevelItemCount(), Kinds.size());
    QCOMPARE(m_window->pages().size(), Kinds.size());
    // The modules sit at addresses 0 to 6 without a gap, so the row number is also the address.
    for (int address = 0; address < Kinds.size(); ++address) {
        const QTreeWidgetItem *item = tree->topLevelItem(address);
        QCOMPARE(item->text(CrateWindow::AddressColumn), QString::number(address));
        QVERIFY(item->text(CrateWindow::TypeColumn).startsWith(QLatin1String("KM6")));
        QVERIFY(!item->text(CrateWindow::UdidColumn).isEmpty());
        // An empty state stands for a module that answers; the rescan test shows the other case,
        // "gone".
        QCOMPARE(item->text(CrateWindow::StateColumn), QString());
        QCOMPARE(m_window->page(quint8(address))->table()->kind(), Kinds.at(address));
    }
    // The site file's names.
    QCOMPARE(tree->topLevelItem(0)->text(CrateWindow::NameColumn),
             QStringLiteral("Detector stage thermometer"));
    QCOMPARE(tree->topLevelItem(1)->text(CrateWindow::NameColumn),
             QStringLiteral("Sorption cooler"));
}

// The names are the trend lines expected at the start. Pages with an empty list must draw none.
void tst_CrateWindow::everyKindShowsItsValues_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("trended");
    for (int address = 0; address < Kinds.size(); ++address) {
        QStringList trended;
        if (address == 0)
            trended = QStringList{"Detector stage"};
        else if (address == 1)
            trended = QStringList{"Pump", "Cold head", "4 K plate", "40 K plate"};
        QTest::newRow(qPrintable(Kinds.at(address))) << address << trended;
    }
}

// Checks the page's labels and trend lines against its latest round, then that round against the
// module itself.
void tst_CrateWindow::everyKindShowsItsValues()
{
    QFETCH(int, address);
    QFETCH(QStringList, trended);

    ModulePage *page = m_window->page(quint8(address));
    QSignalSpy polled(page->poller(), &ModulePoller::polled);
    QVERIFY(polled.wait(WaitMs));
    // A second round, because each trend line must have at least two points below.
    QVERIFY(polled.wait(WaitMs));
    const LiveValueList &values = page->values();
    QVERIFY(values.count() > 0);
    QStringList texts;
    QStringList drawn;
    for (int value = 0; value < values.count(); ++value) {
        const QLabel *label = page->valueLabel(value);
        // Each value as the site would have it read, from the latest round.
        QCOMPARE(label->text(), values.displayText(value, page->lastImages()));
        QVERIFY2(!label->text().isEmpty(), qPrintable(values.name(value)));
        QVERIFY(label->isEnabled());
        texts.append(label->text());
        if (page->trends()->isTrended(value)) {
            drawn.append(values.name(value));
            const int line = page->trends()->lineOf(value);
            QVERIFY(page->trends()->graph()->points(line).size() >= 2);
        }
    }
    // Names were collected in value order, so this checks the order as well as the choice of
    // lines.
    QCOMPARE(drawn, trended);

    // The page follows the module: what it shows of a module that holds
    // still is what the module reports, and of one whose values move (a
    // cool-down, a sweep), the next round shows them moved.
    const QString entry = page->poller()->entries().constFirst()->name;
    // Two direct reads, 2 * 150 ms = 300 ms apart, tell whether this module's values move at all,
    // and so which check applies below.
    const QByteArray first = m_crate.readDirectly(Kinds.at(address), quint8(address), entry);
    QTest::qWait(2 * FastPoll);
    const QByteArray second = m_crate.readDirectly(Kinds.at(address), quint8(address), entry);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // Drops the earlier rounds, so that the one compared arrived after the second direct read.
    polled.clear();
    QVERIFY(polled.wait(WaitMs));
    // The signal's second argument holds one image per polled entry; the first belongs to the
    // entry read directly above.
    const QByteArray shown = polled.last().at(1).value<QList<QByteArray>>().constFirst();
    if (first == second) {
        QCOMPARE(shown, second);
    } else {
        // A moving value cannot be compared with a direct read taken at another moment, so the
        // next round just has to differ from this one.
        QVERIFY(polled.wait(WaitMs));
        QVERIFY(polled.last().at(1).value<QList<QByteArray>>().constFirst() != shown);
    }
}

// An empty field name picks the editor of an entry that is one plain value rather than a record.
// The typed and the held text are separate columns, as the module's text need not be what was
// typed.
void tst_CrateWindow::editRoundTrip_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("held");

    // clang-format off
    QTest::newRow("float") << 4 << "eepromConst" << "eepromFloat1" << "-2.75" << "-2.75";
    QTest::newRow("bool") << 2 << "boolSetting" << "" << "true" << "true";
    QTest::newRow("record field") << 2 << "params" << "paramUint" << "42" << "42";
    QTest::newRow("enumeration") << 1 << "switcherMode" << "" << "auto" << "auto";
    // clang-format on
}

// Types into one field, applies it, and reads the module directly to see that the field changed
// and the others of its record did not.
void tst_CrateWindow::editRoundTrip()
{
    QFETCH(int, address);
    QFETCH(QString, entry);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, held);

    ModulePage *page = m_window->page(quint8(address));
    SettingsForm *form = page->settings();
    QSignalSpy finished(form, &SettingsForm::finished);
    // The form is read before anything is typed, so that the editor starts from the module's
    // value.
    form->read();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(form->status(entry), QStringLiteral("Read"));

    FieldEditor *editor = nullptr;
    // An entry may have several editors, one per field, told apart by the field's path.
    for (FieldEditor *candidate : form->editors(entry)) {
        if (candidate->field().path == field)
            editor = candidate;
    }
    QVERIFY(editor);
    QVERIFY(editor->isEnabled());
    // Another field of the record goes back as the module holds it.
    const QByteArray before = m_crate.readDirectly(page->table()->kind(), quint8(address), entry);
    enter(editor, typed);
    QVERIFY(editor->isModified());
    form->apply();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(form->status(entry), QStringLiteral("Applied"));
    QCOMPARE(shownText(*editor), held);

    const QByteArray after = m_crate.readDirectly(page->table()->kind(), quint8(address), entry);
    // The same layout decodes the images taken before and after, so a difference between them
    // comes from the bytes.
    const ValueLayout &layout = page->table()->entry(entry)->layout;
    const ValueLayout::Field *written = layout.field(field);
    QVERIFY(written);
    QCOMPARE(ValueLayout::text(*written, after), held);
    // In the "record field" row this covers the rest of "params"; an entry with a single field has
    // nothing more to compare.
    for (const ValueLayout::Field &other : layout.fields()) {
        if (other.path != field)
            QCOMPARE(ValueLayout::text(other, after), ValueLayout::text(other, before));
    }
}

// Applies an edit while the module is silent: the form must report the failure, keep the typed
// value as still modified, and leave the module as it was.
void tst_CrateWindow::unacknowledgedWriteIsNotApplied()
{
    ModulePage *page = m_window->page(2);
    SettingsForm *form = page->settings();
    QSignalSpy finished(form, &SettingsForm::finished);
    form->read();
    QVERIFY(finished.wait(WaitMs));
    FieldEditor *editor = nullptr;
    for (FieldEditor *candidate : form->editors(QStringLiteral("params"))) {
        if (candidate->field().path == QLatin1String("paramUint"))
            editor = candidate;
    }
    QVERIFY(editor);
    enter(editor, QStringLiteral("77"));

    // Read before the mute, as a silent module would not answer this read either.
    const QByteArray before = m_crate.readDirectly(QStringLiteral("sspdm0"), 2,
                                                   QStringLiteral("params"));
    QCOMPARE(m_simulator.command("mute 2"), QByteArray("ok"));
    form->apply();
    // The result is kept and checked after the unmute. A QVERIFY failing here would return at once
    // and leave module 2 silent for later tests.
    const bool ended = finished.wait(WaitMs);
    QCOMPARE(m_simulator.command("unmute 2"), QByteArray("ok"));
    QVERIFY(ended);
    QVERIFY2(form->status(QStringLiteral("params")).startsWith(QLatin1String("Not applied")),
             qPrintable(form->status(QStringLiteral("params"))));
    // What was typed stays, to be applied again.
    QCOMPARE(shownText(*editor), QStringLiteral("77"));
    QVERIFY(editor->isModified());
    QCOMPARE(m_crate.readDirectly(QStringLiteral("sspdm0"), 2, QStringLiteral("params")), before);
}

void tst_CrateWindow::commandAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes sends") << true;
    QTest::newRow("no sends nothing") << false;
}

// Runs the same command twice, once confirmed and once declined, and tells the cases apart by the
// status label.
void tst_CrateWindow::commandAsksFirst()
{
    QFETCH(bool, yes);
    ModulePage *page = m_window->page(4);
    auto *status = page->findChild<QLabel *>(QStringLiteral("commandStatus"));
    QVERIFY(status);
    // Must exist before execute(), which asks its question before it returns: the question is
    // counted right after the call.
    DialogAnswerer answerer;
    answerer.answerYes = yes;
    page->execute(QStringLiteral("commandA"));
    QCOMPARE(answerer.questions.size(), 1);
    QVERIFY(answerer.questions.constFirst().contains(QLatin1String("\"commandA\"")));
    // The confirmed command ends later, in the event loop, so its status is awaited; a declined
    // one leaves the label empty.
    if (yes)
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("\"commandA\" done"), WaitMs);
    else
        QCOMPARE(status->text(), QString());
}

// Silences one module and checks that its page alone goes stale while its neighbour polls on, and
// that it recovers when answers return.
void tst_CrateWindow::silencedModuleGoesStaleAlone()
{
    ModulePage *silent = m_window->page(4);
    ModulePage *neighbour = m_window->page(5);
    QSignalSpy neighbourPolled(neighbour->poller(), &ModulePoller::polled);
    QVERIFY(neighbourPolled.wait(WaitMs));

    QCOMPARE(m_simulator.command("mute 4"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(silent->isStale(), WaitMs);
    const QLabel *label = silent->valueLabel(0);
    QVERIFY(!label->isEnabled());
    QVERIFY2(label->toolTip().startsWith(QLatin1String("No answer since ")),
             qPrintable(label->toolTip()));
    // The old value stays, greyed.
    QVERIFY(!label->text().isEmpty());

    // The count starts again here, so the three rounds all fall after module 4 was found stale.
    neighbourPolled.clear();
    QTRY_VERIFY_WITH_TIMEOUT(neighbourPolled.size() >= 3, WaitMs);
    QVERIFY(!neighbour->isStale());

    // Nothing but the unmute is needed: the stale page's own polls find the module again.
    QCOMPARE(m_simulator.command("unmute 4"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!silent->isStale(), WaitMs);
    QVERIFY(label->isEnabled());
    QCOMPARE(label->toolTip(), QString());
}

// Compares the journal file with the readings the page took, in number and in the last line's
// content.
void tst_CrateWindow::journalHoldsEveryReading()
{
    ModulePage *page = m_window->page(1);
    QSignalSpy polled(page->poller(), &ModulePoller::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 5, WaitMs);
    page->poller()->stop();
    // A round in flight ends by its answer.
    QTest::qWait(4 * ModulePoller::DefaultAnswerTimeout);
    // Those before the spy, too.
    const int before = readingsIn(page->journal()->fileName());
    // The count before this call is lower than the one after it, which shows that readings are
    // held back until they are written out.
    page->journal()->writeOut();
    const int all = readingsIn(page->journal()->fileName());
    // At least as many, not exactly: rounds that came before the spy was made are in the file but
    // not in its count.
    QVERIFY2(all >= int(polled.size()), qPrintable(QString::number(all)));
    QVERIFY(all > before);

    QFile file(page->journal()->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // One column per polled value, named as the site names it.
    QVERIFY(text.contains("Time\trelaysStatus\tPump\tCold head\t4 K plate\t40 K plate\t"));
    const QList<QByteArray> lines = text.split('\n');
    // The item after the final newline is empty, so the last reading is the one before it.
    // trimmed() takes off the line's carriage return.
    const QByteArray last = lines.at(lines.size() - 2).trimmed();
    // The time comes first, then one cell per value, so there are as many tabs as values.
    QCOMPARE(last.count('\t'), page->values().count());
    // The last reading as the page took it.
    const QList<QByteArray> cells = last.split('\t');
    // Cell 0 is the time, so value n is in cell n + 1.
    for (int value = 0; value < page->values().count(); ++value)
        QCOMPARE(cells.at(value + 1), page->values().journalText(value, page->lastImages()));
}

// Saves the trends with one line hidden and another added late, and checks the columns, the gaps
// and the last row against the graph's points.
void tst_CrateWindow::trendsSaveTheShownLinesAndClear()
{
    ModulePage *page = m_window->page(1);
    QSignalSpy polled(page->poller(), &ModulePoller::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, WaitMs);
    // The 40 K plate hidden, the relays drawn: a line added later has no
    // reading at the times before it.
    page->trendBox(4)->setChecked(false);
    // Box 0 is relaysStatus. Its line is added after the others, so its column comes last in the
    // file.
    page->trendBox(0)->setChecked(true);
    // More rounds are awaited so that the new line gets readings; those before it were drawn leave
    // its cells empty.
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 5, WaitMs);
    // The polls must be over before the save, or new points would make the graph differ from the
    // file.
    page->poller()->stop();
    QTest::qWait(4 * ModulePoller::DefaultAnswerTimeout);

    TrendChart *trends = page->trends();
    const QString fileName = m_journals.filePath(QStringLiteral("trends.tsv"));
    QString error;
    QVERIFY2(trends->save(fileName, &error), qPrintable(error));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.at(0), QByteArray("Time\tPump\tCold head\t4 K plate\trelaysStatus\r"));
    // The relays have no unit, so the last cell of this line is empty and the carriage return
    // follows the tab.
    QCOMPARE(lines.at(1), QByteArray("ISO 8601\tK\tK\tK\t\r"));
    // Points are kept by line, not by value, and lineOf() turns the one into the other: value 1 is
    // the pump.
    const QList<QPointF> &pump = trends->graph()->points(trends->lineOf(1));
    const QList<QPointF> &relays = trends->graph()->points(trends->lineOf(0));
    // Three items are not readings: two header lines and the empty one after the final newline.
    // Five points give 8 items.
    QCOMPARE(lines.size() - 3, pump.size());
    QVERIFY(relays.size() < pump.size());
    // The first rows have no relays, the last one has every line.
    QVERIFY(lines.at(2).endsWith("\t\r"));
    // chopped(1) drops the carriage return, which would otherwise stick to the last cell.
    const QList<QByteArray> last = lines.at(lines.size() - 2).chopped(1).split('\t');
    // The time and the four shown lines.
    QCOMPARE(last.size(), 5);
    // The graph's points are doubles, so they go back to float before being turned into text as
    // the file has it.
    QCOMPARE(last.at(1), PollJournal::number(float(pump.last().y())));
    QCOMPARE(last.at(4), PollJournal::number(float(relays.last().y())));

    trends->clear();
    QCOMPARE(trends->graph()->points(trends->lineOf(1)).size(), 0);
}

// A silenced module stands in for one taken out of the crate. Its row must stay and say "gone",
// then lose the word when a later scan finds it.
void tst_CrateWindow::rescanShowsModulesThatCameAndWent()
{
    ModulePage *kept = m_window->page(0);
    QCOMPARE(m_simulator.command("mute 3"), QByteArray("ok"));
    QSignalSpy scanned(m_window.get(), &CrateWindow::scanFinished);
    m_window->rescan();
    QVERIFY(scanned.wait(WaitMs));
    // Unmuted before the checks, so that one that fails does not leave the module silent.
    QCOMPARE(m_simulator.command("unmute 3"), QByteArray("ok"));
    const QTreeWidget *tree = m_window->moduleTree();
    QCOMPARE(tree->topLevelItem(3)->text(CrateWindow::StateColumn), QStringLiteral("gone"));
    QCOMPARE(tree->topLevelItem(0)->text(CrateWindow::StateColumn), QString());
    // A module still there keeps its page, its trends and its poll.
    QCOMPARE(m_window->page(0), kept);
    QSignalSpy polled(kept->poller(), &ModulePoller::polled);
    QVERIFY(polled.wait(WaitMs));

    m_window->rescan();
    // wait() counts signals that arrive after it is called, so the first scan's signal does not
    // satisfy it.
    QVERIFY(scanned.wait(WaitMs));
    QCOMPARE(tree->topLevelItem(3)->text(CrateWindow::StateColumn), QString());
}

// An interval set in the page's box must survive a new connection, and must belong to that module
// alone.
void tst_CrateWindow::pollIntervalIsKeptPerModule()
{
    auto *interval = m_window->page(3)->findChild<QDoubleSpinBox *>(QStringLiteral("interval"));
    QVERIFY(interval);
    // The box still shows 1.0 although the poller runs at 150 ms, because openWindow() set the
    // poller directly. The box counts seconds and the poller milliseconds, so 2.5 becomes 2500.
    QCOMPARE(interval->value(), 1.0);
    interval->setValue(2.5);
    QCOMPARE(m_window->page(3)->poller()->interval(), 2500);

    // The next run, or the next connection.
    QSignalSpy scanned(m_window.get(), &CrateWindow::scanFinished);
    // Pages are looked up anew after connecting again, rather than kept from before.
    m_window->connectToUnit(QStringLiteral("127.0.0.1"));
    QVERIFY(scanned.wait(WaitMs));
    QCOMPARE(m_window->page(3)->poller()->interval(), 2500);
    // Module 2 is back at the default, not at 150 ms: an interval set on the poller alone is not
    // kept.
    QCOMPARE(m_window->page(2)->poller()->interval(), ModulePoller::DefaultInterval);
}

// Puts polls, a settings read and a new scan on one serial line together, and checks that none of
// them makes a module look silent.
void tst_CrateWindow::rs485LineTakesTurns()
{
    m_window.reset();
    SerialCrate crate;
    QVERIFY(crate.open(m_journals.path()));
    CrateWindow &window = crate.window;
    QSignalSpy scanned(&window, &CrateWindow::scanFinished);
    QCOMPARE(window.pages().size(), Kinds.size());

    // Every module polls on the one line, and a settings read finds its
    // turn between the polls.
    QList<std::shared_ptr<QSignalSpy>> polled;
    // One spy per poller, so that a module left without a turn shows. They are held by shared
    // pointer because a QSignalSpy cannot be copied into a list.
    for (ModulePage *page : window.pages()) {
        page->poller()->setInterval(FastPoll);
        polled.append(std::make_shared<QSignalSpy>(page->poller(), &ModulePoller::polled));
    }
    SettingsForm *form = window.page(2)->settings();
    QSignalSpy finished(form, &SettingsForm::finished);
    form->read();
    // The read is answered while seven pollers ask for the line at 150 ms intervals.
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(form->status(QStringLiteral("params")), QStringLiteral("Read"));
    for (const auto &spy : std::as_const(polled))
        QTRY_VERIFY_WITH_TIMEOUT(spy->size() >= 2, WaitMs);
    for (ModulePage *page : window.pages())
        QVERIFY(!page->isStale());

    // A scan again, while the polls run, waits for its turn on the line
    // and finds every module still there.
    window.rescan();
    QVERIFY(scanned.wait(WaitMs));
    const QTreeWidget *tree = window.moduleTree();
    QCOMPARE(tree->topLevelItemCount(), Kinds.size());
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        QCOMPARE(tree->topLevelItem(row)->text(CrateWindow::StateColumn), QString());
    // Cleared first, so that a round from before the scan does not count: each module must be
    // polled again after it.
    for (const auto &spy : std::as_const(polled)) {
        spy->clear();
        QTRY_VERIFY_WITH_TIMEOUT(spy->size() >= 1, WaitMs);
    }
}

// The moc code needs the class declaration, not the bodies of its members, so a test defined below
// it still belongs to the class.
QTEST_MAIN(tst_CrateWindow)
#include "tst_cratewindow.moc"

void tst_CrateWindow::firmwareLoadOnTheLineShowsTheNewVersion()
{
    // Drops the loopback window that init() opened; the serial crate below brings its own.
    m_window.reset();
    // Declared before the crate, so that the folder is removed after the simulator that was given
    // it for its firmware output has gone.
    QTemporaryDir images;
    SerialCrate crate;
    // The 4 is the bus address of the module that the load below goes to.
    QVERIFY(crate.open(m_journals.path(), {QStringLiteral("--bootloader"), QStringLiteral("4"),
                                           QStringLiteral("--firmware-out"), images.path()}));
    CrateWindow &window = crate.window;
    QSignalSpy scanned(&window, &CrateWindow::scanFinished);
    // Finds the row by its address column and reads the tree anew at each call. An address that is
    // not listed gives an empty string.
    const auto firmwareOf = [&window](quint8 address) {
        const QTreeWidget *tree = window.moduleTree();
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = tree->topLevelItem(row);
            if (item->text(CrateWindow::AddressColumn).toInt() == address)
                return item->text(CrateWindow::FirmwareColumn);
        }
        return QString();
    };
    // The old version must differ, or finding the new one at the end would prove nothing.
    QVERIFY(firmwareOf(4) != QLatin1String("3.1-new"));

    // The load takes the window's own line: the window lets go of it, and
    // takes it again afterwards, with the module in its new firmware.
    const QString image = images.filePath(QStringLiteral("heater.bin"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The version stands in the middle of the image, ended by a zero byte, so it has to be found
    // there: 700 bytes come before it and 300 after.
    file.write(QByteArray(700, 'x') + "thermivex-firmware-version=3.1-new" + QByteArray(1, '\0')
               + QByteArray(300, 'y'));
    // Closing writes out what the file still buffers, so the panel finds the whole image.
    file.close();
    // Row 4 is the module at address 4, and the panel loads to the selected module, as its
    // question shows.
    window.moduleTree()->setCurrentItem(window.moduleTree()->topLevelItem(4));
    window.showFirmwarePanel();
    FirmwarePanel *panel = window.firmwarePanel();
    QVERIFY(panel);
    panel->setImagePath(image);
    panel->setGpioDevice(QStringLiteral("none"));
    // In place before load(), which asks for confirmation before it returns. value(0) below gives
    // an empty string if nothing was asked, so the check fails instead of reading past the list.
    DialogAnswerer answerer;
    QSignalSpy ended(panel, &FirmwarePanel::loadEnded);
    panel->load();
    QVERIFY2(answerer.questions.value(0).contains(QLatin1String("bus address 4")),
             qPrintable(answerer.questions.value(0)));
    // Twice the usual wait, as the whole image has to go over the line.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QCOMPARE(ended.first().at(0).toBool(), true);
    // The load's end is not yet the window's: it takes the line back and scans again, and the tree
    // shows the new version after that.
    QVERIFY(scanned.wait(WaitMs));

    QCOMPARE(firmwareOf(4), QStringLiteral("3.1-new"));
    QCOMPARE(panel->statusText(), QStringLiteral("Module 4 now runs firmware 3.1-new."));
    QCOMPARE(window.pages().size(), Kinds.size());

    // Closing the window during a load asks first: no keeps both, yes
    // cancels the load.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 256 KiB, against about 1 KiB before, so that the load is still running while the window is
    // asked to close twice. Opening the file again has cut off its old content.
    file.write(QByteArray(256 * 1024, 'z'));
    file.close();
    panel->load();
    QTRY_VERIFY_WITH_TIMEOUT(panel->isLoading(), WaitMs);
    // With no as the answer, the window must stay open and the load go on.
    answerer.answerYes = false;
    QVERIFY(!window.close());
    QVERIFY(answerer.questions.constLast().contains(QLatin1String("A firmware load runs")));
    QVERIFY(panel->isLoading());
    answerer.answerYes = true;
    // close() returns before the load has ended; the spy's second entry, with false, reports the
    // cancelled load.
    QVERIFY(window.close());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 30000);
    QCOMPARE(ended.last().at(0).toBool(), false);
}
