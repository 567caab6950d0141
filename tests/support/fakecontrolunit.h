#ifndef FAKECONTROLUNIT_H
#define FAKECONTROLUNIT_H

#include "message.h"
#include "messagedecoder.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QTcpServer;
class QTcpSocket;

// One message as the fake unit receives or sends it.
using FakeFrame = Message;

// A control unit on a loopback TCP port. It deframes what every client sends,
// records each frame, and answers per bus address and command from a table
// the test sets (or from a responder function). Faults on demand: silence,
// delayed answers, answers split into separate writes, several frames in one
// write, frames from another address, raw bytes.
class FakeControlUnit : public QObject
{
    Q_OBJECT

public:
    // Returns the bytes to write for a received frame; empty means silence.
    using Responder = std::function<QByteArray(const FakeFrame &frame)>;
    // Raw mode: sees every chunk of received bytes; no deframing happens.
    using RawResponder = std::function<QByteArray(const QByteArray &received)>;

    explicit FakeControlUnit(QObject *parent = nullptr);
    ~FakeControlUnit() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    QHostAddress address() const;
    quint16 port() const;

    // Answer table. setAnswer answers with one frame carrying the request's
    // address and command; setAnswerFrames writes all the frames in one
    // write (their addresses are free); setRawAnswer writes bytes verbatim.
    void setAnswer(quint8 address, quint8 command, const QByteArray &payload);
    void setAnswerFrames(quint8 address, quint8 command, const QList<FakeFrame> &frames);
    void setRawAnswer(quint8 address, quint8 command, const QByteArray &bytes);
    void removeAnswer(quint8 address, quint8 command);
    // The module at address answers every command the table does not name
    // with payload, as one that acknowledges whatever it is sent.
    void setDefaultAnswer(quint8 address, const QByteArray &payload);
    void clearAnswers();
    void setResponder(const Responder &responder);
    void setRawResponder(const RawResponder &responder);

    void setSilent(bool silent);
    void setAnswerDelay(int milliseconds);
    // Answers are cut into pieces of chunkSize bytes, written chunkDelayMs
    // apart, so that they arrive in separate reads. 0 writes them whole.
    void setSplitAnswers(int chunkSize, int chunkDelayMs = 15);

    // Writes bytes to every connected client now, unasked.
    void sendToClients(const QByteArray &bytes);
    void closeClients();

    QList<FakeFrame> receivedFrames() const { return m_frames; }
    QByteArray receivedBytes() const { return m_bytes; }
    void clearReceived();
    int connectionCount() const;
    int totalConnections() const { return m_totalConnections; }

signals:
    void frameReceived(const FakeFrame &frame);
    void bytesReceived(const QByteArray &bytes);
    void clientConnected();
    void clientDisconnected();

private:
    void acceptConnections();
    void readClient(QTcpSocket *client);
    void answer(QTcpSocket *client, const QByteArray &bytes);
    void writeLater(QTcpSocket *client, const QByteArray &bytes, int delayMs);
    static quint16 key(quint8 address, quint8 command) { return quint16(address << 8 | command); }

    QTcpServer *m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QHash<QTcpSocket *, MessageDecoder> m_decoders;
    QHash<quint16, QByteArray> m_answers;
    QHash<quint8, QByteArray> m_defaultPayloads;
    Responder m_responder;
    RawResponder m_rawResponder;
    QList<FakeFrame> m_frames;
    QByteArray m_bytes;
    bool m_silent = false;
    int m_answerDelayMs = 0;
    int m_chunkSize = 0;
    int m_chunkDelayMs = 15;
    int m_totalConnections = 0;
};

#endif // FAKECONTROLUNIT_H
