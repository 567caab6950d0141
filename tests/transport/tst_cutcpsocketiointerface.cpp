/*
 * Exercises a TCP transport that carries binary frames of address, command, length and payload
 * bytes, and can also pass raw text. Each test drives a fresh transport against a fake unit on the
 * local machine and checks both ends: what the unit received, and which frames the transport
 * announced. Sender and receiver share the test's thread, so bytes move only while an event loop
 * or a blocking socket call runs; hence the retrying QTRY checks after most sends. Tests that need
 * an open link call connectToUnit() first, the others let the first send, open or query make the
 * connection.
 */
#include "bytesof.h"
#include "cutcpsocketiointerface.h"
#include "fakecontrolunit.h"
#include "framerecorder.h"
#include "signalconnections.h"
#include "stalledlistener.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// Lets QVariant hold the type, which the FrameList column in the deframing rows needs. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeFrame)

namespace {
using FrameList = QList<FakeFrame>;

// Reaches the transport's private socket through the QObject tree, so it depends on the socket
// being a child of the transport. It gives null if there is none, and the callers use the result
// unchecked.
QTcpSocket *socketOf(cuTcpSocketIOInterface &transport)
{
    return transport.findChild<QTcpSocket *>();
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. init() and cleanup() run around every row, so no link, buffer or mode carries
// over from one row to the next.
class tst_cuTcpSocketIOInterface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructedInMessageModeWithDefaults();
    void sendWritesOneFrame_data();
    void sendWritesOneFrame();
    void deframesIncomingBytes_data();
    void deframesIncomingBytes();
    void sendDiscardsUnfinishedFrame();
    void receiverSendingDuringEmissionStopsDeframing();
    void malformedStreamNeverCrashes();
    void changingAddressOrPortClosesConnection_data();
    void changingAddressOrPortClosesConnection();
    void peerCloseReconnectsOnNextSend();
    void peerCloseTellsTheLinkIsLost_data();
    void peerCloseTellsTheLinkIsLost();
    void refusedConnectionWritesNothing();
    void nullAddressFailsWithoutWaiting();
    void stalledConnectionHandsFrameToConnectingSocket();
    void setModeConnectsReadyReadOnce();
    void rawWriteAndReadAll_data();
    void rawWriteAndReadAll();
    void queryReturnsFirstAnswer();
    void queryWithoutAnswerTimesOut();
    void queryOnLinkThatCannotOpen_data();
    void queryOnLinkThatCannotOpen();

private:
    void connectToUnit();

    // Declared before the transport, so that the default destruction order also takes the
    // transport down first.
    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<cuTcpSocketIOInterface> m_transport;
};

// The unit has to listen before its port is read, as the transport is pointed at that port.
// Nothing is connected yet: the tests for refused, stalled and null addresses rely on starting
// without a link.
void tst_cuTcpSocketIOInterface::init()
{
    m_unit = std::make_unique<FakeControlUnit>();
    QVERIFY(m_unit->listen());
    m_transport = std::make_unique<cuTcpSocketIOInterface>();
    m_transport->setHostAddress(m_unit->address());
    m_transport->setPort(m_unit->port());
}

void tst_cuTcpSocketIOInterface::cleanup()
{
    // The transport goes first, while the unit it may be connected to still exists.
    m_transport.reset();
    m_unit.reset();
}

// Opens the link with one frame nobody answers, then forgets it.
void tst_cuTcpSocketIOInterface::connectToUnit()
{
    QVERIFY(m_transport->sendMessage(0x7F, 0xFE, 0, nullptr));
    // The frame must have arrived before the record is cleared. Otherwise it would turn up later
    // and spoil tests that compare everything the unit received.
    QTRY_COMPARE(m_unit->receivedFrames().size(), 1);
    m_unit->clearReceived();
}

void tst_cuTcpSocketIOInterface::constructedInMessageModeWithDefaults()
{
    cuTcpSocketIOInterface transport;
    QCOMPARE(transport.mode(), int(cuIOInterfaceImpl::MessageMode));
    QCOMPARE(transport.port(), quint16(9876));
    QVERIFY(transport.hostAddress().isNull());
    // A Qt socket starts out with DefaultProxy, which follows the application's proxy setting, so
    // NoProxy holds only if the transport sets it explicitly.
    QCOMPARE(socketOf(transport)->proxy().type(), QNetworkProxy::NoProxy);
}

void tst_cuTcpSocketIOInterface::sendWritesOneFrame_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("no payload") << 0 << 16 << QByteArray();
    QTest::newRow("one byte") << 31 << 25 << bytesOf({1});
    QTest::newRow("high bytes stay unsigned") << 255 << 200 << bytesOf({0xFF, 0x80, 0x00});
    // 255 is the most the single length byte can express; with the three header bytes this makes
    // 258 bytes on the wire.
    QTest::newRow("longest payload") << 3 << 20 << QByteArray(255, '\xA5');
}

