#ifndef DURINGWAIT_H
#define DURINGWAIT_H

#include <QObject>
#include <QPointer>

#include <functional>

// Runs an action inside a wait that is under way, as a slot, a timer or a
// deferred delete of the program would run there. When the trigger fires,
// the action goes on a timer of delayMs; the event loop of whatever wait is
// on the stack when the timer ends runs it. A deleteLater() in the action is
// then due in that same wait, unless something holds it back.
//
// The trigger fires once: on a signal of the test's choice (for a signal
// with arguments, when accept holds for them), or at once with fire().
class DuringWait : public QObject
{
    Q_OBJECT

public:
    explicit DuringWait(std::function<void()> action, int delayMs = 0, QObject *parent = nullptr);

    template<typename Sender, typename Signal, typename Accept>
    void when(const Sender *sender, Signal signal, Accept accept)
    {
        connect(sender, signal, this, [this, accept](const auto &...arguments) {
            if (accept(arguments...))
                fire();
        });
    }

    template<typename Sender, typename Signal>
    void when(const Sender *sender, Signal signal)
    {
        when(sender, signal, [](const auto &...) { return true; });
    }

    void fire();
    bool hasFired() const { return m_fired; }
    bool hasRun() const { return m_ran; }

    // The action that asks for an object's deletion, if it is still there.
    static std::function<void()> deleteLater(QObject *object);

private:
    std::function<void()> m_action;
    int m_delayMs;
    bool m_fired = false;
    bool m_ran = false;
};

#endif // DURINGWAIT_H
