#include "cuwaitguard.h"

#include "advancedrelaycontrol.h"
#include "bootloader.h"
#include "bytesof.h"
#include "cueventwait.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "duringwait.h"
#include "fakebootloader.h"
#include "fakecontrolunit.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"
#include "zandleframe.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr quint8 Address = 3;
constexpr quint8 RelaysWrite = 43;
// The exchange under way lasts this long; the deletion is asked for in its
// middle.
constexpr int ExchangeMs = 300;
constexpr int DeletionAfterMs = 100;
constexpr int WaitMs = 5000;

// An object whose code serves events for a while and goes on afterwards.
class Waiter : public QObject
{
public:
    using QObject::QObject;

    // Sleeps, serving events, and counts the sleep afterwards; nested, it
    // sleeps again inside its own scope.
    void wait(bool nested)
    {
        const cuWaitGuard::Scope scope(m_waits);
        cuEventWait::sleep(ExchangeMs / 2);
        if (nested)
            wait(false);
        ++m_waitsDone;
    }

    // Sleeps without a scope, and touches nothing of itself afterwards.
    static void waitUnguarded() { cuEventWait::sleep(ExchangeMs / 2); }

    int waitsDone() const { return m_waitsDone; }

private:
    int m_waitsDone = 0;
    cuWaitGuard m_waits{this};
};

// The kinds of object whose code goes on after a wait of its own.
enum Kind {
    Driver,
    RelayControl,
    RelayControlOwner,
    Sequencer,
    FirmwareLoader,
    Rs485Transport,
    TcpTransport,
};
} // namespace

class tst_cuWaitGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deletionWaitsForTheOutermostScope_data();
    void deletionWaitsForTheOutermostScope();
    void objectOutlivesItsOwnWait_data();
    void objectOutlivesItsOwnWait();

private:
    // Builds the row's objects and starts the code that waits. deleted is the
    // object the row deletes during the wait; over tells that the code after
    // the wait has run.
    void start(Kind kind, DuringWait *during, QPointer<QObject> *deleted,
               std::function<bool()> *over);
    void openTcp();
    void openRs485();

    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<cuTcpSocketIOInterface> m_tcp;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<FakeBootloader> m_device;
    std::unique_ptr<QTemporaryDir> m_dir;
    // What a row builds and leaves to be deleted (or deletes itself), in
    // the order it goes: before the transports it uses.
    std::unique_ptr<QObject> m_rowObjects;
    std::unique_ptr<TempDriverM1> m_driver;
    QList<QObject *> m_noSspdDrivers;
    int m_relayAnswers = 0;
    int m_received = 0;
    bool m_codeDone = false;
};

void tst_cuWaitGuard::init()
{
    m_relayAnswers = 0;
    m_received = 0;
    m_codeDone = false;
    m_rowObjects = std::make_unique<QObject>();
}

void tst_cuWaitGuard::cleanup()
{
    m_rowObjects.reset();
    m_driver.reset();
    m_tcp.reset();
    m_unit.reset();
    m_device.reset();
    m_gpio.reset();
    m_pty.reset();
    m_dir.reset();
}

void tst_cuWaitGuard::deletionWaitsForTheOutermostScope_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("scoped");
    QTest::addColumn<bool>("nested");

    // Without a scope the deletion comes inside the wait: the fixture does
    // reach the waits it means to.
    QTest::newRow("no scope, the object itself") << 0 << false << false;
    QTest::newRow("the object itself") << 0 << true << false;
    QTest::newRow("its parent") << 1 << true << false;
    QTest::newRow("its grandparent") << 2 << true << false;
    QTest::newRow("the object, in a nested scope") << 0 << true << true;
    QTest::newRow("its parent, in a nested scope") << 1 << true << true;
}