void tst_cuTcpSocketIOInterface::sendWritesOneFrame()
{
    QFETCH(int, address);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);

    // sendMessage() takes a pointer to non-const bytes, so it gets a copy and the fetched payload
    // stays untouched for the comparison.
    QByteArray data = payload;
    QVERIFY(m_transport->sendMessage(quint8(address), quint8(command), quint8(data.size()),
                                     reinterpret_cast<quint8 *>(data.data())));

    const FakeFrame expected{quint8(address), quint8(command), payload};
    // Waiting for the size first and comparing the content afterwards shows differing bytes at
    // once instead of retrying until the time-out.
    QTRY_COMPARE(m_unit->receivedBytes().size(), expected.toBytes().size());
    QCOMPARE(m_unit->receivedBytes(), expected.toBytes());
}

// A chunk is one send by the unit, and chunkSize is handed to setSplitAnswers() to cut it further.
// The rows place the cuts inside the header, inside the payload and across two frames, because TCP
// keeps no message boundaries.
void tst_cuTcpSocketIOInterface::deframesIncomingBytes_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<FrameList>("expected");

    const FakeFrame data16{0, 16, QByteArray(28, '\x11')};
    const FakeFrame empty{5, 2, {}};
    const FakeFrame long200{1, 0x80, QByteArray(200, '\x7E')};
    const FakeFrame otherAddress{9, 16, bytesOf({1, 2, 3, 4})};

    QTest::newRow("two frames in one read")
            << QByteArrayList{data16.toBytes() + empty.toBytes()} << 0 << FrameList{data16, empty};
    QTest::newRow("one byte per read")
            << QByteArrayList{data16.toBytes()} << 1 << FrameList{data16};
    QTest::newRow("zero-length payload")
            << QByteArrayList{empty.toBytes()} << 0 << FrameList{empty};
    // Read as a signed char, the length 200 would become -56 and the frame would never be measured
    // correctly.
    QTest::newRow("length byte 200 is unsigned")
            << QByteArrayList{long200.toBytes()} << 0 << FrameList{long200};
    QTest::newRow("two bytes wait for the third")
            << QByteArrayList{bytesOf({5, 2}), bytesOf({0})} << 0 << FrameList{empty};
    // The header 1, 2, 5 asks for five bytes and the second chunk brings four. The third chunk's
    // leading 5 completes that payload, and its remaining 7, 0, 0 form an empty frame from address
    // 7.
    QTest::newRow("header waits for its payload")
            << QByteArrayList{bytesOf({1, 2, 5}), bytesOf({1, 2, 3, 4}), bytesOf({5, 7, 0, 0})} << 0
            << FrameList{{1, 2, bytesOf({1, 2, 3, 4, 5})}, {7, 0, {}}};
    // data16 is 3 + 28 = 31 bytes long. The first read holds the whole empty frame and 10 bytes of
    // data16, the second the other 21, so the rest after a finished frame has to be kept.
    QTest::newRow("frame split across a frame boundary")
            << QByteArrayList{empty.toBytes() + data16.toBytes().left(10), data16.toBytes().mid(10)}
            << 0 << FrameList{empty, data16};
    QTest::newRow("frames for any address are announced")
            << QByteArrayList{otherAddress.toBytes()} << 0 << FrameList{otherAddress};
}

