/*
 * Arms a one-shot timer on the first fire() and runs the stored action when it ends.
 */
#include "duringwait.h"

#include <QTimer>

DuringWait::DuringWait(std::function<void()> action, int delayMs, QObject *parent)
    : QObject(parent)
    , m_action(std::move(action))
    , m_delayMs(delayMs)
{}

void DuringWait::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    QTimer::singleShot(m_delayMs, Qt::PreciseTimer, this, [this] {
        // Set before the action, so hasRun() already holds for code the action calls.
        m_ran = true;
        m_action();
    });
}

std::function<void()> DuringWait::deleteLater(QObject *object)
{
    return [target = QPointer<QObject>(object)] {
        if (target)
            target->deleteLater();
    };
}
