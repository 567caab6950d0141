#ifndef PYTHONRECYCLE_H
#define PYTHONRECYCLE_H

#include "changequeue.h"
#include "pythonvalue.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PythonModule;
class TemperatureRecycleInterface;

// A recycle of the cryostat as a script runs it, through the library's
// sequencer: the temperature module's relays heat and let it settle while
// the SSPD modules' flag 1 is held, then the flags are put back. The phases
// run on the library's thread, whatever the script does meanwhile; the
// script follows the states by a generator or a callback, on its own
// thread, as they come. A recycle still running when the object goes, or
// when the interpreter exits, is aborted: the relays on, the flags back.
class PythonRecycle
{
public:
    // temperature: a temperature module, modification 1; sspd: the SSPD
    // modules whose flag 1 is held. activeHigh: each relay's level at which
    // it is on, by default the recycle's wiring.
    PythonRecycle(const PythonModule &temperature, const std::vector<const PythonModule *> &sspd,
                  std::optional<bool> relay0ActiveHigh, std::optional<bool> relay1ActiveHigh);
    ~PythonRecycle();
    PythonRecycle(const PythonRecycle &) = delete;
    PythonRecycle &operator=(const PythonRecycle &) = delete;

    // Phases in milliseconds, as DurationBound bounds them (ValueError for
    // others). Raises Refused, nothing sent, while a recycle of the module
    // runs or is undone, or another owner holds its relays or flags.
    void start(qint64 heatingMs, qint64 thermalizationMs, qint64 coolingMs);
    void abort();
    std::string state() const;
    // The elapsed share of the whole recycle, 0 to 1.
    double progress() const;
    // Of the phase that runs; -1 when none runs.
    qint64 remainingMs() const;

    bool isRunning() const;
    // Whether the last recycle that ended was aborted.
    bool wasAborted() const;
    // Whether the last recycle ended with something not acknowledged.
    bool failed() const;
    // What of the recycle the modules have not acknowledged yet; it goes
    // on being tried.
    std::vector<std::string> undone() const;
    // Raises RuntimeError with what the last recycle left undone when it
    // failed.
    void raiseIfFailed() const;

    // The next state since the last start that the script has not taken
    // yet; none once the recycle has ended and every state was taken.
    // Raises TimeoutError once deadline has passed first.
    std::optional<std::string> nextState(ChangeQueue::Deadline deadline);
    // Until the recycle has ended, calling callback (unless None) with each
    // state: true when it finished, false when it was aborted; raises
    // RuntimeError when it failed.
    bool wait(const pybind11::object &callback, std::optional<double> timeoutSeconds);
    // The states as they come, up to "Idle": an iterator that keeps self.
    static pybind11::object states(const pybind11::object &self,
                                   std::optional<double> timeoutSeconds);

private:
    template<typename Work>
    auto onSequencer(Work &&work) const;

    std::shared_ptr<QObject> m_owner;
    QPointer<TemperatureRecycleInterface> m_sequencer;
    std::shared_ptr<ChangeQueue> m_changes;
    // Set on the library's thread by an abort, cleared by a start.
    std::shared_ptr<std::atomic<bool>> m_aborted;
};

#endif // PYTHONRECYCLE_H
