/*
 * Plays one user session of the main window against a simulated control unit that lives in the
 * same process and is reached over the network. The session finds the unit, identifies its module,
 * watches the live readout, collects graph points and saves them to a file that is compared with
 * the graph. The same body runs once per row of link faults. The server and the discovery answerer
 * must be listening before the window is built, because the address list is checked as soon as the
 * window is shown.
 */
#include "controlunitserver.h"
#include "darkpalette.h"
#include "dialoganswerer.h"
#include "discoveryanswerer.h"
#include "mainwindow.h"
#include "privatenetwork.h"
#include "simulatedtempmodulem0.h"
#include "temperaturegraph.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets the struct travel through QVariant, which the test data columns and QFETCH need.
Q_DECLARE_METATYPE(FaultSettings)

namespace {
// True for an empty list as well, since the loop then finds no disabled row.
bool actionsEnabled(const QListWidget *actions)
{
    for (int row = 0; row < actions->count(); ++row) {
        if (!actions->item(row)->flags().testFlag(Qt::ItemIsEnabled))
            return false;
    }
    return true;
}

// One line of the saved file for a point, as the file carries it.
QByteArray fileLine(const QPointF &point)
{
    // Milliseconds are dropped, so two points within one second get the same time text. The value
    // keeps six significant digits: 59.98765 becomes "59.9877".
    return QDateTime::fromMSecsSinceEpoch(qint64(point.x()))
                   .toString(QStringLiteral("hh:mm:ss"))
                   .toLatin1()
           + '\t' + QByteArray::number(point.y(), 'g', 6) + "\r\n";
}
} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowDrivesSimulatedUnit_data();
    void windowDrivesSimulatedUnit();
};

void tst_EndToEnd::initTestCase()
{
    // A skip here skips every test of the class. The test binds a fixed port on all interfaces,
    // which the host's own network should not see.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setPalette(makeDarkPalette());
}

void tst_EndToEnd::windowDrivesSimulatedUnit_data()
{
    QTest::addColumn<FaultSettings>("faults");

    QTest::newRow("clean link") << FaultSettings{};
    FaultSettings lossy;
    lossy.dropFraction = 0.2;
    QTest::newRow("a fifth of the answers lost") << lossy;
    FaultSettings slow;
    slow.minDelayMs = 5;
    slow.maxDelayMs = 60;
    slow.splitAnswers = true;
    QTest::newRow("slow answers in single bytes") << slow;
}

void tst_EndToEnd::windowDrivesSimulatedUnit()
{
    QFETCH(FaultSettings, faults);

    // Stored values under this pair are dropped before the window is built, so that no row starts
    // from what an earlier run left there.
    QSettings(QStringLiteral("Tarnvel"), QStringLiteral("Oxbellow")).clear();
    ControlUnitServer server;
    server.setFaults(faults);
    server.setSeed(20261216);
    QVERIFY(server.addModule(0, std::make_unique<SimulatedTempModuleM0>(60.0, 1)));
    QVERIFY(server.listen(QHostAddress::Any, 9876));
    DiscoveryAnswerer discovery;
    QVERIFY(discovery.listen());

    MainWindow window;
    window.show();

    // The unit on this host is found and listed as loopback.
    auto *units = window.findChild<QComboBox *>(QStringLiteral("cbTcpIpAddress"));
    // Nothing waits here: the address has to be in the box by the time show() returns.
    QCOMPARE(units->currentText(), QStringLiteral("127.0.0.1"));

    // Identification reads each item once; on a lossy link the user presses
    // again until the module is known.
    auto *actions = window.findChild<QListWidget *>(QStringLiteral("lwActions"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lbStatus"));
    // The list is looked at again right after click(), so a press must be through with its attempt
    // when it returns. Thirty presses bound the loop if the module never becomes known.
    for (int press = 0; press < 30 && !actionsEnabled(actions); ++press)
        window.findChild<QPushButton *>(QStringLiteral("pbInitialize"))->click();
    QVERIFY2(actionsEnabled(actions), qPrintable(status->text()));
    // The lossy row is let off the name check, since its status text may tell of a lost answer
    // instead.
    QVERIFY(status->text().contains(QLatin1String("KM6TDM0")) || faults.dropFraction > 0);

    // Temp Driver: the live record, once a second.
    actions->setCurrentRow(1);
    auto *data = window.findChild<QLabel *>(QStringLiteral("lbData"));
    // Anchored at both ends, so the label may hold nothing else. The current must read exactly
    // 10.00, while temperature and voltage may vary in value but not in their number of decimals.
    const QRegularExpression readout(QStringLiteral(
            R"(^<h2>T: +\d+\.\d\d K</h2>I sensor: +10\.00 uA<br>U sensor: +\d\.\d{3} V$)"));
    QTRY_VERIFY_WITH_TIMEOUT(readout.match(data->text()).hasMatch(), 15000);
    QVERIFY(window.findChild<QCheckBox *>(QStringLiteral("cbConnection"))->isChecked());

    // Graphs: a point per answered poll, cooling down.
    actions->setCurrentRow(2);
    auto *graph = window.findChild<TemperatureGraph *>();
    QVERIFY(graph);
    // Three points give the time check below at least two neighbouring pairs.
    QTRY_VERIFY_WITH_TIMEOUT(graph->points().size() >= 3, 20000);
    const QList<QPointF> plotted = graph->points();
    for (int i = 1; i < plotted.size(); ++i)
        QVERIFY(plotted.at(i).x() > plotted.at(i - 1).x());
    QVERIFY(plotted.last().y() < 300 && plotted.last().y() > 1);
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("lbTempStatus"))
                    ->text()
                    .startsWith(QLatin1String("Temperature: ")));

    // Save data from the chart's menu; polling goes on meanwhile.
    QTemporaryDir folder;
    // It must stand ready with a file name before the menu entry is triggered, as no user is there
    // to answer a dialog.
    DialogAnswerer answerer;
    answerer.fileName = folder.filePath(QStringLiteral("cooldown.txt"));
    auto *view = window.findChild<QChartView *>(QStringLiteral("chTemperature"));
    // Emitting the signal stands in for a right click. The slot has to return with the menu still
    // open, or the lookup below would come too late.
    emit view->customContextMenuRequested(QPoint(50, 50));
    auto *menu = window.findChild<QMenu *>();
    QVERIFY(menu);
    // The entry is picked by position, so reordering the chart's menu breaks this step.
    menu->actions().at(1)->trigger();
    menu->close();
    QVERIFY(answerer.warnings.isEmpty());

    QFile file(answerer.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two header lines, at least three points and the empty piece that split() leaves after the
    // final newline.
    QVERIFY(lines.size() >= 2 + 3 + 1);
    QCOMPARE(lines.at(0), QByteArray("Time\tTemperature\r"));
    QCOMPARE(lines.at(1), QByteArray("hh:mm:ss\tK\r"));
    QCOMPARE(lines.last(), QByteArray());
    // Read again after saving: polls may have added points since, so the file has to match only
    // the beginning of this list.
    const QList<QPointF> points = graph->points();
    // Seven pieces, for example, mean four saved points: two are headers and one is the empty
    // tail.
    const int saved = int(lines.size()) - 3;
    QVERIFY(saved <= points.size());
    for (int i = 0; i < saved; ++i)
        QCOMPARE(lines.at(2 + i) + '\n', fileLine(points.at(i)));
}

// Widgets need the full QApplication that this macro creates.
QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
