#include "relaypanel.h"

#include "modulepage.h"
#include "servedcratewindow.h"

#include <QLabel>
#include <QSpinBox>
#include <QTest>

namespace {
constexpr quint8 Address = 1;
constexpr int WaitMs = ServedCrateWindow::WaitMs;
} // namespace

class tst_RelayPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchesWithTheSiteLevel_data();
    void switchesWithTheSiteLevel();
    void offForComesBackByItself();
    void scheduleRepeatsUntilStopped();

private:
    // The relay byte as the module holds it.
    int relayBits();

    ServedCrateWindow m_crate;
    RelayPanel *m_panel = nullptr;
};

void tst_RelayPanel::initTestCase()
{
    QVERIFY(m_crate.startSimulator());
}

void tst_RelayPanel::init()
{
    QVERIFY(m_crate.openWindow());
    ModulePage *page = m_crate.window->page(Address);
    QVERIFY(page);
    m_panel = page->relays();
    QVERIFY(m_panel);
    // Both relays are on as the crate starts, each at its own level.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->relayOn(0).has_value(), WaitMs);
    QCOMPARE(m_panel->relayOn(0), std::optional<bool>(true));
    QCOMPARE(m_panel->relayOn(1), std::optional<bool>(true));
}

void tst_RelayPanel::cleanup()
{
    m_panel = nullptr;
    m_crate.window.reset();
}

int tst_RelayPanel::relayBits()
{
    const QByteArray image = m_crate.readDirectly(QStringLiteral("tempm1"), Address,
                                                  QStringLiteral("relaysStatus"));
    return image.size() == 1 ? quint8(image.at(0)) & 0x03 : -1;
}

void tst_RelayPanel::switchesWithTheSiteLevel_data()
{
    QTest::addColumn<int>("relay");
    QTest::addColumn<int>("bitsWhenOff");
    QTest::addColumn<QString>("name");

    // The site file has the heater active low and the heat switch active
    // high; the crate starts with bit 1 set.
    QTest::newRow("active low") << 0 << 0b11 << "Relay 1: Pump heater";
    QTest::newRow("active high") << 1 << 0b00 << "Relay 2: Pump heat switch";
}

void tst_RelayPanel::switchesWithTheSiteLevel()
{
    QFETCH(int, relay);
    QFETCH(int, bitsWhenOff);
    QFETCH(QString, name);
    const auto status = [this] {
        return m_panel->findChild<QLabel *>(QStringLiteral("relayStatus"))->text();
    };

    m_panel->switchRelay(relay, false);
    QTRY_COMPARE_WITH_TIMEOUT(status(), name + " switched off.", WaitMs);
    QCOMPARE(relayBits(), bitsWhenOff);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->relayOn(relay), std::optional<bool>(false), WaitMs);
    QVERIFY(m_panel->stateLabel(relay)->text().startsWith(QLatin1String("Off")));
    // The other relay is left as it was.
    QCOMPARE(m_panel->relayOn(1 - relay), std::optional<bool>(true));

    m_panel->switchRelay(relay, true);
    QTRY_COMPARE_WITH_TIMEOUT(status(), name + " switched on.", WaitMs);
    QCOMPARE(relayBits(), 0b10);
}

void tst_RelayPanel::offForComesBackByItself()
{
    QSignalSpy timing(m_panel, &RelayPanel::timingChanged);
    m_panel->offForBox(1)->setValue(1);
    m_panel->switchOffFor(1);
    QTRY_COMPARE_WITH_TIMEOUT(relayBits(), 0b00, WaitMs);
    QVERIFY(m_panel->isTiming());
    QVERIFY2(m_panel->countdownLabel(1)->text().startsWith(QLatin1String("Back on in 00:00:0")),
             qPrintable(m_panel->countdownLabel(1)->text()));

    // Back on by itself, and the timing is over.
    QTRY_COMPARE_WITH_TIMEOUT(relayBits(), 0b10, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isTiming(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->relayOn(1), std::optional<bool>(true), WaitMs);
    QCOMPARE(timing.size(), 2);
    QVERIFY(m_panel->countdownLabel(1)->text().isEmpty());
}

void tst_RelayPanel::scheduleRepeatsUntilStopped()
{
    // Off for a second every two, the first time in a second.
    m_panel->periodBox(0)->setValue(2);
    m_panel->scheduledOffBox(0)->setValue(1);
    m_panel->startSchedule(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->isTiming(), WaitMs);
    QVERIFY2(m_panel->countdownLabel(0)->text().startsWith(QLatin1String("Next switch-off in")),
             qPrintable(m_panel->countdownLabel(0)->text()));

    // Active low: off is bit 0 set. Two switch-offs, each followed by on.
    for (int cycle = 0; cycle < 2; ++cycle) {
        QTRY_COMPARE_WITH_TIMEOUT(relayBits(), 0b11, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(relayBits(), 0b10, WaitMs);
    }
    QVERIFY(m_panel->isTiming());

    m_panel->stopTiming(0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isTiming(), WaitMs);
    QCOMPARE(relayBits(), 0b10);
    // Nothing switches it any more.
    QTest::qWait(2500);
    QCOMPARE(relayBits(), 0b10);
}

QTEST_MAIN(tst_RelayPanel)
#include "tst_relaypanel.moc"
