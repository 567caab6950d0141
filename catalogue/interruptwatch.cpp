/*
 * Carries a signal from its handler into the event loop: handleSignal() writes a byte to one end
 * of a socket pair, and the notifier on the other end drains it and emits interrupted() once,
 * however many signals follow. The descriptor is published before the handlers are installed, and
 * the default handling is back before the sockets close.
 */
#include "interruptwatch.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A signal handler reaches no object; this descriptor is all it knows, set
// while one watch lives.
volatile sig_atomic_t watchSocket = -1;
} // namespace

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(watchSocket == -1);
    // Without a socket pair no handler is installed, and the signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_sockets) != 0)
        return;
    watchSocket = m_sockets[0];
    m_notifier = new QSocketNotifier(m_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The socket does not block, so read() fails and ends the loop once it is drained; bytes
        // left behind would wake the notifier again.
        while (::read(m_sockets[1], &byte, 1) > 0) {
        }
        if (m_interrupted)
            return;
        m_interrupted = true;
        emit interrupted();
    });
    struct sigaction action = {};
    action.sa_handler = &InterruptWatch::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

InterruptWatch::~InterruptWatch()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    watchSocket = -1;
    delete m_notifier;
    for (int socket : m_sockets) {
        if (socket >= 0)
            ::close(socket);
    }
}

void InterruptWatch::handleSignal(int)
{
    const int socket = watchSocket;
    if (socket >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(socket, &byte, 1);
    }
}
