#ifndef FAKEBOOTLOADER_H
#define FAKEBOOTLOADER_H

#include "bootloaderrequestreader.h"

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
// It takes the stream apart into requests as the simulated bootloader does
// (BootloaderRequestReader), and records frames of the packet library
// without answering them. Each kind of request, named by its first letter, is answered
// from a list: the n-th request gets the n-th answer, the last answer
// repeats, and an empty answer is silence.
class FakeBootloader
{
public:
    static constexpr char FrameKind = BootloaderRequestReader::FrameStart;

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
    void takeRequests();
    QByteArray answerTo(char kind);

    PtyPair *m_pty;
    std::unique_ptr<QThread> m_thread;
    BootloaderRequestReader m_reader;
    mutable QMutex m_mutex;
    QHash<char, QByteArrayList> m_answers;
    QHash<char, int> m_counts;
    QByteArrayList m_requests;
};

#endif // FAKEBOOTLOADER_H
