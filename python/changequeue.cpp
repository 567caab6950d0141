/*
 * Hands changes from pushing threads to a Python caller in order of arrival. take waits in short
 * slices without the GIL and, between them, holds it again to look at signals and the deadline.
 */
#include "changequeue.h"

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <algorithm>

namespace {
// How often a wait looks at Python's signals: a Ctrl-C is seen this late.
constexpr std::chrono::milliseconds SignalCheck{100};
} // namespace

ChangeQueue::Deadline ChangeQueue::deadlineAfter(std::optional<double> seconds)
{
    if (!seconds)
        return std::nullopt;
    return Clock::now()
           + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
}

void ChangeQueue::push(const Change &change)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back(change);
    }
    m_arrived.notify_all();
}

void ChangeQueue::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_changes.clear();
}

std::optional<ChangeQueue::Change> ChangeQueue::take(Deadline deadline)
{
    for (;;) {
        {
            // Declared before the lock, so the mutex is released before the GIL is taken back; the
            // other order could deadlock with a pusher that holds the GIL.
            pybind11::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(m_mutex);
            const Clock::time_point check = Clock::now() + SignalCheck;
            if (m_arrived.wait_until(lock, deadline ? std::min(*deadline, check) : check,
                                     [this] { return !m_changes.empty(); })) {
                const Change change = m_changes.front();
                m_changes.pop_front();
                return change;
            }
        }
        if (PyErr_CheckSignals() != 0)
            throw pybind11::error_already_set();
        // Looked at only after a wait, so a deadline already past still yields a change that is
        // queued.
        if (deadline && Clock::now() >= *deadline)
            return std::nullopt;
    }
}
