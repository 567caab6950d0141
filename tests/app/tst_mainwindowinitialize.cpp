/*
 * Runs an application window against a fake unit and checks what pressing the initialize button
 * leaves behind: status text, action list, driver object, stored settings and chart. QtTest calls
 * init() before a test or data row and cleanup() after it, so a test starts with its own fixture
 * and window. A test first registers the unit's answers, then presses, then reads the results
 * through the window's child widgets and the frames the unit received. Answers have to be in place
 * before the press, because the status is compared right after it without waiting.
 */
#include "mainwindowfixture.h"

#include "cutcpsocketiointerface.h"
#include "darkpalette.h"
#include "signalconnections.h"
#include "tempdriverm0.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QSpinBox>
#include <QTextDocument>
#include <QValueAxis>

namespace {
// The raw label markup, <br> included, for the fixture's standard answers. The sole placeholder is
// the module type, so a test fills it with a single arg(type).
const QString IdentityText = QStringLiteral(
        "Status: Device %1 inited<br>Modification: M0<br>Hardware: 1.2<br>Firmware: 3.4.5<br>"
        "Description: Temperature driver<br>DeviceId: 0A1B-2CFF-FFFF-FFFF-FFFF-FFFF");

// What a rich-text label shows of its text.
QString shownText(const QLabel *label)
{
    // Lets Qt interpret the markup, so <br> turns into a newline and &amp; into &. A module text
    // that was not escaped would lose its tags here and no longer match what the unit sent.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

bool actionsEnabled(const QListWidget *actions)
{
    // Compares the whole flag set, so an item that is also draggable or editable fails as well. A
    // list without items passes.
    for (int row = 0; row < actions->count(); ++row) {
        if (actions->item(row)->flags() != (Qt::ItemIsSelectable | Qt::ItemIsEnabled))
            return false;
    }
    return true;
}

bool actionsGrey(const QListWidget *actions)
{
    // Grey means no flags at all: an item that is still selectable but not enabled does not count.
    for (int row = 0; row < actions->count(); ++row) {
        if (actions->item(row)->flags() != Qt::ItemFlags())
            return false;
    }
    return true;
}
} // namespace

// QtTest runs the private slots as tests and pairs a test with the slot of the same name plus
// _data, whose rows are fed to it one at a time.
class tst_MainWindowInitialize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifiesTemperatureModule_data();
    void identifiesTemperatureModule();
    void identityShowsModuleTextsAsSent_data();
    void identityShowsModuleTextsAsSent();
    void otherModuleTypeIsNotDriven_data();
    void otherModuleTypeIsNotDriven();
    void secondPressLeavesOneDriverAndOneSeries();
    void failedIdentificationKeepsDriver();
    void unansweredInitLeavesSettingsAlone();
    void normalisesAddressText_data();
    void normalisesAddressText();
    void setsUpChartOnce();

private:
    // Looked up in the current fixture at the time of the call, so the pointer must not be kept
    // past cleanup().
    QListWidget *actions() const { return m_fixture->child<QListWidget>("lwActions"); }
    QString status() const { return m_fixture->child<QLabel>("lbStatus")->text(); }

    std::unique_ptr<MainWindowFixture> m_fixture;
};

void tst_MainWindowInitialize::initTestCase()
{
    // A skip in initTestCase() skips all tests of the class, so none of them opens connections
    // outside the private network.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");
    QApplication::setPalette(makeDarkPalette());
}

void tst_MainWindowInitialize::init()
{
    m_fixture = std::make_unique<MainWindowFixture>();
    QVERIFY(m_fixture->start());
    // Later checks build on this start value: it is the address the press connects to and the one
    // expected in the settings.
    QCOMPARE(m_fixture->child<QComboBox>("cbTcpIpAddress")->currentText(),
             QStringLiteral("127.0.0.1"));
}

void tst_MainWindowInitialize::cleanup()
{
    m_fixture.reset();
}

// The second row shows that the type is searched for within the answer: xKM6TDM0-rev B still
// counts as KM6TDM0.
void tst_MainWindowInitialize::identifiesTemperatureModule_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("deviceAddress");

    QTest::newRow("plain type") << "KM6TDM0" << 0;
    QTest::newRow("type within a longer text") << "xKM6TDM0-rev B" << 0;
    QTest::newRow("module at another address") << "KM6TDM0" << 17;
}