void tst_cuWaitGuard::deletionWaitsForTheOutermostScope()
{
    QFETCH(int, generation);
    QFETCH(bool, scoped);
    QFETCH(bool, nested);

    auto *grandparent = new QObject;
    auto *parent = new QObject(grandparent);
    auto *waiter = new Waiter(parent);
    QObject *const generations[] = {waiter, parent, grandparent};
    const QPointer<QObject> target(generations[generation]);
    const QPointer<QObject> root(grandparent);

    bool waiting = true;
    bool destroyedWhileWaiting = false;
    connect(waiter, &QObject::destroyed, this, [&] { destroyedWhileWaiting = waiting; });
    DuringWait during(DuringWait::deleteLater(target), DeletionAfterMs / 10);
    during.fire();
    if (scoped)
        waiter->wait(nested);
    else
        Waiter::waitUnguarded();
    waiting = false;

    QVERIFY(during.hasRun());
    QCOMPARE(destroyedWhileWaiting, !scoped);
    if (scoped)
        QCOMPARE(waiter->waitsDone(), nested ? 2 : 1);
    QTRY_VERIFY_WITH_TIMEOUT(!target, WaitMs);
    delete root;
}

void tst_cuWaitGuard::objectOutlivesItsOwnWait_data()
{
    QTest::addColumn<int>("kind");

    QTest::newRow("driver during a read") << int(Driver);
    QTest::newRow("relay control during its switch-back") << int(RelayControl);
    QTest::newRow("owner of a relay control during its switch-back") << int(RelayControlOwner);
    QTest::newRow("recycle sequencer during a relay's switch-back") << int(Sequencer);
    QTest::newRow("firmware loader during a load") << int(FirmwareLoader);
    QTest::newRow("RS-485 transport while it delivers") << int(Rs485Transport);
    QTest::newRow("TCP transport while it delivers") << int(TcpTransport);
}

void tst_cuWaitGuard::objectOutlivesItsOwnWait()
{
    QFETCH(int, kind);

    QPointer<QObject> deleted;
    std::function<bool()> over;
    DuringWait during([&deleted] { DuringWait::deleteLater(deleted)(); }, DeletionAfterMs);
    start(Kind(kind), &during, &deleted, &over);
    QVERIFY(deleted);

    // A deletion that came inside the wait finds the code after it not yet
    // run; under AddressSanitizer that code would also touch freed memory.
    bool destroyedEarly = false;
    const QObject watch;
    connect(deleted, &QObject::destroyed, &watch, [&] { destroyedEarly = !over(); });
    QTRY_VERIFY_WITH_TIMEOUT(over(), WaitMs);
    QVERIFY(during.hasRun());
    QTRY_VERIFY_WITH_TIMEOUT(!deleted, WaitMs);
    QVERIFY(!destroyedEarly);
}

void tst_cuWaitGuard::openTcp()
{
    m_unit = std::make_unique<FakeControlUnit>();
    QVERIFY(m_unit->listen());
    m_tcp = std::make_unique<cuTcpSocketIOInterface>();
    m_tcp->setHostAddress(m_unit->address());
    m_tcp->setPort(m_unit->port());
    // The module answers relay reads with both relays clear, and
    // acknowledges writes.
    m_unit->setAnswer(Address, 42, bytesOf({0x00}));
    m_unit->setAnswer(Address, RelaysWrite, {});
    connect(m_tcp.get(), &cuIOInterface::msgReceived, this,
            [this](quint8, quint8 command, quint8, quint8 *) {
                if (command == RelaysWrite)
                    ++m_relayAnswers;
            });
    m_driver = std::make_unique<TempDriverM1>();
    m_driver->setIOInterface(m_tcp.get());
    m_driver->setAddress(Address);
    m_driver->setAnswerTimeout(2 * ExchangeMs);
}

void tst_cuWaitGuard::openRs485()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_gpio = std::make_unique<GpioRegisterFile>();
    QVERIFY(m_gpio->isValid());
}

