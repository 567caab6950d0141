/*
 * Runs a simulated control unit server on loopback and checks it from the client side: framing,
 * separate streams per connection, broken input and the transmission faults it can play. init()
 * gives each test a fresh server with two modules, and cleanup() drops the clients before the
 * server. The identity test goes through the library's driver and transport; the others exchange
 * raw frames through clients made by connectClient(), which also sets the server's faults. A frame
 * is address, command, payload length and payload, so one without payload takes 3 bytes.
 */
#include "commondriver.h"
#include "controlunitserver.h"
#include "cutcpsocketiointerface.h"
#include "driverfixture.h"
#include "rawclient.h"
#include "simulatedtempmodulem0.h"
#include "simulatorconnection.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Lets FaultSettings travel in a test table column, which the delay rows need for addColumn and
// QFETCH.
Q_DECLARE_METATYPE(FaultSettings)

namespace {
using M0 = SimulatedTempModuleM0;
using Chunks = QList<QByteArray>;

// Bus addresses of the two modules in the crate the tests serve.
constexpr quint8 First = 0;
// The gap between the addresses matters: requests to 3 and to 200 below must find no module there.
constexpr quint8 Second = 7;

// The other faults keep their defaults. Equal bounds give a fixed delay, as delayed(150, 150)
// does.
FaultSettings delayed(int minimum, int maximum)
{
    FaultSettings faults;
    faults.minDelayMs = minimum;
    faults.maxDelayMs = maximum;
    return faults;
}

// Settings with one fault, for instance fault(&FaultSettings::silent, true).
template<typename Value>
FaultSettings fault(Value FaultSettings::*member, Value value)
{
    // Value is deduced from both arguments, so their types must agree exactly: a double member
    // needs 1.0, and a plain 1 would not compile.
    FaultSettings faults;
    faults.*member = value;
    return faults;
}
} // namespace

class tst_ControlUnitServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commonDriverReadsIdentity();
    void modulesAnswerAtTheirAddresses();
    void clientsKeepTheirOwnStreams();
    void deframesSplitAndMergedFrames_data();
    void deframesSplitAndMergedFrames();
    void malformedStreamsNeverStopTheServer_data();
    void malformedStreamsNeverStopTheServer();
    void clientThatNeverReadsIsDropped();

    void silentFaultNeitherAnswersNorActs();
    void delayFaultHoldsAnswersInOrder_data();
    void delayFaultHoldsAnswersInOrder();
    void dropFaultLosesItsShare_data();
    void dropFaultLosesItsShare();
    void splitFaultSendsSingleBytes();
    void garbageFaultPrecedesAnswers();
    void disconnectFaultClosesAfterEveryNthFrame();

private:
    // A new client of the server, which from now on plays the faults.
    RawClient *connectClient(const FaultSettings &faults = {});

    // Declared before the clients, so that even without cleanup() the clients are destroyed first.
    std::unique_ptr<ControlUnitServer> m_server;
    // Held by pointer, so that what connectClient() hands out stays valid when the vector grows.
    // The clients live until cleanup().
    std::vector<std::unique_ptr<RawClient>> m_clients;
};

