#include "ptypair.h"

#include "cueventwait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

PtyPair::~PtyPair()
{
    for (int fd : m_fd) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        if (!m_socat.waitForFinished(2000))
            m_socat.kill();
        m_socat.waitForFinished(2000);
    }
}

QString PtyPair::path(End end) const
{
    return m_dir.filePath(end == A ? QStringLiteral("a") : QStringLiteral("b"));
}

bool PtyPair::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString link = QStringLiteral("pty,raw,echo=0,link=");
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("-d"), QStringLiteral("-d"), link + path(A), link + path(B)});
    if (!m_socat.waitForStarted(5000)) {
        m_error = QStringLiteral("socat does not start (scripts/install-deps.sh installs it): ")
                  + m_socat.errorString();
        return false;
    }
    const bool linked = cuEventWait::until(
            [this] {
                return m_socat.state() == QProcess::Running && QFileInfo::exists(path(A))
                       && QFileInfo::exists(path(B));
            },
            5000);
    if (!linked) {
        m_error = QStringLiteral("socat made no terminals: ")
                  + QString::fromLocal8Bit(m_socat.readAllStandardError());
        return false;
    }
    for (End end : {A, B}) {
        m_fd[end] = ::open(QFile::encodeName(path(end)).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd[end] < 0) {
            m_error = QStringLiteral("cannot open ") + path(end);
            return false;
        }
    }
    return true;
}

int PtyPair::unreadBytes(End end) const
{
    int count = 0;
    if (::ioctl(m_fd[end], FIONREAD, &count) != 0)
        return -1;
    return count;
}

bool PtyPair::waitForUnread(End end, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    pollfd arrival{m_fd[end], POLLIN, 0};
    if (::poll(&arrival, 1, timeoutMs) != 1)
        return false;
    // socat may pass a chunk on in more than one write.
    while (unreadBytes(end) < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

bool PtyPair::write(End end, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(m_fd[end], bytes.constData() + done, bytes.size() - done);
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The terminal's queue is full until socat takes from it.
            cuEventWait::sleep(1);
        }
    }
    return true;
}

QByteArray PtyPair::read(End end, int minimum, int timeoutMs)
{
    QByteArray received;
    // Wakes the wait when bytes arrive; the wait itself reads them.
    QSocketNotifier arrival(qintptr(m_fd[end]), QSocketNotifier::Read);
    cuEventWait::until(
            [this, end, minimum, &received] {
                char chunk[4096];
                ssize_t count;
                while ((count = ::read(m_fd[end], chunk, sizeof chunk)) > 0)
                    received.append(chunk, count);
                return received.size() >= minimum;
            },
            timeoutMs);
    return received;
}
