/*
 * Serves TCP clients from the event loop: acceptConnections() hooks up each socket, readClient()
 * turns its bytes into frames and chooses a reply, and answer() and writeLater() pace the reply
 * out. Table answers are kept as ready wire bytes under a key of address and command, while
 * default payloads are framed when they are used. Each client has a decoder of its own, so a frame
 * split over several reads is completed without mixing clients.
 */
#include "fakecontrolunit.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

FakeControlUnit::FakeControlUnit(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Keeps an application-wide proxy from being used for the listening socket.
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &FakeControlUnit::acceptConnections);
}

FakeControlUnit::~FakeControlUnit()
{
    // Aborting here runs the disconnected handlers while the containers they change still exist.
    closeClients();
}

bool FakeControlUnit::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QHostAddress FakeControlUnit::address() const
{
    return m_server->serverAddress();
}

quint16 FakeControlUnit::port() const
{
    return m_server->serverPort();
}

void FakeControlUnit::setAnswer(quint8 address, quint8 command, const QByteArray &payload)
{
    // Address 3 with command 43 gives the key 0x032B. An earlier answer under the same key is
    // replaced, whichever setter stored it.
    m_answers.insert(key(address, command), FakeFrame{address, command, payload}.toBytes());
}

void FakeControlUnit::setAnswerFrames(quint8 address, quint8 command, const QList<FakeFrame> &frames)
{
    QByteArray bytes;
    for (const FakeFrame &frame : frames)
        bytes.append(frame.toBytes());
    m_answers.insert(key(address, command), bytes);
}

void FakeControlUnit::setRawAnswer(quint8 address, quint8 command, const QByteArray &bytes)
{
    m_answers.insert(key(address, command), bytes);
}

void FakeControlUnit::removeAnswer(quint8 address, quint8 command)
{
    m_answers.remove(key(address, command));
}

void FakeControlUnit::setDefaultAnswer(quint8 address, const QByteArray &payload)
{
    m_defaultPayloads.insert(address, payload);
}

void FakeControlUnit::clearAnswers()
{
    m_answers.clear();
    m_defaultPayloads.clear();
}

void FakeControlUnit::setResponder(const Responder &responder)
{
    m_responder = responder;
}

void FakeControlUnit::setRawResponder(const RawResponder &responder)
{
    m_rawResponder = responder;
}

void FakeControlUnit::setSilent(bool silent)
{
    m_silent = silent;
}

void FakeControlUnit::setAnswerDelay(int milliseconds)
{
    m_answerDelayMs = milliseconds;
}

void FakeControlUnit::setSplitAnswers(int chunkSize, int chunkDelayMs)
{
    m_chunkSize = chunkSize;
    m_chunkDelayMs = chunkDelayMs;
}

void FakeControlUnit::sendToClients(const QByteArray &bytes)
{
    for (const QPointer<QTcpSocket> &client : std::as_const(m_clients)) {
        // Goes out through answer(), so the answer delay and splitting apply here too; setSilent()
        // does not hold it back.
        if (client)
            answer(client, bytes);
    }
}

void FakeControlUnit::closeClients()
{
    // Iterates over a copy, because abort() can emit disconnected at once, and that handler
    // removes the client from m_clients.
    const auto clients = m_clients;
    for (const QPointer<QTcpSocket> &client : clients) {
        if (client)
            client->abort();
    }
}

void FakeControlUnit::clearReceived()
{
    m_frames.clear();
    m_bytes.clear();
}

int FakeControlUnit::connectionCount() const
{
    int count = 0;
    for (const QPointer<QTcpSocket> &client : m_clients) {
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

void FakeControlUnit::acceptConnections()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        client->setParent(this);
        // Every write should reach the peer as its own segment where the test
        // asks for split answers.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.append(client);
        ++m_totalConnections;
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            m_decoders.remove(client);
            m_clients.removeAll(client);
            // Deferred, since the socket is still emitting the signal that led here.
            client->deleteLater();
            emit clientDisconnected();
        });
        emit clientConnected();
        // Bytes may have come with the connection itself.
        if (client->bytesAvailable() > 0)
            readClient(client);
    }
}

void FakeControlUnit::readClient(QTcpSocket *client)
{
    const QByteArray chunk = client->readAll();
    if (chunk.isEmpty())
        return;
    m_bytes.append(chunk);
    emit bytesReceived(chunk);

    // Raw mode returns before deframing, so m_frames and the answer table play no part. The
    // responder is called even when the unit is silent; its reply is then dropped.
    if (m_rawResponder) {
        const QByteArray reply = m_rawResponder(chunk);
        if (!m_silent && !reply.isEmpty())
            answer(client, reply);
        return;
    }

    // Taken out of the table: a responder may close the client, which drops
    // its entry.
    const QPointer<QTcpSocket> guard(client);
    MessageDecoder decoder = m_decoders.take(client);
    decoder.append(chunk);
    FakeFrame frame;
    while (decoder.takeMessage(&frame)) {
        // Recorded and announced before the reply is chosen, so a directly connected listener can
        // still change the answer to this very frame.
        m_frames.append(frame);
        emit frameReceived(frame);

        if (m_silent)
            continue;
        const quint16 answerKey = key(frame.address, frame.command);
        QByteArray reply;
        // A responder decides alone, even when it returns nothing. Otherwise an exact table entry
        // wins over the address default, so an empty raw answer silences one command of a module
        // that acknowledges the rest.
        if (m_responder)
            reply = m_responder(frame);
        else if (m_answers.contains(answerKey))
            reply = m_answers.value(answerKey);
        else if (m_defaultPayloads.contains(frame.address))
            reply = FakeFrame{frame.address, frame.command, m_defaultPayloads.value(frame.address)}
                            .toBytes();
        if (!reply.isEmpty())
            answer(client, reply);
    }
    // After a disconnect the handler has already dropped the entry; putting the decoder back would
    // leave it under a dead pointer. Otherwise it returns with the bytes of any unfinished frame.
    if (guard && guard->state() == QAbstractSocket::ConnectedState)
        m_decoders.insert(client, decoder);
}

void FakeControlUnit::answer(QTcpSocket *client, const QByteArray &bytes)
{
    if (m_chunkSize <= 0) {
        writeLater(client, bytes, m_answerDelayMs);
        return;
    }
    // With no answer delay, 10 bytes in chunks of 4 spaced 15 ms apart go out as 4, 4 and 2 bytes
    // at 0, 15 and 30 ms.
    int delay = m_answerDelayMs;
    for (qsizetype at = 0; at < bytes.size(); at += m_chunkSize) {
        writeLater(client, bytes.mid(at, m_chunkSize), delay);
        delay += m_chunkDelayMs;
    }
}

void FakeControlUnit::writeLater(QTcpSocket *client, const QByteArray &bytes, int delayMs)
{
    // The client may be deleted before the timer ends; the guarded pointer is then null and the
    // write is skipped.
    const QPointer<QTcpSocket> target(client);
    auto write = [target, bytes] {
        if (target && target->state() == QAbstractSocket::ConnectedState) {
            target->write(bytes);
            // Hands the bytes to the system now, so that later chunks do not gather with them in
            // the socket's buffer.
            target->flush();
        }
    };
    if (delayMs <= 0)
        write();
    else
        QTimer::singleShot(delayMs, this, write);
}
