#ifndef CUIODEVICEIMPL_H
#define CUIODEVICEIMPL_H

#include "cuiodevice.h"

#include <QPointer>

// The common part of every device endpoint: the binding to a transport and
// the bus address. What a received message means is left to the subclass.
class cuIODeviceImpl : public cuIODevice
{
    Q_OBJECT

public:
    explicit cuIODeviceImpl(QObject *parent = nullptr);

    cuIOInterface *ioInterface() const override;
    void setIOInterface(cuIOInterface *ioInterface) override;
    quint8 address() const override;
    void setAddress(const quint8 &address) override;

public slots:
    void sendMsg(quint8 command, quint8 dataLength, quint8 *data) override;
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

protected:
    // Returns true when the message was used.
    virtual bool msgReceivedImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

private:
    // Endpoints do not own their transport; a transport destroyed under a
    // bound endpoint leaves it unbound instead of dangling.
    QPointer<cuIOInterface> m_ioInterface;
    quint8 m_address = 0;
};

#endif // CUIODEVICEIMPL_H
