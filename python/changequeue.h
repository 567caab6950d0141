#ifndef CHANGEQUEUE_H
#define CHANGEQUEUE_H

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// What the library's thread reports as a procedure goes on (a recycle's
// states, a loader's progress), for a script to take on its own thread: the
// script waits without holding Python's lock, and a Ctrl-C ends its wait.
class ChangeQueue
{
public:
    struct Change
    {
        QString name = {};
        int value = 0;
        QString text = {};
    };

    using Clock = std::chrono::steady_clock;
    // None: no limit.
    using Deadline = std::optional<Clock::time_point>;
    // The deadline of a time-out a script gives in seconds (None: no limit).
    static Deadline deadlineAfter(std::optional<double> seconds);

    // From any thread.
    void push(const Change &change);
    void clear();
    // The next change, in the order they came; none once deadline has
    // passed. The caller holds Python's lock; a signal's handler that
    // raises (KeyboardInterrupt) raises here.
    std::optional<Change> take(Deadline deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Change> m_changes;
};

#endif // CHANGEQUEUE_H
