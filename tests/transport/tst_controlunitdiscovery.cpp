/*
 * Runs the search for control units against simulated ones: the search broadcasts a request
 * datagram, units answer by connecting over TCP and sending bytes, and the addresses they came
 * from form the list in order of arrival. Tests of the whole search first start a responder with
 * scripted answers and then call availableControlUnits(). The others drive listen(),
 * sendRequests() and collectAnswers(), or readAnswers() alone, by hand to fix the timing. The run
 * depends on a private network namespace, in which two loopback addresses play foreign units.
 */
#include "controlunitdiscovery.h"
#include "discoveryresponder.h"
#include "privatenetwork.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <ctime>

Q_DECLARE_METATYPE(DiscoveryAnswer)

namespace {
using Answers = QList<DiscoveryAnswer>;

// Other hosts' addresses on loopback: the system does not count them among
// its interface addresses, so an answer from one stands for another unit.
const QHostAddress UnitA(QStringLiteral("127.0.0.2"));
const QHostAddress UnitB(QStringLiteral("127.0.0.3"));
const QHostAddress ThisHost = privateNetworkHost();
const QByteArray AnswerBytes = QByteArrayLiteral("KM6");

DiscoveryAnswer from(const QHostAddress &address, int delayMs = 0, int count = 1)
{
    DiscoveryAnswer answer;
    answer.from = address;
    answer.delayMs = delayMs;
    answer.count = count;
    return answer;
}

// A unit that connects and then neither sends nor hangs up, so the search has to give up on it by
// itself.
DiscoveryAnswer silent(const QHostAddress &address)
{
    DiscoveryAnswer answer = from(address);
    answer.payload.clear();
    answer.keepOpen = true;
    return answer;
}

// Returns once the handshake is done without running an event, so the
// connection waits at the listener like one that came in while the
// discovery was busy elsewhere.
bool connectBlocking(QTcpSocket &unit, const QHostAddress &from, quint16 port)
{
    // With a proxy in between, the listener would not see the address bound below.
    unit.setProxy(QNetworkProxy::NoProxy);
    // Binding before connecting sets the peer address the listener sees; port 0 leaves the choice
    // of port to the system.
    if (!unit.bind(from, 0))
        return false;
    unit.connectToHost(QHostAddress::LocalHost, port);
    return unit.waitForConnected(1000);
}

bool sendBlocking(QTcpSocket &unit)
{
    unit.write(AnswerBytes);
    // write() may merely fill the socket's buffer; this wait hands the bytes to the system without
    // an event loop.
    return unit.waitForBytesWritten(1000);
}
} // namespace

// The searches listen on one fixed answer port, so two runs in the same network namespace would
// get in each other's way.
class tst_ControlUnitDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listsAnsweringUnits_data();
    void listsAnsweringUnits();
    void broadcastsRequestAndLogs();
    void busyAnswerPortSendsNoRequest();
    void boundsHostileAnswers_data();
    void boundsHostileAnswers();
    void waitsWithoutSpinning();
    void listsAnswerThatCameWhileSending_data();
    void listsAnswerThatCameWhileSending();
    void readsWaitingAnswerPastDeadline_data();
    void readsWaitingAnswerPastDeadline();
};

// A skip in initTestCase() covers the other tests too, so none of them broadcasts outside the
// namespace.
void tst_ControlUnitDiscovery::initTestCase()
{
    // The broadcast must stay inside the test's own network namespace.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");
}

void tst_ControlUnitDiscovery::listsAnsweringUnits_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nobody answers") << Answers{} << QStringList{};
    QTest::newRow("two units, the second twice")
            << Answers{from(UnitA), from(UnitB, 40, 2)} << QStringList{"127.0.0.2", "127.0.0.3"};
    QTest::newRow("first answer first, whatever the address")
            << Answers{from(UnitB), from(UnitA, 40)} << QStringList{"127.0.0.3", "127.0.0.2"};
    QTest::newRow("this host through its own address")
            << Answers{from(ThisHost)} << QStringList{"127.0.0.1"};
    QTest::newRow("this host keeps its place")
            << Answers{from(UnitA), from(ThisHost, 40, 2), from(UnitB, 80)}
            << QStringList{"127.0.0.2", "127.0.0.1", "127.0.0.3"};
    QTest::newRow("loopback itself is dropped")
            << Answers{from(QHostAddress::LocalHost), from(UnitA, 30)} << QStringList{"127.0.0.2"};
    QTest::newRow("a connection that sends nothing is not listed")
            << Answers{silent(UnitA), from(UnitB, 20)} << QStringList{"127.0.0.3"};
    QTest::newRow("an answer after the window is ignored")
            << Answers{from(UnitA, 450)} << QStringList{};
}

void tst_ControlUnitDiscovery::listsAnsweringUnits()
{
    QFETCH(Answers, answers);
    QFETCH(QStringList, expected);

    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(answers);
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), expected);
}

void tst_ControlUnitDiscovery::broadcastsRequestAndLogs()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers({from(UnitA)});

    // An announced message must also occur: Qt Test fails the test if it is not logged. So the
    // announcements come before the search that logs them.
    QTest::ignoreMessage(QtDebugMsg, "availableControlUnits");
    QTest::ignoreMessage(QtDebugMsg, "before udpSocket create");
    QTest::ignoreMessage(QtDebugMsg, "waiting for answers");
    QTest::ignoreMessage(QtDebugMsg, "QList(\"127.0.0.2\")");
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.2"});

    const auto requests = responder.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().datagram, QByteArray("pellix-scan"));
    QCOMPARE(requests.first().sender, ThisHost);
}

