#ifndef CUTCPSOCKETIOINTERFACE_H
#define CUTCPSOCKETIOINTERFACE_H

#include "cuiointerfaceimpl.h"
#include "cuwaitguard.h"
#include "messagedecoder.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QString>

class QTcpSocket;

// Talks to a control unit over one TCP connection. A message travels as its
// plain bytes: address, command, length, payload; no marker, no checksum.
// The connection is made on demand by the first send after construction or
// after a change of address or port.
class cuTcpSocketIOInterface : public cuIOInterfaceImpl
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 9876;
    static constexpr int ConnectTimeoutMs = 1000;

    explicit cuTcpSocketIOInterface(QObject *parent = nullptr);
    ~cuTcpSocketIOInterface() override;

    void setHostAddress(const QHostAddress &address);
    QHostAddress hostAddress() const;
    void setPort(const quint16 &port);
    quint16 port() const;

    void setMode(int mode) override;
    QByteArray readAll() override;
    bool write(const QByteArray &bytes) override;

    QString query(const QString &request, int timeoutMs, bool *ok = nullptr);

    // What went wrong last on the connection, as the socket tells it: a
    // refused or unreachable unit, say, after open() returned false.
    QAbstractSocket::SocketError socketError() const;
    QString errorString() const;

protected:
    bool openImpl() override;
    bool sendMessageImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private slots:
    void dataReady();

private:
    bool isActive() const;
    void closeSocket();

    QTcpSocket *m_socket;
    QHostAddress m_hostAddress;
    quint16 m_port = DefaultPort;
    // Received bytes not yet deframed.
    MessageDecoder m_receiveBuffer;
    cuWaitGuard m_waits{this};
};

#endif // CUTCPSOCKETIOINTERFACE_H
