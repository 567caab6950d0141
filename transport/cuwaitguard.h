#ifndef CUWAITGUARD_H
#define CUWAITGUARD_H

#include <QList>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

// Keeps an object, and every object it belongs to, alive through the waits
// of its own code.
//
// A synchronous exchange serves events while it waits, so any slot, timer or
// deferred delete of the program may run inside it: a deleteLater() of the
// object, or of its parent, would free it under the code that goes on after
// the wait. An object whose code goes on after such a wait (or after a
// signal whose receivers may wait) opens a Scope around it. While a Scope of
// the object is open, a deleteLater() of the object or of any of its
// ancestors is held back, and posted again once the outermost Scope has
// closed: it is then delivered when control is back in an event loop below
// the code that held it.
//
// The same holds for work that must not start inside the object's own waits
// (a request to a driver that is waiting for another answer): whenIdle()
// runs it once the outermost Scope has closed, before the held deletions are
// posted again.
//
// The ancestors are those the object has when its outermost Scope opens.
// Deleting the object, or one of those ancestors, directly while a Scope of
// the object is open is an error.
class cuWaitGuard
{
public:
    explicit cuWaitGuard(QObject *owner);
    ~cuWaitGuard();
    cuWaitGuard(const cuWaitGuard &) = delete;
    cuWaitGuard &operator=(const cuWaitGuard &) = delete;

    class Scope
    {
    public:
        explicit Scope(cuWaitGuard &guard);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        cuWaitGuard &m_guard;
    };

    // True while a Scope of the owner is open.
    bool isWaiting() const { return m_depth > 0; }

    // Runs work at once when no Scope is open, else once the outermost one
    // has closed and the work that was running then is done, in the order it
    // was given. Work whose context is destroyed meanwhile is dropped.
    void whenIdle(QObject *context, const std::function<void()> &work);

private:
    class DeletionHold;

    void enter();
    void leave();
    void runIdleWork();

    QObject *const m_owner;
    int m_depth = 0;
    // Made at the first Scope and kept: it watches the owner and its
    // ancestors only while a Scope is open.
    std::unique_ptr<DeletionHold> m_hold;
    struct IdleWork
    {
        QPointer<QObject> context;
        std::function<void()> work;
    };
    QList<IdleWork> m_idleWork;
    bool m_runningIdleWork = false;
};

#endif // CUWAITGUARD_H
