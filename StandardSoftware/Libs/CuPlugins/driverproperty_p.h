#ifndef DRIVERPROPERTY_P_H
#define DRIVERPROPERTY_P_H

#include "handlermap.h"

#include <QByteArray>
#include <QtGlobal>

class AbstractDriver;

// One value of a module, bound to the command that reads it and the command
// that writes it, held as the payload bytes that travel on the wire. The
// typed properties convert these bytes; table transfers and other untyped
// exchanges use this class as it is.
//
// A property registers itself with its driver on construction. The driver
// destroys it; the property never outlives the driver.
class DriverProperty_p
{
public:
    // A command code that stands for no command in that direction.
    static constexpr quint8 NoCommand = 255;

    DriverProperty_p(AbstractDriver *driver, quint8 readCommand, quint8 writeCommand);
    virtual ~DriverProperty_p();

    virtual HandlerMap &readHandlers();
    virtual HandlerMap &writeHandlers();

    quint8 readCommand() const { return m_readCommand; }
    quint8 writeCommand() const { return m_writeCommand; }
    // The driver's clash rule is not applied again to a changed code.
    void setReadCommand(quint8 command);
    void setWriteCommand(quint8 command);

    QByteArray rawValue() const { return m_rawValue; }
    QByteArray rawSent() const { return m_rawSent; }
    void setRawValue(const QByteArray &bytes);

    void send(quint8 command, const QByteArray &payload);
    QByteArray request(quint8 command, const QByteArray &payload, bool *ok, int tries);
    // A request through the read command whose result is this request's
    // answer or nothing: empty when the wait ended without one.
    QByteArray requestRead(const QByteArray &payload, bool *ok, int tries);

private:
    Q_DISABLE_COPY_MOVE(DriverProperty_p)

    AbstractDriver *const m_driver;
    quint8 m_readCommand;
    quint8 m_writeCommand;
    QByteArray m_rawValue;
    QByteArray m_rawSent;
    HandlerMap m_readHandlers;
    HandlerMap m_writeHandlers;
};

#endif // DRIVERPROPERTY_P_H
