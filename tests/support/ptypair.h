#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two pseudo-terminals joined by socat, as two serial ports joined by a
// cable: what is written at one end is read at the other.
//
// The pair keeps a descriptor of its own open on each end. Through it a test
// writes and reads raw bytes where no port object sits, and sees how many
// received bytes wait at an end that nobody has read yet (the input queue
// belongs to the terminal, not to a descriptor).
class PtyPair
{
public:
    enum End { A, B };

    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Starts socat and waits for both ends; false (with the reason in
    // errorString()) when they do not appear.
    bool start();
    QString errorString() const { return m_error; }

    QString path(End end) const;
    // Bytes received at the end and not yet read by anyone.
    int unreadBytes(End end) const;
    // Blocks, serving no events, until at least count bytes wait unread at
    // the end, so that a port object there cannot take some of them early.
    bool waitForUnread(End end, int count, int timeoutMs) const;
    // Sends the bytes from the end to the other one.
    bool write(End end, const QByteArray &bytes);
    // Takes what was received at the end, waiting up to timeoutMs for at
    // least minimum bytes.
    QByteArray read(End end, int minimum, int timeoutMs);

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    int m_fd[2] = {-1, -1};
    QString m_error;
};

#endif // PTYPAIR_H
