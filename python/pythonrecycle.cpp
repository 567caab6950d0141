/*
 * Runs a temperature recycle for a script and lets it follow the states. The sequencer lives on
 * the library's thread: onSequencer() carries each question or order there, and its stateChanged
 * signal puts state names into a ChangeQueue that the script empties on its own thread. start()
 * clears the queue, so one recycle's states do not mix with the next. wait() and states() both
 * draw on nextState(), so they compete for the same changes, and both report what was left undone
 * at the end.
 */
#include "pythonrecycle.h"

#include "drivertable.h"
#include "durationbound.h"
#include "modulekind.h"
#include "pythonmodule.h"
#include "pythonvalue.h"
#include "qtruntime.h"
#include "refused.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"

#include <QList>

#include <algorithm>

namespace py = pybind11;

namespace {
using Sequencer = TemperatureRecycleInterface;

// What the sequencer uses, kept until it has gone.
struct Uses
{
    // Shared with the module objects, so the driver stays valid even when the script drops its
    // module while the sequencer still exists.
    std::shared_ptr<DriverTable> temperature;
    std::vector<std::shared_ptr<DriverTable>> sspd;
    // Plain pointers, kept valid by the tables above. The sequencer is given this list's address,
    // so the list sits in a shared struct that does not move, not in a local of the constructor.
    QList<QObject *> sspdDrivers;
};
} // namespace

// Checks first what needs no exchange (a direct link, relays, SSPD drivers), then asks the modules
// for their kinds, and only then creates the sequencer. A failure on the way leaves no sequencer
// behind.
PythonRecycle::PythonRecycle(const PythonModule &temperature,
                             const std::vector<const PythonModule *> &sspd,
                             std::optional<bool> relay0ActiveHigh,
                             std::optional<bool> relay1ActiveHigh)
    : m_changes(std::make_shared<ChangeQueue>())
    , m_aborted(std::make_shared<std::atomic<bool>>(false))
{
    temperature.checkDirect("recycle");
    const QString kind = QString::fromStdString(temperature.kind());
    if (!ModuleKind::hasRelays(kind))
        throw py::type_error(ModuleKind::noRelaysText(temperature.address(), kind).toStdString()
                             + " to recycle with");
    auto *driver = qobject_cast<TempDriverM1 *>(temperature.table()->driver());
    auto uses = std::make_shared<Uses>();
    uses->temperature = temperature.table();
    for (const PythonModule *module : sspd) {
        module->checkDirect("recycle");
        CommonDriver *sspdDriver = module->table()->driver();
        // Either of the two SSPD drivers will do; the module is refused only when both casts give
        // null.
        if (!qobject_cast<SspdDriverM0 *>(sspdDriver) && !qobject_cast<SspdDriverM1 *>(sspdDriver))
            throw py::type_error("the module at bus " + std::to_string(module->address()) + " ("
                                 + module->kind() + ") is no SSPD module");
        uses->sspd.push_back(module->table());
        uses->sspdDrivers.append(sspdDriver);
    }
    // Every module the recycle writes to has said what it is.
    temperature.confirmKind();
    // A module already confirmed costs no exchange here.
    for (const PythonModule *module : sspd)
        module->confirmKind();
    const Sequencer::RelayLevels levels =
            Sequencer::RelayLevels::given(relay0ActiveHigh, relay1ActiveHigh);
    QtRuntime &runtime = QtRuntime::instance();
    // Local copies for the signal's handler, which must not capture this: the sequencer can still
    // report states after this object has gone, and the queue and the flag then live on through
    // the handler.
    const std::shared_ptr<ChangeQueue> changes = m_changes;
    const std::shared_ptr<std::atomic<bool>> aborted = m_aborted;
    // Created inside the call because a QObject belongs to the thread that creates it, and this
    // one has to live on the library's thread.
    m_sequencer = runtime.call([&] {
        auto *sequencer = new Sequencer(driver, &uses->sspdDrivers, levels);
        QObject::connect(sequencer, &Sequencer::stateChanged, sequencer,
                         [changes, aborted](Sequencer::TemperatureRecycleState state) {
                             // Set before the state is queued, so a script that has taken the
                             // aborted state already finds wasAborted() true.
                             if (state == Sequencer::ProcessAborted)
                                 *aborted = true;
                             changes->push({Sequencer::stateName(state)});
                         });
        runtime.finishAtExit(sequencer, [sequencer] {
            if (sequencer->state() != Sequencer::Idle)
                sequencer->abortRecycle();
        });
        return sequencer;
    });
    // The uses go along with the sequencer, since its drivers and list must last as long as it
    // does.
    m_owner = runtime.own(m_sequencer, uses);
}

