#ifndef STALLEDLISTENER_H
#define STALLEDLISTENER_H

#include <QHostAddress>
#include <QList>

// A loopback port that neither accepts nor refuses a connection: its listen
// backlog is full, so the kernel drops further connection requests and the
// caller keeps waiting in the connecting state.
class StalledListener
{
public:
    StalledListener() = default;
    ~StalledListener();
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    bool open();
    QHostAddress address() const { return QHostAddress::LocalHost; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
};

#endif // STALLEDLISTENER_H
