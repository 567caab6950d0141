#include "librarythread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <sched.h>
#include <unistd.h>

void LibraryThread::enqueue(const std::function<void()> &work)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(work);
    }
    wake();
}

void LibraryThread::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    wake();
}

void LibraryThread::followCaller()
{
    // A caller and this thread take turns: the caller sleeps while its work
    // runs here, and this thread sleeps again once it has answered. On the
    // caller's processor the hand-over is a switch between two threads;
    // left to the scheduler, it mostly wakes a second, idle processor, which
    // on a virtual machine costs far more (an empty call: ~27 us with the
    // two threads apart, 7-17 us with this one following, on the 2-core
    // machine of our benchmarks). Between calls this thread does little:
    // its timers share the processor with the script.
    const int processor = sched_getcpu();
    const int threadId = m_threadId.load();
    if (processor < 0 || threadId == 0 || m_processor.exchange(processor) == processor)
        return;
    cpu_set_t processors;
    CPU_ZERO(&processors);
    CPU_SET(processor, &processors);
    // On failure (a processor outside the thread's cpuset, say) it stays
    // where it may run: the calls only take longer.
    sched_setaffinity(threadId, sizeof processors, &processors);
}

void LibraryThread::wake()
{
    // Null only before run() has begun, which looks at the work first.
    if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
        dispatcher->wakeUp();
}

void LibraryThread::run()
{
    QAbstractEventDispatcher *const dispatcher = eventDispatcher();
    m_threadId = gettid();
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            work.swap(m_work);
        }
        for (const std::function<void()> &next : work)
            next();
        // Here no wait is on the stack: the deletions held back by the
        // waits, and those asked for outside any event, are safe now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping || !m_work.empty())
                continue;
        }
        // A wake-up given since the look above ends this at once.
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
