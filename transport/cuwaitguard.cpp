#include "cuwaitguard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

// Swallows the deferred deletes of the objects it watches and posts them
// again on release. It is an event filter rather than an event() override,
// so that it also reaches the ancestors, whose classes know nothing of it.
// Swallows the deferred deletes of the objects it watches and posts them
// again on release. It is an event filter rather than an event() override,
// so that it also reaches the ancestors, whose classes know nothing of it.
//
// It keeps plain pointers: a Scope may open in a destructor, while an
// ancestor is already being destroyed, and no guarded pointer may be made to
// such an object. They stay valid while the Scope is open, since none of
// these objects can go without taking the owner with it.
class cuWaitGuard::DeletionHold : public QObject
{
public:
    void watch(QObject *owner)
    {
        for (QObject *object = owner; object; object = object->parent()) {
            object->installEventFilter(this);
            m_watched.append(object);
        }
    }

    void release()
    {
        for (QObject *object : std::as_const(m_watched))
            object->removeEventFilter(this);
        m_watched.clear();
        // Posted afresh rather than through deleteLater(), which may ignore
        // a second call. The event takes the loop level of this moment: it
        // is delivered once control is back below the code that held it, or
        // held again by the next wait on the way.
        for (QObject *object : std::exchange(m_held, {}))
            QCoreApplication::postEvent(object, new QDeferredDeleteEvent());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::DeferredDelete)
            return false;
        if (!m_held.contains(watched))
            m_held.append(watched);
        return true;
    }

private:
    QList<QObject *> m_watched;
    QList<QObject *> m_held;
};

cuWaitGuard::cuWaitGuard(QObject *owner)
    : m_owner(owner)
{}

cuWaitGuard::~cuWaitGuard()
{
    Q_ASSERT_X(m_depth == 0, "cuWaitGuard", "object destroyed under its own wait");
}

cuWaitGuard::Scope::Scope(cuWaitGuard &guard)
    : m_guard(guard)
{
    m_guard.enter();
}

cuWaitGuard::Scope::~Scope()
{
    m_guard.leave();
}

void cuWaitGuard::enter()
{
    if (m_depth++ > 0)
        return;
    if (!m_hold)
        m_hold = std::make_unique<DeletionHold>();
    m_hold->watch(m_owner);
}

void cuWaitGuard::leave()
{
    if (--m_depth > 0)
        return;
    // Work held back may wait in turn, and opens Scopes of its own meanwhile;
    // the deletions stay held through it.
    runIdleWork();
    if (m_depth == 0)
        m_hold->release();
}

void cuWaitGuard::whenIdle(QObject *context, const std::function<void()> &work)
{
    if (m_depth > 0) {
        m_idleWork.append({context, work});
        return;
    }
    // No Scope is open: the caller is free to wait, also from inside work
    // this guard runs. Work held back meanwhile follows the outermost.
    if (m_runningIdleWork) {
        work();
        return;
    }
    m_runningIdleWork = true;
    work();
    m_runningIdleWork = false;
    runIdleWork();
}

void cuWaitGuard::runIdleWork()
{
    // Work that is running goes on first; what was held back during its
    // waits follows once it is done, in order.
    if (m_runningIdleWork)
        return;
    m_runningIdleWork = true;
    while (!m_idleWork.isEmpty()) {
        const IdleWork next = m_idleWork.takeFirst();
        if (next.context)
            next.work();
    }
    m_runningIdleWork = false;
}
