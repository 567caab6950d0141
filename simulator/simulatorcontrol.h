#ifndef SIMULATORCONTROL_H
#define SIMULATORCONTROL_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class SimulatedCrate;

// Changes a running crate on commands that come one a line, so that a test
// or a benchmark can unplug a module mid-run and plug it back:
//
//     mute ADDRESS      the module at ADDRESS (0 to 255, decimal) goes silent
//     unmute ADDRESS    it answers again
//     state ADDRESS     "ok", the module's type, modification and UDID, the
//                       writes it received ("writes 3"), the state of its
//                       kind ("relays 2", "status 1"), and "muted" if so
//
// Every line gets exactly one reply line, "ok…" or "error: " and why, so
// that the sender can wait for it before its next step. An address without
// a module is accepted: the crate keeps the mute for a module added there
// later, and the log says that none is there.
//
// execute() is the whole command handling. listen() reads the lines from a
// file descriptor (the program's standard input) as they come, without
// blocking the event loop, and writes each reply to another at once. The
// end of the input ends the reading and nothing else; a last line without
// its line end is still executed.
class SimulatorControl : public QObject
{
    Q_OBJECT

public:
    explicit SimulatorControl(SimulatedCrate *crate, QObject *parent = nullptr);

    // The reply to one command line, without a line end.
    QByteArray execute(const QByteArray &line);

    // False, with errorString() filled, when input is not an open
    // descriptor. Neither descriptor is closed or changed.
    bool listen(int input, int output);
    bool isListening() const { return m_notifier != nullptr; }
    QString errorString() const { return m_error; }

private:
    QByteArray state(quint8 address) const;
    void readInput();
    void stopListening();
    void executeWholeLines();
    void writeReply(const QByteArray &line);

    SimulatedCrate *m_crate;
    QSocketNotifier *m_notifier = nullptr;
    int m_input = -1;
    int m_output = -1;
    // What came after the last line end.
    QByteArray m_pending;
    QString m_error;
};

#endif // SIMULATORCONTROL_H