// Qt Test calls this before each test function and each data row, so no row sees the faults or
// connections of another.
void tst_ControlUnitServer::init()
{
    m_server = std::make_unique<ControlUnitServer>();
    // A fixed seed, so that the faults drawn at random can be repeated from run to run.
    m_server->setSeed(99);
    QVERIFY(m_server->addModule(First, std::make_unique<M0>(60, 1)));
    QVERIFY(m_server->addModule(Second, std::make_unique<M0>(60, 2)));
    // The address is taken by now, so a second module there must be refused.
    QVERIFY(!m_server->addModule(Second, std::make_unique<M0>(60, 3)));
    // Port 0 lets the system pick a free port; the clients ask serverPort() for it.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void tst_ControlUnitServer::cleanup()
{
    m_clients.clear();
    m_server.reset();
}

// The faults belong to the server, not to the new client: they also replace what earlier clients
// were getting, and a call without argument puts the defaults back. Returns null when the
// connection fails, so callers verify the pointer before they use it.
RawClient *tst_ControlUnitServer::connectClient(const FaultSettings &faults)
{
    m_server->setFaults(faults);
    m_clients.push_back(std::make_unique<RawClient>());
    RawClient *client = m_clients.back().get();
    if (!client->connectTo(m_server->serverPort()))
        return nullptr;
    return client;
}

void tst_ControlUnitServer::commonDriverReadsIdentity()
{
    // Declared before the driver that points to it, so it is destroyed after the driver.
    cuTcpSocketIOInterface transport;
    transport.setHostAddress(QHostAddress::LocalHost);
    transport.setPort(m_server->serverPort());
    CommonDriver driver;
    driver.setIOInterface(&transport);
    driver.setAddress(First);

    QVERIFY(driver.getDeviceInfo());
    QVERIFY(driver.deviceType()->value().contains(QLatin1String("KM6TDM0")));
    QVERIFY(!driver.modification()->value().isEmpty());
    QVERIFY(!driver.hardwareVersion()->value().isEmpty());
    QVERIFY(!driver.firmwareVersion()->value().isEmpty());
    QVERIFY(!driver.description()->value().isEmpty());
    // A default cUDID is what the property would show if no identifier had been read.
    QVERIFY(driver.udid()->value() != cUDID());

    bool ok = false;
    driver.init()->executeSync(&ok, 1);
    QVERIFY(ok);
    // A spy records only what is emitted after its construction, so it has to exist before the
    // write runs.
    QSignalSpy written(&driver, &CommonDriver::eepromWrited);
    driver.writeEeprom()->executeSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(written.size(), 1);

    // The other module tells itself apart by its identifier.
    const cUDID first = driver.udid()->value();
    // The same driver object now asks the second module, and its properties are refilled. That is
    // why the first identifier was copied out beforehand.
    driver.setAddress(Second);
    QVERIFY(driver.getDeviceInfo());
    QVERIFY(driver.udid()->value() != first);
}

void tst_ControlUnitServer::modulesAnswerAtTheirAddresses()
{
    // No faults are set here, so the missing answer from address 3 can only come from the empty
    // address.
    RawClient *client = connectClient();
    QVERIFY(client);

    // No module at 3: the answer to the request after it comes first.
    client->send(3, M0::DeviceType);
    client->send(Second, M0::DeviceType);
    client->send(First, M0::Data);
    QVERIFY(client->waitForFrames(2));
    QCOMPARE(client->frames.at(0).address, Second);
    QCOMPARE(client->frames.at(0).command, quint8(M0::DeviceType));
    QCOMPARE(client->frames.at(1).address, First);
    QCOMPARE(client->frames.at(1).command, quint8(M0::Data));
    QCOMPARE(client->frames.at(1).payload.size(), 28);
}

// Five clients each have a request half sent at the same moment. A server that kept one receive
// buffer for them all would join bytes of different clients into wrong frames.
void tst_ControlUnitServer::clientsKeepTheirOwnStreams()
{
    // Each client asks for another identity text, its frame cut in two;
    // the halves arrive interleaved with the other clients' halves.
    const QList<quint8> commands{M0::DeviceType, M0::Modification, M0::HardwareVersion,
                                 M0::FirmwareVersion, M0::Description};
    QList<RawClient *> clients;
    QList<QByteArray> expected;
    // Fetches the expected texts with whole requests, and later serves to tell how far the server
    // has read.
    RawClient *reference = connectClient();
    QVERIFY(reference);
    for (quint8 command : commands) {
        RawClient *client = connectClient();
        QVERIFY(client);
        clients.append(client);
        const std::optional<Message> answer = reference->request(First, command);
        QVERIFY(answer);
        expected.append(answer->payload);
    }
    // Five clients and the reference make 6 connections. They must be accepted before the
    // interleaving starts.
    QTRY_COMPARE(m_server->connectionCount(), int(clients.size()) + 1);

    // Address and command without the length byte: 2 of the 3 header bytes, so the server cannot
    // answer yet.
    for (int i = 0; i < clients.size(); ++i)
        clients[i]->write(bytesOf({First, commands[i]}));
    // The first halves came before this request; by its answer the server
    // has read them.
    QVERIFY(reference->request(First, M0::Udid));
    // The missing length byte, 0 for an empty payload, goes out in reverse order, so the requests
    // are completed in another order than they were begun.
    for (int i = int(clients.size()) - 1; i >= 0; --i)
        clients[i]->write(bytesOf({0}));

    for (int i = 0; i < clients.size(); ++i) {
        QVERIFY(clients[i]->waitForFrames(1));
        // Exactly one answer, and with the client's own command and text: nothing has leaked over
        // from a neighbour.
        QCOMPARE(clients[i]->frames.size(), 1);
        QCOMPARE(clients[i]->frames.constFirst().command, commands[i]);
        QCOMPARE(clients[i]->frames.constFirst().payload, expected[i]);
    }
}

// The three frames are 3, 4 and 11 bytes long, 18 together. The rows send the same 18 bytes in
// different pieces and expect the same answers.
void tst_ControlUnitServer::deframesSplitAndMergedFrames_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QList<int>>("answered");

    const QByteArray type = Message{First, M0::DeviceType, {}}.toBytes();
    const QByteArray connect = Message{First, M0::SetConnected, bytesOf({1})}.toBytes();
    const QByteArray pair = Message{Second, M0::EepromPair0 + 1, QByteArray(8, '\1')}.toBytes();
    const QByteArray all = type + connect + pair;

    Chunks single;
    for (char byte : all)
        single.append(QByteArray(1, byte));
    // An answer carries the command of its request, so this list checks both the number and the
    // order. The two writes are answered as well.
    const QList<int> codes{M0::DeviceType, M0::SetConnected, M0::EepromPair0 + 1};

    QTest::newRow("one frame per write") << Chunks{type, connect, pair} << codes;
    QTest::newRow("all in one write") << Chunks{all} << codes;
    QTest::newRow("one byte per write") << single << codes;
    // The pieces hold 2, 5, 9 and 2 bytes. The second brings the last byte of the first frame and
    // the whole second one; the third frame is cut after its ninth byte.
    QTest::newRow("cut across frames")
            << Chunks{all.left(2), all.mid(2, 5), all.mid(7, 9), all.mid(16)} << codes;
}