// Posts the abort and does not wait for it. It is posted before the members go, so before m_owner
// lets go of the sequencer.
PythonRecycle::~PythonRecycle()
{
    // A copy, since this object is gone by the time the work may run. The QPointer turns null if
    // the sequencer is deleted first, and the work then does nothing.
    QPointer<Sequencer> sequencer = m_sequencer;
    QtRuntime::instance().post([sequencer] {
        if (sequencer && sequencer->state() != Sequencer::Idle)
            sequencer->abortRecycle();
    });
}

// Gives back whatever work returns. The pointer is read on the library's thread, and the
// references captured stay valid because the caller waits for the result.
template<typename Work>
auto PythonRecycle::onSequencer(Work &&work) const
{
    return QtRuntime::instance().call([this, &work] { return work(m_sequencer.data()); });
}

// Raises Refused when the sequencer is held, whether that shows before the start or only in
// startRecycle() itself.
void PythonRecycle::start(qint64 heatingMs, qint64 thermalizationMs, qint64 coolingMs)
{
    constexpr qint64 Phase = DurationBound::MinPhaseMs;
    // The durations are converted before the sequencer is touched, so one that is refused leaves
    // the queue and the aborted flag of the last recycle alone.
    const quint32 heating = PythonValue::milliseconds(heatingMs, "heating_ms", Phase);
    const quint32 thermalization = PythonValue::milliseconds(thermalizationMs, "thermalization_ms",
                                                             Phase);
    const quint32 cooling = PythonValue::milliseconds(coolingMs, "cooling_ms", Phase);
    onSequencer([&](Sequencer *sequencer) {
        // The states a script follows are those of this start.
        // Nothing is sent when the start is refused: the states of the
        // recycle before stay as they were.
        if (const QString holder = sequencer->heldBy(); !holder.isEmpty())
            throw Refused(holder.toStdString());
        // Must come before startRecycle(): cleared afterwards, a state reported during the start
        // would be lost.
        m_changes->clear();
        *m_aborted = false;
        if (!sequencer->startRecycle(heating, thermalization, cooling))
            throw Refused(sequencer->heldBy().toStdString());
    });
}

void PythonRecycle::abort()
{
    onSequencer([](Sequencer *sequencer) { sequencer->abortRecycle(); });
}

std::string PythonRecycle::state() const
{
    return onSequencer([](Sequencer *sequencer) {
               return Sequencer::stateName(sequencer->state());
           })
            .toStdString();
}

// Dividing by a double keeps the fraction: a value of half the ProgressScale gives 0.5.
double PythonRecycle::progress() const
{
    return onSequencer([](Sequencer *sequencer) { return sequencer->progressValue(); })
            / double(Sequencer::ProgressScale);
}

qint64 PythonRecycle::remainingMs() const
{
    return onSequencer([](Sequencer *sequencer) { return sequencer->remainingTime(); });
}

// Anything but Idle counts as running, so a recycle that has just been aborted still runs until it
// is back at Idle.
bool PythonRecycle::isRunning() const
{
    return onSequencer([](Sequencer *sequencer) { return sequencer->state() != Sequencer::Idle; });
}

// Reads the atomic flag directly, without a turn on the library's thread. It stays true after the
// recycle has ended, until a later start() resets it.
bool PythonRecycle::wasAborted() const
{
    return *m_aborted;
}

bool PythonRecycle::failed() const
{
    return onSequencer([](Sequencer *sequencer) { return sequencer->failed(); });
}

