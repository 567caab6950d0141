#ifndef DIRECTIONLINEWATCHER_H
#define DIRECTIONLINEWATCHER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class GpioRegisterFile;
class PtyPair;

// Times the direction line of the RS-485 transceiver against the bytes of a
// write as they reach end B of a pseudo-terminal pair.
//
// The writes block the thread they run on, so the watch runs on a thread of
// its own. It maps the register file itself and polls the output set and
// clear registers and end B's input queue with a sleep of a few tens of
// microseconds between looks: every time it reports lies at most one look
// after the event.
//
// The pair has no baud rate, and socat relays with a latency of its own, so
// the time from the first byte at B to the switch back to receive is the
// line's hold after the write less that latency.
class DirectionLineWatcher
{
public:
    // What one watch saw, in microseconds since it started; -1 where the
    // event did not come.
    struct Watch
    {
        qint64 transmit = -1;
        qint64 firstByte = -1;
        qint64 receive = -1;

        bool isComplete() const { return transmit >= 0 && firstByte >= 0 && receive >= 0; }
        // From the first byte at the far end to the switch back to receive.
        qint64 hold() const { return receive - firstByte; }
    };

    // The holds of several writes of the same bytes.
    struct Holds
    {
        qint64 shortest = 0;
        qint64 longest = 0;
        // Every hold, for a failure message.
        QByteArray text;
    };

    // A watch sees each event up to one look late.
    static constexpr qint64 LookToleranceUs = 300;
    // How late a loaded machine may be to switch back to receive "at once".
    static constexpr qint64 PromptUs = 3000;

    DirectionLineWatcher(const GpioRegisterFile &registers, PtyPair *pty);
    ~DirectionLineWatcher();
    DirectionLineWatcher(const DirectionLineWatcher &) = delete;
    DirectionLineWatcher &operator=(const DirectionLineWatcher &) = delete;

    bool isValid() const { return m_registers != nullptr; }
    QString errorString() const { return m_error; }

    // Zeroes the set and clear registers and returns once the watch runs.
    void start();
    // Waits until the line has switched back to receive and the first byte
    // has come, or until the watch gives up.
    Watch finish();

    // Runs write the given number of times, each under a watch of its own,
    // and takes the bytes it put on the line from end B. False, with the
    // reason in errorString(), when a write failed, its bytes differ from
    // wire, or a watch missed an event.
    bool measure(const std::function<bool()> &write, const QByteArray &wire, int repetitions,
                 Holds *holds);

    // How long the line must stay at transmit for bytes written at the
    // transceiver's baud rate, with the pause the writer keeps after its
    // flush: ten bits a byte (start, eight data, stop).
    static qint64 leastHold(qsizetype bytes, int pauseMs);

private:
    void watch(std::chrono::steady_clock::time_point begin);
    volatile quint32 &registerAt(int offset) const;

    PtyPair *m_pty;
    volatile quint32 *m_registers = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_watching{false};
    Watch m_watch;
    QString m_error;
};

#endif // DIRECTIONLINEWATCHER_H
