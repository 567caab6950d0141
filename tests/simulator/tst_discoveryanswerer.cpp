/*
 * Checks the answering side of the control unit discovery: a UDP datagram with the exact request
 * text makes the unit open a TCP connection back to the asker, send its bytes and close. One test
 * runs the program's own search against it, the other sends single datagrams and plays the
 * searcher with a plain TCP server. Both need a private network, and without one the whole run is
 * skipped.
 */
#include "controlunitdiscovery.h"
#include "discoveryanswerer.h"
#include "privatenetwork.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

class tst_DiscoveryAnswerer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void searchFindsTheUnit();
    void answersOnlyTheRequest_data();
    void answersOnlyTheRequest();
};

void tst_DiscoveryAnswerer::initTestCase()
{
    // A skip in initTestCase() keeps all the test functions from running, so no broadcast reaches
    // a real network.
    if (!insidePrivateNetwork())
        QSKIP("needs the private network namespace of scripts/netns-run.sh");
}

void tst_DiscoveryAnswerer::searchFindsTheUnit()
{
    DiscoveryAnswerer answerer;
    QVERIFY(answerer.listen());
    QSignalSpy requests(&answerer, &DiscoveryAnswerer::requestReceived);

    // The program's own search: a broadcast, and the answer comes from this
    // host's address, which the search lists as loopback.
    QCOMPARE(ControlUnitDiscovery::availableControlUnits(), QStringList{"127.0.0.1"});
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.constFirst().constFirst().value<QHostAddress>(), privateNetworkHost());
}

void tst_DiscoveryAnswerer::answersOnlyTheRequest_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("answered");

    QTest::newRow("the request") << QByteArray("pellix-scan") << true;
    // The length is given because the constructor would otherwise stop at the zero: 11 characters
    // and the terminator make 12 bytes.
    QTest::newRow("with a terminator") << QByteArray("pellix-scan\0", 12) << false;
    QTest::newRow("other case") << QByteArray("PELLIX-SCAN") << false;
    QTest::newRow("a prefix") << QByteArray("pellix") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_DiscoveryAnswerer::answersOnlyTheRequest()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, answered);

    QTcpServer searcher;
    searcher.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(searcher.listen(QHostAddress::LocalHost, 0));
    DiscoveryAnswerer answerer;
    // The searcher listens on a port the system chose, so the answerer has to be told before a
    // request can come.
    answerer.setAnswerPort(searcher.serverPort());
    QVERIFY(answerer.listen());
    QSignalSpy requests(&answerer, &DiscoveryAnswerer::requestReceived);

    QUdpSocket sender;
    sender.setProxy(QNetworkProxy::NoProxy);
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, DiscoveryAnswerer::RequestPort),
             qint64(datagram.size()));
    // The request proper follows; what came before it has been dealt with
    // when it is heard.
    QCOMPARE(sender.writeDatagram(DiscoveryAnswerer::request(), QHostAddress::LocalHost,
                                  DiscoveryAnswerer::RequestPort),
             qint64(11));
    // The good request is counted in each row, the row's datagram only where it should be
    // answered.
    QTRY_COMPARE(requests.size(), answered ? 2 : 1);

    QList<QByteArray> received;
    while (received.size() < requests.size()) {
        QTRY_VERIFY(searcher.hasPendingConnections());
        // The test takes ownership of the connection, so each one is gone at the end of its round.
        std::unique_ptr<QTcpSocket> connection(searcher.nextPendingConnection());
        // The unit sends its bytes and closes.
        QTRY_COMPARE(connection->state(), QAbstractSocket::UnconnectedState);
        // Read after the close, so the bytes are complete; what has arrived stays readable in a
        // closed socket.
        received.append(connection->readAll());
    }
    QCOMPARE(received.size(), requests.size());
    for (const QByteArray &bytes : std::as_const(received))
        QVERIFY(!bytes.isEmpty());
    QVERIFY(!searcher.hasPendingConnections());
}

QTEST_GUILESS_MAIN(tst_DiscoveryAnswerer)
#include "tst_discoveryanswerer.moc"
