#include "cuiodeviceimpl.h"

#include "cuiointerface.h"

cuIODeviceImpl::cuIODeviceImpl(QObject *parent)
    : cuIODevice(parent)
{}

cuIOInterface *cuIODeviceImpl::ioInterface() const
{
    return m_ioInterface;
}

void cuIODeviceImpl::setIOInterface(cuIOInterface *ioInterface)
{
    if (!ioInterface)
        return;
    m_ioInterface = ioInterface;
    // Every binding adds a connection: an earlier transport keeps delivering
    // to this endpoint, and binding the same transport twice delivers each of
    // its messages twice. Several drivers share one transport this way and
    // each hears everything, synchronously inside the transport's receive path.
    connect(ioInterface, &cuIOInterface::msgReceived, this, &cuIODevice::msgReceived);
}

quint8 cuIODeviceImpl::address() const
{
    return m_address;
}

void cuIODeviceImpl::setAddress(const quint8 &address)
{
    m_address = address;
}

void cuIODeviceImpl::sendMsg(quint8 command, quint8 dataLength, quint8 *data)
{
    if (!m_ioInterface)
        return;
    // A lost message is noticed by the caller's answer time-out, not here.
    m_ioInterface->sendMessage(address(), command, dataLength, data);
}

void cuIODeviceImpl::msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    msgReceivedImpl(address, command, dataLength, data);
}
