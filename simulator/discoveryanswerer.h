#ifndef DISCOVERYANSWERER_H
#define DISCOVERYANSWERER_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QUdpSocket;

// The control unit's side of discovery: on the "pellix-scan" datagram at
// UDP port 9877 it connects to the sender's TCP port 9878 and sends a few
// bytes. The searching program reads and discards them; only the
// connection's source address counts.
class DiscoveryAnswerer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 RequestPort = 9877;
    static constexpr quint16 AnswerPort = 9878;
    // A search collects answers for a fraction of a second; an answer that
    // cannot connect sooner than this is of no use to it.
    static constexpr int AnswerTimeoutMs = 2000;
    // Bounds the connections a flood of requests can open.
    static constexpr int MaxOpenAnswers = 64;

    static QByteArray request() { return QByteArrayLiteral("pellix-scan"); }

    explicit DiscoveryAnswerer(QObject *parent = nullptr);

    bool listen(quint16 port = RequestPort);
    QString errorString() const;

    void setAnswerPort(quint16 port) { m_answerPort = port; }
    quint16 answerPort() const { return m_answerPort; }
    void setAnswer(const QByteArray &bytes) { m_answer = bytes; }
    QByteArray answer() const { return m_answer; }

signals:
    void requestReceived(const QHostAddress &sender);

private:
    void readRequests();
    void answerTo(const QHostAddress &sender);

    QUdpSocket *m_socket;
    quint16 m_answerPort = AnswerPort;
    QByteArray m_answer = QByteArrayLiteral("thermivex-sim");
    int m_openAnswers = 0;
};

#endif // DISCOVERYANSWERER_H