void tst_cuTcpSocketIOInterface::deframesIncomingBytes()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, chunkSize);
    QFETCH(FrameList, expected);

    connectToUnit();
    FrameRecorder recorder(m_transport.get());
    QSignalSpy reads(socketOf(*m_transport), &QTcpSocket::readyRead);
    m_unit->setSplitAnswers(chunkSize, 5);

    for (const QByteArray &chunk : std::as_const(chunks)) {
        // Taken before sending, so that the wait below needs a new readyRead and cannot pass on
        // the reads of an earlier chunk.
        const int readsBefore = int(reads.size());
        m_unit->sendToClients(chunk);
        // Each chunk is read on its own before the next one goes out.
        QTRY_VERIFY(reads.size() > readsBefore && socketOf(*m_transport)->bytesAvailable() == 0
                    && m_unit->connectionCount() == 1);
    }
    // The wait in the loop can already pass when only the first part of a split chunk has been
    // read, so the frames are waited for separately.
    QTRY_COMPARE(recorder.frames.size(), expected.size());
    QCOMPARE(recorder.frames, expected);
}

void tst_cuTcpSocketIOInterface::sendDiscardsUnfinishedFrame()
{
    connectToUnit();
    FrameRecorder recorder(m_transport.get());
    QSignalSpy reads(socketOf(*m_transport), &QTcpSocket::readyRead);

    // A header that promises five payload bytes, of which one arrives.
    m_unit->sendToClients(bytesOf({1, 16, 5, 0xAA}));
    QTRY_VERIFY(reads.size() > 0 && socketOf(*m_transport)->bytesAvailable() == 0);

    // The answer on the wire is 1, 17, 1, 0x42. Were the old bytes 1, 16, 5, 0xAA kept, these four
    // would complete the promised five and give a single frame with command 16. The count alone
    // would not reveal that, so the content is compared too.
    m_unit->setAnswer(1, 17, bytesOf({0x42}));
    QVERIFY(m_transport->sendMessage(1, 17, 0, nullptr));
    QTRY_COMPARE(recorder.frames.size(), 1);
    QCOMPARE(recorder.frames.first(), (FakeFrame{1, 17, bytesOf({0x42})}));
}

void tst_cuTcpSocketIOInterface::receiverSendingDuringEmissionStopsDeframing()
{
    connectToUnit();
    FrameRecorder recorder(m_transport.get());
    // A receiver that answers the first frame with a new request: the send
    // clears the buffer under the running deframing loop.
    connect(m_transport.get(), &cuIOInterface::msgReceived, m_transport.get(),
            [this](quint8, quint8 command, quint8, quint8 *) {
                if (command == 1)
                    m_transport->sendMessage(0, 99, 0, nullptr);
            });

    // Three frames in one send: command 1 without payload, command 2 with the byte 7, command 3
    // without payload. The request sent on command 1 drops the rest of the buffer, so commands 2
    // and 3 are never announced.
    m_unit->sendToClients(bytesOf({0, 1, 0, 0, 2, 1, 7, 0, 3, 0}));
    QTRY_COMPARE(m_unit->receivedFrames().size(), 1);
    QCOMPARE(m_unit->receivedFrames().first().command, quint8(99));
    QCOMPARE(recorder.frames, (FrameList{{0, 1, {}}}));

    // The link deframes normally afterwards.
    m_unit->setAnswer(0, 3, {});
    QVERIFY(m_transport->sendMessage(0, 3, 0, nullptr));
    QTRY_COMPARE(recorder.frames.size(), 2);
    QCOMPARE(recorder.frames.last(), (FakeFrame{0, 3, {}}));
}

void tst_cuTcpSocketIOInterface::malformedStreamNeverCrashes()
{
    connectToUnit();
    FrameRecorder recorder(m_transport.get());
    QSignalSpy reads(socketOf(*m_transport), &QTcpSocket::readyRead);

    // A fixed seed gives the same garbage on every run, so a failure can be repeated.
    QRandomGenerator random(20261216);
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    for (char &byte : garbage)
        byte = char(random.bounded(256));
    m_unit->sendToClients(garbage);
    // The garbage must be consumed completely, and must not make the transport send anything back.
    QTRY_VERIFY(reads.size() > 0 && socketOf(*m_transport)->bytesAvailable() == 0
                && m_unit->receivedBytes().isEmpty());
    for (const FakeFrame &frame : std::as_const(recorder.frames))
        QVERIFY(frame.payload.size() <= 255);

    // The next send resynchronises the stream.
    recorder.frames.clear();
    m_unit->setAnswer(2, 16, bytesOf({1, 2}));
    QVERIFY(m_transport->sendMessage(2, 16, 0, nullptr));
    QTRY_COMPARE(recorder.frames.size(), 1);
    QCOMPARE(recorder.frames.first(), (FakeFrame{2, 16, bytesOf({1, 2})}));
}

