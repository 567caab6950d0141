#ifndef EXCHANGEQUEUE_H
#define EXCHANGEQUEUE_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

// Takes turns for the exchanges with the modules of one link, so that they
// never overlap where they must not.
//
// A module answers a request with no identifier: a driver has one request
// outstanding, and another request to the same module before the answer
// would take that answer for its own. On a half-duplex line (RS-485) a
// request to any module while another one answers would garble both. So
// each exchange waits for its turn: per bus address over a link that
// carries requests to several modules at once (TCP), on the whole line
// over one that does not.
//
// Turns are given from the event loop, in the order asked, never from
// inside the call that asks or ends one.
class ExchangeQueue : public QObject
{
    Q_OBJECT

public:
    enum Sharing {
        // One exchange per bus address at a time.
        PerAddress,
        // One exchange on the whole line at a time.
        WholeLine,
    };

    explicit ExchangeQueue(Sharing sharing, QObject *parent = nullptr);
    ~ExchangeQueue() override;

    Sharing sharing() const { return m_sharing; }

    // Runs start once the address has its turn; the turn lasts until
    // release(address). Work whose context is gone by then is dropped.
    void take(quint8 address, QObject *context, const std::function<void()> &start);
    void release(quint8 address);
    // Runs work, which may wait for answers, in a turn of its own that ends
    // when it returns.
    void run(quint8 address, QObject *context, const std::function<void()> &work);

    bool isBusy(quint8 address) const;

private:
    struct Waiting
    {
        quint8 address;
        QPointer<QObject> context;
        std::function<void()> start;
    };

    int key(quint8 address) const { return m_sharing == WholeLine ? 0 : address; }
    void scheduleGrant();
    void grant();

    const Sharing m_sharing;
    QList<Waiting> m_waiting;
    QSet<int> m_busy;
    bool m_grantScheduled = false;
};

#endif // EXCHANGEQUEUE_H
