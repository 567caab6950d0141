#ifndef MODULEPOLLER_H
#define MODULEPOLLER_H

#include "drivertable.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTime>

class ExchangeQueue;
class QTimer;

// Reads the live values of one module again and again, at an interval of
// its own, without ever waiting: each read is sent, and its answer or its
// time-out moves the round on. A window that polls every module of a crate
// this way stays responsive, and a module that stops answering holds up
// only its own rounds.
//
// A round reads the module's live records (see liveEntries()) one after the
// other, each in a turn of the link's ExchangeQueue. When the first read of
// a round goes unanswered the module is taken for silent and the round ends
// at once: it costs one time-out, not one per value. A later read that goes
// unanswered leaves its value empty and the round goes on.
//
// A read given up keeps the module's turn for one more time-out: an answer
// that comes late then lands in the poll, not in the next exchange with the
// module, whose wait it would end as if it were its answer.
class ModulePoller : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultInterval = 1000;
    static constexpr int DefaultAnswerTimeout = 200;

    // table and queue must outlive the poller.
    ModulePoller(DriverTable *table, ExchangeQueue *queue, QObject *parent = nullptr);
    ~ModulePoller() override;

    // What a round reads, in the table's order: the table's live entries
    // whose values are records, and those others that are no field of
    // them (a record's field, read on its own, would cost a request for a
    // value the record brings anyway).
    static QList<const DriverTable::Entry *> liveEntries(const DriverTable &table);
    const QList<const DriverTable::Entry *> &entries() const { return m_entries; }

    // From the start of one round to the start of the next; a round that
    // takes longer is followed at once. Takes effect with the next round.
    void setInterval(int milliseconds);
    int interval() const { return m_interval; }
    void setAnswerTimeout(int milliseconds);
    int answerTimeout() const { return m_answerTimeout; }

    bool isRunning() const { return m_running; }

public slots:
    // The first round starts at once.
    void start();
    // A read in flight is left to its time-out, which ends its turn.
    void stop();

signals:
    // A round in which the module answered: the image of each entry, in the
    // order of entries(), empty for a value that went unanswered.
    void polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images);
    // A round in which the module did not answer, started at askedAt.
    void unanswered(const QTime &askedAt);
    // A read answered, seconds after its request went out.
    void answerTime(double seconds);

private:
    void startRound();
    void askNext();
    void send(int generation);
    void answered(int index, const QByteArray &image);
    void timedOut();
    void endRound();
    void abandonRound();
    void scheduleRound();
    void releaseTurn();
    quint8 address() const;

    DriverTable *const m_table;
    const QPointer<ExchangeQueue> m_queue;
    QList<const DriverTable::Entry *> m_entries;
    QTimer *m_roundTimer;
    QTimer *m_answerTimer;
    QTimer *m_graceTimer;
    int m_interval = DefaultInterval;
    int m_answerTimeout = DefaultAnswerTimeout;
    bool m_running = false;
    // Counts the rounds, so that a turn granted to a round that has been
    // stopped meanwhile sends nothing.
    int m_generation = 0;
    int m_roundGeneration = 0;
    bool m_inRound = false;
    bool m_inFlight = false;
    bool m_holdsTurn = false;
    int m_index = 0;
    QTime m_askedAt;
    QElapsedTimer m_clock;
    qint64 m_roundStart = 0;
    qint64 m_sentAt = 0;
    QList<QByteArray> m_images;
};

#endif // MODULEPOLLER_H
