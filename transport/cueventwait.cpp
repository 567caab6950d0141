#include "cueventwait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <limits>

bool cuEventWait::until(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;

    const QDeadlineTimer deadline(qMax(timeoutMs, 0), Qt::PreciseTimer);
    // The timer only wakes the dispatcher at the deadline; it needs no slot.
    // It is re-armed should it ever fire early.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);

    // A pass of the event loop delivers the events posted before it and may
    // then sleep until something new happens (Qt's own dispatcher does): one
    // of those events may be what the condition waits for, posted by the
    // one before (an answer that queues the next step), and nothing new need
    // come. Asked again just before the dispatcher would sleep, the
    // condition ends the pass. Waits nest on a thread, as an event served by
    // one starts another; only the innermost ends passes, or an outer one
    // whose condition holds would wake the inner one over and over.
    static thread_local int depth = 0;
    const int level = ++depth;
    QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    QMetaObject::Connection beforeSleep;
    if (dispatcher) {
        beforeSleep = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                       dispatcher, [&condition, dispatcher, level] {
                                           if (level == depth && condition())
                                               dispatcher->interrupt();
                                       });
    }
    const auto leave = qScopeGuard([&beforeSleep] {
        QObject::disconnect(beforeSleep);
        --depth;
    });

    for (qint64 remaining = deadline.remainingTime(); remaining > 0;
         remaining = deadline.remainingTime()) {
        if (!wake.isActive())
            wake.start(int(remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (condition())
            return true;
    }
    return condition();
}

void cuEventWait::until(const std::function<bool()> &condition)
{
    while (!until(condition, std::numeric_limits<int>::max())) {
    }
}

void cuEventWait::sleep(int milliseconds)
{
    until([] { return false; }, milliseconds);
}
