/*
 * Drives the rounds of one module as a chain of timer, queue and answer callbacks. startRound()
 * has a turn requested, send() puts the request out under it, and answered() or timedOut() moves
 * on to the next entry or closes the round and plans the following one. A generation number,
 * raised by stop(), marks turns and rounds from before the stop as stale. The turn is given back
 * through releaseTurn() alone.
 */
#include "modulepoller.h"

#include "exchangequeue.h"

#include <QDateTime>
#include <QTimer>

ModulePoller::ModulePoller(DriverTable *table, ExchangeQueue *queue, QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_queue(queue)
    , m_entries(liveEntries(*table))
    , m_roundTimer(new QTimer(this))
    , m_answerTimer(new QTimer(this))
    , m_graceTimer(new QTimer(this))
{
    m_clock.start();
    for (QTimer *timer : {m_roundTimer, m_answerTimer, m_graceTimer})
        timer->setSingleShot(true);
    // An answer is given its full time, as the driver's own waits give it.
    m_answerTimer->setTimerType(Qt::PreciseTimer);
    connect(m_roundTimer, &QTimer::timeout, this, &ModulePoller::startRound);
    connect(m_answerTimer, &QTimer::timeout, this, &ModulePoller::timedOut);
    connect(m_graceTimer, &QTimer::timeout, this, &ModulePoller::releaseTurn);
    for (int index = 0; index < m_entries.size(); ++index) {
        m_entries.at(index)->watch(this, [this, index](const QByteArray &image) {
            answered(index, image);
        });
    }
}

ModulePoller::~ModulePoller()
{
    releaseTurn();
}

QList<const DriverTable::Entry *> ModulePoller::liveEntries(const DriverTable &table)
{
    // The constructor calls watch and send() calls request without testing them, so an entry
    // lacking either is left out here.
    return table.wholeValues([](const DriverTable::Entry &entry) {
        return entry.live && entry.request && entry.watch;
    });
}

void ModulePoller::setInterval(int milliseconds)
{
    m_interval = qMax(0, milliseconds);
}

void ModulePoller::setAnswerTimeout(int milliseconds)
{
    m_answerTimeout = qMax(1, milliseconds);
}

void ModulePoller::start()
{
    if (m_running)
        return;
    m_running = true;
    // A round of the run before may still wait for its read; the new run
    // follows it.
    m_roundTimer->start(0);
}

void ModulePoller::stop()
{
    m_running = false;
    // Even if start() follows at once, a turn still queued or a round still open is recognised as
    // old.
    ++m_generation;
    m_roundTimer->stop();
}

quint8 ModulePoller::address() const
{
    return m_table->driver()->address();
}

void ModulePoller::startRound()
{
    if (!m_running || m_inRound || m_entries.isEmpty() || !m_queue)
        return;
    m_inRound = true;
    m_index = 0;
    m_images = QList<QByteArray>(m_entries.size());
    m_askedAt = QTime::currentTime();
    m_roundStart = m_clock.elapsed();
    m_roundGeneration = m_generation;
    askNext();
}

void ModulePoller::askNext()
{
    m_queue->take(address(), this, [this, generation = m_generation] { send(generation); });
}

void ModulePoller::send(int generation)
{
    m_holdsTurn = true;
    if (generation != m_generation) {
        releaseTurn();
        abandonRound();
        return;
    }
    m_inFlight = true;
    // The time-out includes the wait for the driver to be idle; m_sentAt is taken after that wait,
    // so answerTime() leaves it out.
    m_answerTimer->start(m_answerTimeout);
    // The module's turn keeps other exchanges off it; a wait of this
    // driver that something else began still goes first.
    const DriverTable::Entry *entry = m_entries.at(m_index);
    m_table->driver()->whenIdle(this, [this, entry] {
        m_sentAt = m_clock.nsecsElapsed();
        entry->request();
    });
}

void ModulePoller::answered(int index, const QByteArray &image)
{
    // The answer to a read given up, or to another reader's request.
    if (!m_inFlight || index != m_index)
        return;
    m_answerTimer->stop();
    m_inFlight = false;
    m_images[index] = image;
    releaseTurn();
    // A slot may delete or stop the poller, so the guard is tested before any member is touched,
    // and the generation only after that.
    const QPointer<ModulePoller> self(this);
    emit answerTime(double(m_clock.nsecsElapsed() - m_sentAt) / 1e9);
    if (!self)
        return;
    if (m_roundGeneration != m_generation)
        abandonRound();
    else if (++m_index < m_entries.size())
        askNext();
    else
        endRound();
}

void ModulePoller::timedOut()
{
    m_inFlight = false;
    m_graceTimer->start(m_answerTimeout);
    if (m_roundGeneration != m_generation) {
        abandonRound();
        return;
    }
    if (m_index == 0) {
        const QTime askedAt = m_askedAt;
        m_inRound = false;
        scheduleRound();
        emit unanswered(askedAt);
        return;
    }
    if (++m_index < m_entries.size())
        askNext();
    else
        endRound();
}

void ModulePoller::endRound()
{
    m_inRound = false;
    // The next round is planned before the signal and the images are a local copy, so a slot may
    // stop or delete the poller.
    const QList<QByteArray> images = m_images;
    scheduleRound();
    emit polled(QDateTime::currentMSecsSinceEpoch(), images);
}

void ModulePoller::abandonRound()
{
    // Stopped, and maybe started again, while the round ran.
    m_inRound = false;
    if (m_running)
        m_roundTimer->start(0);
}

void ModulePoller::scheduleRound()
{
    if (!m_running)
        return;
    // For a round begun at 5000 with an interval of 1000, the next is due in 700 ms at 5300; at
    // 6200 it is 200 ms late and starts at once. Missed rounds are not made up.
    const qint64 due = m_roundStart + m_interval - m_clock.elapsed();
    m_roundTimer->start(int(qBound(qint64(0), due, qint64(m_interval))));
}

void ModulePoller::releaseTurn()
{
    m_graceTimer->stop();
    if (!m_holdsTurn)
        return;
    // Cleared before release(): should that grant the next turn at once, send() sets the flag
    // again, and clearing it afterwards would lose that turn.
    m_holdsTurn = false;
    if (m_queue)
        m_queue->release(address());
}
