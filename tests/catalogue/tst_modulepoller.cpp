/*
 * Runs ModulePoller against a served example crate and watches its polled and unanswered signals.
 * init() serves a fresh crate before each test function and data row, table() ties a driver table
 * to that crate's transport, and the poller and other reads take turns through one ExchangeQueue.
 * Tables and pollers are locals of a test, so they are gone before cleanup() takes the crate away.
 * The tests wait with QTRY macros, a spy's wait or qWait, which keep the event loop running while
 * rounds go on.
 */
#include "modulepoller.h"

#include "exchangequeue.h"
#include "servedcrate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");
constexpr int WaitMs = 10000;
constexpr int Interval = 100;
// Shorter than the interval, so a silent round's own time-out passes before the next round is due:
// 60 of 100 ms.
constexpr int AnswerTimeout = 60;
} // namespace

Q_DECLARE_METATYPE(ExchangeQueue::Sharing)

class tst_ModulePoller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundReadsTheLiveRecords_data();
    void roundReadsTheLiveRecords();
    void silentModuleHoldsUpOnlyItself_data();
    void silentModuleHoldsUpOnlyItself();
    void lateAnswerDoesNotEndTheNextExchange();
    void stoppedPollerSendsNothing();

private:
    std::unique_ptr<DriverTable> table(const QString &kind, quint8 address) const;

    std::unique_ptr<ServedCrate> m_served;
};

void tst_ModulePoller::init()
{
    m_served = std::make_unique<ServedCrate>();
    QString error;
    // Qt Test does not run the test function when init() fails, so the tests can use m_served
    // without a check.
    QVERIFY2(m_served->start(FullCrate, &error), qPrintable(error));
}

void tst_ModulePoller::cleanup()
{
    m_served.reset();
}

std::unique_ptr<DriverTable> tst_ModulePoller::table(const QString &kind, quint8 address) const
{
    auto table = DriverTable::create(kind);
    table->driver()->setIOInterface(m_served->transport());
    table->driver()->setAddress(address);
    return table;
}

void tst_ModulePoller::roundReadsTheLiveRecords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("tempm0") << "tempm0" << 0 << QStringList{"data"};
    // The channels are read by operations of the driver's own.
    QTest::newRow("tempm1") << "tempm1" << 1
                            << QStringList{"relaysStatus", "temperature", "sensorVoltage"};
    // The status is a field of the data; its flags are only written.
    QTest::newRow("sspdm0") << "sspdm0" << 2 << QStringList{"data"};
    QTest::newRow("sspdm1") << "sspdm1" << 3 << QStringList{"data"};
    QTest::newRow("heaterm0") << "heaterm0" << 4 << QStringList{"data"};
    QTest::newRow("sisbiasm0") << "sisbiasm0" << 5 << QStringList{"data"};
    QTest::newRow("sislinem0") << "sislinem0" << 6 << QStringList{"data"};
}

void tst_ModulePoller::roundReadsTheLiveRecords()
{
    QFETCH(QString, kind);
    QFETCH(int, address);
    QFETCH(QStringList, entries);

    const auto module = table(kind, quint8(address));
    ExchangeQueue queue(ExchangeQueue::PerAddress);
    // The poller gets plain pointers to the table and the queue. Both are declared before it and
    // so outlive it.
    ModulePoller poller(module.get(), &queue);
    QStringList names;
    // The order counts: the images in a polled signal are matched to these entries by index below.
    for (const DriverTable::Entry *entry : poller.entries())
        names.append(entry->name);
    QCOMPARE(names, entries);

    poller.setInterval(Interval);
    QSignalSpy polled(&poller, &ModulePoller::polled);
    QSignalSpy unanswered(&poller, &ModulePoller::unanswered);
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, WaitMs);
    QCOMPARE(unanswered.size(), 0);
    poller.stop();
    for (int i = 0; i < entries.size(); ++i) {
        // The whole value, as a read that waits gives it.
        bool ok = false;
        QByteArray read;
        // The read takes its turn at the module's address through the same queue as the polls, so
        // it does not mix with a round still in flight. ok stays false until the read has
        // succeeded, which is what the next line waits for.
        queue.run(quint8(address), this, [&] { read = poller.entries().at(i)->read(1, &ok); });
        QTRY_VERIFY_WITH_TIMEOUT(ok, WaitMs);
        for (const QList<QVariant> &round : std::as_const(polled)) {
            // The signal's second argument holds one raw image for each entry, in the order of
            // entries().
            const auto images = round.at(1).value<QList<QByteArray>>();
            QCOMPARE(images.size(), entries.size());
            // Only the sizes must agree; a live value may have changed between a round and this
            // read.
            QCOMPARE(images.at(i).size(), read.size());
        }
    }
}

