/*
 * Checks how AbstractDriver sends commands, matches incoming messages to the properties registered
 * on it and waits for answers. Some tests use the link that init() opens, with a unit that
 * answers; others build a driver on a ScriptedInterface, which delivers within the send or from a
 * timer, so that the test sets the moment of an answer. registerClaims() turns pairs of codes into
 * properties whose handlers write to m_handlerLog, and tests compare that log, the raw values and
 * the result of waitForAnswer(). cleanup() empties this shared state after each test.
 */
#include "abstractdriver.h"
#include "driverfixture.h"
#include "driverproperty_p.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {
// The two codes of one property, with 255 where it has none. The position of a claim in its list
// becomes the number in the handler log, as in "read 1".
struct Claim
{
    int read;
    int write;
};
using Claims = QList<Claim>;

// A transport without a link: what is sent is recorded, and the test
// delivers messages itself, synchronously, as a transport's receive path does.
class ScriptedInterface : public cuIOInterfaceImpl
{
public:
    // Handlers connected directly have run by the time this returns. The payload is taken by
    // value, so the pointer passed on is this call's own buffer and is valid only until the call
    // ends.
    void deliver(quint8 address, quint8 command, QByteArray payload)
    {
        emit msgReceived(address, command, quint8(payload.size()),
                         reinterpret_cast<quint8 *>(payload.data()));
    }

    QList<FakeFrame> sent;
    std::function<void(const FakeFrame &)> onSend;

protected:
    bool openImpl() override { return true; }
    bool sendMessageImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        // Copies the bytes, so the recorded frame stays valid after the caller's buffer is gone.
        const FakeFrame frame{address, command,
                              QByteArray(reinterpret_cast<const char *>(data), dataLength)};
        // Recorded before the hook runs, so onSend already finds its frame in sent. A hook that
        // calls deliver() puts the answer inside the driver's sendCommand().
        sent.append(frame);
        if (onSend)
            onSend(frame);
        return true;
    }
};
} // namespace

// Needed to carry Claims through a test data column, and it has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Claims)

class tst_AbstractDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dispatchFollowsRegistration_data();
    void dispatchFollowsRegistration();
    void answerFromOtherAddressIsIgnored();
    void unclaimedCommandEndsWaitWithTrue();
    void messageWithoutRequestIsApplied_data();
    void messageWithoutRequestIsApplied();
    void answerDuringSendIsKept();
    void eachBindingDeliversOnce_data();
    void eachBindingDeliversOnce();
    void unboundDriverSendsNothing();
    void oversizedPayloadIsNotSent_data();
    void oversizedPayloadIsNotSent();
    void deletionWaitsForOutermostWait();
    void workWaitsForTheRequestInProgress();
    void workOfDestroyedContextIsDropped();
    void requestWaitsForTheAnswerOutstanding();

private:
    // Registers one property per claim and logs which handler runs.
    void registerClaims(AbstractDriver *driver, const Claims &claims);

    std::unique_ptr<DriverFixture<AbstractDriver>> m_link;
    std::vector<std::unique_ptr<DriverProperty_p>> m_properties;
    QStringList m_handlerLog;
};

void tst_AbstractDriver::init()
{
    m_link = std::make_unique<DriverFixture<AbstractDriver>>();
    QVERIFY(m_link->open(100));
}

void tst_AbstractDriver::cleanup()
{
    // The properties hold on to the driver they were registered with, so those of the fixture's
    // driver go before the fixture does.
    m_properties.clear();
    m_link.reset();
    m_handlerLog.clear();
}

void tst_AbstractDriver::registerClaims(AbstractDriver *driver, const Claims &claims)
{
    for (const Claim &claim : claims) {
        // Taken before the property is appended, so it equals the place the property gets in
        // m_properties. A second call in the same test would go on counting.
        const int index = int(m_properties.size());
        auto property = std::make_unique<DriverProperty_p>(driver, quint8(claim.read),
                                                           quint8(claim.write));
        property->readHandlers().addHandler(
                [this, index] { m_handlerLog.append(QStringLiteral("read %1").arg(index)); });
        property->writeHandlers().addHandler(
                [this, index] { m_handlerLog.append(QStringLiteral("write %1").arg(index)); });
        m_properties.push_back(std::move(property));
    }
}

