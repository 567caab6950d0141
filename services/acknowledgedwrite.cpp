#include "acknowledgedwrite.h"

#include "commondriver.h"
#include "cuiointerface.h"

#include <QTimer>

AcknowledgedWrite::AcknowledgedWrite(CommonDriver *driver, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { tryNow(Retry); });
    // A unit that closed the link may come back with other modules.
    if (cuIOInterface *link = driver ? driver->ioInterface() : nullptr)
        connect(link, &cuIOInterface::linkLost, this, &AcknowledgedWrite::setIdentityDue);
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
    if (m_inFlight && !m_try->begun)
        *m_try = {m_exchange, m_writes};
    tryNow();
}

void AcknowledgedWrite::setIdentityDue()
{
    m_identityDue = true;
}

void AcknowledgedWrite::cancel()
{
    ++m_writes;
    m_active = false;
    m_retryTimer->stop();
    m_reason.clear();
    if (m_inFlight && !m_try->begun)
        *m_try = {Exchange(), m_writes};
}

void AcknowledgedWrite::tryNow(TryKind kind)
{
    CommonDriver *const driver = m_driver;
    // A try under way hands over to the newer write when it ends.
    if (!m_active || m_inFlight || !driver)
        return;
    m_inFlight = true;
    const auto next = std::make_shared<Try>(Try{m_exchange, m_writes});
    m_try = next;
    const QPointer<AcknowledgedWrite> self(this);
    driver->whenIdle(driver, [driver, self, next, identityDue = m_identityDue, expected = m_udid] {
        if (next->held) {
            // The driver was busy when the retry fell due: it goes from the
            // event loop now that the driver is free, not from the driver's
            // queue. There two writes pending on a silent module, each
            // falling due during the other's try, would follow each other
            // for as long as the module is silent, and the caller whose
            // write began first would not get back.
            if (self) {
                self->m_inFlight = false;
                self->m_retryTimer->start(0);
            }
            return;
        }
        next->begun = true;
        const quint64 write = next->write;
        const Exchange exchange = next->exchange;
        if (!exchange) {
            // Cancelled before its turn came: nothing to write.
            if (self)
                self->m_inFlight = false;
            return;
        }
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
    if (kind == Retry && !next->begun)
        next->held = true;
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