void tst_ModulePoller::silentModuleHoldsUpOnlyItself_data()
{
    QTest::addColumn<ExchangeQueue::Sharing>("sharing");
    QTest::newRow("per address") << ExchangeQueue::PerAddress;
    QTest::newRow("whole line") << ExchangeQueue::WholeLine;
}

void tst_ModulePoller::silentModuleHoldsUpOnlyItself()
{
    QFETCH(ExchangeQueue::Sharing, sharing);

    ExchangeQueue queue(sharing);
    const auto silent = table(QStringLiteral("tempm0"), 0);
    const auto neighbour = table(QStringLiteral("heaterm0"), 4);
    ModulePoller silentPoller(silent.get(), &queue);
    ModulePoller neighbourPoller(neighbour.get(), &queue);
    for (ModulePoller *poller : {&silentPoller, &neighbourPoller}) {
        poller->setInterval(Interval);
        poller->setAnswerTimeout(AnswerTimeout);
    }
    QSignalSpy silentPolled(&silentPoller, &ModulePoller::polled);
    QSignalSpy silentUnanswered(&silentPoller, &ModulePoller::unanswered);
    QSignalSpy neighbourPolled(&neighbourPoller, &ModulePoller::polled);
    QSignalSpy neighbourUnanswered(&neighbourPoller, &ModulePoller::unanswered);

    m_served->crate()->setMuted(0, true);
    silentPoller.start();
    neighbourPoller.start();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(silentUnanswered.size() >= 5, WaitMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(silentPolled.size(), 0);
    QCOMPARE(neighbourUnanswered.size(), 0);
    // A silent round costs one time-out, and its turn one more: it keeps
    // to its interval, and so does the neighbour, whose rounds it delays
    // by at most that much on a shared line.
    QVERIFY2(elapsed < 5 * (Interval + 2 * AnswerTimeout), qPrintable(QString::number(elapsed)));
    QVERIFY2(neighbourPolled.size() >= 4, qPrintable(QString::number(neighbourPolled.size())));

    // The poller goes on asking while the module is silent, so it finds the module again without a
    // new start.
    m_served->crate()->setMuted(0, false);
    QTRY_VERIFY_WITH_TIMEOUT(silentPolled.size() >= 2, WaitMs);
}

void tst_ModulePoller::lateAnswerDoesNotEndTheNextExchange()
{
    FaultSettings faults;
    // Late for the poll, and in time for the module's turn held after it.
    faults.minDelayMs = faults.maxDelayMs = 3 * AnswerTimeout / 2;
    m_served->server()->setFaults(faults);
    ExchangeQueue queue(ExchangeQueue::PerAddress);
    const auto module = table(QStringLiteral("tempm0"), 0);
    ModulePoller poller(module.get(), &queue);
    poller.setAnswerTimeout(AnswerTimeout);
    // Long enough that no second poll falls into the test; the only other exchange is the one
    // queued below.
    poller.setInterval(60000);
    QSignalSpy unanswered(&poller, &ModulePoller::unanswered);
    poller.start();
    QVERIFY(unanswered.wait(WaitMs));

    // The next exchange with the module, queued as the poll gave up. The
    // poll's answer comes while the exchange would wait for its own.
    bool done = false;
    bool ok = false;
    QByteArray type;
    queue.run(0, this, [&] {
        type = module->entry(QStringLiteral("deviceType"))->read(1, &ok);
        // Set whether or not the read succeeded, so that a failed read shows at the check of ok
        // and not as a time-out.
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, WaitMs);
    QVERIFY(ok);
    // Had the poll's late answer been taken for this read's, the bytes would not be the device
    // type.
    QCOMPARE(type, m_served->crate()->module(0)->identity().deviceType.toLatin1());
}

void tst_ModulePoller::stoppedPollerSendsNothing()
{
    ExchangeQueue queue(ExchangeQueue::PerAddress);
    const auto module = table(QStringLiteral("sislinem0"), 6);
    ModulePoller poller(module.get(), &queue);
    poller.setInterval(10);
    QSignalSpy polled(&poller, &ModulePoller::polled);
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, WaitMs);
    poller.stop();
    // A round in flight may still end; none starts after it.
    QTest::qWait(50);
    const qsizetype rounds = polled.size();
    QTest::qWait(100);
    QCOMPARE(polled.size(), rounds);
    QVERIFY(!queue.isBusy(6));

    poller.start();
    // The spy counts on from before, so two rounds more prove that a stopped poller can be started
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= rounds + 2, WaitMs);
}

QTEST_GUILESS_MAIN(tst_ModulePoller)
#include "tst_modulepoller.moc"