void tst_ControlUnitServer::deframesSplitAndMergedFrames()
{
    QFETCH(Chunks, chunks);
    QFETCH(QList<int>, answered);

    RawClient *client = connectClient();
    QVERIFY(client);
    // Waiting for bytesToWrite() to reach 0 hands each piece to the system before the next is
    // written; otherwise the socket could gather several into one write.
    for (const QByteArray &chunk : std::as_const(chunks)) {
        client->write(chunk);
        // Each piece leaves in a segment of its own.
        QVERIFY(cuEventWait::until([client] { return client->socket().bytesToWrite() == 0; }, 1000));
    }
    QVERIFY(client->waitForFrames(int(answered.size())));
    QList<int> codes;
    for (const Message &frame : std::as_const(client->frames))
        codes.append(frame.command);
    QCOMPARE(codes, answered);
}

void tst_ControlUnitServer::malformedStreamsNeverStopTheServer_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("closeAfter");

    // The fixed seed makes the same 64 KiB of noise on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    QTest::newRow("random bytes") << noise << false;
    QTest::newRow("random bytes, then gone") << noise << true;
    // The length byte announces 28 bytes of payload and 2 follow before the connection ends.
    QTest::newRow("truncated frame, then gone") << bytesOf({0, 16, 28, 1, 2}) << true;
    QTest::newRow("length promising more than comes") << bytesOf({0, 41, 255, 0, 10}) << false;
    QTest::newRow("header cut short, then gone") << bytesOf({0, 6}) << true;
    QByteArray flood;
    // 5000 complete frames, 15000 bytes, for an address without a module: well formed, but there
    // is nothing to answer.
    for (int i = 0; i < 5000; ++i)
        flood.append(bytesOf({200, 6, 0}));
    QTest::newRow("flood to an empty address") << flood << false;
}

// One client misbehaves while another, connected before it did, must still get its answers.
void tst_ControlUnitServer::malformedStreamsNeverStopTheServer()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, closeAfter);

    RawClient *victim = connectClient();
    RawClient *bystander = connectClient();
    QVERIFY(victim && bystander);

    victim->write(stream);
    // An empty write buffer means that the system has taken the bytes, not yet that the server has
    // read them.
    QVERIFY(cuEventWait::until([victim] { return victim->socket().bytesToWrite() == 0; }, 2000));
    if (closeAfter)
        victim->socket().disconnectFromHost();

    // The server goes on serving: the client that was there, a new one.
    const std::optional<Message> answer = bystander->request(First, M0::DeviceType);
    QVERIFY(answer);
    QVERIFY(answer->payload.contains("KM6TDM0"));
    RawClient *newcomer = connectClient();
    QVERIFY(newcomer);
    QVERIFY(newcomer->request(Second, M0::Udid));
    // Once the victim has gone, the bystander and the newcomer remain. In the other rows the
    // victim stays connected and the count is not checked.
    if (closeAfter)
        QTRY_COMPARE(m_server->connectionCount(), 2);
}