// The first row moves to another loopback address, the second stays on the local host and changes
// the port alone, so each setter is seen to close the link by itself.
void tst_cuTcpSocketIOInterface::changingAddressOrPortClosesConnection_data()
{
    QTest::addColumn<QHostAddress>("secondAddress");
    QTest::addColumn<bool>("changePortOnly");

    QTest::newRow("new address") << QHostAddress(QStringLiteral("127.0.0.2")) << false;
    QTest::newRow("new port") << QHostAddress(QHostAddress::LocalHost) << true;
}

void tst_cuTcpSocketIOInterface::changingAddressOrPortClosesConnection()
{
    QFETCH(QHostAddress, secondAddress);
    QFETCH(bool, changePortOnly);

    FakeControlUnit second;
    QVERIFY(second.listen(secondAddress));
    connectToUnit();
    QCOMPARE(m_unit->connectionCount(), 1);

    if (changePortOnly) {
        m_transport->setPort(second.port());
    } else {
        m_transport->setHostAddress(second.address());
        // Checked between the two setters, since setPort() closes the link as well and would hide
        // a setHostAddress() that does not.
        QCOMPARE(socketOf(*m_transport)->state(), QAbstractSocket::UnconnectedState);
        m_transport->setPort(second.port());
    }
    // Closed at once, before anything is sent to the new unit.
    QCOMPARE(socketOf(*m_transport)->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(second.totalConnections(), 0);

    QVERIFY(m_transport->sendMessage(4, 16, 0, nullptr));
    QTRY_COMPARE(second.receivedFrames(), (FrameList{{4, 16, {}}}));
    // The old unit learns of the closing only through its own socket events, so this is waited
    // for, unlike the transport's state above.
    QTRY_COMPARE(m_unit->connectionCount(), 0);
    QVERIFY(m_unit->receivedFrames().isEmpty());
    QCOMPARE(m_transport->hostAddress(), second.address());
    QCOMPARE(m_transport->port(), second.port());
}

void tst_cuTcpSocketIOInterface::peerCloseReconnectsOnNextSend()
{
    connectToUnit();
    m_unit->closeClients();
    QTRY_COMPARE(socketOf(*m_transport)->state(), QAbstractSocket::UnconnectedState);

    QVERIFY(m_transport->sendMessage(1, 16, 0, nullptr));
    QTRY_COMPARE(m_unit->receivedFrames(), (FrameList{{1, 16, {}}}));
    // One connection from connectToUnit() and one made by the send after the closing.
    QCOMPARE(m_unit->totalConnections(), 2);
}

void tst_cuTcpSocketIOInterface::peerCloseTellsTheLinkIsLost_data()
{
    QTest::addColumn<bool>("afterQuery");
    QTest::newRow("in message mode") << false;
    // A query switches to raw bytes and back, which must not cut the link's
    // other signals.
    QTest::newRow("after a text query") << true;
}

// A unit that closes the connection may be back as another one: whoever
// polls it is told, so that it asks the modules who they are again.
void tst_cuTcpSocketIOInterface::peerCloseTellsTheLinkIsLost()
{
    QFETCH(bool, afterQuery);
    connectToUnit();
    if (afterQuery) {
        m_unit->setRawResponder([](const QByteArray &) { return QByteArray("v1"); });
        bool ok = false;
        m_transport->query(QStringLiteral("version?"), 5000, &ok);
        QVERIFY(ok);
        m_unit->setRawResponder({});
    }
    // Watching starts after the optional query, so only a signal from the closing below can count.
    QSignalSpy lost(m_transport.get(), &cuIOInterface::linkLost);
    m_unit->closeClients();
    QTRY_COMPARE(lost.size(), 1);
}

void tst_cuTcpSocketIOInterface::refusedConnectionWritesNothing()
{
    // A port that was just free: nothing listens there any more.
    quint16 closedPort = 0;
    {
        // The inner scope destroys this unit and frees its port before the transport tries to
        // connect there.
        FakeControlUnit gone;
        QVERIFY(gone.listen());
        closedPort = gone.port();
    }
    m_transport->setPort(closedPort);
    QByteArray payload = bytesOf({1, 2, 3});
    QVERIFY(!m_transport->sendMessage(0, 16, 3, reinterpret_cast<quint8 *>(payload.data())));
    QVERIFY(!m_transport->open());
    // Nothing may stay queued in the socket, or the refused frame would go out on a later
    // connection.
    QCOMPARE(socketOf(*m_transport)->bytesToWrite(), 0);
}

void tst_cuTcpSocketIOInterface::nullAddressFailsWithoutWaiting()
{
    m_transport->setHostAddress(QHostAddress());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_transport->sendMessage(0, 16, 0, nullptr));
    QVERIFY(!m_transport->open());
    // Allows one connect time-out for each of the two attempts, the send and the open.
    QVERIFY2(clock.elapsed() <= 2 * cuTcpSocketIOInterface::ConnectTimeoutMs,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_unit->totalConnections(), 0);
}

