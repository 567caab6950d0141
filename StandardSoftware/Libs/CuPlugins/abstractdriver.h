#ifndef ABSTRACTDRIVER_H
#define ABSTRACTDRIVER_H

#include "cuiodeviceimpl.h"

#include <QByteArray>
#include <QList>

class DriverProperty_p;
class QTimer;

// The core of every module driver. It keeps the driver's properties, gives
// each answer from the module's address to the property whose command it
// carries, and offers one request discipline: arm the answer timer, send,
// serve events until an answer arrives or the timer fires.
//
// Answers carry no request identifier: a driver has at most one request
// outstanding, and any message from its address ends the wait for it.
class AbstractDriver : public cuIODeviceImpl
{
    Q_OBJECT

public:
    static constexpr int DefaultAnswerTimeout = 500;
    // The length byte of a message limits its payload.
    static constexpr int MaxPayloadSize = 255;

    explicit AbstractDriver(QObject *parent = nullptr);
    ~AbstractDriver() override;

    void addProperty(DriverProperty_p *property);

    void sendCommand(quint8 command, const QByteArray &payload);
    bool waitForAnswer();

    int answerTimeout() const { return m_answerTimeout; }
    void setAnswerTimeout(int milliseconds);

protected:
    bool msgReceivedImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private:
    bool m_answered = false;
    bool m_timedOut = false;
    int m_answerTimeout = DefaultAnswerTimeout;
    QTimer *m_answerTimer;
    // Not owned: the driver classes that create the properties destroy them.
    QList<DriverProperty_p *> m_properties;
};

#endif // ABSTRACTDRIVER_H