void tst_ControlUnitServer::clientThatNeverReadsIsDropped()
{
    RawClient *hoarder = connectClient();
    QVERIFY(hoarder);
    // The client takes no bytes from the system beyond a small buffer, so
    // the answers pile up at the server. Each request for the largest
    // table chunk costs 5 bytes and is answered with 251, enough to fill
    // the system's buffers on both ends.
    QObject::disconnect(&hoarder->socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    // Once 1024 bytes are buffered the socket stops reading from the system, and nobody empties
    // the buffer since readyRead is disconnected.
    hoarder->socket().setReadBufferSize(1024);
    const QByteArray request = Message{First, M0::TempTable, bytesOf({0, M0::MaxChunkEntries})}
                                       .toBytes();
    // 500,000 bytes of requests ask for about 25 MB of answers.
    hoarder->write(request.repeated(100000));

    // The hoarder is the one connection, so a count of 0 means that the server closed it by
    // itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 10000);
    RawClient *reader = connectClient();
    QVERIFY(reader);
    QVERIFY(reader->request(First, M0::Data));
}

// The first request would disconnect the module if it were carried out, so the state read
// afterwards shows whether a silent server still acts on what it receives.
void tst_ControlUnitServer::silentFaultNeitherAnswersNorActs()
{
    RawClient *client = connectClient(fault(&FaultSettings::silent, true));
    QVERIFY(client);

    QSignalSpy received(m_server.get(), &ControlUnitServer::frameReceived);
    client->send(First, M0::SetConnected, bytesOf({0}));
    client->send(First, M0::DeviceType);
    // Both frames must have arrived while the fault is on. Lifting it earlier could let the second
    // one be answered.
    QTRY_COMPARE(received.size(), 2);

    m_server->setFaults({});
    const std::optional<Message> answer = client->request(First, M0::Connected);
    QVERIFY(answer);
    // Nothing came before this answer, and the module stayed connected.
    QCOMPARE(client->frames.size(), 1);
    QCOMPARE(answer->payload, bytesOf({1}));
}

void tst_ControlUnitServer::delayFaultHoldsAnswersInOrder_data()
{
    QTest::addColumn<FaultSettings>("faults");
    QTest::newRow("fixed 150 ms") << delayed(150, 150);
    QTest::newRow("random 20 to 200 ms") << delayed(20, 200);
}

void tst_ControlUnitServer::delayFaultHoldsAnswersInOrder()
{
    QFETCH(FaultSettings, faults);
    RawClient *client = connectClient(faults);
    QVERIFY(client);

    // Asked one at a time: each answer waits out its own delay.
    QList<qint64> delays;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(client->request(First, M0::Temperature));
        delays.append(clock.elapsed());
    }
    for (qint64 delay : std::as_const(delays)) {
        // The lower bound is strict, the upper one leaves 300 ms for a busy machine: the fixed row
        // accepts 150 to 449 ms.
        QVERIFY2(delay >= faults.minDelayMs && delay < faults.maxDelayMs + 300,
                 qPrintable(QString::number(delay)));
    }
    // Only the random row can show a spread. Six draws between 20 and 200 ms have to differ by
    // more than 10 ms, or the delay is not drawn anew for each answer.
    if (faults.maxDelayMs > faults.minDelayMs)
        QVERIFY(*std::max_element(delays.cbegin(), delays.cend())
                        - *std::min_element(delays.cbegin(), delays.cend())
                > 10);

    // Asked all at once: the answers keep the order of the requests,
    // whatever delays they drew.
    client->clear();
    // Six different commands, so that any two answers changing places would show.
    const QList<quint8> commands{M0::DeviceType,      M0::Modification, M0::HardwareVersion,
                                 M0::FirmwareVersion, M0::Description,  M0::Udid};
    for (quint8 command : commands)
        client->send(First, command);
    QVERIFY(client->waitForFrames(int(commands.size()), 3000));
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(client->frames.at(i).command, commands.at(i));
}