std::vector<std::string> PythonRecycle::undone() const
{
    const QStringList undone =
            onSequencer([](Sequencer *sequencer) { return sequencer->undone(); });
    std::vector<std::string> texts;
    for (const QString &text : undone)
        texts.push_back(text.toStdString());
    return texts;
}

// Goes by undoneAtEnd(), not by undone() or failed(); an empty list returns quietly.
void PythonRecycle::raiseIfFailed() const
{
    const QStringList undoneAtEnd =
            onSequencer([](Sequencer *sequencer) { return sequencer->undoneAtEnd(); });
    if (!undoneAtEnd.isEmpty())
        throw std::runtime_error(QStringLiteral("the recycle failed: %1")
                                         .arg(undoneAtEnd.join(QStringLiteral("; ")))
                                         .toStdString());
}

// Returns the next state's name, or nothing once the sequencer is idle and the queue is empty;
// raises TimeoutError when the deadline passes first. The recycle itself is not stopped by a
// time-out.
std::optional<std::string> PythonRecycle::nextState(ChangeQueue::Deadline deadline)
{
    using Clock = ChangeQueue::Clock;
    // How long a wait for the next state goes before it asks the sequencer
    // whether it has ended.
    constexpr std::chrono::milliseconds Slice{200};
    for (;;) {
        // With a deadline 500 ms away and no state arriving, the waits last about 200, 200 and 100
        // ms. Without the slices, a wait with no limit on a recycle that has already ended would
        // not return.
        const Clock::time_point slice = Clock::now() + Slice;
        std::optional<ChangeQueue::Change> change = m_changes->take(
                deadline ? std::min(*deadline, slice) : slice);
        if (!change && !isRunning()) {
            // A state is queued before the sequencer is seen to have ended.
            change = m_changes->take(Clock::now());
            if (!change)
                return std::nullopt;
        }
        if (change)
            return change->name.toStdString();
        // Looked at last, so a state taken right at the deadline is still returned, and a recycle
        // that has ended is not reported as running.
        if (deadline && Clock::now() >= *deadline) {
            // Sets Python's own TimeoutError first; error_already_set then picks up that pending
            // error and carries it through the C++ code.
            PyErr_SetString(PyExc_TimeoutError, "the recycle is still running");
            throw py::error_already_set();
        }
    }
}

// The deadline is fixed once and covers the whole wait, not each state. An exception from the
// callback leaves the loop without aborting the recycle. False means aborted, and comes only when
// nothing was left undone at the end.
bool PythonRecycle::wait(const py::object &callback, std::optional<double> timeoutSeconds)
{
    const ChangeQueue::Deadline deadline = ChangeQueue::deadlineAfter(timeoutSeconds);
    while (const std::optional<std::string> state = nextState(deadline)) {
        if (!callback.is_none())
            callback(*state);
        // "Idle" is the last state. Without this break the loop would wait another slice before it
        // saw that the recycle had ended.
        if (*state == "Idle")
            break;
    }
    raiseIfFailed();
    return !wasAborted();
}

// Takes the Python object itself so that the iterator can hold a reference to it: the plain
// pointer stays valid even if the script keeps only the iterator. The time limit counts from this
// call, not from the first step.
py::object PythonRecycle::states(const py::object &self, std::optional<double> timeoutSeconds)
{
    auto *recycle = self.cast<PythonRecycle *>();
    const ChangeQueue::Deadline deadline = ChangeQueue::deadlineAfter(timeoutSeconds);
    // Behind a pointer because the lambda's own captures are const, and the flag has to last from
    // one call to the next.
    auto ended = std::make_shared<bool>(false);
    // iter(function, None) calls the function until it gives None.
    const py::cpp_function next([self, recycle, deadline, ended]() -> py::object {
        if (*ended) {
            // After "Idle", a recycle that left something undone ends the
            // iteration with its failure.
            recycle->raiseIfFailed();
            return py::none();
        }
        // "Idle" is still handed out as a state, with the flag set for the following call. When
        // there is no state, None ends the iteration in this same call.
        const std::optional<std::string> state = recycle->nextState(deadline);
        *ended = !state || *state == "Idle";
        return state ? py::object(py::str(*state)) : py::none();
    });
    return py::module_::import("builtins").attr("iter")(next, py::none());
}
