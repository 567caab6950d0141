#include "cuiointerfaceimpl.h"

#include <QLoggingCategory>

// Off unless asked for: every frame of a window polling all day would
// flood its log.
Q_LOGGING_CATEGORY(lcFrames, "thermivex.frames", QtInfoMsg)

namespace {
// A message as its bytes would travel on TCP: address, command, length,
// payload, in hexadecimal.
QByteArray hexOf(quint8 address, quint8 command, quint8 dataLength, const quint8 *data)
{
    QByteArray bytes;
    bytes.append(char(address)).append(char(command)).append(char(dataLength));
    if (data)
        bytes.append(reinterpret_cast<const char *>(data), dataLength);
    return bytes.toHex(' ');
}
} // namespace

cuIOInterfaceImpl::cuIOInterfaceImpl(QObject *parent)
    : cuIOInterface(parent)
{}

bool cuIOInterfaceImpl::open()
{
    return openImpl();
}

bool cuIOInterfaceImpl::sendMessage(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    qCDebug(lcFrames, "sent %s", hexOf(address, command, dataLength, data).constData());
    return sendMessageImpl(address, command, dataLength, data);
}

void cuIOInterfaceImpl::announce(Message &message)
{
    const quint8 length = quint8(message.payload.size());
    quint8 *payload = reinterpret_cast<quint8 *>(message.payload.data());
    qCDebug(lcFrames, "received %s",
            hexOf(message.address, message.command, length, payload).constData());
    emit msgReceived(message.address, message.command, length, payload);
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
