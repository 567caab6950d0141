#ifndef SIMULATORCONNECTION_H
#define SIMULATORCONNECTION_H

#include "message.h"
#include "messagedecoder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <deque>

class QTcpSocket;
class QTimer;

// One client of the simulated control unit: its own stream, deframed on its
// own, and its own queue of answers. Answers leave in the order they were
// queued, each not before its delay has passed.
class SimulatorConnection : public QObject
{
    Q_OBJECT

public:
    // Gap between the bytes of an answer sent byte by byte; long enough for
    // each byte to travel in a segment of its own.
    static constexpr int SplitGapMs = 1;
    static constexpr qint64 NanosecondsPerMs = 1000000;
    // A client that sends requests but does not read the answers is
    // disconnected once this much waits for it.
    static constexpr qint64 MaxPendingBytes = 1024 * 1024;

    // Takes the socket over as a child.
    explicit SimulatorConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~SimulatorConnection() override;

    void sendAnswer(const QByteArray &bytes, int delayMs = 0, bool byteByByte = false);
    // Closes the connection once every answer queued so far has gone out.
    void closeAfterAnswers();

    QString peerName() const { return m_peerName; }
    qint64 framesReceived() const { return m_framesReceived; }

signals:
    void frameReceived(const Message &frame);
    void closed();

private:
    struct Pending
    {
        // In nanoseconds: counted in whole milliseconds, a delay could end up
        // to one millisecond short.
        qint64 dueNs = 0;
        QByteArray bytes;
        bool close = false;
    };

    void readFrames();
    void enqueue(Pending pending);
    void writeDue();
    void drop(const char *reason);

    QTcpSocket *m_socket;
    QTimer *m_writeTimer;
    MessageDecoder m_decoder;
    QElapsedTimer m_clock;
    std::deque<Pending> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_framesReceived = 0;
    bool m_closing = false;
    QString m_peerName;
};

#endif // SIMULATORCONNECTION_H
