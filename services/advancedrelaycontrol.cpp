#include "advancedrelaycontrol.h"

#include "tempdriverm1.h"

#include <QTimer>

AdvancedRelayControl::AdvancedRelayControl(TempDriverM1 *driver, int relayMask, bool activeLevel,
                                           QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_activeLevel(activeLevel)
    , m_relayMask(relayMask)
    , m_cycleTimer(new QTimer(this))
    , m_toggleBackTimer(new QTimer(this))
{
    // A coarse timer may end an off period up to 5 % early; the relay's
    // times are the cryostat's heating times and are kept to the
    // millisecond.
    m_cycleTimer->setTimerType(Qt::PreciseTimer);
    m_toggleBackTimer->setTimerType(Qt::PreciseTimer);
    m_toggleBackTimer->setSingleShot(true);
    m_toggleBackTimer->setInterval(DefaultToggleBackMs);
    m_requested = m_activeLevel == getRelayState();
    // The steps write to the relay. A step that falls due while the driver
    // waits for another request, as when two relays of one module come back
    // at the same moment, runs once that request is over.
    connect(m_toggleBackTimer, &QTimer::timeout, this,
            [this] { runStep(&AdvancedRelayControl::toggleBack); });
    // One step serves every schedule: a new schedule only changes what it
    // does, so steps never pile up on the timer.
    connect(m_cycleTimer, &QTimer::timeout, this,
            [this] { runStep(&AdvancedRelayControl::startScheduledOff); });
}

AdvancedRelayControl::~AdvancedRelayControl()
{
    // Whatever was going on, the relay is left on.
    stop();
}

void AdvancedRelayControl::setState(int state)
{
    m_state = state;
}

void AdvancedRelayControl::setLastRelayState(bool state)
{
    m_lastRelayState = state;
}

int AdvancedRelayControl::remainingTime() const
{
    switch (m_state) {
    case ScheduleRunning:
        return qMax(m_cycleTimer->remainingTime(), 0);
    case TemporarilyOff:
        return qMax(m_toggleBackTimer->remainingTime(), 0);
    default:
        return 0;
    }
}

void AdvancedRelayControl::setRelay(bool enable)
{
    m_requested = enable;
    // The mask names only this object's relays, so the other relay keeps
    // its state.
    const uint8_t states = enable == m_activeLevel ? uint8_t(m_relayMask) : uint8_t(0);
    const cRelaysStatus relays(uint8_t(m_relayMask), states);
    // Written at once when the driver is free. Asked for while the driver
    // waits for another request (a stop during a switch-back), the write
    // follows that request instead of starting inside its wait; it is the
    // driver's, so it is made even if this object is gone by then.
    TempDriverM1 *const driver = m_driver;
    if (driver) {
        driver->whenIdle(driver, [driver, relays] {
            driver->relaysStatus()->writeSync(relays, nullptr, RelayTries);
        });
    }
}

bool AdvancedRelayControl::getRelayState()
{
    if (!m_driver)
        return false;
    bool ok = false;
    const uint8_t byte = m_driver->relaysStatus()->readSync(&ok, RelayTries);
    return ok && (byte & m_relayMask) != 0;
}

bool AdvancedRelayControl::checkState()
{
    const bool relayState = getRelayState();
    m_lastRelayState = relayState;
    if ((m_activeLevel == m_requested) == relayState) {
        m_mismatchBudget = MismatchBudget;
        return true;
    }
    return m_mismatchBudget-- > 0;
}

void AdvancedRelayControl::temporarySetRelayOff(uint32_t timeBeforeToggleback)
{
    ++m_orders;
    setRelay(false);
    m_state = TemporarilyOff;
    // A time given once is kept for later calls without one.
    if (timeBeforeToggleback > 0)
        m_toggleBackTimer->setInterval(int(timeBeforeToggleback));
    m_toggleBackTimer->start();
}

void AdvancedRelayControl::stop()
{
    ++m_orders;
    setRelay(true);
    m_mismatchBudget = MismatchBudgetAfterStop;
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    m_state = Idle;
}

void AdvancedRelayControl::scheduleRelayOff(uint32_t delay, uint32_t offTime, bool singleShot)
{
    m_scheduleDelay = qMax(delay, MinimumScheduleDelayMs);
    m_scheduleOffTime = offTime;
    stop();
    m_cycleTimer->setSingleShot(singleShot);
    m_state = ScheduleRunning;
    m_cycleTimer->start(int(m_scheduleDelay));
}

void AdvancedRelayControl::runStep(void (AdvancedRelayControl::*step)())
{
    if (!m_driver) {
        (this->*step)();
        return;
    }
    // A step held back is void once the relay has been told otherwise.
    const quint64 orders = m_orders;
    m_driver->whenIdle(this, [this, step, orders] {
        if (orders == m_orders)
            (this->*step)();
    });
}

void AdvancedRelayControl::toggleBack()
{
    setRelay(true);
    m_state = m_cycleTimer->isActive() ? ScheduleRunning : Idle;
    emit processFinished();
}

void AdvancedRelayControl::startScheduledOff()
{
    m_cycleTimer->setInterval(int(m_scheduleOffTime + m_scheduleDelay));
    temporarySetRelayOff(m_scheduleOffTime);
}
