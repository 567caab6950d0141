#include "exchangequeue.h"

#include <QTimer>

ExchangeQueue::ExchangeQueue(Sharing sharing, QObject *parent)
    : QObject(parent)
    , m_sharing(sharing)
{}

ExchangeQueue::~ExchangeQueue() = default;

void ExchangeQueue::take(quint8 address, QObject *context, const std::function<void()> &start)
{
    m_waiting.append({address, context, start});
    scheduleGrant();
}

void ExchangeQueue::release(quint8 address)
{
    m_busy.remove(key(address));
    scheduleGrant();
}

void ExchangeQueue::run(quint8 address, QObject *context, const std::function<void()> &work)
{
    // The work may serve events long enough for the queue to go.
    take(address, context, [this, address, work, queue = QPointer<ExchangeQueue>(this)] {
        work();
        if (queue)
            release(address);
    });
}

bool ExchangeQueue::isBusy(quint8 address) const
{
    return m_busy.contains(key(address));
}

void ExchangeQueue::scheduleGrant()
{
    if (m_grantScheduled || m_waiting.isEmpty())
        return;
    m_grantScheduled = true;
    QTimer::singleShot(0, this, &ExchangeQueue::grant);
}

void ExchangeQueue::grant()
{
    m_grantScheduled = false;
    const QPointer<ExchangeQueue> self(this);
    // The first waiting of each free address goes; the others keep their
    // order. A start may wait for answers and so serve events, in which
    // turns are asked and ended: each one is taken off the list before it
    // runs, and the list is searched afresh after it.
    for (qsizetype i = 0; i < m_waiting.size();) {
        const Waiting &waiting = m_waiting.at(i);
        if (!waiting.context) {
            m_waiting.removeAt(i);
            continue;
        }
        if (m_busy.contains(key(waiting.address))) {
            ++i;
            continue;
        }
        const Waiting granted = m_waiting.takeAt(i);
        m_busy.insert(key(granted.address));
        granted.start();
        if (!self)
            return;
        i = 0;
    }
}
