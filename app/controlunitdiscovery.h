#ifndef CONTROLUNITDISCOVERY_H
#define CONTROLUNITDISCOVERY_H

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>

class QDeadlineTimer;
class QTcpSocket;

// Finds the control units on the local network. A "pellix-scan" datagram
// goes to the broadcast address of every broadcast-capable interface; each
// unit that hears it connects back to TCP port 9878 and sends a few bytes.
// The peers that answer within the collection window are the result.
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
    struct Answer
    {
        std::unique_ptr<QTcpSocket> connection;
        QString peer;
    };

    static void readAnswers(std::deque<Answer> &pending, QStringList &found,
                            const QDeadlineTimer &deadline);
    static QStringList cleaned(QStringList found);
};

#endif // CONTROLUNITDISCOVERY_H
