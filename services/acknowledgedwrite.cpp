#include "acknowledgedwrite.h"

#include "commondriver.h"

#include <QTimer>

AcknowledgedWrite::AcknowledgedWrite(CommonDriver *driver, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &AcknowledgedWrite::tryNow);
}

AcknowledgedWrite::~AcknowledgedWrite() = default;

void AcknowledgedWrite::setRetryInterval(int milliseconds)
{
    m_retryInterval = qMax(1, milliseconds);
}

void AcknowledgedWrite::setUdid(const cUDID &udid)
{
    m_udid = udid;
}

quint8 AcknowledgedWrite::address() const
{
    return m_driver ? m_driver->address() : 0;
}

void AcknowledgedWrite::start(const Exchange &exchange)
{
    m_exchange = exchange;
    ++m_writes;
    m_active = true;
    m_retryTimer->stop();
    tryNow();
}

void AcknowledgedWrite::cancel()
{
    ++m_writes;
    m_active = false;
    m_retryTimer->stop();
    m_reason.clear();
}

void AcknowledgedWrite::tryNow()
{
    CommonDriver *const driver = m_driver;
    // A try under way hands over to the newer write when it ends.
    if (!m_active || m_inFlight || !driver)
        return;
    m_inFlight = true;
    const QPointer<AcknowledgedWrite> self(this);
    driver->whenIdle(driver, [driver, self, write = m_writes, exchange = m_exchange,
                              identityDue = m_identityDue, expected = m_udid] {
        std::optional<cuWaitGuard::Scope> scope;
        if (self)
            scope.emplace(self->m_waits);
        std::optional<cUDID> reported;
        bool answered = true;
        if (identityDue && expected) {
            const cUDID udid = driver->udid()->readSync(&answered, IdentityTries);
            if (answered)
                reported = udid;
        }
        Outcome outcome = Unanswered;
        QString detail;
        if (!answered) {
            outcome = Unanswered;
        } else if (reported && *reported != *expected) {
            outcome = Disagrees;
            detail = QStringLiteral("module %1 is another module now (UDID %2, not %3): nothing "
                                    "written to it")
                             .arg(driver->address())
                             .arg(reported->toString(), expected->toString());
        } else {
            outcome = exchange(&detail);
            // The module meant is the one that took the first write.
            if (outcome == Done && !expected) {
                bool ok = false;
                const cUDID udid = driver->udid()->readSync(&ok, IdentityTries);
                if (ok)
                    reported = udid;
            }
        }
        if (self)
            self->ended(write, outcome, detail, reported);
    });
}

void AcknowledgedWrite::ended(quint64 write, Outcome outcome, const QString &detail,
                              const std::optional<cUDID> &reported)
{
    m_inFlight = false;
    if (write != m_writes) {
        // Overtaken: the newer write goes now.
        tryNow();
        return;
    }
    if (outcome == Done) {
        m_active = false;
        m_identityDue = false;
        m_reason.clear();
        if (!m_udid && reported)
            m_udid = reported;
        emit acknowledged();
        return;
    }
    if (outcome == Unanswered) {
        m_identityDue = true;
        m_reason = QStringLiteral("module %1 did not answer").arg(address());
    } else {
        m_reason = detail;
    }
    m_retryTimer->start(m_retryInterval);
    emit notTaken(m_reason);
}