void tst_cuWaitGuard::start(Kind kind, DuringWait *during, QPointer<QObject> *deleted,
                            std::function<bool()> *over)
{
    // The relay's switch-back, 0x10 for the first relay, active low.
    const auto isSwitchBack = [](const FakeFrame &frame) {
        return frame.command == RelaysWrite && frame.payload == bytesOf({0x10});
    };
    switch (kind) {
    case Driver: {
        openTcp();
        m_unit->setAnswerDelay(ExchangeMs);
        // Left to its deletion.
        TempDriverM1 *driver = m_driver.release();
        *deleted = driver;
        *over = [this] { return m_codeDone; };
        during->when(m_unit.get(), &FakeControlUnit::frameReceived);
        bool ok = false;
        driver->relaysStatus()->readSync(&ok, 1);
        m_codeDone = true;
        QVERIFY(ok);
        return;
    }
    case RelayControl:
    case RelayControlOwner:
    case Sequencer: {
        openTcp();
        QObject *owner = new QObject(m_rowObjects.get());
        if (kind == Sequencer) {
            auto *sequencer = new TemperatureRecycleInterface(m_driver.get(), &m_noSspdDrivers,
                                                              owner);
            m_unit->setAnswerDelay(ExchangeMs);
            *deleted = sequencer;
            during->when(m_unit.get(), &FakeControlUnit::frameReceived, isSwitchBack);
            // Heating (the first relay off) 200 ms, the rest long.
            sequencer->startRecycle(200, 5000, 300);
        } else {
            auto *control = new AdvancedRelayControl(m_driver.get(), 0x01, false, owner);
            m_unit->setAnswerDelay(ExchangeMs);
            *deleted = kind == RelayControl ? static_cast<QObject *>(control) : owner;
            during->when(m_unit.get(), &FakeControlUnit::frameReceived, isSwitchBack);
            control->temporarySetRelayOff(50);
        }
        // The off write has been answered; the switch-back's answer is the
        // second.
        *over = [this] { return m_relayAnswers >= 2; };
        return;
    }
    case FirmwareLoader: {
        openRs485();
        m_dir = std::make_unique<QTemporaryDir>();
        const QString image = m_dir->filePath(QStringLiteral("image.bin"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Long enough for the deletion to come in the middle: every packet
        // pauses 5 ms before it goes.
        file.write(QByteArray(64 * Bootloader::PacketDataSize, '\x5A'));
        file.close();
        m_device = std::make_unique<FakeBootloader>(m_pty.get());
        m_device->start();
        auto *loader = new Bootloader(m_rowObjects.get());
        loader->setPortName(m_pty->path(PtyPair::A));
        *deleted = loader;
        *over = [this] { return m_codeDone; };
        during->when(loader, &Bootloader::infoLoader, [](const QString &text) {
            return text == QLatin1String("Start programming device");
        });
        loader->loadFirmware(image);
        m_codeDone = true;
        return;
    }
    case Rs485Transport:
    case TcpTransport: {
        cuIOInterface *transport = nullptr;
        if (kind == Rs485Transport) {
            openRs485();
            auto *rs485 = new cuRs485IOInterface(m_rowObjects.get());
            rs485->setPortName(m_pty->path(PtyPair::A));
            QVERIFY(rs485->open());
            transport = rs485;
        } else {
            openTcp();
            transport = m_tcp.release();
            transport->setParent(m_rowObjects.get());
            m_driver.reset();
            QVERIFY(transport->open());
            QTRY_COMPARE_WITH_TIMEOUT(m_unit->connectionCount(), 1, WaitMs);
        }
        *deleted = transport;
        // The deletion is asked for while the first receiver waits, as a
        // driver's handler may; the second message of the same read is still
        // to be announced then.
        during->when(transport, &cuIOInterface::msgReceived);
        connect(transport, &cuIOInterface::msgReceived, m_rowObjects.get(),
                [this](quint8, quint8 command, quint8, quint8 *) {
                    if (command == 1)
                        cuEventWait::sleep(ExchangeMs);
                    ++m_received;
                });
        *over = [this] { return m_received == 2; };
        const Message first{Address, 1, bytesOf({1, 2})};
        const Message second{Address, 2, bytesOf({3})};
        if (kind == Rs485Transport)
            QVERIFY(m_pty->write(PtyPair::B, zandleFrameOf(first) + zandleFrameOf(second)));
        else
            m_unit->sendToClients(first.toBytes() + second.toBytes());
        return;
    }
    }
}

QTEST_GUILESS_MAIN(tst_cuWaitGuard)
#include "tst_cuwaitguard.moc"