// The rows fit two rules. A new claim displaces an earlier property with the same read code or the
// same write code, 255 excepted; a message then goes to the first remaining property, in order of
// registration, that has its code as read or as write code.
void tst_AbstractDriver::dispatchFollowsRegistration_data()
{
    QTest::addColumn<Claims>("claims");
    QTest::addColumn<int>("command");
    QTest::addColumn<QStringList>("handlers");

    QTest::newRow("later read claim takes the code")
            << Claims{{16, 255}, {16, 255}} << 16 << QStringList{"read 1"};
    // Both claims write with 20, so the second removes the first as a whole. Code 16 then belongs
    // to nobody, although nothing else claimed it.
    QTest::newRow("displaced property hears nothing, not even its other code")
            << Claims{{16, 20}, {17, 20}} << 16 << QStringList{};
    QTest::newRow("later write claim takes the code")
            << Claims{{16, 20}, {17, 20}} << 20 << QStringList{"write 1"};
    // The third claim shares 16 with the first and 17 with the second, so it alone is left to hear
    // 17.
    QTest::newRow("one claim displaces two")
            << Claims{{16, 255}, {255, 17}, {16, 17}} << 17 << QStringList{"write 2"};
    QTest::newRow("255 never clashes")
            << Claims{{255, 20}, {255, 21}} << 20 << QStringList{"write 0"};
    // A read code and a write code do not clash, so both properties stay, and the earlier one is
    // asked first.
    QTest::newRow("earlier write code wins over later read code")
            << Claims{{16, 20}, {20, 255}} << 20 << QStringList{"write 0"};
    QTest::newRow("read code before write code") << Claims{{20, 20}} << 20 << QStringList{"read 0"};
    // 255 is compared like other codes when a message comes in: property 0 does not read with 255
    // but has it in place of a write code, so its write handler runs.
    QTest::newRow("code 255 reaches the first property without a write code")
            << Claims{{16, 255}, {255, 21}} << 255 << QStringList{"write 0"};
    QTest::newRow("code 255 as a read code")
            << Claims{{255, 21}, {16, 255}} << 255 << QStringList{"read 0"};
}

void tst_AbstractDriver::dispatchFollowsRegistration()
{
    QFETCH(Claims, claims);
    QFETCH(int, command);
    QFETCH(QStringList, handlers);

    registerClaims(&m_link->driver, claims);
    const QByteArray answer = bytesOf({0x5A, 0xA5});
    m_link->unit.setAnswer(DriverFixture<AbstractDriver>::Address, quint8(command), answer);

    m_link->driver.sendCommand(quint8(command), {});
    // True also in the row where no handler runs: the wait ends with an answer from the driver's
    // address, claimed or not.
    QVERIFY(m_link->driver.waitForAnswer());
    QCOMPARE(m_handlerLog, handlers);
    // Only an answer to a read code changes a value.
    for (size_t i = 0; i < m_properties.size(); ++i) {
        const bool read = handlers.contains(QStringLiteral("read %1").arg(i));
        QCOMPARE(m_properties[i]->rawValue(), read ? answer : QByteArray());
    }
}

void tst_AbstractDriver::answerFromOtherAddressIsIgnored()
{
    registerClaims(&m_link->driver, {{16, 255}});
    // A second driver on the same transport, at the address that answers.
    AbstractDriver neighbour;
    neighbour.setIOInterface(&m_link->transport);
    neighbour.setAddress(4);
    DriverProperty_p neighbourData(&neighbour, 16, 255);

    // The unit answers the request to address 3 with a frame from address 4. The neighbour's value
    // below proves that the frame arrived, so the failed wait is not due to a lost message.
    m_link->unit.setAnswerFrames(3, 16, {{4, 16, bytesOf({1, 2})}});
    m_link->driver.sendCommand(16, {});
    QVERIFY(!m_link->driver.waitForAnswer());

    QCOMPARE(neighbourData.rawValue(), bytesOf({1, 2}));
    QCOMPARE(m_properties[0]->rawValue(), QByteArray());
    QCOMPARE(m_handlerLog, QStringList());
}

