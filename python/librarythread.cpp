#include "librarythread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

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

void LibraryThread::wake()
{
    // Null only before run() has begun, which looks at the work first.
    if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
        dispatcher->wakeUp();
}

void LibraryThread::run()
{
    QAbstractEventDispatcher *const dispatcher = eventDispatcher();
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