void tst_ControlUnitServer::dropFaultLosesItsShare_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");

    QTest::newRow("none") << 0.0 << 200 << 200;
    // Of 200 requests about 150 should be answered. The margin of 30 on either side is roughly
    // five standard deviations (6.1), so chance alone hardly breaks it.
    QTest::newRow("a quarter") << 0.25 << 120 << 180;
    QTest::newRow("all") << 1.0 << 0 << 0;
}

void tst_ControlUnitServer::dropFaultLosesItsShare()
{
    QFETCH(double, fraction);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);

    RawClient *client = connectClient(fault(&FaultSettings::dropFraction, fraction));
    QVERIFY(client);
    QSignalSpy received(m_server.get(), &ControlUnitServer::frameReceived);
    for (int i = 0; i < 200; ++i)
        client->send(First, M0::Temperature);
    // The fault must stay on until the last request has been received, or late ones would escape
    // it.
    QTRY_COMPARE(received.size(), 200);

    // A last answer without faults marks the end of those before it.
    m_server->setFaults({});
    client->send(First, M0::Udid);
    QTRY_VERIFY(!client->frames.isEmpty() && client->frames.constLast().command == M0::Udid);
    // The closing answer is not counted: 151 frames mean 150 answers.
    const int answered = int(client->frames.size()) - 1;
    QVERIFY2(answered >= atLeast && answered <= atMost, qPrintable(QString::number(answered)));
}

// The answer must come out whole although it was sent in pieces, and the number of reads shows
// that it really was split.
void tst_ControlUnitServer::splitFaultSendsSingleBytes()
{
    RawClient *client = connectClient(fault(&FaultSettings::splitAnswers, true));
    QVERIFY(client);

    const std::optional<Message> answer = client->request(First, M0::Data);
    QVERIFY(answer);
    QCOMPARE(answer->payload.size(), 28);
    // Whole, the 31 bytes come in one read. A busy machine may let a few
    // bytes meet in the client's buffer, so the count is not exact.
    QVERIFY2(client->reads >= 8, qPrintable(QString::number(client->reads)));
}

void tst_ControlUnitServer::garbageFaultPrecedesAnswers()
{
    RawClient *client = connectClient(fault(&FaultSettings::garbageFraction, 1.0));
    QVERIFY(client);

    // Compared as raw bytes, since garbage in front of an answer would upset the client's own
    // deframing.
    const QByteArray answer = Message{First, M0::Connected, bytesOf({1})}.toBytes();
    client->send(First, M0::Connected);
    // Longer than the bare answer, so at least one garbage byte has come before it.
    QTRY_VERIFY(client->bytes.endsWith(answer) && client->bytes.size() > answer.size());
    QVERIFY(client->bytes.size() <= answer.size() + ControlUnitServer::MaxGarbageBytes);

    client->clear();
    m_server->setFaults({});
    client->send(First, M0::Connected);
    QTRY_COMPARE(client->bytes, answer);
}

void tst_ControlUnitServer::disconnectFaultClosesAfterEveryNthFrame()
{
    const FaultSettings faults = fault(&FaultSettings::disconnectEvery, 3);
    RawClient *client = connectClient(faults);
    QVERIFY(client);
    // Five requests go out without waiting, so two are already under way when the third closes the
    // connection.
    for (int i = 0; i < 5; ++i)
        client->send(First, M0::Connected);
    QVERIFY(client->waitForDisconnect());
    // The third frame is answered; the ones after it are not.
    QCOMPARE(client->frames.size(), 3);

    // Counting starts again on a new connection.
    RawClient *next = connectClient(faults);
    QVERIFY(next);
    QVERIFY(next->request(First, M0::Connected));
    QVERIFY(next->request(First, M0::Connected));
    // Two answers leave the connection open. Had the count carried over from the first client, it
    // would not have started at zero here.
    QCOMPARE(next->socket().state(), QAbstractSocket::ConnectedState);
    QVERIFY(next->request(First, M0::Connected));
    QVERIFY(next->waitForDisconnect());
}

// An application without GUI is enough for the event loop the sockets need. The moc include after
// it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_ControlUnitServer)
#include "tst_controlunitserver.moc"