void tst_MainWindowInitialize::identifiesTemperatureModule()
{
    QFETCH(QString, type);
    QFETCH(int, deviceAddress);

    m_fixture->answerIdentity(type, quint8(deviceAddress));
    m_fixture->child<QSpinBox>("sbDeviceAddress")->setValue(deviceAddress);
    // Must come before the press. Besides hiding the message, it makes the test fail if the
    // message never appears.
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::on_pbInitialize_clicked");
    m_fixture->pressInitialize();

    QCOMPARE(status(), IdentityText.arg(type));
    QVERIFY(actionsEnabled(actions()));

    QList<int> commands;
    for (const FakeFrame &frame : m_fixture->unit.receivedFrames()) {
        QCOMPARE(frame.address, quint8(deviceAddress));
        commands.append(frame.command);
    }
    // Order matters: the six identity queries come first, and command 0, the init, follows once
    // the type has been recognised.
    QCOMPARE(commands, (QList<int>{6, 7, 8, 9, 10, 5, 0}));

    auto *driver = m_fixture->window->findChild<TempDriverM0 *>();
    QVERIFY(driver);
    // The window is the driver's parent, so the driver is destroyed with it at the latest.
    QCOMPARE(driver->parent(), m_fixture->window.get());
    QCOMPARE(driver->address(), quint8(deviceAddress));
    QCOMPARE(driver->ioInterface(), m_fixture->window->findChild<cuTcpSocketIOInterface *>());

    QSettings settings = MainWindowFixture::settings();
    QCOMPARE(settings.value(QStringLiteral("TcpAddress")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.value(QStringLiteral("DeviceAddress")).toInt(), deviceAddress);
}

void tst_MainWindowInitialize::identityShowsModuleTextsAsSent_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("text");

    // Commands 6 to 10: type, modification, hardware, firmware, description.
    QTest::newRow("placeholder in the type") << 6 << "KM6TDM0%2";
    QTest::newRow("placeholders in the modification") << 7 << "%1%6 %99";
    QTest::newRow("escaped percent in the firmware") << 9 << "%%3";
    QTest::newRow("image markup in the description") << 10 << "<img src=\"/tmp/x.png\">";
    QTest::newRow("formatting markup in the hardware") << 8 << "<b>1.2</b><br>&amp;";
    QTest::newRow("entity and ampersand in the description") << 10 << "R&D &lt;lab&gt;";
}

void tst_MainWindowInitialize::identityShowsModuleTextsAsSent()
{
    QFETCH(int, command);
    QFETCH(QString, text);

    // The type row still contains KM6TDM0, so it is recognised despite the added %2. The other
    // rows keep the standard type and replace one answer in the next step, which therefore has to
    // come second.
    m_fixture->answerIdentity(command == 6 ? text : QStringLiteral("KM6TDM0"));
    m_fixture->unit.setAnswer(MainWindowFixture::ModuleAddress, quint8(command), text.toUtf8());
    m_fixture->pressInitialize();

    QStringList texts{QStringLiteral("KM6TDM0"), QStringLiteral("M0"), QStringLiteral("1.2"),
                      QStringLiteral("3.4.5"), QStringLiteral("Temperature driver")};
    // Commands 6 to 10 map to indexes 0 to 4: the firmware row has command 9 and replaces
    // texts[3], 3.4.5, with %%3.
    texts[command - 6] = text;
    // Joined with + because arg() would take a %1 or %99 inside a module text for a placeholder
    // and alter the expected value.
    const QString expected = QStringLiteral("Status: Device ") + texts[0]
                             + QStringLiteral(" inited\nModification: ") + texts[1]
                             + QStringLiteral("\nHardware: ") + texts[2]
                             + QStringLiteral("\nFirmware: ") + texts[3]
                             + QStringLiteral("\nDescription: ") + texts[4]
                             + QStringLiteral("\nDeviceId: 0A1B-2CFF-FFFF-FFFF-FFFF-FFFF");
    QCOMPARE(shownText(m_fixture->child<QLabel>("lbStatus")), expected);
}

void tst_MainWindowInitialize::otherModuleTypeIsNotDriven_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("lower case") << "km6tdm0";
    QTest::newRow("another module") << "KM6SDM1";
}

