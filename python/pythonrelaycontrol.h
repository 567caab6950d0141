#ifndef PYTHONRELAYCONTROL_H
#define PYTHONRELAYCONTROL_H

#include "changequeue.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class AdvancedRelayControl;
class PythonModule;
class TempDriverM1;

// One relay of a temperature module (modification 1) as a script drives
// it, through the library's relay control: switched, read back, off for a
// while and on again by itself, off on a schedule. The timed steps run on
// the library's thread, whatever the script does meanwhile. Like the
// library's control, it leaves the relay on when it goes, and so does the
// interpreter's exit.
class PythonRelayControl
{
public:
    // relay: 0 or 1. activeHigh: the level at which the relay is on; by
    // default the wiring the recycle was made for (relay 0 low, relay 1
    // high). Raises TypeError for a module without relays.
    PythonRelayControl(const PythonModule &module, int relay, std::optional<bool> activeHigh);
    ~PythonRelayControl();
    PythonRelayControl(const PythonRelayControl &) = delete;
    PythonRelayControl &operator=(const PythonRelayControl &) = delete;

    int relay() const { return m_relay; }
    // Reads the relay from the module; raises NoAnswer when it does not
    // tell.
    bool isOn() const;
    // The switches raise Refused while another owner holds the relay, and
    // NoAnswer, with the library's reason, when the module did not take
    // the switch; it goes on being tried on the library's thread.
    void set(bool on);
    // Off now, and on again after the time; raises ValueError for a time
    // DurationBound does not take.
    void offFor(qint64 milliseconds);
    // Off delayMs from now for offMs, then on; again every offMs + delayMs
    // unless singleShot. The times as offFor() takes them, a delay from 0.
    void schedule(qint64 delayMs, qint64 offMs, bool singleShot);
    // Ends a switch-off or a schedule: the relay goes on.
    void stop();
    // Whether the relay is as last asked for, within the control's
    // tolerance.
    bool check();
    // "Idle", "ScheduleRunning" or "TemporarilyOff".
    std::string state() const;
    qint64 remainingMs() const;
    // Why the last switch asked for is not acknowledged yet; none when it
    // is.
    std::optional<std::string> pending() const;
    // Until nothing timed is left to do and the last switch is
    // acknowledged: true. Once timeoutSeconds (none: no limit) have
    // passed, false while the timing runs, NoAnswer when only the switch
    // is pending.
    bool wait(std::optional<double> timeoutSeconds);

private:
    template<typename Work>
    auto onControl(Work &&work) const;
    template<typename Switch>
    void switchOnControl(Switch &&doSwitch);

    const int m_relay;
    // The level at which the relay is on.
    bool m_activeHigh = false;
    // Kept by the control's owner, which keeps the module's table.
    TempDriverM1 *m_driver;
    std::shared_ptr<QObject> m_owner;
    QPointer<AdvancedRelayControl> m_control;
    std::shared_ptr<ChangeQueue> m_changes;
};

#endif // PYTHONRELAYCONTROL_H
