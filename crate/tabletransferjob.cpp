/*
 * Carries a table to or from a module, one chunk per turn of the queue. start() sets the phase,
 * askTurn() asks for a turn, and moveChunk() moves one chunk and asks for the next. After the last
 * written chunk the phase changes to reading back, and compared() then decides the outcome. Each
 * end of a job passes through finish(), which makes it idle before it tells the receivers.
 */
#include "tabletransferjob.h"

#include "abstractdriver.h"
#include "exchangequeue.h"
#include "tablecsv.h"

#include <cstring>

TableTransferJob::TableTransferJob(AbstractDriver *driver, const TableTransfer<Entry> &transfer,
                                   ExchangeQueue *queue, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_address(driver->address())
    , m_transfer(transfer)
    , m_queue(queue)
{
    // A turn asked for would never come: the job ends now rather than wait
    // for it. One that has come finds out after its chunk.
    const auto gone = [this](const QString &why) {
        if (isRunning() && !m_inTurn)
            finish(Failed, stopped(why));
    };
    connect(driver, &QObject::destroyed, this, [this, gone] { gone(moduleGone()); });
    connect(queue, &QObject::destroyed, this, [this, gone] { gone(linkClosed()); });
}

TableTransferJob::~TableTransferJob() = default;

void TableTransferJob::setTries(int readTries, int writeTries)
{
    // At least one try is made, so 0 or a negative number becomes 1. The counts are looked up at
    // each chunk, so a change during a transfer applies from the next one.
    m_readTries = qMax(1, readTries);
    m_writeTries = qMax(1, writeTries);
}

void TableTransferJob::read()
{
    start(Reading);
}

void TableTransferJob::write(const Table &entries)
{
    // Tested before the copy, not just in start(): a running job is still sending m_written or
    // comparing with it.
    if (isRunning())
        return;
    m_written = entries;
    start(Writing);
}

void TableTransferJob::cancel()
{
    if (!isRunning())
        return;
    // A chunk in flight is left to finish, and the job stops after it.
    if (m_inTurn) {
        m_cancelling = true;
        return;
    }
    // No chunk is in flight, so the job can end at once; finish() also takes back the turn that
    // was asked for.
    finish(Cancelled, cancelled());
}

void TableTransferJob::start(Phase phase)
{
    if (isRunning())
        return;
    // The phase must be set before total() is called, which counts one pass for a read and two for
    // a write.
    m_phase = phase;
    m_chunk = 0;
    m_done = 0;
    m_cancelling = false;
    emit progress(0, total());
    askTurn();
}

void TableTransferJob::askTurn()
{
    if (!m_queue) {
        finish(Failed, stopped(linkClosed()));
        return;
    }
    // Each turn gets a fresh context object, so that finish() can withdraw a waiting turn by
    // deleting it.
    m_turn = new QObject(this);
    m_queue->run(m_address, m_turn, [this] { moveChunk(); });
}

void TableTransferJob::moveChunk()
{
    // The turn has come and there is nothing left to withdraw, so the context goes before the wait
    // begins.
    delete m_turn;
    m_turn = nullptr;
    if (!isRunning())
        return;
    if (!m_driver) {
        finish(Failed, stopped(moduleGone()));
        return;
    }
    const QPointer<TableTransferJob> self(this);
    // Set before the wait: a cancel, or the loss of the driver or queue, that arrives during the
    // chunk must not end the job under the transfer's feet.
    m_inTurn = true;
    bool moved = false;
    {
        // The guard covers the transfer alone and holds back a deleteLater(). The check of self
        // after it is for a job that was deleted directly.
        const cuWaitGuard::Scope scope(m_waits);
        moved = m_phase == Writing
                        ? m_transfer.writeChunk(m_written.data(), TableSize, m_chunk, m_writeTries)
                        : m_transfer.readChunk(m_read.data(), TableSize, m_chunk, m_readTries);
    }
    if (!self)
        return;
    // A failed chunk outranks a cancel asked for meanwhile: the outcome is Failed, with the
    // entries concerned.
    if (!moved) {
        finish(Failed, chunkFailure());
        return;
    }
    // m_chunk starts again for the read-back while m_done runs on. With 10 chunks, the first one
    // read back is reported as 11 of 20.
    ++m_chunk;
    ++m_done;
    // Still in the turn: a cancel from a receiver waits for what comes next.
    emit progress(m_done, total());
    if (!self)
        return;
    m_inTurn = false;
    // The end of a phase is looked at before the cancel. A cancel during the last chunk of a read
    // or read-back therefore comes too late and the job ends with its result, while one during the
    // last written chunk is reported as written but not read back.
    if (m_chunk == chunkCount()) {
        if (m_phase == Reading) {
            finish(Done, tr("Read"));
            return;
        }
        if (m_phase == ReadingBack) {
            const QString text = compared();
            finish(text.isEmpty() ? Done : Failed, text.isEmpty() ? tr("Applied") : text);
            return;
        }
        m_phase = ReadingBack;
        m_chunk = 0;
    }
    if (m_cancelling) {
        finish(Cancelled, cancelled());
        return;
    }
    askTurn();
}

void TableTransferJob::finish(Outcome outcome, const QString &text)
{
    // The state is cleared before the signal, which comes last, so a receiver may start another
    // transfer or delete the job. Callers make their text beforehand, because cancelled(),
    // stopped() and chunkFailure() depend on the phase that is reset here.
    m_phase = Idle;
    m_cancelling = false;
    m_inTurn = false;
    delete m_turn;
    m_turn = nullptr;
    emit finished(outcome, text);
}

int TableTransferJob::total() const
{
    return m_phase == Reading ? chunkCount() : 2 * chunkCount();
}

QString TableTransferJob::chunkFailure() const
{
    // The last chunk may be short, so its end is held to the table. With chunks of 16, chunk 6
    // would cover 96 to 111 and is named as 96 to 99.
    const int first = m_chunk * m_transfer.chunkSize();
    const int last = qMin(first + m_transfer.chunkSize(), TableSize) - 1;
    switch (m_phase) {
    case Writing:
        return tr("Not applied: the module did not acknowledge entries %1 to %2 (chunk %3 of %4) "
                  "after %5 tries, and may hold some of the new entries. Check that the module is "
                  "in its slot and powered, then write again.")
                .arg(first)
                .arg(last)
                .arg(m_chunk + 1)
                .arg(chunkCount())
                .arg(m_writeTries);
    case ReadingBack:
        return tr("Written, but not confirmed: the module did not answer the read-back of entries "
                  "%1 to %2 after %3 tries. Check that the module is in its slot and powered, "
                  "then read the table to see what it holds.")
                .arg(first)
                .arg(last)
                .arg(m_readTries);
    // Only a plain read gets here, since the text is made while the phase is still set.
    default:
        return tr("Not read: the module did not answer for entries %1 to %2 (chunk %3 of %4) "
                  "after %5 tries. Check that the module is in its slot and powered, then read "
                  "again.")
                .arg(first)
                .arg(last)
                .arg(m_chunk + 1)
                .arg(chunkCount())
                .arg(m_readTries);
    }
}

QString TableTransferJob::cancelled() const
{
    const QString after = tr("Cancelled after %1 of %2 chunks").arg(m_done).arg(total());
    switch (m_phase) {
    case Writing:
        // A chunk in flight is counted before a cancel takes effect, so zero means that no chunk
        // was sent at all.
        if (m_done == 0)
            return tr("%1: nothing was written.").arg(after);
        return tr("%1: the module may hold some of the new entries; write the table again to be "
                  "sure.")
                .arg(after);
    case ReadingBack:
        return tr("%1: the table was written but not read back; read it to see what the module "
                  "holds.")
                .arg(after);
    default:
        return tr("%1: the table was not read.").arg(after);
    }
}

QString TableTransferJob::stopped(const QString &why) const
{
    return tr("Stopped after %1 of %2 chunks: %3").arg(m_done).arg(total()).arg(why);
}

QString TableTransferJob::moduleGone()
{
    return tr("the module's page was closed.");
}

QString TableTransferJob::linkClosed()
{
    return tr("the link to the control unit was closed. Connect again, then retry.");
}

QString TableTransferJob::compared() const
{
    // By the bytes: a NaN never equals itself as a float, and 0 equals -0.
    int first = -1;
    int differing = 0;
    for (int i = 0; i < TableSize; ++i) {
        // Both values of the entry are compared at once, so a pair counts as one difference even
        // if both differ.
        if (std::memcmp(&m_read[size_t(i)], &m_written[size_t(i)], sizeof(Entry)) != 0) {
            if (first < 0)
                first = i;
            ++differing;
        }
    }
    if (first < 0)
        return QString();
    // Written as in the exported text, so NaNs with different bits can be told apart in the
    // message.
    const auto entryText = [](const Entry &entry) {
        return TableCsv::cellText(entry, 0) + QStringLiteral(", ") + TableCsv::cellText(entry, 1);
    };
    // The first entry is named and the rest are counted: if entries 3, 7 and 8 differ, the text
    // shows entry 3 and speaks of 2 more.
    const QString others = differing > 1
                                   ? tr(", and %n more entries differ", nullptr, differing - 1)
                                   : QString();
    return tr("Not applied: entry %1 reads back as %2 where %3 was written%4. Write the table "
              "again; if the module keeps other values, it cannot store these.")
            .arg(first)
            .arg(entryText(m_read[size_t(first)]), entryText(m_written[size_t(first)]), others);
}
