#ifndef ABSTRACTDRIVER_H
#define ABSTRACTDRIVER_H

#include "cuiodeviceimpl.h"
#include "cuwaitguard.h"

#include <QByteArray>
#include <QList>

#include <functional>

class DriverProperty_p;
class QTimer;

// The core of every module driver. It keeps the driver's properties, gives
// each answer from the module's address to the property whose command it
// carries, and offers one request discipline: arm the answer timer, send,
// serve events until an answer arrives or the timer fires.
//
// Answers carry no request identifier: a driver has at most one request
// outstanding, and any message from its address ends the wait for it.
//
// A wait serves events, and an event handler may schedule the driver's
// deletion (the window replaces its driver when the user initialises again
// during a poll). A deleteLater() of the driver, or of an object it belongs
// to, that arrives while a wait of this driver is on the stack is held back
// until the outermost wait has returned (cuWaitGuard), so that neither the
// driver nor its properties disappear under a caller that is still waiting
// on them. Deleting a waiting driver directly is an error.
//
// For the same reason a request must not start inside another request's
// wait on the same driver: it would clear the flags the waiting one looks
// at and take its answer. Work that a timer or a signal starts (a relay's
// switch-back, say) goes through whenIdle(), which holds it back until the
// waits of this driver are over. A request sent without waiting (a poll's
// read) is outstanding until its answer or its time-out: a synchronous
// request waits for that first (waitUntilAnswered()), so that the poll's
// answer neither ends its wait nor is lost to it.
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
    // Serves events until the request last sent has its answer or its
    // time-out has passed; returns at once when none is outstanding.
    void waitUntilAnswered();

    // Runs work at once when no wait of this driver is on the stack, else
    // once the outermost wait has returned and the work that was running
    // then is done, in the order it was given. Work whose context is
    // destroyed meanwhile is dropped.
    void whenIdle(QObject *context, const std::function<void()> &work);

    int answerTimeout() const { return m_answerTimeout; }
    void setAnswerTimeout(int milliseconds);

protected:
    bool msgReceivedImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private:
    bool m_answered = false;
    bool m_timedOut = false;
    int m_answerTimeout = DefaultAnswerTimeout;
    cuWaitGuard m_waits{this};
    QTimer *m_answerTimer;
    // Not owned: the driver classes that create the properties destroy them.
    QList<DriverProperty_p *> m_properties;
};

#endif // ABSTRACTDRIVER_H
