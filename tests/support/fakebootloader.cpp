/*
 * Plays the bootloader on a worker thread: play() feeds received bytes to the reader, and
 * takeRequests() records each complete request before writing back what answerTo() picks. The
 * mutex covers the answer lists, their counts and the recorded requests, while the reader is
 * touched by the player thread.
 */
#include "fakebootloader.h"

#include "ptypair.h"

#include <QMutexLocker>
#include <QThread>

namespace {
// How often the player looks whether it is to stop; bytes wake it at once.
constexpr int StopCheckMs = 20;
} // namespace

FakeBootloader::FakeBootloader(PtyPair *pty)
    : m_pty(pty)
    , m_answers{{'I', {"Ok"}}, {'G', {"Fake bootloader 1.0"}},
                {'C', {"Ok"}}, {'D', {"Ok"}},
                {'P', {"Ok"}}, {'S', {"Ok"}}}
{}

FakeBootloader::~FakeBootloader()
{
    // Without start() there is no thread to stop. The wait has to end before the members go, since
    // play() still uses them.
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
}

void FakeBootloader::setAnswers(char kind, const QByteArrayList &answers)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(kind, answers);
}

void FakeBootloader::start()
{
    m_thread.reset(QThread::create([this] { play(); }));
    m_thread->start();
}

QByteArrayList FakeBootloader::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QByteArray FakeBootloader::kinds() const
{
    QByteArray kinds;
    // requests() locks and returns a copy; holding the non-recursive mutex here as well would
    // deadlock.
    for (const QByteArray &request : requests())
        kinds.append(request.front() == FrameKind ? 'F' : request.front());
    return kinds;
}

void FakeBootloader::play()
{
    while (!QThread::currentThread()->isInterruptionRequested()) {
        m_reader.append(m_pty->read(PtyPair::B, 1, StopCheckMs));
        takeRequests();
    }
}

void FakeBootloader::takeRequests()
{
    QByteArray request;
    while (m_reader.takeRequest(&request)) {
        const QByteArray answer = answerTo(request.front());
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
        }
        // Recorded before answering: once the loader has its answer, the
        // test may look at what was asked.
        if (!answer.isEmpty())
            m_pty->write(PtyPair::B, answer);
    }
}

QByteArray FakeBootloader::answerTo(char kind)
{
    QMutexLocker lock(&m_mutex);
    const QByteArrayList answers = m_answers.value(kind);
    if (answers.isEmpty())
        return {};
    // Counted per kind from 0: with two answers, the first three requests take indexes 0, 1 and 1.
    // setAnswers() does not restart the count.
    const int count = m_counts[kind]++;
    return answers.at(qMin(count, int(answers.size()) - 1));
}
