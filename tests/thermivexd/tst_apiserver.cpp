#include "apiserver.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {
// Longer than anything a test waits for: what has not come by then does
// not come.
constexpr int WaitMs = 15000;
// Qt's timers may run out up to 5 % early.
constexpr double Early = 0.9;
const QByteArray List = "GET /api/v1/modules HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A client on a connection of its own that sends what it is given, and
// nothing more: what it received, when, and when the service closed.
class RawClient : public QObject
{
public:
    explicit RawClient(quint16 port)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_received += m_socket.readAll();
            m_receivedAt = m_clock.elapsed();
        });
        connect(&m_socket, &QTcpSocket::disconnected, this,
                [this] { m_closedAt = m_clock.elapsed(); });
        m_clock.start();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool send(const QByteArray &bytes)
    {
        if (!m_socket.waitForConnected(WaitMs))
            return false;
        m_socket.write(bytes);
        return m_socket.flush() || bytes.isEmpty();
    }
    void close() { m_socket.abort(); }

    QByteArray received() const { return m_received; }
    // The statuses of the answers received, in order.
    QList<int> statuses() const
    {
        static const QRegularExpression statusLine(QStringLiteral("HTTP/1\\.1 (\\d{3}) "));
        QList<int> statuses;
        QRegularExpressionMatchIterator match = statusLine.globalMatch(
                QString::fromLatin1(m_received));
        while (match.hasNext())
            statuses.append(match.next().captured(1).toInt());
        return statuses;
    }
    // Milliseconds from the connection's start; -1 for not yet.
    qint64 receivedAt() const { return m_receivedAt; }
    qint64 closedAt() const { return m_closedAt; }

private:
    QTcpSocket m_socket;
    QElapsedTimer m_clock;
    QByteArray m_received;
    qint64 m_receivedAt = -1;
    qint64 m_closedAt = -1;
};
} // namespace

// The service's HTTP server holds no connection for ever: not one whose
// request never arrives whole, nor an idle one, nor more than a bound; it
// refuses a request that declares more than it takes as soon as it says
// so. A request waiting for the bus keeps its connection.
class tst_ApiServer : public QObject
{
    Q_OBJECT

private slots:
    void endsConnections_data();
    void endsConnections();
    void refusesConnectionsBeyondTheBound();

private:
    // A server on the loopback whose executor answers every call 200 after
    // delayMs.
    std::unique_ptr<ApiServer> serve(int requestMs, int idleMs, int delayMs = 0);
};

