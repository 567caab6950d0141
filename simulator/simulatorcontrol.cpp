/*
 * Runs text commands that mute, unmute or describe modules of the simulated crate, and answers
 * each line with one line. listen() puts a notifier on the input descriptor; readInput() then
 * collects bytes in m_pending, execute() turns each finished line into a reply, and writeReply()
 * sends it. End of input or a read error stops the listening.
 */
#include "simulatorcontrol.h"

#include "simulatedcrate.h"
#include "simulatorlogging.h"

#include <QList>
#include <QStringList>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QByteArray Usage
        = QByteArrayLiteral("(expected mute ADDRESS, unmute ADDRESS or state ADDRESS)");
} // namespace

SimulatorControl::SimulatorControl(SimulatedCrate *crate, QObject *parent)
    : QObject(parent)
    , m_crate(crate)
{}

// Returns the reply without its line end, which writeReply() adds.
QByteArray SimulatorControl::execute(const QByteArray &line)
{
    // simplified() drops outer blanks and a trailing carriage return, so "mute  5\r" becomes
    // "mute" and "5". An empty line still splits into one empty word, so constFirst() is valid.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray &command = words.constFirst();
    const bool mute = command == "mute";
    if (!mute && command != "unmute" && command != "state") {
        return command.isEmpty() ? "error: empty line " + Usage
                                 : "error: unknown command \"" + command + "\" " + Usage;
    }
    if (words.size() != 2)
        return "error: " + command + " takes one bus address";
    bool ok = false;
    // Decimal only: "0x1f" is refused here, although --module accepts it.
    const uint address = words.at(1).toUInt(&ok, 10);
    if (!ok || address > 255)
        return "error: invalid bus address \"" + words.at(1) + "\" (expected 0 to 255)";

    if (command == "state")
        return state(quint8(address));

    // Only mute and unmute get this far, so the flag tells them apart. An address without a module
    // is accepted as well; just the log mentions it.
    m_crate->setMuted(quint8(address), mute);
    qCInfo(lcSimulator, "Bus address %u %s%s", address, mute ? "muted" : "unmuted",
           m_crate->module(quint8(address)) ? "" : " (no module there)");
    return "ok";
}

// Replies with "ok", the identity, the count of writes, then the module's own text if it has one,
// and "muted" last when that applies.
QByteArray SimulatorControl::state(quint8 address) const
{
    SimulatedModule *module = m_crate->module(address);
    if (!module)
        return "error: no module at bus address " + QByteArray::number(address);
    // Values as the module holds them now, not as its last answer left them.
    module->advanceToNow();
    const ModuleIdentity identity = module->identity();
    QStringList words{QStringLiteral("ok"), identity.deviceType, identity.modification,
                      identity.udid.toString(),
                      QStringLiteral("writes %1").arg(module->writesReceived())};
    const QString state = module->stateText();
    if (!state.isEmpty())
        words.append(state);
    if (m_crate->isMuted(address))
        words.append(QStringLiteral("muted"));
    return words.join(QLatin1Char(' ')).toUtf8();
}

// Ends any earlier listening first, even if the new input is then refused. On failure the reason
// is in m_error.
bool SimulatorControl::listen(int input, int output)
{
    stopListening();
    m_pending.clear();
    m_error.clear();
    const int flags = ::fcntl(input, F_GETFL);
    if (flags == -1) {
        m_error = QStringLiteral("cannot read commands: ") + qt_error_string(errno);
        return false;
    }
    // The access mode is a field of several bits, so it is masked out before comparing.
    if ((flags & O_ACCMODE) == O_WRONLY) {
        m_error = QStringLiteral("cannot read commands: the input is open for writing only");
        return false;
    }
    m_input = input;
    m_output = output;
    m_notifier = new QSocketNotifier(input, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimulatorControl::readInput);
    return true;
}

void SimulatorControl::readInput()
{
    // One read per notice cannot block. The descriptor stays blocking:
    // O_NONBLOCK belongs to the open file, which the terminal or the pipe
    // shares with whoever started the program.
    char buffer[4096];
    const ssize_t size = ::read(m_input, buffer, sizeof buffer);
    if (size < 0) {
        // Nothing is lost: the notifier fires again while input is waiting.
        if (errno == EINTR || errno == EAGAIN)
            return;
        qCWarning(lcSimulator, "Cannot read commands any more: %s",
                  qPrintable(qt_error_string(errno)));
        stopListening();
        return;
    }
    if (size == 0) {
        // The last line may lack its line end; it is executed all the same.
        if (!m_pending.isEmpty())
            writeReply(execute(m_pending));
        m_pending.clear();
        // Input at its end stays readable; a notifier left on would spin.
        stopListening();
        return;
    }
    m_pending.append(buffer, size);
    executeWholeLines();
}

// Keeps an unfinished line for the next read: "mute 3\nsta" executes "mute 3", moves start to 7
// and leaves "sta".
void SimulatorControl::executeWholeLines()
{
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        writeReply(execute(m_pending.sliced(start, end - start)));
        start = end + 1;
    }
    m_pending.remove(0, start);
}

void SimulatorControl::writeReply(const QByteArray &line)
{
    // Straight to the descriptor: a buffer would hold back the reply that
    // the sender waits for.
    const QByteArray bytes = line + '\n';
    qsizetype written = 0;
    // write() may take only part of the bytes, so the loop continues with the rest.
    while (written < bytes.size()) {
        const ssize_t size = ::write(m_output, bytes.constData() + written,
                                     size_t(bytes.size() - written));
        if (size < 0 && errno == EINTR)
            continue;
        // Gives up on this reply only; later commands are still read.
        if (size < 0) {
            qCWarning(lcSimulator, "Cannot write the reply \"%s\": %s", line.constData(),
                      qPrintable(qt_error_string(errno)));
            return;
        }
        written += size;
    }
}

// Does nothing when no notifier is active, so it can be called repeatedly. The descriptors stay
// open.
void SimulatorControl::stopListening()
{
    if (!m_notifier)
        return;
    // Called from the notifier's own signal, so it goes later.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
}
