#include "advancedrelaycontrol.h"

#include "acknowledgedwrite.h"
#include "longtimer.h"
#include "moduleclaims.h"
#include "tempdriverm1.h"

#include <QStringList>

namespace {
// "relay0", "relay0 and relay1": the relays of a mask as the tools name
// them.
QString relayNames(int mask)
{
    QStringList names;
    for (int relay = 0; relay < 8; ++relay) {
        if (mask & (1 << relay))
            names.append(QStringLiteral("relay%1").arg(relay));
    }
    return names.join(QLatin1String(" and "));
}
} // namespace

AdvancedRelayControl::AdvancedRelayControl(TempDriverM1 *driver, int relayMask, bool activeLevel,
                                           QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_activeLevel(activeLevel)
    , m_relayMask(relayMask)
    , m_cycleTimer(new LongTimer(this))
    , m_toggleBackTimer(new LongTimer(this))
    , m_switch(new AcknowledgedWrite(driver, this))
{
    connect(m_switch, &AcknowledgedWrite::notTaken, this, &AdvancedRelayControl::switchPending);
    connect(m_switch, &AcknowledgedWrite::acknowledged, this, [this] {
        emit switchAcknowledged();
        releaseWhenSettled();
    });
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

bool AdvancedRelayControl::isPending() const
{
    return m_switch->isPending();
}

QString AdvancedRelayControl::pendingReason() const
{
    return m_switch->reason();
}

void AdvancedRelayControl::setRetryInterval(int milliseconds)
{
    m_switch->setRetryInterval(milliseconds);
}

void AdvancedRelayControl::setModuleUdid(const cUDID &udid)
{
    m_switch->setUdid(udid);
}

void AdvancedRelayControl::setIdentityDue()
{
    m_switch->setIdentityDue();
}

void AdvancedRelayControl::setPurpose(const QString &purpose)
{
    m_purpose = purpose;
}

ModuleClaims *AdvancedRelayControl::claims() const
{
    return ModuleClaims::of(m_driver);
}

QString AdvancedRelayControl::heldBy() const
{
    if (!m_driver)
        return {};
    const QString holder = claims()->heldBy(m_driver->address(), m_relayMask, this);
    if (holder.isEmpty())
        return {};
    return QStringLiteral("%1 of module %2 is driven by %3")
            .arg(relayNames(m_relayMask))
            .arg(m_driver->address())
            .arg(holder);
}

bool AdvancedRelayControl::claimRelays()
{
    if (!m_driver)
        return true;
    const QString purpose = !m_purpose.isEmpty()
            ? m_purpose
            : QStringLiteral("%1 of module %2 off for a while")
                      .arg(relayNames(m_relayMask))
                      .arg(m_driver->address());
    if (claims()->claim(m_driver->address(), m_relayMask, this, purpose))
        return true;
    emit refused(heldBy());
    return false;
}

void AdvancedRelayControl::releaseWhenSettled()
{
    if (m_state == Idle && !m_switch->isPending() && m_driver)
        claims()->release(this, m_driver->address(), m_relayMask);
}

void AdvancedRelayControl::setRelay(bool enable)
{
    if (const QString holder = heldBy(); !holder.isEmpty()) {
        emit refused(holder);
        return;
    }
    m_requested = enable;
    TempDriverM1 *const driver = m_driver;
    if (!driver)
        return;
    // The mask names only this object's relays, so the other relay keeps
    // its state.
    const uint8_t mask = uint8_t(m_relayMask);
    const bool high = enable == m_activeLevel;
    const cRelaysStatus relays(mask, high ? mask : uint8_t(0));
    // Written at once when the driver is free. Asked for while the driver
    // waits for another request (a stop during a switch-back), the write
    // follows that request instead of starting inside its wait; it is the
    // driver's, so it is made even if this object is gone by then.
    m_switch->start([driver, relays, mask, high](QString *detail) {
        bool acknowledged = false;
        driver->relaysStatus()->writeSync(relays, &acknowledged, RelayTries);
        if (!acknowledged)
            return AcknowledgedWrite::Unanswered;
        bool read = false;
        const uint8_t byte = driver->relaysStatus()->readFresh(&read, RelayTries);
        if (!read)
            return AcknowledgedWrite::Unanswered;
        if ((byte & mask) == (high ? mask : 0))
            return AcknowledgedWrite::Done;
        *detail = QStringLiteral("%1 of module %2 did not switch (relay byte 0x%3)")
                          .arg(relayNames(mask))
                          .arg(driver->address())
                          .arg(byte, 2, 16, QLatin1Char('0'));
        return AcknowledgedWrite::Disagrees;
    });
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
    if (!claimRelays())
        return;
    const quint64 order = ++m_orders;
    m_missedSwitchOff.clear();
    // Set before the write, whose acknowledgement lets the relays go from
    // a control that is idle.
    m_state = TemporarilyOff;
    setRelay(false);
    // A stop, or another switch-off, that came during the write has the
    // last word: this one starts no switch-back.
    if (order != m_orders)
        return;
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
    releaseWhenSettled();
}

void AdvancedRelayControl::scheduleRelayOff(uint32_t delay, uint32_t offTime, bool singleShot)
{
    const cuWaitGuard::Scope scope(m_waits);
    if (const QString holder = heldBy(); !holder.isEmpty()) {
        emit refused(holder);
        return;
    }
    m_scheduleDelay = qMax(delay, MinimumScheduleDelayMs);
    m_scheduleOffTime = offTime;
    const quint64 stopOrder = m_orders + 1;
    stop();
    // The stop lets the relays go; the schedule takes them again.
    if (m_orders != stopOrder || !claimRelays())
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
    // The switch-back replaces the switch-off: whether that was taken can
    // be told only now.
    if (!m_requested && m_switch->isPending()) {
        m_missedSwitchOff = m_switch->reason();
        if (m_missedSwitchOff.isEmpty())
            m_missedSwitchOff = QStringLiteral("module %1 had not answered yet")
                                        .arg(m_driver ? m_driver->address() : 0);
    }
    setRelay(true);
    // A stop during the write has ended this switch-off, and a new one has
    // begun another: neither is finished by this switch-back.
    if (order != m_orders)
        return;
    m_state = m_cycleTimer->isActive() ? ScheduleRunning : Idle;
    releaseWhenSettled();
    if (!m_missedSwitchOff.isEmpty())
        emit switchOffMissed(m_missedSwitchOff);
    emit processFinished();
}

void AdvancedRelayControl::startScheduledOff()
{
    m_cycleTimer->setInterval(qint64(m_scheduleOffTime) + m_scheduleDelay);
    temporarySetRelayOff(std::chrono::milliseconds(m_scheduleOffTime));
}
