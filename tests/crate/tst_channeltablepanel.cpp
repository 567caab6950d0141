/*
 * Checks a channel table panel against modules of a simulated crate on loopback: tables go in as
 * CSV, down to the module in chunks, back up, and out as CSV again. Each test builds a Module, in
 * which poller and panel share one driver table and one exchange queue. Transfers run in the event
 * loop, so the tests start one and then wait on signal spies made beforehand. One simulator
 * process serves the whole run, so a module silenced in one test must answer again before the
 * next.
 */
#include "channeltablepanel.h"

#include "commondriver.h"
#include "cutcpsocketiointerface.h"
#include "drivertable.h"
#include "exchangequeue.h"
#include "modulepoller.h"
#include "payloadcodec.h"
#include "servingsimulator.h"

#include <QFile>
#include <QHostAddress>
#include <QLineSeries>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {
const QString Examples = QStringLiteral(THERMIVEX_EXAMPLES_DIR);
// An upper bound, not a pause: a wait ends as soon as its signal arrives.
constexpr int WaitMs = 15000;
// Short, so that the tries of a silent module's chunk stay fast.
constexpr int AnswerTimeoutMs = 60;
constexpr int FastPoll = 100;
// The example crate has a tempm0 at address 0 and a tempm1 at address 1, so kind and address must
// be passed as a matching pair.
constexpr quint8 M0Address = 0;
constexpr quint8 M1Address = 1;

using Outcome = TableTransferJob::Outcome;
using Table = ChannelTablePanel::Table;

// A table as its file holds it, each value already in the fewest digits
// that give its float back, so that an export of it is the same text. The
// first rows hold what a float may be beyond a plain number: a negative
// zero, the smallest and largest floats, infinities, and NaNs of two
// patterns, an erased EEPROM's among them.
QByteArray tableCsv(int seed)
{
    QByteArray text = "first,second\n"
                      "-0,1e-45\n"
                      "3.4028234663852886e+38,-3.4028234663852886e+38\n"
                      "inf,-inf\n"
                      "nan,nan(0xffffffff)\n";
    // Starts at 4 because the four special rows above are entries 0 to 3. With seed 3, entry 4
    // becomes "4004.25,-5e-14". The quarters are exact in a float, and the seed shifts the first
    // column by thousands, so tables of different seeds differ in these rows.
    for (int i = 4; i < TableTransferJob::TableSize; ++i) {
        text += QByteArray::number((seed + 1) * 1000 + i) + ".25,-" + QByteArray::number(i % 9 + 1)
                + "e-" + QByteArray::number(i % 25 + 10) + '\n';
    }
    return text;
}

// Tables are compared as bytes because float comparison would mislead here: a NaN is unequal to
// itself, and -0 equals 0. An entry takes 8 bytes, two floats.
QByteArray imageOf(const Table &table)
{
    QByteArray image;
    for (const TableTransferJob::Entry &entry : table)
        image += PayloadCodec<TableTransferJob::Entry>::toBytes(entry);
    return image;
}

// A module as the crate window has it: its driver on a link of its own,
// polled, and its table panel.
struct Module
{
    // The link is set up and handed to the driver before the poller starts, as polls go out
    // through it. The short answer timeout is set on the driver and on the poller.
    Module(const QString &kind, quint8 address)
        : table(DriverTable::create(kind))
    {
        link.setHostAddress(QHostAddress::LocalHost);
        link.setPort(cuTcpSocketIOInterface::DefaultPort);
        table->driver()->setIOInterface(&link);
        table->driver()->setAddress(address);
        table->driver()->setAnswerTimeout(AnswerTimeoutMs);
        // Poller and panel get the same queue, so that a poll and a table chunk do not use the
        // link at the same time.
        poller = std::make_unique<ModulePoller>(table.get(), &queue);
        poller->setInterval(FastPoll);
        poller->setAnswerTimeout(AnswerTimeoutMs);
        poller->start();
        panel = std::make_unique<ChannelTablePanel>(table.get(), &queue);
    }

    // Members are destroyed in reverse order: panel and poller go first, while the table, queue
    // and link that they point to still exist. Keep the order when adding one.
    cuTcpSocketIOInterface link;
    ExchangeQueue queue{ExchangeQueue::PerAddress};
    std::unique_ptr<DriverTable> table;
    std::unique_ptr<ModulePoller> poller;
    // Held by pointer so that a test can take the panel out and have it deleted early.
    std::unique_ptr<ChannelTablePanel> panel;
};
} // namespace

