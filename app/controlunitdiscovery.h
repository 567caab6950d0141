#ifndef CONTROLUNITDISCOVERY_H
#define CONTROLUNITDISCOVERY_H

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUdpSocket>

#include <deque>
#include <memory>

class QTcpSocket;

// Finds the control units on the local network. A "pellix-scan" datagram
// goes to the broadcast address of every broadcast-capable interface; each
// unit that hears it connects back to TCP port 9878 and sends a few bytes.
// The peers that answer within the collection window are the result.
//
// One object runs one search: it holds the listener, the request socket and
// the answer connections for exactly that long.
class ControlUnitDiscovery
{
public:
    static constexpr quint16 RequestPort = 9877;
    static constexpr quint16 AnswerPort = 9878;
    static constexpr int CollectionWindowMs = 200;
    static constexpr int AnswerWaitMs = 100;
    // An answer carries no information beyond its sender; reading is capped
    // so that a peer streaming data cannot hold the search.
    static constexpr qint64 MaxAnswerBytes = 4096;

    // Dotted IPv4 texts of the units, in the order of their first answer; a
    // unit on this host is listed once, as "127.0.0.1".
    static QStringList availableControlUnits();

private:
    friend class tst_ControlUnitDiscovery;

    struct Answer
    {
        std::unique_ptr<QTcpSocket> connection;
        QString peer;
    };

    ControlUnitDiscovery() = default;
    Q_DISABLE_COPY_MOVE(ControlUnitDiscovery)

    bool listen();
    void sendRequests();
    QStringList collectAnswers();
    void takeConnections();

    static void readAnswers(std::deque<Answer> &pending, QStringList &found,
                            const QDeadlineTimer &deadline);
    static QStringList cleaned(QStringList found);

    QTcpServer m_listener;
    QUdpSocket m_udpSocket;
    std::deque<Answer> m_pending;
    QStringList m_found;
    QDeadlineTimer m_hardDeadline;
    bool m_handling = false;
};

#endif // CONTROLUNITDISCOVERY_H
