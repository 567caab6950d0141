#ifndef SERVEDRELAYS_H
#define SERVEDRELAYS_H

#include "apirouter.h"
#include "cudid.h"
#include "cuwaitguard.h"
#include "temperaturerecycleinterface.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class AdvancedRelayControl;
class DriverTable;
class PollJournal;
class TempDriverM1;

// The relays of a served temperature module (modification 1) and the
// recycle that drives them, as the service's requests ask: read, switched,
// switched off for a while and on again by themselves, and a recycle
// started, followed and aborted. A relay is on at its active level: the
// site's, else the one the recycle was made for. Every switch and every
// step of a recycle goes to the module's journal.
//
// The calls that talk to the module wait for its answers and serve events
// meanwhile; the caller runs them in the module's turn of the link's queue.
// The timed steps of a switch-off and of a recycle come later, as the
// library's controls run them. While a recycle runs it alone drives the
// relays, and a recycle does not start while a relay is off for a while.
//
// A switch-back, a flag put back or a recycle step that the module has not
// acknowledged is pending, never reported as done: the control or the
// recycle keeps trying, the API shows each pending item with its reason,
// the journal notes it, and the relays stay owned until it is done. A
// recycle that ends with something pending has failed. A switch-off for a
// while that the module never took before its switch-back is no success
// either: the journal notes it, and the relay's state shows it until its
// next switch-off for a while.
class ServedRelays : public QObject
{
    Q_OBJECT

public:
    // What a request gets: its HTTP status and its JSON body.
    struct Outcome
    {
        int status = 200;
        QJsonObject body;
    };

    // table's driver is a TempDriverM1; journal is the module's.
    ServedRelays(DriverTable *table, PollJournal *journal, QObject *parent = nullptr);
    ~ServedRelays() override;

    // Whether a recycle or a switch-off for a while runs, or is pending.
    bool isBusy() const;
    // The module meant, checked before a pending switch is tried again
    // after a silence.
    void setModuleUdid(const cUDID &udid);
    // The module may be another one now: no relay is switched before its
    // UDID has been asked.
    void setIdentityDue();
    // Switches and flags not acknowledged yet.
    int pendingCount() const;
    // Why the relays of mask cannot be switched now; empty when they can.
    QString busyReason(int mask) const;

    // The relays as the module reports them now.
    Outcome read();
    // mask: a bit per relay to switch; on: those of them to be on.
    Outcome switchRelays(int mask, int on);
    Outcome switchOffFor(int mask, quint32 milliseconds);
    // Ends every switch-off for a while: the relays go back on.
    Outcome stopOffFor();

    Outcome recycleStatus() const;
    // sspdDrivers: the drivers of the SSPD modules whose flag 1 is held;
    // tables: those made for modules the service does not poll, kept until
    // the next recycle.
    Outcome startRecycle(const ApiRouter::RecyclePlan &plan, const QList<QObject *> &sspdDrivers,
                         std::vector<std::unique_ptr<DriverTable>> tables);
    // At once, not in a turn: an abort wins over a start in progress.
    Outcome abortRecycle();
    // Before the service ends: a recycle is aborted (the relays on, the
    // SSPD flags put back) and every switch-off ended.
    void finish();

signals:
    // pendingCount() has changed.
    void pendingChanged();

private:
    QJsonObject relayState(quint8 relayByte) const;
    Outcome error(int status, const QString &message) const;
    void controlFinished(int relay);
    void controlPending(int relay, const QString &reason);
    void controlAcknowledged(int relay);
    void controlMissedSwitchOff(int relay, const QString &reason);
    // Lets a control go once it is idle and acknowledged.
    void dropSettledControl(int relay);
    void recycleStateChanged(TemperatureRecycleInterface::TemperatureRecycleState state);
    void recycleUndoneChanged();
    // To the journal, and for a recycle to its events: a state it enters,
    // or else a note.
    void note(const QString &text);
    void noteRecycle(const QString &text, bool state = false);
    QString relayTitle(int relay) const;
    int address() const;

    DriverTable *const m_table;
    TempDriverM1 *const m_driver;
    const QPointer<PollJournal> m_journal;
    const TemperatureRecycleInterface::RelayLevels m_levels;
    std::array<QPointer<AdvancedRelayControl>, ApiRouter::RelayCount> m_controls;

    QPointer<TemperatureRecycleInterface> m_sequencer;
    // The list the sequencer walks, and the tables made for it.
    QList<QObject *> m_sspdDrivers;
    std::vector<std::unique_ptr<DriverTable>> m_sspdTables;
    // The last recycle: what it was asked to do, when, what it went
    // through and how it ended ("finished", "aborted"; empty while it runs).
    ApiRouter::RecyclePlan m_plan;
    QDateTime m_startedAt;
    QJsonArray m_events;
    QString m_ended;
    bool m_aborted = false;
    // What the last recycle left undone when it ended.
    QStringList m_undoneAtEnd;
    // The reason last noted for each relay's pending switch, so that a
    // retry with the same reason is noted once.
    std::array<QString, ApiRouter::RelayCount> m_pendingNoted;
    // Per relay, why the switch-off of its last off-for was never taken;
    // empty when it was, or while none has ended.
    std::array<QString, ApiRouter::RelayCount> m_missedSwitchOff;
    std::optional<cUDID> m_udid;
    cuWaitGuard m_waits{this};
};

#endif // SERVEDRELAYS_H