// An unknown type is still shown in the status, but identification stops there: six frames mean
// the init command was not sent, and no settings are written. The lower case row shows that the
// match is case-sensitive.
void tst_MainWindowInitialize::otherModuleTypeIsNotDriven()
{
    QFETCH(QString, type);

    m_fixture->answerIdentity(type);
    m_fixture->pressInitialize();

    QCOMPARE(status(), IdentityText.arg(type));
    QVERIFY(actionsGrey(actions()));
    QVERIFY(!m_fixture->window->findChild<TempDriverM0 *>());
    QCOMPARE(m_fixture->unit.receivedFrames().size(), 6);
    QVERIFY(MainWindowFixture::settings().allKeys().isEmpty());
}

void tst_MainWindowInitialize::secondPressLeavesOneDriverAndOneSeries()
{
    m_fixture->answerIdentity();
    m_fixture->pressInitialize();
    // QPointer turns null when the driver is destroyed, which makes the replacement observable
    // without touching a dead object.
    const QPointer<TempDriverM0> first = m_fixture->window->findChild<TempDriverM0 *>();
    QVERIFY(first);

    m_fixture->pressInitialize();
    QCOMPARE(status(), IdentityText.arg(QStringLiteral("KM6TDM0")));
    // Keeps the event loop running until the first driver is gone, since a deferred deletion
    // happens only there. Counting drivers or connections earlier could still include the old one.
    QTRY_VERIFY(!first);
    QCOMPARE(m_fixture->window->findChildren<TempDriverM0 *>().size(), 1);

    // Only the new driver still listens to the transport.
    auto *transport = m_fixture->window->findChild<cuTcpSocketIOInterface *>();
    QCOMPARE(signalConnectionCount(transport, "msgReceived(uchar,uchar,uchar,quint8*)"), 1);

    QChart *chart = m_fixture->child<QChartView>("chTemperature")->chart();
    QCOMPARE(chart->series().size(), 1);
    QCOMPARE(chart->axes().size(), 2);
}

void tst_MainWindowInitialize::failedIdentificationKeepsDriver()
{
    m_fixture->answerIdentity();
    m_fixture->pressInitialize();
    const QPointer<TempDriverM0> driver = m_fixture->window->findChild<TempDriverM0 *>();
    QVERIFY(driver);

    // The unit stops answering after a good first press, so the second one fails during
    // identification, before a new driver could take over.
    m_fixture->unit.setSilent(true);
    m_fixture->pressInitialize();
    QCOMPARE(status(), QStringLiteral("Status: Error at getDeviceInfo function"));
    QVERIFY(actionsGrey(actions()));
    // Handles posted events, deferred deletions included. A driver scheduled for deletion by the
    // failed press would be gone before the next check.
    QTest::qWait(0);
    QVERIFY(driver);
    QCOMPARE(m_fixture->window->findChildren<TempDriverM0 *>().size(), 1);
}

// Identification succeeds and command 0 stays unanswered. The driver exists and the actions are
// enabled by then, but the settings keep their old values.
void tst_MainWindowInitialize::unansweredInitLeavesSettingsAlone()
{
    QSettings settings = MainWindowFixture::settings();
    settings.setValue(QStringLiteral("DeviceAddress"), 0);
    settings.setValue(QStringLiteral("TcpAddress"), QStringLiteral("10.0.0.9"));
    m_fixture->answerIdentity();
    m_fixture->unit.removeAnswer(MainWindowFixture::ModuleAddress, 0);
    m_fixture->child<QSpinBox>("sbDeviceAddress")->setValue(0);

    m_fixture->pressInitialize();
    QCOMPARE(status(), QStringLiteral("Status: Error at init function"));
    QVERIFY(actionsEnabled(actions()));
    QVERIFY(m_fixture->window->findChild<TempDriverM0 *>());
    QCOMPARE(settings.value(QStringLiteral("TcpAddress")).toString(), QStringLiteral("10.0.0.9"));
}

void tst_MainWindowInitialize::normalisesAddressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");
    QTest::addColumn<QHostAddress>("host");

    QTest::newRow("padded loopback") << "127.000.000.001"
                                     << "127.0.0.1" << QHostAddress(QStringLiteral("127.0.0.1"));
    QTest::newRow("first part read as decimal")
            << "010.001.002.003"
            << "010.1.2.3" << QHostAddress(QStringLiteral("10.1.2.3"));
    QTest::newRow("zero last part") << "192.168.001.000"
                                    << "192.168.1.0" << QHostAddress(QStringLiteral("192.168.1.0"));
    QTest::newRow("zeros") << "10.0.0.0"
                           << "10.0.0.0" << QHostAddress(QStringLiteral("10.0.0.0"));
    QTest::newRow("part out of range") << "192.168.1.300"
                                       << "192.168.1.300" << QHostAddress();
}

