#ifndef DISCOVERYRESPONDER_H
#define DISCOVERYRESPONDER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QUdpSocket;

// How one control unit answers a discovery request.
struct DiscoveryAnswer
{
    // Local address the answer connection comes from; null means the system
    // chooses (the address the request came from, for a unit on this host).
    QHostAddress from;
    // What the unit sends on the connection; empty sends nothing.
    QByteArray payload = QByteArrayLiteral("KM6");
    int delayMs = 0;
    // Connections made for one request.
    int count = 1;
    // Leaves the connection open after sending.
    bool keepOpen = false;
};

// Plays one or more control units on the discovery protocol: listens for the
// request datagram on UDP 9877 and answers by connecting to the sender's TCP
// port 9878. Meant for a private network namespace.
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray datagram;
        QHostAddress sender;
        quint16 senderPort = 0;
    };

    explicit DiscoveryResponder(QObject *parent = nullptr);

    bool listen(quint16 port = 9877);
    void setAnswers(const QList<DiscoveryAnswer> &answers);
    void setAnswerPort(quint16 port) { m_answerPort = port; }
    QList<Request> requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    void readRequests();
    void answer(const DiscoveryAnswer &answer, const QHostAddress &to);

    QUdpSocket *m_socket;
    QList<DiscoveryAnswer> m_answers;
    QList<Request> m_requests;
    quint16 m_answerPort = 9878;
};

#endif // DISCOVERYRESPONDER_H