// Qt Test runs the private slots: initTestCase() once at the start, cleanup() after each test and
// each data row. A function ending in _data supplies the rows of the test it is named after.
class tst_ChannelTablePanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void csvRoundTripsThroughTheModule_data();
    void csvRoundTripsThroughTheModule();
    void cancelStopsBetweenChunksAndLeavesThePanelUsable();
    void mutedModuleFailsWithWhatToDo();
    void panelDeletedWhileAChunkWaits();
    void badCsvIsRefusedWithItsLine_data();
    void badCsvIsRefusedWithItsLine();
    void typedCellHoldsTheFloatItShows();

private:
    // With a null text, the default, just the path in the temporary folder is returned and no file
    // is made, as for an export target.
    QString file(const QString &name, const QByteArray &text = QByteArray());
    // What the module holds, read by a driver of its own on a link of its
    // own.
    QByteArray readDirectly(const QString &kind, quint8 address, const QString &entry);

    ServingSimulator m_simulator{QStringLiteral(THERMIVEX_SIM_PATH)};
    QTemporaryDir m_files;
};

void tst_ChannelTablePanel::initTestCase()
{
    QVERIFY(m_files.isValid());
    // If this fails, Qt Test runs none of the tests.
    QVERIFY(m_simulator.start({QStringLiteral("--crate"), Examples + "/full-crate.json",
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--control")},
                              QProcess::SeparateChannels));
}

// A failed QCOMPARE or QVERIFY returns from the test at once and skips its own unmute, so the
// unmuting is repeated here.
void tst_ChannelTablePanel::cleanup()
{
    // A test that failed half-way leaves no module silent for the next.
    m_simulator.command("unmute 0");
    m_simulator.command("unmute 1");
}

QString tst_ChannelTablePanel::file(const QString &name, const QByteArray &text)
{
    const QString path = m_files.filePath(name);
    // Null and empty differ here: an empty but non-null text would still create a file.
    if (!text.isNull()) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            qWarning("cannot write %s", qPrintable(path));
    }
    return path;
}

QByteArray tst_ChannelTablePanel::readDirectly(const QString &kind, quint8 address,
                                               const QString &entry)
{
    // Bypasses the panel, its driver and its queue, so that a wrong value kept on that side cannot
    // confirm itself.
    cuTcpSocketIOInterface link;
    link.setHostAddress(QHostAddress::LocalHost);
    link.setPort(cuTcpSocketIOInterface::DefaultPort);
    const auto table = DriverTable::create(kind);
    table->driver()->setIOInterface(&link);
    table->driver()->setAddress(address);
    bool ok = false;
    const QByteArray image = table->entry(entry)->read(3, &ok);
    // A failed read gives an empty array, which cannot equal the image of a full table.
    return ok ? image : QByteArray();
}

// The entry is the name under which readDirectly() finds the table that the panel knows by channel
// number, so the two columns must agree.
void tst_ChannelTablePanel::csvRoundTripsThroughTheModule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("entry");

    // The address is cast to int because the value's type must match the column's declared type.
    QTest::newRow("tempm1, channel 2") << "tempm1" << int(M1Address) << 2 << "channelTable2";
    QTest::newRow("tempm0") << "tempm0" << int(M0Address) << 0 << "tempTable";
}

