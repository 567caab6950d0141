#include "advancedrelaycontrol.h"

#include "longtimer.h"
#include "tempdriverm1.h"

AdvancedRelayControl::AdvancedRelayControl(TempDriverM1 *driver, int relayMask, bool activeLevel,
                                           QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_activeLevel(activeLevel)
    , m_relayMask(relayMask)
    , m_cycleTimer(new LongTimer(this))
    , m_toggleBackTimer(new LongTimer(this))
{
    m_toggleBackTimer->setSingleShot(true);
    m_toggleBackTimer->setInterval(DefaultToggleBackMs);
    m_requested = m_activeLevel == getRelayState();
    // The steps write to the relay. A step that falls due while the driver
    // waits for another request, as when two relays of one module come back
    // at the same moment, runs once that request is over.
    connect(m_toggleBackTimer, &LongTimer::timeout, this,
            [this] { runStep(&AdvancedRelayControl::toggleBack); });
    // One step serves every schedule: a new schedule only changes what it
    // does, so steps never pile up on the timer.
    connect(m_cycleTimer, &LongTimer::timeout, this,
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

qint64 AdvancedRelayControl::remainingTime() const
{
    switch (m_state) {
    case ScheduleRunning:
        return qMax<qint64>(m_cycleTimer->remainingTime(), 0);
    case TemporarilyOff:
        return qMax<qint64>(m_toggleBackTimer->remainingTime(), 0);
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
    TempDriverM1 *const driver = m_driver;
    if (!driver)
        return false;
    const cuWaitGuard::Scope scope(m_waits);
    // Read afresh: inside another request's wait on the driver, that
    // request's answer may end this wait, and the byte of an earlier read
    // must not pass for the relay's state now.
    bool ok = false;
    const uint8_t byte = driver->relaysStatus()->readFresh(&ok, RelayTries);
    return ok && (byte & m_relayMask) != 0;
}

bool AdvancedRelayControl::checkState()
{
    const cuWaitGuard::Scope scope(m_waits);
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
    temporarySetRelayOff(std::chrono::milliseconds(timeBeforeToggleback));
}

void AdvancedRelayControl::temporarySetRelayOff(std::chrono::milliseconds timeBeforeToggleback)
{
    const cuWaitGuard::Scope scope(m_waits);
    const quint64 order = ++m_orders;
    setRelay(false);
    // A stop, or another switch-off, that came during the write has the
    // last word: this one starts no switch-back.
    if (order != m_orders)
        return;
    m_state = TemporarilyOff;
    // A time given once is kept for later calls without one.
    if (timeBeforeToggleback.count() > 0)
        m_toggleBackTimer->setInterval(timeBeforeToggleback.count());
    m_toggleBackTimer->start();
}

void AdvancedRelayControl::stop()
{
    const cuWaitGuard::Scope scope(m_waits);
    ++m_orders;
    // Everything is settled before the write, whose wait may let a timer
    // step fall due: the timers are already stopped then, and a step held
    // back from before finds itself overtaken.
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    m_state = Idle;
    m_mismatchBudget = MismatchBudgetAfterStop;
    setRelay(true);
}

void AdvancedRelayControl::scheduleRelayOff(uint32_t delay, uint32_t offTime, bool singleShot)
{
    const cuWaitGuard::Scope scope(m_waits);
    m_scheduleDelay = qMax(delay, MinimumScheduleDelayMs);
    m_scheduleOffTime = offTime;
    const quint64 stopOrder = m_orders + 1;
    stop();
    if (m_orders != stopOrder)
        return;
    m_cycleTimer->setSingleShot(singleShot);
    m_state = ScheduleRunning;
    m_cycleTimer->start(m_scheduleDelay);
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
    const cuWaitGuard::Scope scope(m_waits);
    const quint64 order = m_orders;
    setRelay(true);
    // A stop during the write has ended this switch-off, and a new one has
    // begun another: neither is finished by this switch-back.
    if (order != m_orders)
        return;
    m_state = m_cycleTimer->isActive() ? ScheduleRunning : Idle;
    emit processFinished();
}

void AdvancedRelayControl::startScheduledOff()
{
    m_cycleTimer->setInterval(qint64(m_scheduleOffTime) + m_scheduleDelay);
    temporarySetRelayOff(std::chrono::milliseconds(m_scheduleOffTime));
}
