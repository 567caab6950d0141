#ifndef CUIOINTERFACEIMPL_H
#define CUIOINTERFACEIMPL_H

#include "cuiointerface.h"
#include "message.h"

#include <QByteArray>

// The common part of the concrete transports: a switch between deframed
// messages and raw byte access.
class cuIOInterfaceImpl : public cuIOInterface
{
    Q_OBJECT

public:
    enum IOMode {
        MessageMode = 0, // incoming bytes are deframed into msgReceived
        RawMode = 1,     // incoming bytes wait for readAll; write sends raw bytes
    };
    Q_ENUM(IOMode)

    explicit cuIOInterfaceImpl(QObject *parent = nullptr);

    int mode() const { return m_mode; }

    bool open() override;
    bool sendMessage(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    virtual void setMode(int mode);
    virtual QByteArray readAll();
    virtual bool write(const QByteArray &bytes);

protected:
    // Emits msgReceived for a message taken from the line. Every message
    // sent and received is logged on thermivex.frames at debug level, for
    // whoever looks for a silent module.
    void announce(Message &message);

    virtual bool openImpl() = 0;
    virtual bool sendMessageImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

private:
    int m_mode = RawMode;
};

#endif // CUIOINTERFACEIMPL_H
