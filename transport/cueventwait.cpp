#include "cueventwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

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

void cuEventWait::sleep(int milliseconds)
{
    until([] { return false; }, milliseconds);
}
