#include "qtruntime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <exception>

QtRuntime &QtRuntime::instance()
{
    static QtRuntime *const runtime = new QtRuntime;
    return *runtime;
}

QtRuntime::QtRuntime()
{
    if (!QCoreApplication::instance()) {
        // The application keeps references to its arguments.
        static int argc = 1;
        static char name[] = "thermivex";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("thermivex"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

void QtRuntime::invoke(const std::function<void()> &work)
{
    if (QThread::currentThread() == m_thread) {
        work();
        return;
    }
    std::exception_ptr error;
    {
        pybind11::gil_scoped_release unlocked;
        QMetaObject::invokeMethod(
                m_context,
                [&work, &error] {
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                },
                Qt::BlockingQueuedConnection);
    }
    if (error)
        std::rethrow_exception(error);
}

void QtRuntime::post(const std::function<void()> &work)
{
    if (QThread::currentThread() == m_thread)
        work();
    else
        QMetaObject::invokeMethod(m_context, work, Qt::QueuedConnection);
}

std::shared_ptr<QObject> QtRuntime::ownWaiting(QObject *object, std::shared_ptr<const void> uses)
{
    return std::shared_ptr<QObject>(object, [this, uses](QObject *gone) {
        post([gone, uses] {
            // The connection, and with it what it holds, goes when the
            // object has gone.
            QObject::connect(gone, &QObject::destroyed, [uses] {});
            gone->deleteLater();
        });
    });
}
