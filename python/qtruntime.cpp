#include "qtruntime.h"

#include "drivertable.h"
#include "librarylogging.h"
#include "librarythread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <exception>
#include <future>
#include <stdexcept>

namespace {
// How long the exit waits for the library's thread to end.
constexpr unsigned long ExitWaitMs = 5000;
} // namespace

QtRuntime &QtRuntime::instance()
{
    static QtRuntime *const runtime = new QtRuntime;
    return *runtime;
}

QtRuntime::QtRuntime()
{
    if (!QCoreApplication::instance()) {
        // Every call from Python wakes the library's thread: Qt's own event
        // dispatcher does that in a fraction of the time GLib's main context
        // takes, and nothing in a script without a Qt application relies on
        // GLib. A program that made its application keeps its choice, and
        // so does one that set the variable.
        if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
        // The application keeps references to its arguments.
        static int argc = 1;
        static char name[] = "thermivex";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // A script, IPython or a notebook hears of the library only what
        // goes wrong, as the client without --verbose does.
        LibraryLogging::keepQuiet();
    }
    m_thread = new LibraryThread;
    m_thread->setObjectName(QStringLiteral("thermivex"));
    m_thread->start();
}

void QtRuntime::invoke(const std::function<void()> &work)
{
    if (QThread::currentThread() == m_thread) {
        work();
        return;
    }
    if (m_stopped)
        throw std::runtime_error("the library has stopped: the interpreter is exiting");
    // Shared: the library's thread may still be inside set_value() when the
    // caller, woken, has gone on.
    const auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    m_thread->followCaller();
    m_thread->enqueue([&work, done] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    {
        pybind11::gil_scoped_release unlocked;
        result.wait();
    }
    result.get();
}

void QtRuntime::post(const std::function<void()> &work)
{
    m_thread->enqueue(work);
}

namespace {
// Lets uses go once object has gone.
void keepUntilGone(QObject *object, const std::shared_ptr<const void> &uses)
{
    // The connection, and with it what it holds, goes with the object.
    QObject::connect(object, &QObject::destroyed, [uses] {});
}
} // namespace

std::shared_ptr<QObject> QtRuntime::own(QObject *object, std::shared_ptr<const void> uses)
{
    return std::shared_ptr<QObject>(object, [this, uses](QObject *gone) {
        post([gone, uses] {
            keepUntilGone(gone, uses);
            gone->deleteLater();
        });
    });
}

std::shared_ptr<DriverTable> QtRuntime::own(std::unique_ptr<DriverTable> table,
                                            std::shared_ptr<const void> uses)
{
    return std::shared_ptr<DriverTable>(table.release(), [this, uses](DriverTable *gone) {
        post([gone, uses] {
            keepUntilGone(DriverTable::deleteLater(std::unique_ptr<DriverTable>(gone)), uses);
        });
    });
}

void QtRuntime::finishAtExit(QObject *object, const std::function<void()> &finish)
{
    Q_ASSERT(QThread::currentThread() == m_thread);
    m_finishers[object] = finish;
    QObject::connect(object, &QObject::destroyed, object,
                     [this, object] { m_finishers.erase(object); });
}

void QtRuntime::finishAll()
{
    call([this] {
        // A finish waits, and may end others meanwhile.
        while (!m_finishers.empty()) {
            const auto first = m_finishers.begin();
            const std::function<void()> finish = first->second;
            m_finishers.erase(first);
            finish();
        }
    });
    m_stopped = true;
    // What is still posted, deletions included, stays undone: the process
    // ends.
    pybind11::gil_scoped_release unlocked;
    m_thread->stop();
    m_thread->wait(ExitWaitMs);
}
