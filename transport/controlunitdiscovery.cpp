#include "controlunitdiscovery.h"

#include "cueventwait.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcDiscovery, "thermivex.discovery")

namespace {
const char ScanRequest[] = "pellix-scan";

QString ipv4Text(const QHostAddress &address)
{
    // A v4-mapped peer counts by its IPv4 part; a pure IPv6 peer reads as 0.
    return QHostAddress(address.toIPv4Address()).toString();
}
} // namespace

QStringList ControlUnitDiscovery::availableControlUnits(LoggingCategory log)
{
    qCDebug(log).noquote() << "availableControlUnits";
    ControlUnitDiscovery discovery(log);
    if (!discovery.listen())
        return {};
    discovery.sendRequests();
    return discovery.collectAnswers();
}

bool ControlUnitDiscovery::listen()
{
    m_listener.setProxy(QNetworkProxy::NoProxy);
    return m_listener.listen(QHostAddress::Any, AnswerPort);
}

void ControlUnitDiscovery::sendRequests()
{
    qCDebug(m_log).noquote() << "before udpSocket create";
    m_udpSocket.setProxy(QNetworkProxy::NoProxy);
    const QByteArray request(ScanRequest);
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)
            || !flags.testFlag(QNetworkInterface::CanBroadcast)) {
            continue;
        }
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (!entry.broadcast().isNull())
                m_udpSocket.writeDatagram(request, entry.broadcast(), RequestPort);
        }
    }
}

QStringList ControlUnitDiscovery::collectAnswers()
{
    // A flood of answers must not stretch the search without end: past the
    // window each remaining answer gets what is left of one answer wait.
    // The bound runs with the window, from when the last request has gone;
    // counted from listening, a slow send would leave the answers that came
    // in meanwhile no wait at all.
    m_hardDeadline = QDeadlineTimer(CollectionWindowMs + AnswerWaitMs);
    // Connections that came in while sending wait at the listener and are
    // taken with the first events of the window.
    QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener,
                     [this] { takeConnections(); });
    cuEventWait::sleep(CollectionWindowMs);

    qCDebug(m_log).noquote() << "waiting for answers";
    m_listener.close();

    const QStringList found = cleaned(m_found);
    qCDebug(m_log) << found;
    return found;
}

void ControlUnitDiscovery::takeConnections()
{
    // Taken at once: a peer that sends and closes while an earlier answer is
    // being read would otherwise lose its address with the close.
    while (QTcpSocket *connection = m_listener.nextPendingConnection()) {
        connection->setParent(nullptr);
        connection->setProxy(QNetworkProxy::NoProxy);
        m_pending.push_back(
                {std::unique_ptr<QTcpSocket>(connection), ipv4Text(connection->peerAddress())});
    }
    // Answers are read one at a time; those that come in meanwhile wait for
    // the running loop.
    if (m_handling)
        return;
    m_handling = true;
    readAnswers(m_pending, m_found, m_hardDeadline);
    m_handling = false;
}

void ControlUnitDiscovery::readAnswers(std::deque<Answer> &pending, QStringList &found,
                                       const QDeadlineTimer &deadline)
{
    while (!pending.empty()) {
        const Answer answer = std::move(pending.front());
        pending.pop_front();
        QTcpSocket &connection = *answer.connection;
        const int waitMs = int(qBound<qint64>(0, deadline.remainingTime(), qint64(AnswerWaitMs)));
        cuEventWait::until(
                [&connection] {
                    return connection.bytesAvailable() > 0
                           || connection.state() != QAbstractSocket::ConnectedState;
                },
                waitMs);
        // The wait sees only what the connection has buffered, and with no
        // time left it serves no events: bytes that have reached the socket
        // still make an answer. A zero wait looks at the socket once and
        // never blocks.
        if (connection.bytesAvailable() == 0)
            connection.waitForReadyRead(0);
        if (connection.bytesAvailable() > 0) {
            connection.read(MaxAnswerBytes);
            found.append(answer.peer);
        }
        connection.abort();
    }
}

QStringList ControlUnitDiscovery::cleaned(QStringList found)
{
    const QString loopback = QHostAddress(QHostAddress::LocalHost).toString();
    found.removeIf(
            [&loopback](const QString &entry) { return entry.isEmpty() || entry == loopback; });

    const QString localhost = QStringLiteral("localhost");
    const auto ownAddresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &own : ownAddresses) {
        if (own.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString ownText = own.toString();
        for (QString &entry : found) {
            if (entry == ownText)
                entry = localhost;
        }
    }

    found.removeDuplicates();
    const qsizetype first = found.indexOf(localhost);
    if (first >= 0)
        found[first] = loopback;
    return found;
}
