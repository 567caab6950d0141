/*
 * Lets a script switch and time one relay through a control object that lives on the library's
 * thread. Calls from the script cross to that thread as short closures and come back with a value
 * or an exception, so the control itself is worked only there. The switching methods share one
 * path, which turns away a relay held by another owner and reports a first try that did not take.
 * News travels back through a queue shared with wait(), which lets it do no more than wake the
 * loop and then reads the state afresh.
 */
#include "pythonrelaycontrol.h"

#include "advancedrelaycontrol.h"
#include "drivertable.h"
#include "durationbound.h"
#include "modulekind.h"
#include "noanswer.h"
#include "pythonmodule.h"
#include "pythonvalue.h"
#include "qtruntime.h"
#include "refused.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"

#include <chrono>
#include <tuple>
#include <utility>

namespace py = pybind11;

namespace {
// Why a switch is pending, also before its first try has ended.
std::string pendingText(const QString &reason)
{
    // An empty reason means that no try has ended yet; the text keeps a pending switch from
    // reaching the script as an empty string.
    return reason.isEmpty() ? std::string("waiting for the module") : reason.toStdString();
}
} // namespace

// The checks come before the control is made, because making it already reads from the module. The
// cast to m_driver runs ahead of them and gives null for a driver of another class, so nothing may
// use m_driver before the kind has been checked.
PythonRelayControl::PythonRelayControl(const PythonModule &module, int relay,
                                       std::optional<bool> activeHigh)
    : m_relay(relay)
    , m_driver(qobject_cast<TempDriverM1 *>(module.table()->driver()))
    , m_changes(std::make_shared<ChangeQueue>())
{
    module.checkDirect("relays");
    const QString kind = QString::fromStdString(module.kind());
    if (!ModuleKind::hasRelays(kind))
        throw py::type_error(ModuleKind::noRelaysText(module.address(), kind).toStdString());
    // The number later serves as a shift count, here for the control's mask (relay 0 gives 1,
    // relay 1 gives 2) and in isOn(), so other values must stop here.
    if (relay != 0 && relay != 1)
        throw py::value_error("a temperature module has relays 0 and 1");
    // The control reads the relay byte as it is made.
    module.confirmKind();
    // The levels come as a pair. The relay not driven here is passed as nullopt and its half is
    // dropped: for relay 1 only second is kept.
    m_activeHigh = relay == 0
            ? TemperatureRecycleInterface::RelayLevels::given(activeHigh, std::nullopt).first
            : TemperatureRecycleInterface::RelayLevels::given(std::nullopt, activeHigh).second;
    QtRuntime &runtime = QtRuntime::instance();
    // The handlers below hold their own share of the queue instead of this object, so a signal
    // that comes while the object goes still has a queue to push to.
    const std::shared_ptr<ChangeQueue> changes = m_changes;
    m_control = runtime.call([&] {
        // Reads the relay as it is made.
        auto *control = new AdvancedRelayControl(m_driver, 1 << relay, m_activeHigh);
        // With the control as context, the handlers run on its thread and their connections end
        // with it.
        QObject::connect(control, &AdvancedRelayControl::processFinished, control,
                         [changes] { changes->push({QStringLiteral("finished")}); });
        // A wait ends once the switch-back is acknowledged, and tells the
        // reason of one that did not take.
        QObject::connect(control, &AdvancedRelayControl::switchAcknowledged, control,
                         [changes] { changes->push({QStringLiteral("acknowledged")}); });
        QObject::connect(control, &AdvancedRelayControl::switchPending, control,
                         [changes] { changes->push({QStringLiteral("pending")}); });
        runtime.finishAtExit(control, [control] { control->stop(); });
        return control;
    });
    // The owner also holds the module's table, so the driver stays alive under the control even if
    // the script drops its module first.
    m_owner = runtime.own(m_control, module.table());
}

PythonRelayControl::~PythonRelayControl() = default;

// Work is captured by reference, which holds because the result is back before this returns. The
// control is passed as a bare pointer for use within the call; work must not keep it.
template<typename Work>
auto PythonRelayControl::onControl(Work &&work) const
{
    return QtRuntime::instance().call([this, &work] { return work(m_control.data()); });
}

bool PythonRelayControl::isOn() const
{
    // Asks the module rather than the control, so the answer is the relay's real level and not the
    // one last asked for.
    const quint8 byte = QtRuntime::instance().call([this] {
        bool read = false;
        const quint8 relays =
                m_driver->relaysStatus()->readFresh(&read, AdvancedRelayControl::RelayTries);
        // The byte means something only when the read succeeded, so the flag is looked at before
        // the byte is returned.
        if (!read)
            throw NoAnswer(QStringLiteral("no answer from the module at bus %1 (relaysStatus)")
                                   .arg(m_driver->address())
                                   .toStdString());
        return relays;
    });
    // The relay's bit is compared with its on level. With byte 2, relay 1 has bit 1 and is on if
    // active high; relay 0 has bit 0 and is on if active low.
    return ((byte >> m_relay) & 1) == int(m_activeHigh);
}

