#ifndef CONTROLUNITDISCOVERY_H
#define CONTROLUNITDISCOVERY_H

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <deque>
#include <memory>

// "thermivex.discovery": the search's debug lines, where its caller names no
// category of its own.
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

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

    // The debug lines of a search go to the category of whoever runs it, so
    // that the window's search reads as the window's own lines.
    using LoggingCategory = const QLoggingCategory &(*)();

    // Dotted IPv4 texts of the units, in the order of their first answer; a
    // unit on this host is listed once, as "127.0.0.1".
    static QStringList availableControlUnits(LoggingCategory log = lcDiscovery);

private:
    friend class tst_ControlUnitDiscovery;

    struct Answer
    {
        std::unique_ptr<QTcpSocket> connection;
        QString peer;
    };

    explicit ControlUnitDiscovery(LoggingCategory log)
        : m_log(log)
    {}
    Q_DISABLE_COPY_MOVE(ControlUnitDiscovery)

    bool listen();
    void sendRequests();
    QStringList collectAnswers();
    void takeConnections();

    static void readAnswers(std::deque<Answer> &pending, QStringList &found,
                            const QDeadlineTimer &deadline);
    static QStringList cleaned(QStringList found);

    LoggingCategory m_log;
    QTcpServer m_listener;
    QUdpSocket m_udpSocket;
    std::deque<Answer> m_pending;
    QStringList m_found;
    QDeadlineTimer m_hardDeadline;
    bool m_handling = false;
};

#endif // CONTROLUNITDISCOVERY_H
