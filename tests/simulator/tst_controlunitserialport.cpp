/*
 * Tests a simulated crate with two modules over a pseudo-terminal pair. The simulated port opens
 * end B, while the tests use end A, either through the real drivers or by writing raw bytes and
 * comparing the reply. They cover ordinary requests, addresses that must stay silent, and the
 * bootloader that takes over the line until it is told to start the module. The fixture is rebuilt
 * around each test row, so muting or an active bootloader does not carry over.
 */
#include "controlunitserialport.h"

#include "curs485iointerface.h"
#include "gpioregisterfile.h"
#include "modulecatalogue.h"
#include "ptypair.h"
#include "simulatedcrate.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"
#include "zandleframe.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr quint8 TemperatureAddress = 1;
constexpr quint8 SspdAddress = 2;
constexpr int WaitMs = 2000;
constexpr int Tries = 3;

// Builds both the requests and the expected answers, so a comparison covers address, command and
// payload in their encoded form.
QByteArray frame(quint8 address, quint8 command, const QByteArray &payload)
{
    return zandleFrameOf(Message{address, command, payload});
}
} // namespace

// The crate on its RS-485 side: the program's own RS-485 transport at one
// end of a pseudo-terminal pair, the simulated unit at the other.
class tst_ControlUnitSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void driversReachTheirModules();
    void broadcastGoesUnanswered();
    void bootloaderTakesTheLineUntilStart_data();
    void bootloaderTakesTheLineUntilStart();
    void mutedModuleStaysOutOfItsBootloader_data();
    void mutedModuleStaysOutOfItsBootloader();

private:
    void addModule(const QString &kind, quint8 address);

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<SimulatedCrate> m_crate;
    // The port is given a raw pointer to the crate, so it is declared after it: members are
    // destroyed in reverse order, port first.
    std::unique_ptr<ControlUnitSerialPort> m_port;
};

// The port comes last because it needs the finished crate and the path of a started
// pseudo-terminal. A failed check here makes Qt Test skip the test function.
void tst_ControlUnitSerialPort::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_gpio = std::make_unique<GpioRegisterFile>();
    QVERIFY(m_gpio->isValid());
    m_crate = std::make_unique<SimulatedCrate>();
    addModule(QStringLiteral("tempm1"), TemperatureAddress);
    addModule(QStringLiteral("sspdm1"), SspdAddress);
    m_port = std::make_unique<ControlUnitSerialPort>(m_crate.get());
    QVERIFY2(m_port->open(m_pty->path(PtyPair::B)), qPrintable(m_port->errorString()));
}

void tst_ControlUnitSerialPort::cleanup()
{
    // Port first, while the crate it points to and the terminal it has open still exist.
    m_port.reset();
    m_crate.reset();
    m_gpio.reset();
    m_pty.reset();
}

void tst_ControlUnitSerialPort::addModule(const QString &kind, quint8 address)
{
    ModuleCatalogue::Fault fault;
    // A failed check returns from this helper only; init() carries on, with the failure recorded.
    QVERIFY(m_crate->addModule(address, ModuleCatalogue::create(kind, {}, {}, &fault)));
}

void tst_ControlUnitSerialPort::driversReachTheirModules()
{
    cuRs485IOInterface transport;
    transport.setPortName(m_pty->path(PtyPair::A));
    SspdDriverM1 sspd;
    TempDriverM1 temperature;
    // The casts give the list one element type, which the loop needs to deduce it. Both drivers
    // share the one transport and differ by address.
    for (AbstractDriver *driver : {static_cast<AbstractDriver *>(&sspd),
                                   static_cast<AbstractDriver *>(&temperature)}) {
        driver->setIOInterface(&transport);
        driver->setAnswerTimeout(500);
    }
    sspd.setAddress(SspdAddress);
    temperature.setAddress(TemperatureAddress);

    QVERIFY(sspd.getDeviceInfo());
    QCOMPARE(sspd.deviceType()->value(), QStringLiteral("KM6SDM1"));
    bool ok = false;
    sspd.statusFlag3()->writeSync(true, &ok, Tries);
    QVERIFY(ok);
    // Flag 3 is bit 3, so setting it alone reads back as 1 << 3 = 0x08; any other flag set would
    // fail the comparison.
    QCOMPARE(sspd.status()->readSync(&ok, Tries).byte(), quint8(0x08));
    sspd.eepromConst()->readSync(&ok, Tries);
    QVERIFY(ok);

    // The largest answers of the crate, 80 bytes of table each.
    QVERIFY(temperature.readChannelTables());
    QVERIFY(temperature.tableEntry(3, 99).first > 299);
    QVERIFY(temperature.readTemperatures());
    QVERIFY(temperature.temperature(0) > 0);
}

