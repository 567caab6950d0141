#ifndef QTRUNTIME_H
#define QTRUNTIME_H

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QObject;
class QThread;

// The Qt side of the Python module: the core application the libraries
// need (the one of a program that embeds Python when there is one, else one
// made on first use) and the thread the libraries run on.
//
// Every object of the libraries made from Python lives on one thread of the
// module's own, whose event loop runs whatever the script does: a relay
// switched off for a while comes back on, a recycle moves to its next phase,
// a loader goes on, while the script sleeps, computes or waits for a person.
// A script that called time.sleep() would otherwise hold them all. The
// script's calls are carried over to that thread and wait there for their
// answers without holding Python's lock, so other Python threads go on.
//
// Nothing of Python is touched on the library's thread: values are turned
// into Python objects on the caller's side.
class QtRuntime
{
public:
    // Made at the first use and never deleted: Python unloads extension
    // modules at no defined time, and the application and the thread must
    // outlive every object of the libraries made from Python.
    static QtRuntime &instance();

    // Runs work on the library's thread and gives its result, or throws what
    // it threw. On that thread itself, it runs at once. The caller holds
    // Python's lock; it is let go meanwhile.
    template<typename Work>
    auto call(Work &&work) -> std::invoke_result_t<Work>;

    // object, owned so that its last owner may go on any thread: it is
    // deleted on the library's thread, and what it uses is let go after it.
    template<typename T>
    std::shared_ptr<T> own(std::unique_ptr<T> object, std::shared_ptr<const void> uses = {});
    // The same for an object that waits in its own code: it goes by
    // deleteLater(), which its waits hold back until they are over, and what
    // it uses is let go only once it is gone.
    std::shared_ptr<QObject> ownWaiting(QObject *object, std::shared_ptr<const void> uses = {});

    // Queues work to the library's thread and returns at once; on that
    // thread itself, runs it at once.
    void post(const std::function<void()> &work);

    QThread *thread() const { return m_thread; }

private:
    QtRuntime();
    void invoke(const std::function<void()> &work);

    QThread *m_thread;
    // Lives on the library's thread: the calls are queued to it.
    QObject *m_context;
};

template<typename Work>
auto QtRuntime::call(Work &&work) -> std::invoke_result_t<Work>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        invoke(work);
    } else {
        std::optional<Result> result;
        invoke([&result, &work] { result.emplace(work()); });
        return std::move(*result);
    }
}

template<typename T>
std::shared_ptr<T> QtRuntime::own(std::unique_ptr<T> object, std::shared_ptr<const void> uses)
{
    return std::shared_ptr<T>(object.release(),
                              [this, uses](T *gone) { post([gone, uses] { delete gone; }); });
}

#endif // QTRUNTIME_H
