#ifndef INTERRUPTWATCH_H
#define INTERRUPTWATCH_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into the interrupted() signal while the object
// lives, so that a command that has switched something on the module (a
// heating relay, a recycle, a firmware load) can put it back before the
// program ends, instead of being killed halfway. The handler only writes a
// byte into a socket pair; the event loop does the rest.
//
// One object at a time; the default handling returns with its destruction.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

    bool isInterrupted() const { return m_interrupted; }

signals:
    void interrupted();

private:
    static void handleSignal(int signal);

    int m_sockets[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    bool m_interrupted = false;
};

#endif // INTERRUPTWATCH_H
