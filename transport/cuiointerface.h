#ifndef CUIOINTERFACE_H
#define CUIOINTERFACE_H

#include <QObject>

// A link that carries messages of (address, command, length, payload)
// between the program and the modules of a control unit.
class cuIOInterface : public QObject
{
    Q_OBJECT

public:
    explicit cuIOInterface(QObject *parent = nullptr);

    virtual bool open() = 0;
    virtual bool sendMessage(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    // data points at dataLength payload bytes and is valid only while the
    // signal is being emitted; receivers copy what they keep.
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    // The connection to the unit went down. What answers once it is made
    // again may be the unit restarted, with other modules at its addresses.
    void linkLost();
};

#endif // CUIOINTERFACE_H
