#ifndef QTRUNTIME_H
#define QTRUNTIME_H

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

class DriverTable;
class QObject;
class LibraryThread;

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

    // object, owned so that its last owner may go on any thread: it goes
    // on the library's thread by deleteLater(), which the waits of the
    // libraries' objects hold back until they are over, and what it uses is
    // let go only once it has gone.
    std::shared_ptr<QObject> own(QObject *object, std::shared_ptr<const void> uses = {});
    // The same for an object of another kind, deleted on the library's
    // thread outside any wait.
    template<typename T>
    std::shared_ptr<T> own(std::unique_ptr<T> object, std::shared_ptr<const void> uses = {});
    // The same for a driver's table, which goes with its driver.
    std::shared_ptr<DriverTable> own(std::unique_ptr<DriverTable> table,
                                     std::shared_ptr<const void> uses = {});

    // Runs finish on the library's thread when the interpreter exits while
    // object, on that thread, still lives: a relay off for a while, say,
    // must not stay off because the script ended. Called on the library's
    // thread.
    void finishAtExit(QObject *object, const std::function<void()> &finish);
    // Runs them and stops the library's thread, before the interpreter's
    // exit takes down what that thread uses; calls after it raise
    // RuntimeError.
    void finishAll();

    // Queues work to the library's thread and returns at once; it runs
    // there outside any wait, also when posted from that thread.
    void post(const std::function<void()> &work);

private:
    QtRuntime();
    void invoke(const std::function<void()> &work);

    LibraryThread *m_thread;
    std::atomic<bool> m_stopped{false};
    // Touched on the library's thread only.
    std::map<QObject *, std::function<void()>> m_finishers;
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
