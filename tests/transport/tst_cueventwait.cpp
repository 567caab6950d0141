/*
 * Checks cuEventWait, which holds the caller until a condition is true or a time is up and serves
 * events meanwhile. until() reports which of the two ended the wait; sleep() is the plain pause.
 * The tests look at the result, the time taken, and whether the thread sleeps between events
 * instead of polling. The last one repeats the wait on a worker thread, once with each event
 * dispatcher.
 */
#include "cueventwait.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <ctime>

class tst_cuEventWait : public QObject
{
    Q_OBJECT

private slots:
    void returnsWhenConditionHolds();
    void returnsFalseAtDeadline_data();
    void returnsFalseAtDeadline();
    void servesEventsWhileWaiting();
    void sleepsInsteadOfSpinning();
    void queuedChainEndsTheWait_data();
    void queuedChainEndsTheWait();
};

void tst_cuEventWait::returnsWhenConditionHolds()
{
    bool done = false;
    QTimer::singleShot(20, this, [&done] { done = true; });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cuEventWait::until([&done] { return done; }, 5000));
    // The limit lies far above the 20 ms timer and below the 5000 ms timeout, so it tells an early
    // end from one at the deadline.
    QVERIFY(clock.elapsed() < 4000);
}

void tst_cuEventWait::returnsFalseAtDeadline_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("short") << 50;
}

void tst_cuEventWait::returnsFalseAtDeadline()
{
    QFETCH(int, timeoutMs);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!cuEventWait::until([] { return false; }, timeoutMs));
    // A negative timeout counts as 0 here, so -5 asks for no minimum wait.
    QVERIFY(clock.elapsed() >= qMax(timeoutMs, 0));
}

void tst_cuEventWait::servesEventsWhileWaiting()
{
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    cuEventWait::sleep(100);
    // About ten ticks fit in 100 ms; three are enough, so a slow machine passes.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void tst_cuEventWait::sleepsInsteadOfSpinning()
{
    // Process CPU time, not wall time: a loop that polls burns about as much
    // CPU as the wait lasts, one that sleeps in the dispatcher next to none.
    const std::clock_t before = std::clock();
    cuEventWait::sleep(500);
    const double cpuMs = double(std::clock() - before) * 1000.0 / CLOCKS_PER_SEC;
    qInfo("CPU time of a 500 ms wait: %.1f ms", cpuMs);
    QVERIFY(cpuMs < 250);
}

void tst_cuEventWait::queuedChainEndsTheWait_data()
{
    QTest::addColumn<bool>("qtDispatcher");
    QTest::newRow("GLib's dispatcher") << false;
    QTest::newRow("Qt's own dispatcher") << true;
}

// An answer that queues the next step, which ends the wait, and nothing
// else to come: the wait ends with that step, not at its deadline. Run on a
// thread of its own, whose dispatcher is chosen as the thread starts.
void tst_cuEventWait::queuedChainEndsTheWait()
{
    QFETCH(bool, qtDispatcher);
    // The variable is read when a thread's dispatcher is made, so it is set before start() and put
    // back after wait().
    const QByteArray before = qgetenv("QT_NO_GLIB");
    if (qtDispatcher)
        qputenv("QT_NO_GLIB", "1");
    else
        qunsetenv("QT_NO_GLIB");
    QThread thread;
    QString dispatcherClass;
    bool returned = false;
    qint64 elapsedMs = -1;
    QObject context;
    // Living in the new thread, context makes the lambda and both queued calls run there.
    context.moveToThread(&thread);
    connect(&thread, &QThread::started, &context, [&] {
        dispatcherClass = QString::fromLatin1(
                QAbstractEventDispatcher::instance()->metaObject()->className());
        bool done = false;
        QMetaObject::invokeMethod(
                &context,
                [&] {
                    QMetaObject::invokeMethod(
                            &context, [&] { done = true; }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        returned = cuEventWait::until([&done] { return done; }, 5000);
        elapsedMs = clock.elapsed();
        // Ends the thread's event loop; without it wait() below would run to its 10 s limit.
        thread.quit();
    });
    thread.start();
    QVERIFY(thread.wait(10000));
    // Null means the variable was not set before, so it is removed again.
    if (before.isNull())
        qunsetenv("QT_NO_GLIB");
    else
        qputenv("QT_NO_GLIB", before);

    if (!qtDispatcher && !dispatcherClass.contains(QLatin1String("Glib")))
        QSKIP("Qt was built without GLib");
    QCOMPARE(dispatcherClass.contains(QLatin1String("Glib")), !qtDispatcher);
    QVERIFY(returned);
    QVERIFY2(elapsedMs < 2000, qPrintable(QString::number(elapsedMs)));
}

QTEST_GUILESS_MAIN(tst_cuEventWait)
#include "tst_cueventwait.moc"