// Follows one table through import, write, read and export, and checks it at each end: in the
// module by a direct read, in the panel by its entries, and in the file by its text.
void tst_ChannelTablePanel::csvRoundTripsThroughTheModule()
{
    QFETCH(QString, kind);
    QFETCH(int, address);
    QFETCH(int, channel);
    QFETCH(QString, entry);

    Module module(kind, quint8(address));
    ChannelTablePanel *panel = module.panel.get();
    panel->setChannel(channel);
    QCOMPARE(panel->channel(), channel);
    // Made before the transfer starts, so that its first report is counted too.
    QSignalSpy progress(panel, &ChannelTablePanel::transferProgress);
    QSignalSpy finished(panel, &ChannelTablePanel::transferFinished);

    // The address serves as seed, so the two modules get different tables: entry 4 starts with
    // 1004.25 for address 0 and with 2004.25 for address 1.
    const QByteArray csv = tableCsv(address);
    QString error;
    QVERIFY2(panel->importCsv(file("imported.csv", csv), &error), qPrintable(error));
    const Table imported = panel->entries();

    panel->write();
    // The write has merely begun when write() returns; its chunks go out while the wait below runs
    // the event loop.
    QVERIFY(panel->isBusy());
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Done);
    QCOMPARE(panel->statusText(), QStringLiteral("Applied"));
    // Ten chunks written, ten read back, each one reported.
    QCOMPARE(progress.size(), 21);
    // The table's 100 entries go in chunks of 10, and reading back doubles the steps: 10 + 10 =
    // 20.
    QCOMPARE(progress.last(), (QList<QVariant>{20, 20}));
    // The module holds the table in that channel, not in another.
    QCOMPARE(readDirectly(kind, quint8(address), entry), imageOf(imported));

    // A read replaces what the panel holds with what the module holds.
    QByteArray zeros = "first,second\n";
    // Zeros overwrite the panel's entries first; otherwise a read that changed nothing would pass
    // the comparison below.
    for (int i = 0; i < TableTransferJob::TableSize; ++i)
        zeros += "0,0\n";
    QVERIFY2(panel->importCsv(file("zeros.csv", zeros), &error), qPrintable(error));
    panel->read();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Done);
    QCOMPARE(imageOf(panel->entries()), imageOf(imported));

    const QString exported = file("exported.csv");
    QVERIFY2(panel->exportCsv(exported, &error), qPrintable(error));
    QFile back(exported);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // The text can match byte for byte because tableCsv() writes each number in the shortest form
    // that gives its float back.
    QCOMPARE(back.readAll(), csv);
    QVERIFY(panel->readButton()->isEnabled());
    QVERIFY(!panel->cancelButton()->isEnabled());
}

// Cancels a write from inside its own progress signal, then reads the channel back to see how far
// the write came.
void tst_ChannelTablePanel::cancelStopsBetweenChunksAndLeavesThePanelUsable()
{
    Module module(QStringLiteral("tempm1"), M1Address);
    ChannelTablePanel *panel = module.panel.get();
    panel->setChannel(1);
    QString error;
    // Seed 7 makes entry 30 "8030.25,-4e-15", which must differ from what the channel holds
    // already: the last check tells an unwritten entry by that difference.
    QVERIFY2(panel->importCsv(file("cancelled.csv", tableCsv(7)), &error), qPrintable(error));
    const Table imported = panel->entries();

    QSignalSpy progress(panel, &ChannelTablePanel::transferProgress);
    QSignalSpy finished(panel, &ChannelTablePanel::transferFinished);
    // In the turn of the third chunk, as a click would come between chunks.
    const auto cancelling = connect(panel, &ChannelTablePanel::transferProgress, panel,
                                    [panel](int done) {
                                        // Three chunks are done here, entries 0 to 29, and the
                                        // fourth has not been written.
                                        if (done == 3)
                                            panel->cancel();
                                    });
    panel->write();
    QVERIFY(panel->cancelButton()->isEnabled());
    QVERIFY(finished.wait(WaitMs));
    // Must go before the read below, which also passes a third chunk and would be cancelled there.
    disconnect(cancelling);

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Cancelled);
    // The 20 counts the reading back as well, although the cancel came during the writing.
    QVERIFY2(panel->statusText().startsWith(QLatin1String("Cancelled after 3 of 20 chunks")),
             qPrintable(panel->statusText()));
    QCOMPARE(progress.last(), (QList<QVariant>{3, 20}));
    // What was to be written stays, to be written again.
    QCOMPARE(imageOf(panel->entries()), imageOf(imported));
    QVERIFY(panel->readButton()->isEnabled());
    QVERIFY(panel->writeButton()->isEnabled());
    QVERIFY(!panel->cancelButton()->isEnabled());
    // The panel is never shown in this test, so isVisible() would be false anyway; isHidden()
    // tells that the bar itself was hidden.
    QVERIFY(panel->progressBar()->isHidden());

    // The three chunks went out, and nothing after them.
    panel->read();
    // This read replaces the panel's entries, so the comparison below uses the copy taken after
    // the import.
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Done);
    QCOMPARE(panel->statusText(), QStringLiteral("Read"));
    const Table held = panel->entries();
    // 30 entries of 8 bytes are the first 240 bytes, the three chunks that were written. The 8
    // bytes after them are entry 30, the first of the fourth chunk.
    QCOMPARE(imageOf(held).left(30 * 8), imageOf(imported).left(30 * 8));
    QVERIFY(imageOf(held).mid(30 * 8, 8) != imageOf(imported).mid(30 * 8, 8));
}