void tst_ControlUnitDiscovery::busyAnswerPortSendsNoRequest()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers({from(UnitA)});
    {
        // The inner block decides when the port is free: the squatter closes as it goes out of
        // scope, before the second search.
        QTcpServer squatter;
        squatter.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(squatter.listen(QHostAddress::Any, ControlUnitDiscovery::AnswerPort));
        QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{});
    }
    // Once the port is free the next search sends the first request.
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.2"});
    // One request after two searches means that the first, which found the port taken, sent none.
    QCOMPARE(responder.requests().size(), 1);
}

void tst_ControlUnitDiscovery::boundsHostileAnswers_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("expected");

    DiscoveryAnswer stream = from(UnitA);
    // The unit has to be listed without waiting for the end of its 8 MiB, since the connection
    // stays open and no close will come.
    stream.payload = QByteArray(8 * 1024 * 1024, 'x');
    stream.keepOpen = true;
    QTest::newRow("endless stream that never closes")
            << Answers{stream} << QStringList{"127.0.0.2"};

    DiscoveryAnswer flood = silent(UnitA);
    flood.count = 200;
    QTest::newRow("flood of silent connections") << Answers{flood} << QStringList{};
}

void tst_ControlUnitDiscovery::boundsHostileAnswers()
{
    QFETCH(Answers, answers);
    QFETCH(QStringList, expected);

    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(answers);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), expected);
    // Unbounded, the flood alone would take 200 x 100 ms.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void tst_ControlUnitDiscovery::waitsWithoutSpinning()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers({from(UnitA)});

    QElapsedTimer clock;
    clock.start();
    const std::clock_t before = std::clock();
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.2"});
    // clock() counts ticks of CPU time; with 1000000 ticks a second, 50000 ticks are 50 ms.
    const double cpuMs = double(std::clock() - before) * 1000.0 / CLOCKS_PER_SEC;
    qInfo("search: %lld ms wall, %.1f ms CPU", clock.elapsed(), cpuMs);
    // A polling window would burn about its whole 200 ms.
    QVERIFY(cpuMs < 100);
}

void tst_ControlUnitDiscovery::listsAnswerThatCameWhileSending_data()
{
    // Negative: the bytes are already there when the collection starts.
    QTest::addColumn<int>("bytesAfterMs");

    QTest::newRow("bytes already waiting") << -1;
    QTest::newRow("bytes follow once the requests are out") << 30;
}

void tst_ControlUnitDiscovery::listsAnswerThatCameWhileSending()
{
    QFETCH(int, bytesAfterMs);

    // The steps of a search are called one by one: listen(), sendRequests(), collectAnswers().
    // This leaves room to hold the thread between the first two.
    ControlUnitDiscovery discovery(lcDiscovery);
    QVERIFY(discovery.listen());
    // The unit answers while the requests are still going out, and sending
    // outlasts the window and one answer wait together: the thread is held
    // and no event runs, as on a host whose send phase is slow.
    QTcpSocket unit;
    QVERIFY(connectBlocking(unit, UnitA, ControlUnitDiscovery::AnswerPort));
    if (bytesAfterMs < 0)
        QVERIFY(sendBlocking(unit));
    // The pause is longer than both time limits together, so an answer timed from the moment it
    // connected would already be late.
    QThread::msleep(ControlUnitDiscovery::CollectionWindowMs + ControlUnitDiscovery::AnswerWaitMs
                    + 50);
    discovery.sendRequests();

    // Set just before the collection, which runs the events the timer needs. With unit as context
    // the call is dropped if the socket is gone.
    if (bytesAfterMs >= 0)
        QTimer::singleShot(bytesAfterMs, &unit, [&unit] { unit.write(AnswerBytes); });
    QCOMPARE(discovery.collectAnswers(), QStringList{"127.0.0.2"});
}

void tst_ControlUnitDiscovery::readsWaitingAnswerPastDeadline_data()
{
    QTest::addColumn<bool>("unitCloses");

    QTest::newRow("unit keeps the connection open") << false;
    QTest::newRow("unit has sent and closed") << true;
}

void tst_ControlUnitDiscovery::readsWaitingAnswerPastDeadline()
{
    QFETCH(bool, unitCloses);

    // Taken up without running an event, the answer's bytes have reached the
    // socket but not the connection's buffer.
    QTcpServer listener;
    listener.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QTcpSocket unit;
    QVERIFY(connectBlocking(unit, UnitA, listener.serverPort()));
    QVERIFY(sendBlocking(unit));
    if (unitCloses)
        unit.disconnectFromHost();
    QVERIFY(listener.waitForNewConnection(1000));
    QTcpSocket *connection = listener.nextPendingConnection();
    // nextPendingConnection() returns a child of the server; without a parent the unique_ptr is
    // its one owner.
    connection->setParent(nullptr);
    std::deque<ControlUnitDiscovery::Answer> pending;
    pending.push_back({std::unique_ptr<QTcpSocket>(connection), QStringLiteral("127.0.0.2")});

    QStringList found;
    // The deadline has already passed, so the address is found only if bytes that are waiting get
    // read without further waiting time.
    ControlUnitDiscovery::readAnswers(pending, found, QDeadlineTimer(0));
    QCOMPARE(found, QStringList{"127.0.0.2"});
}

QTEST_GUILESS_MAIN(tst_ControlUnitDiscovery)
#include "tst_controlunitdiscovery.moc"
