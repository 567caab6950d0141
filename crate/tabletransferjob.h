#ifndef TABLETRANSFERJOB_H
#define TABLETRANSFERJOB_H

#include "cuwaitguard.h"
#include "pair_t.h"
#include "tabletransfer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>

class AbstractDriver;
class ExchangeQueue;

// Reads or writes one calibration table of a module a chunk at a time, each
// chunk in a turn of its own on the link's ExchangeQueue: the module's polls
// go on between chunks, and nothing waits for the whole table.
//
// A write is followed by a read of the whole table, compared with what was
// written byte for byte (a NaN by its bits): only a table that reads back
// the same counts as applied. cancel() stops the job before its next chunk;
// a chunk in flight finishes first.
//
// The job keeps what it moves: a write takes a copy of the table, a read
// fills the job's own, which is whole only after Done. Whatever goes while
// a chunk waits, the job finds out after the wait: the driver and the queue
// are looked at again before every chunk, and a deleteLater() of the job or
// of its panel or page is held back until the chunk is over (cuWaitGuard);
// a turn the job asked for is dropped with the job.
class TableTransferJob : public QObject
{
    Q_OBJECT

public:
    using Entry = pair_t<float>;
    static constexpr int TableSize = 100;
    using Table = std::array<Entry, TableSize>;
    static constexpr int DefaultTries = 5;

    enum Outcome {
        // Read, or written and read back the same.
        Done,
        Failed,
        Cancelled,
    };
    Q_ENUM(Outcome)

    // The table is moved through transfer, which must be of driver, bound
    // to the module's address; queue is that of the module's link.
    TableTransferJob(AbstractDriver *driver, const TableTransfer<Entry> &transfer,
                     ExchangeQueue *queue, QObject *parent = nullptr);
    ~TableTransferJob() override;

    // The tries of each chunk; a read-back is a read.
    void setTries(int readTries, int writeTries);
    int readTries() const { return m_readTries; }
    int writeTries() const { return m_writeTries; }

    // Each starts a transfer unless one is running.
    void read();
    void write(const Table &entries);
    void cancel();

    bool isRunning() const { return m_phase != Idle; }
    // The table as read, or as read back; complete only after Done.
    const Table &entries() const { return m_read; }

signals:
    // done of total chunks have moved; a write counts its read-back.
    void progress(int done, int total);
    // text says what came of it, and after a failure what to do.
    void finished(TableTransferJob::Outcome outcome, const QString &text);

private:
    enum Phase { Idle, Reading, Writing, ReadingBack };

    void start(Phase phase);
    void askTurn();
    void moveChunk();
    void finish(Outcome outcome, const QString &text);
    int chunkCount() const { return m_transfer.chunkCount(TableSize); }
    int total() const;
    QString chunkFailure() const;
    QString cancelled() const;
    QString stopped(const QString &why) const;
    static QString moduleGone();
    static QString linkClosed();
    // Empty when the table read back is the one written.
    QString compared() const;

    const QPointer<AbstractDriver> m_driver;
    const quint8 m_address;
    const TableTransfer<Entry> m_transfer;
    const QPointer<ExchangeQueue> m_queue;
    int m_readTries = DefaultTries;
    int m_writeTries = DefaultTries;
    Phase m_phase = Idle;
    // The next chunk of the phase, and the chunks moved so far.
    int m_chunk = 0;
    int m_done = 0;
    bool m_cancelling = false;
    // From the start of a chunk to the end of its progress(): a cancel then
    // takes effect after it.
    bool m_inTurn = false;
    // The context of the turn asked for: deleting it takes the turn back.
    QObject *m_turn = nullptr;
    Table m_written{};
    Table m_read{};
    cuWaitGuard m_waits{this};
};

#endif // TABLETRANSFERJOB_H