// Silences the module in the middle of a read and checks that the status names the entries that
// got no answer, then that the same panel can read again.
void tst_ChannelTablePanel::mutedModuleFailsWithWhatToDo()
{
    Module module(QStringLiteral("tempm0"), M0Address);
    ChannelTablePanel *panel = module.panel.get();
    QSignalSpy progress(panel, &ChannelTablePanel::transferProgress);
    QSignalSpy finished(panel, &ChannelTablePanel::transferFinished);
    // After two chunks, entries 0 to 19 are in, so the silence meets the third, entries 20 to 29.
    const auto mute = [this](int done) {
        if (done == 2)
            QCOMPARE(m_simulator.command("mute 0"), QByteArray("ok"));
    };
    const auto muting = connect(panel, &ChannelTablePanel::transferProgress, this, mute);
    panel->read();
    QVERIFY(finished.wait(WaitMs));
    // The second read passes two chunks again and would mute the module once more if this stayed
    // connected.
    disconnect(muting);
    QCOMPARE(m_simulator.command("unmute 0"), QByteArray("ok"));

    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Failed);
    const QString status = panel->statusText();
    QVERIFY2(status.contains(QLatin1String("did not answer for entries 20 to 29")),
             qPrintable(status));
    QVERIFY2(status.contains(QLatin1String("Check that the module")), qPrintable(status));
    // A plain read has 10 steps, half of a write's 20, as nothing is read back.
    QCOMPARE(progress.last(), (QList<QVariant>{2, 10}));
    // A failed read changes nothing the panel holds.
    QCOMPARE(imageOf(panel->entries()), imageOf(Table{}));

    // The same panel and driver are used again, so the failure must not have left them busy.
    panel->read();
    QVERIFY(finished.wait(WaitMs));
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Done);
}

// Deletes the panel while its chunk still waits for an answer, and checks that the transfer ends
// with one report and gives up its turn in the queue.
void tst_ChannelTablePanel::panelDeletedWhileAChunkWaits()
{
    Module module(QStringLiteral("tempm1"), M1Address);
    // Without polls of the silent module to wait behind, the third chunk
    // has the turn at once, and its tries outlast the panel's time.
    module.poller->stop();
    // The panel will delete itself through deleteLater(), so the Module must stop owning it, or it
    // would be deleted twice. The QPointer turns null when that happens.
    QPointer<ChannelTablePanel> panel = module.panel.release();
    // The spy outlives the panel and keeps what it recorded, so it can be read after the deletion.
    QSignalSpy finished(panel.data(), &ChannelTablePanel::transferFinished);
    // The module goes silent after two chunks, and the panel is told to go
    // while the third waits for its answer.
    connect(panel, &ChannelTablePanel::transferProgress, this, [this, panel](int done) {
        if (done != 2)
            return;
        QCOMPARE(m_simulator.command("mute 1"), QByteArray("ok"));
        // 3 * 60 ms = 180 ms after the mute. The panel is the timer's context, so the timer does
        // nothing if the panel is already gone.
        QTimer::singleShot(3 * AnswerTimeoutMs, panel, [panel] { panel->deleteLater(); });
    });
    panel->read();
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), WaitMs);
    QCOMPARE(m_simulator.command("unmute 1"), QByteArray("ok"));
    // The chunk in flight ended before the panel went.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.last().at(0).value<Outcome>(), TableTransferJob::Failed);

    // The module's turn is free again, and its poll goes on.
    bool ran = false;
    QObject context;
    // Runs once address 1 gets its turn; a turn still held by the deleted panel's chunk would
    // leave ran false.
    module.queue.run(M1Address, &context, [&ran] { ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ran, WaitMs);
    QSignalSpy polled(module.poller.get(), &ModulePoller::polled);
    module.poller->start();
    QVERIFY(polled.wait(WaitMs));
}

