/*
 * Waits for discovery requests by UDP and answers each over a new TCP connection to the sender's
 * address, which carries m_answer and is then closed. m_openAnswers counts the sockets that still
 * exist and limits how many may be under way at once. Each socket deletes itself when it is done,
 * has failed or has run out of time.
 */
#include "discoveryanswerer.h"

#include "simulatorlogging.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

DiscoveryAnswerer::DiscoveryAnswerer(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryAnswerer::readRequests);
}

bool DiscoveryAnswerer::listen(quint16 port)
{
    // Shared, so that another unit on the same host can hear the broadcast
    // too.
    return m_socket->bind(QHostAddress::AnyIPv4, port,
                          QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

QString DiscoveryAnswerer::errorString() const
{
    return m_socket->errorString();
}

void DiscoveryAnswerer::readRequests()
{
    // All waiting datagrams are read, because Qt does not announce later ones while one is left
    // unread.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        const QHostAddress sender = datagram.senderAddress();
        // The whole content must match; a request with even one byte more is ignored.
        if (datagram.data() != request()) {
            qCDebug(lcSimulator, "Ignoring a datagram of %lld bytes from %s",
                    static_cast<long long>(datagram.data().size()), qPrintable(sender.toString()));
            continue;
        }
        // Emitted before the limit is tested, so requests that stay unanswered are reported too.
        emit requestReceived(sender);
        if (m_openAnswers >= MaxOpenAnswers) {
            qCWarning(lcSimulator, "Discovery request from %s not answered: %d answers open",
                      qPrintable(sender.toString()), m_openAnswers);
            continue;
        }
        answerTo(sender);
    }
}

void DiscoveryAnswerer::answerTo(const QHostAddress &sender)
{
    qCInfo(lcSimulator, "Answering discovery from %s", qPrintable(sender.toString()));
    auto *connection = new QTcpSocket(this);
    connection->setProxy(QNetworkProxy::NoProxy);
    ++m_openAnswers;
    // Counted down when the socket is destroyed, which happens once however many of the handlers
    // below have run.
    connect(connection, &QObject::destroyed, this, [this] { --m_openAnswers; });
    // Every way out ends in deleteLater, which may safely come more than
    // once (an error, then the disconnect, then the timer).
    connect(connection, &QTcpSocket::connected, connection, [connection, this] {
        // disconnectFromHost() waits until the written bytes are sent, so the answer is not cut
        // off.
        connection->write(m_answer);
        connection->disconnectFromHost();
    });
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QTcpSocket::errorOccurred, connection,
            [connection, sender](QAbstractSocket::SocketError) {
                qCDebug(lcSimulator, "Discovery answer to %s failed: %s",
                        qPrintable(sender.toString()), qPrintable(connection->errorString()));
                connection->abort();
                connection->deleteLater();
            });
    // The socket is the timer's context, so nothing is called if it is deleted before the time is
    // up.
    QTimer::singleShot(AnswerTimeoutMs, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
    // Comes last, so that the handlers are in place for a failure at once.
    connection->connectToHost(sender, m_answerPort);
}