// A connection that is slow rather than refused counts as success for sendMessage(): it waits out
// the connect time-out, then leaves the frame with the socket, which is still connecting.
void tst_cuTcpSocketIOInterface::stalledConnectionHandsFrameToConnectingSocket()
{
    StalledListener stalled;
    QVERIFY(stalled.open());
    m_transport->setHostAddress(stalled.address());
    m_transport->setPort(stalled.port());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_transport->sendMessage(0, 16, 0, nullptr));
    // The 50 ms of slack allow for timers that fire a little early.
    QVERIFY(clock.elapsed() >= cuTcpSocketIOInterface::ConnectTimeoutMs - 50);
    QCOMPARE(socketOf(*m_transport)->state(), QAbstractSocket::ConnectingState);
    // The frame waits in the socket until the connection is made.
    QCOMPARE(socketOf(*m_transport)->bytesToWrite(), 3);
}

void tst_cuTcpSocketIOInterface::setModeConnectsReadyReadOnce()
{
    QTcpSocket *socket = socketOf(*m_transport);
    QCOMPARE(signalConnectionCount(socket, "readyRead()"), 1);

    // Setting the same mode again must not add a second connection, which would run the deframing
    // twice for each readyRead.
    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    QCOMPARE(signalConnectionCount(socket, "readyRead()"), 1);

    m_transport->setMode(cuIOInterfaceImpl::RawMode);
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::RawMode));
    // In raw mode nothing may consume incoming bytes on arrival; they stay in the socket for
    // readAll().
    QCOMPARE(signalConnectionCount(socket, "readyRead()"), 0);

    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    QCOMPARE(signalConnectionCount(socket, "readyRead()"), 1);

    // Deframing works again after the round trip.
    FrameRecorder recorder(m_transport.get());
    m_unit->setAnswer(3, 18, bytesOf({9}));
    QVERIFY(m_transport->sendMessage(3, 18, 0, nullptr));
    QTRY_COMPARE(recorder.frames, (FrameList{{3, 18, bytesOf({9})}}));
}

// write() needs both raw mode and an open link: the rows leave out one or the other, and the
// column "written" holds the result expected from write().
void tst_cuTcpSocketIOInterface::rawWriteAndReadAll_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("written");

    QTest::newRow("message mode refuses") << int(cuIOInterfaceImpl::MessageMode) << true << false;
    QTest::newRow("raw mode writes") << int(cuIOInterfaceImpl::RawMode) << true << true;
    QTest::newRow("raw mode without a link") << int(cuIOInterfaceImpl::RawMode) << false << false;
}