void tst_AbstractDriver::unclaimedCommandEndsWaitWithTrue()
{
    registerClaims(&m_link->driver, {{16, 17}});
    // The request is 16 but the answer carries 99, which no property claims. A true result
    // therefore says that the module answered, not that the requested value came.
    m_link->unit.setAnswerFrames(3, 16, {{3, 99, bytesOf({7})}});

    m_link->driver.sendCommand(16, {});
    QVERIFY(m_link->driver.waitForAnswer());
    QCOMPARE(m_properties[0]->rawValue(), QByteArray());
    QCOMPARE(m_handlerLog, QStringList());
}

void tst_AbstractDriver::messageWithoutRequestIsApplied_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("payload replaces the value") << bytesOf({1, 2, 3});
    QTest::newRow("empty payload empties the value") << QByteArray();
}

void tst_AbstractDriver::messageWithoutRequestIsApplied()
{
    QFETCH(QByteArray, payload);

    registerClaims(&m_link->driver, {{16, 255}});
    // A value set beforehand lets the empty row tell an emptied value from one that was never
    // touched.
    m_properties[0]->setRawValue(bytesOf({9, 9}));
    // The link is opened by a message nobody answers.
    m_link->driver.sendCommand(200, {});
    // Running into the timeout leaves no request open, so the message that follows is one nobody
    // asked for.
    QVERIFY(!m_link->driver.waitForAnswer());

    m_link->unit.sendToClients(FakeFrame{3, 16, payload}.toBytes());
    // The frame comes in through the event loop, so the check has to be repeated until the handler
    // has run.
    QTRY_COMPARE(m_handlerLog, QStringList{"read 0"});
    QCOMPARE(m_properties[0]->rawValue(), payload);
}

void tst_AbstractDriver::answerDuringSendIsKept()
{
    ScriptedInterface transport;
    AbstractDriver driver;
    driver.setIOInterface(&transport);
    driver.setAddress(3);
    driver.setAnswerTimeout(100);
    registerClaims(&driver, {{16, 255}});

    auto *answerTimer = driver.findChild<QTimer *>();
    QVERIFY(answerTimer);
    bool timerArmedAtSend = false;
    transport.onSend = [&](const FakeFrame &frame) {
        // The answer arrives before sendCommand() returns. The timer must already run at this
        // point: if it were started after the send, it would start once the answer was in, and the
        // wait would have nothing left to end it but the timeout.
        timerArmedAtSend = answerTimer->isActive();
        transport.deliver(frame.address, frame.command, bytesOf({4}));
    };

    driver.sendCommand(16, {});
    QVERIFY(timerArmedAtSend);
    QVERIFY(!answerTimer->isActive());
    // The answer came before this call, so the driver has to remember it rather than wait for
    // another.
    QVERIFY(driver.waitForAnswer());
    QCOMPARE(m_properties[0]->rawValue(), bytesOf({4}));
}

void tst_AbstractDriver::eachBindingDeliversOnce_data()
{
    QTest::addColumn<QList<int>>("bindings"); // indices into two transports; -1 binds null
    QTest::addColumn<int>("deliverOn");
    QTest::addColumn<int>("expectedRuns");
    QTest::addColumn<int>("boundTo");

    QTest::newRow("bound once") << QList<int>{0} << 0 << 1 << 0;
    // Binding again adds a second delivery instead of replacing the first, so one message runs the
    // handler twice.
    QTest::newRow("bound twice to the same transport") << QList<int>{0, 0} << 0 << 2 << 0;
    QTest::newRow("null keeps the binding") << QList<int>{0, -1} << 0 << 1 << 0;
    // Rebinding moves the sending side only: a message on transport 0 still gets through, while
    // commands now go to transport 1.
    QTest::newRow("earlier transport still delivers") << QList<int>{0, 1} << 0 << 1 << 1;
    QTest::newRow("never bound") << QList<int>{} << 0 << 0 << -1;
}

void tst_AbstractDriver::eachBindingDeliversOnce()
{
    QFETCH(QList<int>, bindings);
    QFETCH(int, deliverOn);
    QFETCH(int, expectedRuns);
    QFETCH(int, boundTo);

    // Declared before the driver, so the transports outlive it.
    ScriptedInterface transports[2];
    AbstractDriver driver;
    driver.setAddress(3);
    for (int index : std::as_const(bindings))
        driver.setIOInterface(index < 0 ? nullptr : &transports[index]);
    registerClaims(&driver, {{16, 255}});

    transports[deliverOn].deliver(3, 16, {});
    QCOMPARE(m_handlerLog.size(), expectedRuns);

    // Commands go to the transport bound last.
    QCOMPARE(driver.ioInterface(), boundTo < 0 ? nullptr : &transports[boundTo]);
    // With boundTo at -1 neither transport matches, so both must have sent nothing.
    driver.sendCommand(17, {});
    for (int i = 0; i < 2; ++i)
        QCOMPARE(transports[i].sent.size(), i == boundTo ? 1 : 0);
}