// Builds each faulty file from one good table, changing as little as the fault needs, with the
// messages that must name it.
void tst_ChannelTablePanel::badCsvIsRefusedWithItsLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("faults");

    const QByteArray good = tableCsv(3);
    // The text ends in a newline, so split() gives an empty last item. Without it 101 lines
    // remain: the header and 100 rows.
    QList<QByteArray> lines = good.split('\n');
    lines.removeLast();
    // Keys are line numbers counted from 1, as in the messages: key 37 replaces item 36, which is
    // entry 35.
    const auto with = [&lines](const QMap<int, QByteArray> &changed) {
        QList<QByteArray> text = lines;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            text[it.key() - 1] = it.value();
        return text.join('\n') + '\n';
    };

    QTest::newRow("other header") << with({{1, "temperature,voltage"}})
                                  << QStringList{"line 1: the header must be \"first,second\""};
    QTest::newRow("header of one column") << with({{1, "first"}}) << QStringList{"line 1:"};
    QTest::newRow("a row short") << QByteArray(lines.mid(0, 100).join('\n') + '\n')
                                 << QStringList{"line 101: the file ends after 99 rows"};
    QTest::newRow("a row too many") << QByteArray(good + "1,2\n")
                                    << QStringList{"line 102: more rows than the table's 100"};
    QTest::newRow("no number") << with({{37, "1.5,abc"}})
                               << QStringList{"line 37: invalid value for second: 'abc'"};
    QTest::newRow("three values") << with({{12, "1,2,3"}})
                                  << QStringList{"line 12: 3 values where a row has 2"};
    // 0x3f800000 is the bit pattern of 1.0f, not of a NaN, so the notation is refused.
    QTest::newRow("NaN bits of a number")
            << with({{6, "nan(0x3f800000),1"}}) << QStringList{"line 6: invalid value for first"};
    // Two faults in one file, in different columns: the import must not stop at the first.
    QTest::newRow("every bad line named")
            << with({{3, "x,1"}, {50, "1,"}}) << QStringList{"line 3:", "line 50:"};
}

// Loads a good table first, so that an import that cleared the panel or took the rows ahead of the
// fault would show in the last comparison.
void tst_ChannelTablePanel::badCsvIsRefusedWithItsLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, faults);

    Module module(QStringLiteral("tempm0"), M0Address);
    ChannelTablePanel *panel = module.panel.get();
    QString error;
    QVERIFY2(panel->importCsv(file("good.csv", tableCsv(5)), &error), qPrintable(error));
    const Table before = panel->entries();

    QVERIFY(!panel->importCsv(file("bad.csv", text), &error));
    for (const QString &fault : faults)
        QVERIFY2(error.contains(fault), qPrintable(error));
    QVERIFY2(panel->statusText().contains(error), qPrintable(panel->statusText()));
    QCOMPARE(imageOf(panel->entries()), imageOf(before));
}

void tst_ChannelTablePanel::typedCellHoldsTheFloatItShows()
{
    Module module(QStringLiteral("tempm0"), M0Address);
    ChannelTablePanel *panel = module.panel.get();
    QTableWidgetItem *cell = panel->tableWidget()->item(7, 1);
    // Reads the entry again at each call, and as bytes, so that the exact float is compared, not
    // its rounded text.
    const auto held = [panel] { return PayloadCodec<float>::toBytes(panel->entries()[7].second); };

    cell->setText(QStringLiteral("0.1"));
    QCOMPARE(held(), PayloadCodec<float>::toBytes(0.1f));
    QCOMPARE(cell->text(), QStringLiteral("0.1"));
    // The curve point is (first, second), and the first is still 0. The expected value is the
    // float widened to double, about 0.1000000015, not the double 0.1.
    QCOMPARE(panel->curve()->at(7), QPointF(0, double(0.1f)));

    // More digits than a float holds: the cell shows the float it became.
    cell->setText(QStringLiteral("1.00000001"));
    // Floats just above 1 are about 1.2e-7 apart, so 1.00000001 rounds to 1.
    QCOMPARE(held(), PayloadCodec<float>::toBytes(1.0f));
    QCOMPARE(cell->text(), QStringLiteral("1"));

    // Text that is no number changes nothing: the cell goes back to the value held before, and the
    // status names the row.
    cell->setText(QStringLiteral("abc"));
    QCOMPARE(held(), PayloadCodec<float>::toBytes(1.0f));
    QCOMPARE(cell->text(), QStringLiteral("1"));
    QVERIFY2(panel->statusText().startsWith(QLatin1String("Entry 7 not changed")),
             qPrintable(panel->statusText()));
}

QTEST_MAIN(tst_ChannelTablePanel)
#include "tst_channeltablepanel.moc"
