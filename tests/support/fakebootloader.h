#ifndef FAKEBOOTLOADER_H
#define FAKEBOOTLOADER_H

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMutex>

#include <memory>

class PtyPair;
class QThread;

// A module's bootloader at end B of a pseudo-terminal pair. It plays on a
// thread of its own, since the loader's waits for answer bytes block the
// thread they run on.
//
// It takes the stream apart into requests as the loader sends them: "Init",
// the one-letter requests, 133-byte program packets beginning with "P", and
// frames of the packet library (0xF9 to 0xFA), which it records but does
// not answer. Each kind of request, named by its first letter, is answered
// from a list: the n-th request gets the n-th answer, the last answer
// repeats, and an empty answer is silence.
class FakeBootloader
{
public:
    static constexpr char FrameKind = char(0xF9);

    // Answers every request at once, "Ok" but for the info text.
    explicit FakeBootloader(PtyPair *pty);
    // Stops playing.
    ~FakeBootloader();
    FakeBootloader(const FakeBootloader &) = delete;
    FakeBootloader &operator=(const FakeBootloader &) = delete;

    void setAnswers(char kind, const QByteArrayList &answers);
    void start();

    // Every request received so far, in order, byte for byte.
    QByteArrayList requests() const;
    // The first letters of those requests, "F" for a frame: "FIGCDPPS".
    QByteArray kinds() const;

private:
    void play();
    void takeRequests(QByteArray &pending);
    QByteArray answerTo(char kind);

    PtyPair *m_pty;
    std::unique_ptr<QThread> m_thread;
    mutable QMutex m_mutex;
    QHash<char, QByteArrayList> m_answers;
    QHash<char, int> m_counts;
    QByteArrayList m_requests;
};

#endif // FAKEBOOTLOADER_H
