/*
 * Runs the command line client as a separate process against a service and a fake control unit
 * that live in the test, and checks how a timed relay switch-off fails. Each data row gets a new
 * unit, modules and service, while the temporary directory is shared by all rows. The test makes
 * the module fail either before the client starts or once the relay byte shows off, then expects
 * exit code 1 and a matching message on standard error.
 */
#include "cliprocess.h"
#include "crateservice.h"
#include "fakecontrolunit.h"
#include "fakemodules.h"
#include "localservice.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr quint8 Bus = 3;
constexpr quint8 DeviceTypeRead = 6;
constexpr quint8 ModificationRead = 7;
} // namespace

// The client through a service in the test's own process, which owns a fake
// unit whose temperature module M1 at Bus can go silent, or stop switching
// while it still acknowledges.
class tst_ThermivexCliService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pendingSwitchEndsWithOne_data();
    void pendingSwitchEndsWithOne();

private:
    QStringList through(const QStringList &arguments) const;

    QTemporaryDir m_dir;
    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<FakeModules> m_modules;
    std::unique_ptr<CrateService> m_service;
};

void tst_ThermivexCliService::init()
{
    QVERIFY(m_dir.isValid());
    m_unit = std::make_unique<FakeControlUnit>();
    m_modules = std::make_unique<FakeModules>(m_unit.get());
    // Must come before the configuration below, which takes the port from the unit.
    QVERIFY(m_unit->listen());
    // Acknowledges everything; what is written to the relay byte is what
    // a read gives back.
    m_unit->setDefaultAnswer(Bus, QByteArray(4, '\0'));
    m_unit->setAnswer(Bus, DeviceTypeRead, "KM6TDM1");
    m_unit->setAnswer(Bus, ModificationRead, "M1");
    m_modules->setUdid(Bus, FakeModules::udid(Bus));
    // Relay 1, active high, on.
    m_modules->setRelays(Bus, 0x02);

    ServiceConfig config = LocalService::config(QStringLiteral("127.0.0.1:%1").arg(m_unit->port()),
                                                QDir(m_dir.path()));
    QVERIFY(config.hasUnit());
    config.answerTimeoutMs = 100;
    // First and last address are equal, so the configured range holds module 3 alone.
    config.firstAddress = Bus;
    config.lastAddress = Bus;
    m_service = std::make_unique<CrateService>(config);
    QString error;
    QVERIFY2(LocalService::start(m_service.get(), &error), qPrintable(error));
}

void tst_ThermivexCliService::cleanup()
{
    // Reverse order of creation: the modules were built on a raw pointer to the unit, so the unit
    // goes last.
    m_service.reset();
    m_modules.reset();
    m_unit.reset();
}

QStringList tst_ThermivexCliService::through(const QStringList &arguments) const
{
    // Reads the port of the running service, so it can be called only after init() has succeeded.
    return arguments + QStringList{"--service",
                                   QStringLiteral("http://127.0.0.1:%1").arg(m_service->port()),
                                   "--token-file",
                                   m_dir.filePath(QStringLiteral("token")),
                                   "--bus",
                                   QString::number(Bus)};
}

void tst_ThermivexCliService::pendingSwitchEndsWithOne_data()
{
    // A row with stuckFromTheStart set never reaches the check of silentOnceOff.
    QTest::addColumn<bool>("stuckFromTheStart");
    QTest::addColumn<bool>("silentOnceOff");
    QTest::addColumn<QString>("message");

    QTest::newRow("silent once the relay is off")
            << false << true << "relay1 back on pending: module 3 did not answer";
    // The byte stays at 0x00 after the switch-back, where relay 1 on would read 0x02.
    QTest::newRow("relay stuck once off")
            << false << false
            << "relay1 switch on not acknowledged: relay1 of module 3 did not switch (relay byte "
               "0x00)";
    // The switch-back reads back as asked, but the relay was never off.
    QTest::newRow("relay stuck on from the start")
            << true << false
            << "relay1 switch off not acknowledged: relay1 of module 3 did not switch (relay "
               "byte 0x02)";
}

void tst_ThermivexCliService::pendingSwitchEndsWithOne()
{
    QFETCH(bool, stuckFromTheStart);
    QFETCH(bool, silentOnceOff);
    QFETCH(QString, message);

    // Set before the client starts, so that even its first switch leaves the byte at 0x02.
    m_modules->setStuck(Bus, stuckFromTheStart);
    QProcess run;
    run.start(QStringLiteral(THERMIVEX_CLI_PATH),
              through({"relay", "off-for", "1000", "--relay", "1"}));
    if (!stuckFromTheStart) {
        // The fault may only begin after the switch-off has worked, or the client would report the
        // wrong step.
        QTRY_COMPARE_WITH_TIMEOUT(m_modules->relays(Bus), quint8(0x00), 5000);
        if (silentOnceOff)
            m_modules->setSilent(true);
        else
            m_modules->setStuck(Bus, true);
    }
    // Polling keeps this thread's event loop running for the service; a blocking wait for the
    // process would stall it.
    QTRY_COMPARE_WITH_TIMEOUT(run.state(), QProcess::NotRunning, CliRun::TimeoutMs);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 1, qPrintable(out + err));
    QVERIFY2(err.contains(message), qPrintable(err));
}

QTEST_MAIN(tst_ThermivexCliService)
#include "tst_thermivexcliservice.moc"