void tst_AbstractDriver::unboundDriverSendsNothing()
{
    auto transport = std::make_unique<ScriptedInterface>();
    AbstractDriver driver;
    driver.setAnswerTimeout(20);
    driver.setIOInterface(transport.get());
    // Follows the transport by itself, so the test can tell that it is really gone before asking
    // the driver.
    QPointer<cuIOInterface> bound = driver.ioInterface();

    // A transport destroyed under its driver leaves the driver unbound.
    transport.reset();
    QVERIFY(!bound);
    QCOMPARE(driver.ioInterface(), nullptr);
    // Must neither reach for the destroyed transport nor leave a request that counts as answered.
    driver.sendCommand(16, bytesOf({1}));
    QVERIFY(!driver.waitForAnswer());
}

void tst_AbstractDriver::oversizedPayloadIsNotSent_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sent");
    // The length travels as a quint8: 255 is the largest that fits, and 256 would wrap to 0.
    QTest::newRow("longest payload") << 255 << true;
    QTest::newRow("one byte too long") << 256 << false;
}

void tst_AbstractDriver::oversizedPayloadIsNotSent()
{
    QFETCH(int, size);
    QFETCH(bool, sent);

    ScriptedInterface transport;
    AbstractDriver driver;
    driver.setIOInterface(&transport);
    driver.setAnswerTimeout(50);
    const QByteArray payload(size, '\x42');

    // An announced message that does not appear fails the test, so the warning is required in the
    // refused row and is not announced in the other.
    if (!sent)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("payload of 256 bytes"));
    driver.sendCommand(20, payload);
    QCOMPARE(transport.sent.size(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(transport.sent.first().payload, payload);
    // False in both rows for different reasons: the long payload was never sent, and the other one
    // gets no answer from this transport.
    QVERIFY(!driver.waitForAnswer());
}

void tst_AbstractDriver::deletionWaitsForOutermostWait()
{
    ScriptedInterface transport;
    // On the heap, because deleteLater() is what destroys it.
    auto *driver = new AbstractDriver;
    driver->setIOInterface(&transport);
    driver->setAnswerTimeout(60);
    const QPointer<AbstractDriver> alive(driver);
    // Takes the value of waiting at the moment the driver is destroyed. That flag drops only after
    // the outer wait has returned, so a deletion inside either wait leaves true here.
    bool destroyedWhileWaiting = false;
    bool waiting = true;
    connect(driver, &QObject::destroyed, this,
            [&destroyedWhileWaiting, &waiting] { destroyedWhileWaiting = waiting; });

    // A second request nested in the first one's wait; the deletion is asked
    // for, and events are served, while both wait.
    QTimer::singleShot(10, this, [driver] {
        // Counted from the start, the nested request goes out at about 10 ms, the deletion is
        // asked for at 20 and events are served at 30, before the outer timeout of 60.
        driver->sendCommand(2, {});
        QTimer::singleShot(10, driver, &QObject::deleteLater);
        QTimer::singleShot(20, [] { QCoreApplication::processEvents(); });
        driver->waitForAnswer();
    });
    driver->sendCommand(1, {});
    QVERIFY(!driver->waitForAnswer());
    waiting = false;

    QVERIFY(!destroyedWhileWaiting);
    // The deletion is put off, not lost: it takes place once the event loop runs again.
    QTRY_VERIFY(!alive);
}

void tst_AbstractDriver::workWaitsForTheRequestInProgress()
{
    ScriptedInterface transport;
    AbstractDriver driver;
    driver.setIOInterface(&transport);
    driver.setAddress(3);
    driver.setAnswerTimeout(500);
    registerClaims(&driver, {{1, 255}, {2, 255}});
    // The module answers the second command at once and the first late.
    transport.onSend = [&transport](const FakeFrame &frame) {
        // Answering within the send lets the second request finish completely while the first
        // caller has not yet got control back.
        if (frame.command == 2)
            transport.deliver(frame.address, 2, bytesOf({2}));
        else
            QTimer::singleShot(40, [&transport] { transport.deliver(3, 1, bytesOf({1})); });
    };

    QStringList order;
    bool secondAnswered = false;
    const auto second = [&] {
        order.append(QStringLiteral("second"));
        driver.sendCommand(2, {});
        secondAnswered = driver.waitForAnswer();
    };
    // Given while nothing waits, work runs at once.
    driver.whenIdle(this, [&order] { order.append(QStringLiteral("at once")); });
    QCOMPARE(order, QStringList{"at once"});

    // Handed over at about 10 ms, while the first answer is due at 40. Were it run at once, the
    // answer to command 2 would fall into the wait for command 1.
    QTimer::singleShot(10, this, [&] { driver.whenIdle(this, second); });
    driver.sendCommand(1, {});
    const bool firstAnswered = driver.waitForAnswer();
    order.append(QStringLiteral("first returned"));

    // The first request kept its own answer; the second one went out after it.
    QVERIFY(firstAnswered);
    QVERIFY(secondAnswered);
    // The postponed work runs when the first answer is in but before that wait returns to its
    // caller, hence "second" ahead of "first returned". The result of the first wait must survive
    // the second request.
    QCOMPARE(order, (QStringList{"at once", "second", "first returned"}));
    QCOMPARE(transport.sent.size(), 2);
    QCOMPARE(transport.sent.at(0).command, quint8(1));
    QCOMPARE(transport.sent.at(1).command, quint8(2));
    QCOMPARE(m_properties[0]->rawValue(), bytesOf({1}));
    QCOMPARE(m_properties[1]->rawValue(), bytesOf({2}));
}

void tst_AbstractDriver::workOfDestroyedContextIsDropped()
{
    ScriptedInterface transport;
    AbstractDriver driver;
    driver.setIOInterface(&transport);
    driver.setAnswerTimeout(40);
    auto context = std::make_unique<QObject>();
    bool ran = false;
    QTimer::singleShot(5, this, [&] {
        driver.whenIdle(context.get(), [&ran] { ran = true; });
        // The context goes at about 5 ms, with the work still held back by the wait that lasts 40.
        // Work is tied to a context so that it cannot run after the objects it uses are gone.
        context.reset();
    });
    driver.sendCommand(1, {});
    QVERIFY(!driver.waitForAnswer());
    QVERIFY(!ran);
}

// Starts the tests with a QCoreApplication, without a GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_AbstractDriver)
#include "tst_abstractdriver.moc"

void tst_AbstractDriver::requestWaitsForTheAnswerOutstanding()
{
    ScriptedInterface transport;
    AbstractDriver driver;
    driver.setIOInterface(&transport);
    driver.setAddress(3);
    driver.setAnswerTimeout(500);
    registerClaims(&driver, {{1, 255}, {2, 255}});
    // The module answers a poll's read (1) late and the second request (2)
    // at once.
    transport.onSend = [&transport](const FakeFrame &frame) {
        // A timer of 0 delivers on the next turn of the event loop, after the send has returned.
        // Were command 2 sent at once, its answer would come ahead of the one due at 40 ms, and
        // the log would not begin with "read 0".
        if (frame.command == 2)
            QTimer::singleShot(0, [&transport] { transport.deliver(3, 2, bytesOf({2})); });
        else
            QTimer::singleShot(40, [&transport] { transport.deliver(3, 1, bytesOf({1})); });
    };

    // Sent without waiting, as a poll does.
    m_properties[0]->send(1, {});
    bool ok = false;
    // The read first waits for the answer to command 1, then sends command 2 and returns that
    // answer. Two frames sent in total show that neither command was repeated.
    const QByteArray answer = m_properties[1]->requestRead({}, &ok, 1);

    // The poll's answer did not end the request's wait: the request went out
    // after it and got its own.
    QVERIFY(ok);
    QCOMPARE(answer, bytesOf({2}));
    QCOMPARE(m_handlerLog, (QStringList{"read 0", "read 1"}));
    QCOMPARE(transport.sent.size(), 2);
    QCOMPARE(m_properties[0]->rawValue(), bytesOf({1}));
}
