#ifndef LIBRARYTHREAD_H
#define LIBRARYTHREAD_H

#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

// The thread the libraries run on for Python: it serves their events, and
// between them runs the work given to it, always at the bottom of its loop.
//
// An exchange of the libraries serves events while it waits; work delivered
// as an event could start inside such a wait, and a relay switched there
// would queue behind the exchange below it while the script read the relay
// back too early. Work run between the events starts only when no wait of
// the libraries is on the thread's stack.
class LibraryThread : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    // From any thread; runs in the order given.
    void enqueue(const std::function<void()> &work);
    // From any thread: run() returns at its next turn, the work still queued
    // left undone.
    void stop();
    // From a thread that is about to hand work over and wait for it: moves
    // this thread to the processor the caller runs on.
    void followCaller();

protected:
    void run() override;

private:
    void wake();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    // Set once run() has begun; 0 before.
    std::atomic<int> m_threadId{0};
    std::atomic<int> m_processor{-1};
};

#endif // LIBRARYTHREAD_H
