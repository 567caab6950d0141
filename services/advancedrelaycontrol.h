#ifndef ADVANCEDRELAYCONTROL_H
#define ADVANCEDRELAYCONTROL_H

#include "cuwaitguard.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>

class AcknowledgedWrite;
class LongTimer;
class ModuleClaims;
class TempDriverM1;
class cUDID;

// Operates a relay (or the relays of a mask) of a temperature module,
// modification 1, through its relay byte: switches it with the relay's own
// polarity, reads it back, switches it off for a while and on again by
// itself, repeats such off periods on a schedule, and checks with some
// tolerance that the relay is in the state last asked for.
//
// A switch is done once the module has acknowledged it and the relay byte
// read back agrees. Until then it is pending (isPending(), the reason, and
// switchPending() at every try that does not take) and is tried again on a
// schedule, the module identified again first after a silence; the timing
// of a switch-off goes on meanwhile. While a switch-off for a while or a
// schedule runs, and until its last switch is acknowledged, the control
// owns its relays (ModuleClaims): a switch by anyone else is refused, as is
// its own while another owner holds them (refused()).
//
// A switch-back replaces a switch-off still pending. The relay was never
// off then, though the switch-back may read back as asked: such a
// switch-off for a while counts as missed (missedSwitchOff(),
// switchOffMissed()), never as done.
//
// Every relay exchange is synchronous and serves events while it waits, so
// the timer steps, a stop() or a deleteLater() may come inside setRelay(),
// getRelayState() and checkState(). A deletion waits until the exchange is
// over (cuWaitGuard), and a step whose order was overtaken by a newer one
// during its exchange does nothing more once the exchange is over. The relay
// is switched on when the object is destroyed.
//
// Times are milliseconds and may exceed what an int holds.
class AdvancedRelayControl : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, ScheduleRunning = 1, TemporarilyOff = 2 };

    static constexpr int RelayTries = 5;
    static constexpr int MismatchBudget = 5;
    static constexpr int MismatchBudgetAfterStop = 2;
    static constexpr int DefaultToggleBackMs = 10000;
    static constexpr uint32_t MinimumScheduleDelayMs = 500;

    // Reads the relay at once: its present state counts as requested.
    AdvancedRelayControl(TempDriverM1 *driver, int relayMask, bool activeLevel,
                         QObject *parent = nullptr);
    ~AdvancedRelayControl() override;

    int state() const { return m_state; }
    void setState(int state);
    bool requested() const { return m_requested; }
    bool lastRelayState() const { return m_lastRelayState; }
    void setLastRelayState(bool state);
    // Milliseconds until the schedule's next switch-off (ScheduleRunning) or
    // until the relay comes back on (TemporarilyOff); 0 otherwise.
    qint64 remainingTime() const;

    // The relay goes off delay (at least MinimumScheduleDelayMs) after the
    // call, stays off for offTime and comes back on; unless singleShot, it
    // goes off again offTime + delay after each switch-off. A new schedule
    // replaces the one before.
    void scheduleRelayOff(uint32_t delay, uint32_t offTime, bool singleShot);

    // temporarySetRelayOff() for times beyond 32 bits, such as a heating plus
    // a thermalisation time.
    void temporarySetRelayOff(std::chrono::milliseconds timeBeforeToggleback);

    // The last switch asked for is not acknowledged yet.
    bool isPending() const;
    // Why its last try did not take; empty when none failed.
    QString pendingReason() const;
    // Why the switch-off of the last switch-off for a while (of a schedule
    // too) had not been taken when its switch-back began; empty when it was
    // taken, and from the start of the next switch-off.
    QString missedSwitchOff() const { return m_missedSwitchOff; }
    // From the end of one try of a pending switch to the next.
    void setRetryInterval(int milliseconds);
    // The module meant, checked after a silence before a switch is tried
    // again; without it, the UDID the module reports after its first
    // acknowledged switch.
    void setModuleUdid(const cUDID &udid);
    // The module may be another one now: the next switch, a switch-back
    // too, first asks its UDID.
    void setIdentityDue();
    // Names the switch-off for people in a refusal of another owner's
    // switch ("relay0 (Pump heater) off for a while").
    void setPurpose(const QString &purpose);
    // Why a switch of these relays by this control would be refused now;
    // empty when it may switch them.
    QString heldBy() const;

signals:
    void processFinished();
    // A switch did not take; it is tried again.
    void switchPending(const QString &reason);
    // The last switch asked for was acknowledged and read back.
    void switchAcknowledged();
    // A switch, or a switch-off, was not made: another owner holds the
    // relay.
    void refused(const QString &reason);
    // At a switch-back, before processFinished(): the switch-off before it
    // was never taken (missedSwitchOff()).
    void switchOffMissed(const QString &reason);

public slots:
    bool checkState();
    void setRelay(bool enable);
    bool getRelayState();
    void temporarySetRelayOff(uint32_t timeBeforeToggleback = 0);
    void stop();

private:
    // Runs a timer's step when the driver is free.
    void runStep(void (AdvancedRelayControl::*step)());
    void toggleBack();
    void startScheduledOff();
    // Claims the relays for a switch-off; false, refused, when another
    // owner holds them.
    bool claimRelays();
    // Lets the relays go once nothing of the control's runs or is pending.
    void releaseWhenSettled();
    ModuleClaims *claims() const;

    QPointer<TempDriverM1> m_driver;
    int m_state = Idle;
    bool m_activeLevel;
    bool m_requested = false;
    bool m_lastRelayState = false;
    int m_mismatchBudget = MismatchBudget;
    int m_relayMask;
    LongTimer *m_cycleTimer;
    LongTimer *m_toggleBackTimer;
    // What the running schedule does at each step of the cycle timer.
    uint32_t m_scheduleDelay = MinimumScheduleDelayMs;
    uint32_t m_scheduleOffTime = 0;
    // Counts the switch-offs and stops asked for: a step that finds another
    // count after its exchange has been overtaken.
    quint64 m_orders = 0;
    AcknowledgedWrite *m_switch;
    QString m_purpose;
    QString m_missedSwitchOff;
    cuWaitGuard m_waits{this};
};

#endif // ADVANCEDRELAYCONTROL_H
