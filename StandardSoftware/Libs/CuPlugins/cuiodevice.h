#ifndef CUIODEVICE_H
#define CUIODEVICE_H

#include <QObject>
#include <QString>

class cuIOInterface;

// A module of the control unit as seen from the program: one bus address
// behind one transport. It sends commands to that address and keeps, from
// everything the transport receives, the messages that carry it.
class cuIODevice : public QObject
{
    Q_OBJECT

public:
    explicit cuIODevice(QObject *parent = nullptr);

    virtual cuIOInterface *ioInterface() const = 0;
    virtual void setIOInterface(cuIOInterface *ioInterface) = 0;
    virtual quint8 address() const = 0;
    virtual void setAddress(const quint8 &address) = 0;

public slots:
    virtual void sendMsg(quint8 command, quint8 dataLength, quint8 *data) = 0;
    virtual void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    void errorInformation(const QString &information);
};

#endif // CUIODEVICE_H
