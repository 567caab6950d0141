#ifndef LONGTIMER_H
#define LONGTIMER_H

#include <QDeadlineTimer>
#include <QObject>

class QTimer;

// A timer whose interval may reach beyond what QTimer takes (an int of
// milliseconds, 24.8 days): a cryostat's heating or cooling-down time is
// given in 32-bit milliseconds, and a heating plus a thermalisation time may
// be longer still. It runs toward a deadline in periods of at most
// periodLimit() and fires once the deadline has passed, so a long interval
// ends when it was asked to, to the millisecond.
//
// It follows QTimer where both can say the same: setInterval() restarts a
// running timer, a repeating timer counts its next interval from the moment
// it fires, and remainingTime() is -1 while it is not running.
class LongTimer : public QObject
{
    Q_OBJECT

public:
    // The longest single period; a power of two well inside an int.
    static constexpr int DefaultPeriodLimitMs = 1 << 30;

    explicit LongTimer(QObject *parent = nullptr);

    void setSingleShot(bool singleShot);
    bool isSingleShot() const { return m_singleShot; }
    void setInterval(qint64 milliseconds);
    qint64 interval() const { return m_interval; }
    bool isActive() const;
    qint64 remainingTime() const;

    // A shorter limit makes the chaining of periods observable in tests.
    void setPeriodLimit(int milliseconds);
    int periodLimit() const { return m_periodLimit; }

    void start(qint64 milliseconds);
    void start();
    void stop();

signals:
    void timeout();

private:
    void armPeriod();
    void periodEnded();

    QTimer *m_period;
    QDeadlineTimer m_deadline;
    qint64 m_interval = 0;
    bool m_singleShot = false;
    int m_periodLimit = DefaultPeriodLimitMs;
};

#endif // LONGTIMER_H
