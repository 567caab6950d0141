#ifndef ACKNOWLEDGEDWRITE_H
#define ACKNOWLEDGEDWRITE_H

#include "cudid.h"
#include "cuwaitguard.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CommonDriver;
class QTimer;

// A write to a module that counts as done only once the module has
// acknowledged it and a read-back agrees: a relay switched, an SSPD flag
// put back. Until then it is pending, with the reason, and tried again on a
// schedule for as long as it is wanted.
//
// A module that went silent may be another module when it answers again
// (a unit restarted with its modules moved): before the next try the
// module is asked for its UDID, and a module with another UDID is never
// written to. The UDID meant is the caller's, or, when it gives none, the
// one the module reports after its first acknowledged write; a module that
// never took a write and was never named has nothing to be checked against.
//
// The write and its read-back are the caller's: an exchange, given to
// start(), that runs when the driver is free, never inside another of its
// waits. The exchange serves events while it waits, so a cancel() or a new
// start() may come meanwhile: its outcome then counts for nothing. The
// exchange belongs to the driver, so a write begun is made even if this
// object goes meanwhile; the retries go with it. A try that still waits for
// the driver makes the newest write asked for when its turn comes, or none
// after a cancel(): a relay control destroyed while its switch-off waited
// leaves the relay on, not off.
class AcknowledgedWrite : public QObject
{
    Q_OBJECT

public:
    enum Outcome {
        Done,
        // The module did not acknowledge the write or report the value.
        Unanswered,
        // It did, and the value it reports is not the one written.
        Disagrees,
    };
    // Writes, reads back and compares; fills detail where the module's value
    // disagrees ("relay0 still off").
    using Exchange = std::function<Outcome(QString *detail)>;

    static constexpr int DefaultRetryIntervalMs = 1000;
    static constexpr int IdentityTries = 2;

    explicit AcknowledgedWrite(CommonDriver *driver, QObject *parent = nullptr);
    ~AcknowledgedWrite() override;

    // From the end of one try to the next.
    void setRetryInterval(int milliseconds);
    int retryInterval() const { return m_retryInterval; }
    void setUdid(const cUDID &udid);
    std::optional<cUDID> udid() const { return m_udid; }

    // Replaces a write that is pending or under way. A write that the
    // driver can take now is made before start() returns.
    void start(const Exchange &exchange);
    // Stops trying; what was written stays as it is.
    void cancel();
    // The module may be another one now (it was silent, its link was lost,
    // another module answered at its address): its UDID is asked before
    // the next write. A lost link of the driver's transport counts by
    // itself.
    void setIdentityDue();

    // Started, and not acknowledged yet.
    bool isPending() const { return m_active; }
    // Why the last try did not take; empty before the first has ended.
    QString reason() const { return m_reason; }

signals:
    // The write was acknowledged and read back.
    void acknowledged();
    // A try did not take: reason says why. It is tried again.
    void notTaken(const QString &reason);

private:
    // A try handed to the driver. Until the driver begins it, start() and
    // cancel() change what it writes; it outlives this object.
    struct Try
    {
        Exchange exchange;
        quint64 write = 0;
        bool begun = false;
        // A retry that waits for the driver.
        bool held = false;
    };
    enum TryKind { First, Retry };

    void tryNow(TryKind kind = First);
    void ended(quint64 write, Outcome outcome, const QString &detail,
               const std::optional<cUDID> &reported);
    quint8 address() const;

    const QPointer<CommonDriver> m_driver;
    QTimer *m_retryTimer;
    int m_retryInterval = DefaultRetryIntervalMs;
    std::optional<cUDID> m_udid;
    Exchange m_exchange;
    bool m_active = false;
    bool m_inFlight = false;
    std::shared_ptr<Try> m_try;
    // The module went unanswered: its UDID is asked before the next write.
    bool m_identityDue = false;
    // Counts the starts and cancels: a try that finds another count when
    // it ends was overtaken.
    quint64 m_writes = 0;
    QString m_reason;
    cuWaitGuard m_waits{this};
};

#endif // ACKNOWLEDGEDWRITE_H
