#include "abstractdriver.h"

#include "cueventwait.h"
#include "driverproperty_p.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDriver, "thermivex.driver")

namespace {
// The answer timer ends every wait. This margin only bounds a wait that no
// timer guards, such as one called without a request.
constexpr int WaitMarginMs = 1000;
} // namespace

AbstractDriver::AbstractDriver(QObject *parent)
    : cuIODeviceImpl(parent)
    , m_answerTimer(new QTimer(this))
{
    m_answerTimer->setSingleShot(true);
    // A coarse timer may fire a little early; an answer is given its full time.
    m_answerTimer->setTimerType(Qt::PreciseTimer);
    connect(m_answerTimer, &QTimer::timeout, this, [this] { m_timedOut = true; });
}

AbstractDriver::~AbstractDriver() = default;

void AbstractDriver::addProperty(DriverProperty_p *property)
{
    // A later property takes over the codes an earlier one claimed; the
    // earlier one stays alive but no longer hears answers. NoCommand never
    // clashes.
    const quint8 read = property->readCommand();
    const quint8 write = property->writeCommand();
    m_properties.removeIf([read, write](const DriverProperty_p *registered) {
        return (read != DriverProperty_p::NoCommand && registered->readCommand() == read)
               || (write != DriverProperty_p::NoCommand && registered->writeCommand() == write);
    });
    m_properties.append(property);
}

void AbstractDriver::sendCommand(quint8 command, const QByteArray &payload)
{
    if (payload.size() > MaxPayloadSize) {
        // Cutting the payload down would send the module a different value.
        // Nothing is sent and the request fails at once.
        qCWarning(lcDriver, "Command %u not sent: payload of %lld bytes exceeds %d", command,
                  static_cast<long long>(payload.size()), MaxPayloadSize);
        m_answerTimer->stop();
        m_answered = false;
        m_timedOut = true;
        return;
    }

    // The timer is armed before the message goes out, so that the time the
    // transport spends connecting counts against the answer time-out. The
    // flags are cleared before sending too: a transport may deliver the
    // answer from within its send.
    m_answerTimer->start(m_answerTimeout);
    m_answered = false;
    m_timedOut = false;
    QByteArray bytes = payload;
    cuIODeviceImpl::sendMsg(command, quint8(bytes.size()), reinterpret_cast<quint8 *>(bytes.data()));
}

bool AbstractDriver::waitForAnswer()
{
    const int bound = (m_answerTimer->isActive() ? m_answerTimer->remainingTime() : m_answerTimeout)
                      + WaitMarginMs;
    // The result is taken before the scope closes: work held back runs then,
    // and may send requests of its own, which clear the flags.
    const cuWaitGuard::Scope scope(m_waits);
    cuEventWait::until([this] { return m_answered || m_timedOut; }, bound);
    // An answer and the timer's expiry seen in the same pass count as a
    // time-out.
    return m_answered && !m_timedOut;
}

void AbstractDriver::waitUntilAnswered()
{
    // The answer timer runs from a request's send to its answer or its
    // time-out. Work held back by the wait may send a request of its own
    // when the wait ends; that one is waited for too.
    while (m_answerTimer->isActive()) {
        const int bound = m_answerTimer->remainingTime() + WaitMarginMs;
        const cuWaitGuard::Scope scope(m_waits);
        cuEventWait::until([this] { return !m_answerTimer->isActive(); }, bound);
    }
}

void AbstractDriver::whenIdle(QObject *context, const std::function<void()> &work)
{
    m_waits.whenIdle(context, work);
}

void AbstractDriver::setAnswerTimeout(int milliseconds)
{
    m_answerTimeout = milliseconds;
}

bool AbstractDriver::msgReceivedImpl(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != this->address())
        return false;

    // Any message from the module ends the pending wait, whatever its
    // command; one that arrives after the wait gave up is taken for the
    // answer to whatever is pending now.
    m_answerTimer->stop();
    m_answered = true;

    // First match wins, a property's read code before its write code.
    for (DriverProperty_p *property : std::as_const(m_properties)) {
        if (property->readCommand() == command) {
            property->setRawValue(QByteArray(reinterpret_cast<const char *>(data), dataLength));
            property->readHandlers().run();
            return true;
        }
        if (property->writeCommand() == command) {
            property->writeHandlers().run();
            return true;
        }
    }
    return false;
}
