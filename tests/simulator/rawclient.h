/*
 * Drives a TCP connection to a port on the local host and logs what arrives. A slot on the socket
 * fills the byte log, the read count and the frame list, and the wait methods watch that list or
 * the socket state until a time limit runs out. Connect before sending.
 */
#ifndef RAWCLIENT_H
#define RAWCLIENT_H

#include "cueventwait.h"
#include "message.h"
#include "messagedecoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <optional>

// A client that writes raw bytes to the simulated control unit and keeps
// what comes back: every read as it came, and the frames in it.
class RawClient
{
public:
    static constexpr int TimeoutMs = 2000;

    RawClient()
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            const QByteArray chunk = m_socket.readAll();
            if (chunk.isEmpty())
                return;
            ++reads;
            bytes.append(chunk);
            m_decoder.append(chunk);
            Message frame;
            // One read may end several frames or none, so the decoder is drained here and keeps a
            // partial frame for the next chunk.
            while (m_decoder.takeMessage(&frame))
                frames.append(frame);
        });
    }

    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return cuEventWait::until(
                [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, TimeoutMs);
    }

    void write(const QByteArray &data)
    {
        m_socket.write(data);
        m_socket.flush();
    }

    void send(quint8 address, quint8 command, const QByteArray &payload = {})
    {
        write(Message{address, command, payload}.toBytes());
    }

    // The count is a total since the last clear(), so frames already in the list satisfy it.
    bool waitForFrames(int count, int timeoutMs = TimeoutMs)
    {
        return cuEventWait::until([this, count] { return frames.size() >= count; }, timeoutMs);
    }

    // One request and its answer, which must be the next frame to come.
    std::optional<Message> request(quint8 address, quint8 command, const QByteArray &payload = {})
    {
        // With 2 frames listed, this waits for a third and returns index 2; a late answer to an
        // earlier request would be taken instead.
        const qsizetype before = frames.size();
        send(address, command, payload);
        if (!waitForFrames(int(before + 1)))
            return std::nullopt;
        return frames.at(before);
    }

    // Also true at once for a socket that was never connected.
    bool waitForDisconnect(int timeoutMs = TimeoutMs)
    {
        return cuEventWait::until(
                [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

    void clear()
    {
        frames.clear();
        bytes.clear();
        reads = 0;
        // Drops a half-received frame too, which would otherwise run into the next bytes.
        m_decoder.clear();
    }

    QTcpSocket &socket() { return m_socket; }

    QList<Message> frames;
    QByteArray bytes;
    int reads = 0;

private:
    QTcpSocket m_socket;
    MessageDecoder m_decoder;
};

#endif // RAWCLIENT_H
