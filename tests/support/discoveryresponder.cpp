/*
 * Records each discovery request that arrives by UDP and answers it over TCP, with a new
 * connection to the sender for each configured answer and repeat. Requests are seen only after
 * listen() has succeeded.
 */
#include "discoveryresponder.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

DiscoveryResponder::DiscoveryResponder(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readRequests);
}

bool DiscoveryResponder::listen(quint16 port)
{
    return m_socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress);
}

void DiscoveryResponder::setAnswers(const QList<DiscoveryAnswer> &answers)
{
    m_answers = answers;
}

void DiscoveryResponder::readRequests()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        m_requests.append(
                {datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort())});
        // Emitted before the answers are read, so a directly connected slot can still change them
        // for this request.
        emit requestReceived();
        for (const DiscoveryAnswer &answer : std::as_const(m_answers)) {
            for (int i = 0; i < answer.count; ++i) {
                const QHostAddress to = datagram.senderAddress();
                // The lambda holds its own copy, so a later setAnswers() does not alter answers
                // already scheduled. Destroying the responder cancels them.
                QTimer::singleShot(answer.delayMs, this,
                                   [this, answer, to] { this->answer(answer, to); });
            }
        }
    }
}

void DiscoveryResponder::answer(const DiscoveryAnswer &answer, const QHostAddress &to)
{
    auto *connection = new QTcpSocket(this);
    connection->setProxy(QNetworkProxy::NoProxy);
    if (!answer.from.isNull())
        connection->bind(answer.from, 0);
    connect(connection, &QTcpSocket::connected, connection, [connection, answer] {
        if (!answer.payload.isEmpty())
            connection->write(answer.payload);
        if (!answer.keepOpen)
            connection->disconnectFromHost();
    });
    // The connection frees itself when it closes or fails; with keepOpen that is left to the peer.
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QTcpSocket::errorOccurred, connection, &QObject::deleteLater);
    connection->connectToHost(to, m_answerPort);
}