// The holder is asked for and the switch made in one call, so no other call gets between the two.
// A pending switch without a reason is let through, as no try has failed yet; pending() and wait()
// tell of it later.
template<typename Switch>
void PythonRelayControl::switchOnControl(Switch &&doSwitch)
{
    onControl([&doSwitch](AdvancedRelayControl *control) {
        if (const QString holder = control->heldBy(); !holder.isEmpty())
            throw Refused(holder.toStdString());
        doSwitch(control);
        // The first try is made before the control returns: one that did
        // not take is pending, and tried again on the library's thread.
        if (control->isPending() && !control->pendingReason().isEmpty())
            throw NoAnswer(control->pendingReason().toStdString());
    });
}

void PythonRelayControl::set(bool on)
{
    switchOnControl([on](AdvancedRelayControl *control) { control->setRelay(on); });
}

void PythonRelayControl::offFor(qint64 milliseconds)
{
    // Bounded before the call to the library's thread, so a time out of range raises with the
    // relay untouched.
    const quint32 off = PythonValue::milliseconds(milliseconds, "ms", DurationBound::MinOffMs);
    switchOnControl([off](AdvancedRelayControl *control) {
        control->temporarySetRelayOff(std::chrono::milliseconds(off));
    });
}

void PythonRelayControl::schedule(qint64 delayMs, qint64 offMs, bool singleShot)
{
    // The two times have different lower bounds. With a delay of 5000 and an off time of 1000, the
    // relay goes off at 5 s and on at 6 s, and unless singleShot is set, off again at 11 s.
    const quint32 delay = PythonValue::milliseconds(delayMs, "delay_ms", DurationBound::MinPhaseMs);
    const quint32 off = PythonValue::milliseconds(offMs, "off_ms", DurationBound::MinOffMs);
    switchOnControl([=](AdvancedRelayControl *control) {
        control->scheduleRelayOff(delay, off, singleShot);
    });
}

void PythonRelayControl::stop()
{
    switchOnControl([](AdvancedRelayControl *control) { control->stop(); });
}

std::optional<std::string> PythonRelayControl::pending() const
{
    // The optional keeps two cases apart that an empty string would merge: no switch pending, and
    // one pending without a reason so far.
    const std::optional<QString> reason =
            onControl([](AdvancedRelayControl *control) -> std::optional<QString> {
                if (!control->isPending())
                    return std::nullopt;
                return control->pendingReason();
            });
    if (!reason)
        return std::nullopt;
    return pendingText(*reason);
}

bool PythonRelayControl::check()
{
    return onControl([](AdvancedRelayControl *control) { return control->checkState(); });
}

std::string PythonRelayControl::state() const
{
    // This tells of the timing only. "Idle" can stand beside a switch the module has not
    // acknowledged, which pending() reports.
    switch (onControl([](AdvancedRelayControl *control) { return control->state(); })) {
    case AdvancedRelayControl::ScheduleRunning:
        return "ScheduleRunning";
    case AdvancedRelayControl::TemporarilyOff:
        return "TemporarilyOff";
    default:
        return "Idle";
    }
}

qint64 PythonRelayControl::remainingMs() const
{
    return onControl([](AdvancedRelayControl *control) { return control->remainingTime(); });
}

bool PythonRelayControl::wait(std::optional<double> timeoutSeconds)
{
    // Fixed once, before the loop, so that changes which wake the wait do not lengthen it.
    const ChangeQueue::Deadline deadline = ChangeQueue::deadlineAfter(timeoutSeconds);
    // The changes only wake the wait: the state is what counts, and a
    // change may be left from before.
    for (;;) {
        // Taken together in one call, so that the three values belong to the same moment; separate
        // calls could pair an old state with a new reason.
        const auto [state, pendingReason, missedOff] = onControl([](AdvancedRelayControl *control) {
            return std::make_tuple(control->state(),
                                   control->isPending()
                                           ? std::optional<QString>(control->pendingReason())
                                           : std::optional<QString>(),
                                   control->missedSwitchOff());
        });
        // Back on as asked, but never off: the off-for did not happen.
        if (state == AdvancedRelayControl::Idle && !pendingReason && !missedOff.isEmpty())
            throw NoAnswer(QStringLiteral("relay%1 switch off not acknowledged: %2")
                                   .arg(m_relay)
                                   .arg(missedOff)
                                   .toStdString());
        if (state == AdvancedRelayControl::Idle && !pendingReason)
            return true;
        // Looked at only after the tests for an end, so a timeout of 0 still gives true when
        // nothing is left to do. Without a deadline the loop goes on until the state is idle and
        // acknowledged.
        if (deadline && ChangeQueue::Clock::now() >= *deadline) {
            // The timing has ended, but the module has not taken its last
            // switch: the relay is not as the script asked.
            if (state == AdvancedRelayControl::Idle)
                throw NoAnswer(pendingText(*pendingReason));
            return false;
        }
        // What is taken is dropped. If the deadline passes here, the next turn reads the state
        // once more before it gives up.
        m_changes->take(deadline);
    }
}
