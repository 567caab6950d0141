#include "longtimer.h"

#include <QTimer>

LongTimer::LongTimer(QObject *parent)
    : QObject(parent)
    , m_period(new QTimer(this))
{
    m_period->setSingleShot(true);
    // The intervals are a cryostat's phases; a coarse timer may end one 5 %
    // early.
    m_period->setTimerType(Qt::PreciseTimer);
    connect(m_period, &QTimer::timeout, this, &LongTimer::periodEnded);
}

void LongTimer::setSingleShot(bool singleShot)
{
    m_singleShot = singleShot;
}

void LongTimer::setInterval(qint64 milliseconds)
{
    m_interval = qMax<qint64>(milliseconds, 0);
    if (isActive())
        start();
}

bool LongTimer::isActive() const
{
    return m_period->isActive();
}

qint64 LongTimer::remainingTime() const
{
    if (!isActive())
        return -1;
    return qMax<qint64>(m_deadline.remainingTime(), 0);
}

void LongTimer::setPeriodLimit(int milliseconds)
{
    m_periodLimit = qMax(milliseconds, 1);
}

void LongTimer::start(qint64 milliseconds)
{
    m_interval = qMax<qint64>(milliseconds, 0);
    start();
}

void LongTimer::start()
{
    m_deadline = QDeadlineTimer(m_interval, Qt::PreciseTimer);
    armPeriod();
}

void LongTimer::stop()
{
    m_period->stop();
}

void LongTimer::armPeriod()
{
    m_period->start(int(qBound(qint64(0), m_deadline.remainingTime(), qint64(m_periodLimit))));
}

void LongTimer::periodEnded()
{
    if (m_deadline.remainingTime() > 0) {
        armPeriod();
        return;
    }
    // Re-armed before the signal, as QTimer does: a receiver that stops or
    // restarts the timer has the last word.
    if (!m_singleShot)
        start();
    emit timeout();
}