std::unique_ptr<ApiServer> tst_ApiServer::serve(int requestMs, int idleMs, int delayMs)
{
    const ApiRouter router([](int) -> const DriverTable * { return nullptr; },
                           [](const QByteArray &) { return true; });
    auto server = std::make_unique<ApiServer>(
            router, [] { return QByteArray("# metrics\n"); },
            [delayMs](const ApiRouter::Call &, const ApiServer::Reply &reply) {
                QTimer::singleShot(delayMs, [reply] { reply(200, R"({"modules":[]})"); });
            });
    server->setRequestTimeout(requestMs);
    server->setIdleTimeout(idleMs);
    QString error;
    if (!server->listen(QHostAddress::LocalHost, 0, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return server;
}

void tst_ApiServer::endsConnections_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("requestMs");
    QTest::addColumn<int>("idleMs");
    // How long the executor takes to answer.
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QList<int>>("statuses");
    // Part of the last answer's body.
    QTest::addColumn<QByteArray>("error");
    // When the answers are in, at the earliest and the latest; when the
    // connection ends, at the earliest.
    QTest::addColumn<int>("answeredFrom");
    QTest::addColumn<int>("answeredWithin");
    QTest::addColumn<int>("closedFrom");

    const int limit = 300;
    // Limits that no row waits for: what comes, comes at once.
    const int never = WaitMs * 2;
    const int atOnce = 2000;
    const QByteArray put = "PUT /api/v1/modules/1/properties/x HTTP/1.1\r\nHost: 127.0.0.1\r\n";

    QTest::newRow("nothing sent: closed without an answer")
            << QByteArray() << limit << never << 0 << QList<int>() << QByteArray() << -1 << -1
            << int(limit * Early);
    QTest::newRow("partial header: 408")
            << QByteArray("GET /api/v1/modules HTTP/1.1\r\nHost: 127.0.0.1\r\n") << limit << never
            << 0 << QList<int>{408} << QByteArray("did not arrive whole") << int(limit * Early)
            << never << int(limit * Early);
    QTest::newRow("partial body: 408") << put + "Content-Length: 12\r\n\r\n{\"val" << limit << never
                                       << 0 << QList<int>{408} << QByteArray("did not arrive whole")
                                       << int(limit * Early) << never << int(limit * Early);
    QTest::newRow("idle after its answer: closed")
            << List << never << limit << 0 << QList<int>{200} << QByteArray("modules") << 0
            << atOnce << int(limit * Early);
    // Neither limit runs while the executor waits; both start again once
    // the answer is out.
    QTest::newRow("waiting for the bus: answered, then closed when idle")
            << List << limit << limit << 5 * limit << QList<int>{200} << QByteArray("modules")
            << 5 * limit << never << int(5 * limit + limit * Early);
    QTest::newRow("partial request behind one waiting for the bus: 408 after its answer")
            << List + "GET /api/v1/modules HTTP/1.1\r\n"
            << limit << never << 5 * limit << QList<int>{200, 408}
            << QByteArray("did not arrive whole") << int(5 * limit + limit * Early) << never
            << int(5 * limit + limit * Early);
    QTest::newRow("Content-Length past the limit: 413 before the body")
            << put + "Content-Length: 99999999999\r\n\r\n{" << never << never << 0
            << QList<int>{413} << QByteArray("the body is larger than 65536 bytes") << 0 << atOnce
            << 0;
    QTest::newRow("Content-Length past 64 bits: 413")
            << put + "Content-Length: 99999999999999999999999999\r\n\r\n{" << never << never << 0
            << QList<int>{413} << QByteArray("the body is larger than") << 0 << atOnce << 0;
    QTest::newRow("Content-Length not a number: 400")
            << put + "Content-Length: ten\r\n\r\n{\"value\": 1}" << never << never << 0
            << QList<int>{400} << QByteArray("Content-Length is not a number") << 0 << atOnce << 0;
    QTest::newRow("Content-Length negative: 400")
            << put + "Content-Length: -1\r\n\r\n{" << never << never << 0 << QList<int>{400}
            << QByteArray("Content-Length is not a number") << 0 << atOnce << 0;
    QTest::newRow("Content-Lengths that differ: 400")
            << put + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n{" << never << never << 0
            << QList<int>{400} << QByteArray("two Content-Lengths") << 0 << atOnce << 0;
    QTest::newRow("malformed request line: 400")
            << QByteArray("GET /api/v1/modules\r\nHost: 127.0.0.1\r\n\r\n") << never << never << 0
            << QList<int>{400} << QByteArray("request line is malformed") << 0 << atOnce << 0;
    QTest::newRow("headers past their limit: 431")
            << "GET /api/v1/modules HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'x') << never
            << never << 0 << QList<int>{431} << QByteArray("headers are larger than") << 0 << atOnce
            << 0;
    // A body of no declared length is counted as it arrives.
    QTest::newRow("chunked body past the limit: 413")
            << put + "Transfer-Encoding: chunked\r\n\r\n20000\r\n" + QByteArray(0x20000, 'x')
            << never << never << 0 << QList<int>{413} << QByteArray("the request is larger than")
            << 0 << atOnce << 0;
}

void tst_ApiServer::endsConnections()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, requestMs);
    QFETCH(int, idleMs);
    QFETCH(int, delayMs);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, error);
    QFETCH(int, answeredFrom);
    QFETCH(int, answeredWithin);
    QFETCH(int, closedFrom);

    const std::unique_ptr<ApiServer> server = serve(requestMs, idleMs, delayMs);
    QVERIFY(server);
    RawClient client(server->port());
    QVERIFY(client.send(sent));
    QTRY_VERIFY_WITH_TIMEOUT(client.closedAt() >= 0, WaitMs);
    QCOMPARE(client.statuses(), statuses);
    if (!statuses.isEmpty()) {
        QVERIFY2(client.received().contains(error), client.received().left(300).constData());
        QVERIFY2(client.receivedAt() >= answeredFrom && client.receivedAt() <= answeredWithin,
                 qPrintable(QString::number(client.receivedAt())));
    }
    QVERIFY2(client.closedAt() >= closedFrom, qPrintable(QString::number(client.closedAt())));
}

void tst_ApiServer::refusesConnectionsBeyondTheBound()
{
    const std::unique_ptr<ApiServer> server = serve(WaitMs * 2, WaitMs * 2);
    QVERIFY(server);
    server->setMaxConnections(2);

    RawClient first(server->port());
    QVERIFY(first.send(List));
    QTRY_COMPARE_WITH_TIMEOUT(first.statuses(), QList<int>{200}, WaitMs);
    RawClient second(server->port());
    QVERIFY(second.send(QByteArray()));

    // Once for the burst, not for each connection.
    const QRegularExpression burst(QStringLiteral("2 connections are open, the most"));
    QTest::ignoreMessage(QtWarningMsg, burst);
    QTest::failOnWarning(burst);
    // As many as the bound again get their answer; more at once would be
    // closed without one.
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int client = 0; client < 2; ++client) {
        refused.push_back(std::make_unique<RawClient>(server->port()));
        QVERIFY(refused.back()->send(List));
    }
    for (const std::unique_ptr<RawClient> &client : refused) {
        QTRY_VERIFY_WITH_TIMEOUT(client->closedAt() >= 0, WaitMs);
        QCOMPARE(client->statuses(), QList<int>{503});
        QVERIFY(client->received().contains("connections open"));
    }

    // Those within the bound go on, the idle one included.
    QVERIFY(second.send(List));
    QTRY_COMPARE_WITH_TIMEOUT(second.statuses(), QList<int>{200}, WaitMs);
    QVERIFY(first.send(List));
    QTRY_COMPARE_WITH_TIMEOUT(first.statuses(), (QList<int>{200, 200}), WaitMs);
    QCOMPARE(first.closedAt(), -1);
    QCOMPARE(second.closedAt(), -1);

    // A connection that ends makes room for another.
    first.close();
    const auto answeredOnANewConnection = [&server] {
        RawClient client(server->port());
        if (!client.send(List)
            || !QTest::qWaitFor([&client] { return !client.statuses().isEmpty(); }, WaitMs))
            return 0;
        return client.statuses().constFirst();
    };
    QTRY_COMPARE_WITH_TIMEOUT(answeredOnANewConnection(), 200, WaitMs);
}

QTEST_MAIN(tst_ApiServer)
#include "tst_apiserver.moc"