void tst_ControlUnitSerialPort::broadcastGoesUnanswered()
{
    // 255 addresses all modules, and 9 belongs to none, as init() adds only 1 and 2.
    for (const quint8 address : {quint8(255), quint8(9)}) {
        QVERIFY(m_pty->write(PtyPair::A, frame(address, 6, {})));
        QVERIFY(m_pty->read(PtyPair::A, 1, 200).isEmpty());
    }
    // A normal request afterwards shows that the silence came from the addresses and not from a
    // dead line.
    QVERIFY(m_pty->write(PtyPair::A, frame(SspdAddress, 6, {})));
    QCOMPARE(m_pty->read(PtyPair::A, 5, WaitMs), frame(SspdAddress, 6, "KM6SDM1"));
}

void tst_ControlUnitSerialPort::bootloaderTakesTheLineUntilStart_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("entryAnswer");
    // The answer to the addressed command is the same frame as the request; the broadcast row
    // expects no bytes at all.
    QTest::newRow("command 11 to its address")
            << frame(SspdAddress, 11, {}) << frame(SspdAddress, 11, {});
    QTest::newRow("command 11 to all") << frame(255, 11, {}) << QByteArray();
    QTest::newRow("Init on the line") << QByteArray("Init") << QByteArray("Ok");
}

void tst_ControlUnitSerialPort::bootloaderTakesTheLineUntilStart()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, entryAnswer);
    QTemporaryDir images;
    m_port->setBootloader(SspdAddress, images.path());
    // Created before the entry is sent, so it counts every signal of the whole bootloader session.
    QSignalSpy written(m_port.get(), &ControlUnitSerialPort::imageWritten);

    QVERIFY(m_pty->write(PtyPair::A, entry));
    if (!entryAnswer.isEmpty())
        QCOMPARE(m_pty->read(PtyPair::A, int(entryAnswer.size()), WaitMs), entryAnswer);
    // The broadcast row has no answer to wait for, so the state itself is polled before more bytes
    // are sent.
    QTRY_VERIFY_WITH_TIMEOUT(m_port->bootloader()->isActive(), WaitMs);

    // While it sits in its bootloader, frames get no answer, from any module.
    QVERIFY(m_pty->write(PtyPair::A, frame(TemperatureAddress, 6, {}) + "G"));
    const QByteArray info = m_port->bootloader()->info().toUtf8();
    // A module's answer to the frame sent ahead of "G" would come before the info text and break
    // this comparison.
    QCOMPARE(m_pty->read(PtyPair::A, int(info.size()), WaitMs), info);

    QVERIFY(m_pty->write(PtyPair::A, "CD"));
    // Each of the two letters is acknowledged with its own "Ok", hence 4 bytes.
    QCOMPARE(m_pty->read(PtyPair::A, 4, WaitMs), QByteArray("OkOk"));
    // The frame follows "S" in the same write, so the port must hand the rest of the input back to
    // the modules. The reply is the 2 bytes of "Ok" and then the module's frame.
    QVERIFY(m_pty->write(PtyPair::A, "S" + frame(SspdAddress, 6, {})));
    QCOMPARE(m_pty->read(PtyPair::A, 2 + int(frame(SspdAddress, 6, "KM6SDM1").size()),
                         WaitMs),
             "Ok" + frame(SspdAddress, 6, "KM6SDM1"));
    QCOMPARE(written.size(), 1);
    QVERIFY(!m_port->bootloader()->isActive());
}

void tst_ControlUnitSerialPort::mutedModuleStaysOutOfItsBootloader_data()
{
    // Same rows as above; the entryAnswer column goes unused, since a muted module gives no
    // answer.
    bootloaderTakesTheLineUntilStart_data();
}

void tst_ControlUnitSerialPort::mutedModuleStaysOutOfItsBootloader()
{
    QFETCH(QByteArray, entry);
    QTemporaryDir images;
    m_port->setBootloader(SspdAddress, images.path());
    // Muted before the entry is written, so the entry already meets a silent module.
    m_crate->setMuted(SspdAddress, true);

    // The line stays with the other modules, and the first bytes back are
    // their answer: the entry got none.
    QVERIFY(m_pty->write(PtyPair::A, entry + frame(TemperatureAddress, 6, {})));
    QCOMPARE(m_pty->read(PtyPair::A, 5, WaitMs), frame(TemperatureAddress, 6, "KM6TDM1"));
    // Checked after the answer has arrived, when the port has already worked through the entry
    // bytes ahead of that request.
    QVERIFY(!m_port->bootloader()->isActive());
}

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ControlUnitSerialPort)
#include "tst_controlunitserialport.moc"
