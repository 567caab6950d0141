#include "cuiointerfaceimpl.h"

cuIOInterfaceImpl::cuIOInterfaceImpl(QObject *parent)
    : cuIOInterface(parent)
{}

bool cuIOInterfaceImpl::open()
{
    return openImpl();
}

bool cuIOInterfaceImpl::sendMessage(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    return sendMessageImpl(address, command, dataLength, data);
}

void cuIOInterfaceImpl::setMode(int mode)
{
    m_mode = mode;
}

QByteArray cuIOInterfaceImpl::readAll()
{
    return {};
}

bool cuIOInterfaceImpl::write(const QByteArray &bytes)
{
    Q_UNUSED(bytes);
    return true;
}