void tst_cuTcpSocketIOInterface::rawWriteAndReadAll()
{
    QFETCH(int, mode);
    QFETCH(bool, connected);
    QFETCH(bool, written);

    if (connected)
        connectToUnit();
    m_unit->setRawResponder([](const QByteArray &received) {
        return received == "ping" ? QByteArray("pong") : QByteArray();
    });
    m_transport->setMode(mode);

    QCOMPARE(m_transport->write("ping"), written);
    if (written) {
        QTRY_COMPARE(m_unit->receivedBytes(), QByteArray("ping"));
        // The four bytes of "pong" are still in the socket, as raw mode does not read them by
        // itself.
        QTRY_COMPARE(socketOf(*m_transport)->bytesAvailable(), 4);
        QCOMPARE(m_transport->readAll(), QByteArray("pong"));
    } else {
        QCOMPARE(m_transport->readAll(), QByteArray());
        // Whatever is sent next is all the unit ever sees.
        m_transport->setMode(cuIOInterfaceImpl::RawMode);
        // write() does not open a link, so the row without one has to do it here. Had the refused
        // "ping" been queued, the unit would now receive "pingmarker".
        if (!connected)
            QVERIFY(m_transport->open());
        QVERIFY(m_transport->write("marker"));
        QTRY_COMPARE(m_unit->receivedBytes(), QByteArray("marker"));
    }
}

// The two directions use different encodings. The é goes out as the single Latin-1 byte E9, while
// C2 B0 in the answer is read as UTF-8 and becomes one degree sign. No link is open beforehand, so
// query() also has to make the connection.
void tst_cuTcpSocketIOInterface::queryReturnsFirstAnswer()
{
    m_unit->setRawResponder([](const QByteArray &received) {
        return received == QByteArray("version?\xE9") ? QByteArray("KM6 v1.2 \xC2\xB0K")
                                                      : QByteArray();
    });
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    const QString answer = m_transport->query(QStringLiteral("version?é"), 5000, &ok);
    QVERIFY(ok);
    QCOMPARE(answer, QStringLiteral("KM6 v1.2 °K"));
    QVERIFY2(clock.elapsed() < 4000, "query waited for the time-out despite an answer");
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::MessageMode));

    // The text answer is not taken for a frame afterwards.
    m_unit->setRawResponder({});
    FrameRecorder recorder(m_transport.get());
    // If the answer were left in the frame buffer, its first bytes K, M, 6 would pass for a header
    // with length 54, the code of the character 6. The nine bytes after it and these three are too
    // few for that, so no frame would appear.
    m_unit->sendToClients(bytesOf({6, 16, 0}));
    QTRY_COMPARE(recorder.frames, (FrameList{{6, 16, {}}}));
}

void tst_cuTcpSocketIOInterface::queryWithoutAnswerTimesOut()
{
    m_unit->setRawResponder([](const QByteArray &) { return QByteArray(); });
    // Starts as false so that the true below must come from query(). It reports that the link
    // opened and the text was sent, not that an answer came: silence gives an empty string with ok
    // still true.
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_transport->query(QStringLiteral("hello"), 200, &ok), QString());
    QVERIFY(clock.elapsed() >= 200);
    QVERIFY(ok);
    QTRY_COMPARE(m_unit->receivedBytes(), QByteArray("hello"));
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::MessageMode));
    // A null ok pointer is allowed.
    QCOMPARE(m_transport->query(QStringLiteral("again"), 10), QString());
}

// One row fails for want of an address, the other because nobody listens on the port any more.
void tst_cuTcpSocketIOInterface::queryOnLinkThatCannotOpen_data()
{
    QTest::addColumn<bool>("nullAddress");
    QTest::newRow("null address") << true;
    QTest::newRow("refused") << false;
}

void tst_cuTcpSocketIOInterface::queryOnLinkThatCannotOpen()
{
    QFETCH(bool, nullAddress);
    if (nullAddress) {
        m_transport->setHostAddress(QHostAddress());
    } else {
        // The unit is destroyed at the end of this branch, so its port is closed by the time
        // query() runs.
        FakeControlUnit gone;
        QVERIFY(gone.listen());
        m_transport->setPort(gone.port());
    }
    // Starts as true, so the check fails unless query() itself clears it. The mode must be back to
    // messages even though the query never got a link.
    bool ok = true;
    QCOMPARE(m_transport->query(QStringLiteral("hello"), 100, &ok), QString());
    QVERIFY(!ok);
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::MessageMode));
}

// Runs the tests under a QCoreApplication, which supplies the event handling the sockets need
// without a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_cuTcpSocketIOInterface)
#include "tst_cutcpsocketiointerface.moc"