// The normalised text is checked through the debug message expected before the press; the parsed
// address is read from the transport.
void tst_MainWindowInitialize::normalisesAddressText()
{
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    QFETCH(QHostAddress, host);

    auto *box = m_fixture->child<QComboBox>("cbTcpIpAddress");
    box->insertItem(0, text);
    // Inserting before the current item leaves that item current, so the new text has to be
    // selected explicitly.
    box->setCurrentIndex(0);
    m_fixture->answerIdentity();

    // Only the loopback address reaches the fake unit; inside the private
    // network the others have no route and fail at once.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(normalised));
    m_fixture->pressInitialize();
    QCOMPARE(m_fixture->window->findChild<cuTcpSocketIOInterface *>()->hostAddress(), host);
    QCOMPARE(m_fixture->window->findChild<cuTcpSocketIOInterface *>()->port(), quint16(9876));
    // True for the padded loopback row alone; the other rows must end without a device status.
    const bool reachesUnit = host == QHostAddress(QHostAddress::LocalHost);
    QCOMPARE(status().startsWith(QLatin1String("Status: Device")), reachesUnit);
    if (reachesUnit) {
        // The text as shown is what is remembered.
        QCOMPARE(MainWindowFixture::settings().value(QStringLiteral("TcpAddress")).toString(), text);
    }
}

void tst_MainWindowInitialize::setsUpChartOnce()
{
    auto *view = m_fixture->child<QChartView>("chTemperature");
    // The same chart pointer is used after both presses, so the setup has to configure the view's
    // existing chart and not swap in another.
    QChart *chart = view->chart();
    QVERIFY(chart->series().isEmpty());

    // Set up before the identification, whatever its outcome.
    m_fixture->pressInitialize();
    QCOMPARE(status(), QStringLiteral("Status: Error at getDeviceInfo function"));

    QVERIFY(view->renderHints().testFlag(QPainter::Antialiasing));
    QCOMPARE(chart->theme(), QChart::ChartThemeDark);
    QVERIFY(!chart->isDropShadowEnabled());
    QVERIFY(!chart->legend()->isVisible());
    QCOMPARE(view->contextMenuPolicy(), Qt::CustomContextMenu);

    QCOMPARE(chart->series().size(), 1);
    auto *series = qobject_cast<QLineSeries *>(chart->series().first());
    QVERIFY(series);
    QVERIFY(series->name().isEmpty());

    const auto timeAxes = chart->axes(Qt::Horizontal);
    QCOMPARE(timeAxes.size(), 1);
    auto *timeAxis = qobject_cast<QDateTimeAxis *>(timeAxes.first());
    QVERIFY(timeAxis);
    QCOMPARE(timeAxis->alignment(), Qt::AlignBottom);
    QCOMPARE(timeAxis->tickCount(), 10);
    QCOMPARE(timeAxis->format(), QStringLiteral("hh:mm:ss"));
    QCOMPARE(timeAxis->titleText(), QStringLiteral("Time"));

    const auto valueAxes = chart->axes(Qt::Vertical);
    QCOMPARE(valueAxes.size(), 1);
    auto *valueAxis = qobject_cast<QValueAxis *>(valueAxes.first());
    QVERIFY(valueAxis);
    QCOMPARE(valueAxis->alignment(), Qt::AlignLeft);
    QCOMPARE(valueAxis->labelFormat(), QStringLiteral("%g"));
    QCOMPARE(valueAxis->titleText(), QStringLiteral("Temperature, [K]"));
    // Adding axes to a chart does not tie a series to them; the series must be attached to both to
    // be drawn against them.
    QCOMPARE(series->attachedAxes().size(), 2);

    // With answers registered, this second press gets through identification and must still not
    // add another series or pair of axes.
    m_fixture->answerIdentity();
    m_fixture->pressInitialize();
    QCOMPARE(chart->series().size(), 1);
    QCOMPARE(chart->axes().size(), 2);
}

// Creates the QApplication the widgets need and runs the class. The moc output is included below
// because a Q_OBJECT class defined in a .cpp file needs it in the same translation unit.
QTEST_MAIN(tst_MainWindowInitialize)
#include "tst_mainwindowinitialize.moc"
