/*
 * Carries out the API's requests on the relays of one module: a plain switch, a switch-off for a
 * while and a recycle. A plain switch is written and read back at once, while the other two live
 * on in m_controls and m_sequencer after the request is answered, and report back through signals.
 * busyReason() keeps these from driving the same relay against each other, and a control or
 * sequencer with work the module has not acknowledged is held until that work is done. What
 * happens is noted in the log and the journal, and a recycle's steps also in m_events for
 * recycleStatus().
 */
#include "servedrelays.h"

#include "advancedrelaycontrol.h"
#include "drivertable.h"
#include "moduleclaims.h"
#include "polljournal.h"
#include "servicelogging.h"
#include "tempdriverm1.h"

#include <algorithm>
#include <utility>

namespace {
using Sequencer = TemperatureRecycleInterface;

// Divides by 1000.0 to keep the fraction: 1500 gives "1.5 s".
QString seconds(quint32 milliseconds)
{
    return QStringLiteral("%1 s").arg(milliseconds / 1000.0);
}

// A time not set yet becomes JSON null instead of an empty string.
QJsonValue isoTime(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(time.toString(Qt::ISODateWithMs)) : QJsonValue();
}
} // namespace

ServedRelays::ServedRelays(DriverTable *table, PollJournal *journal, QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_driver(qobject_cast<TempDriverM1 *>(table->driver()))
    , m_journal(journal)
    , m_levels(Sequencer::RelayLevels::given(table->site().relayLevel(0),
                                             table->site().relayLevel(1)))
{
    // The cast gives null for any other driver, and the methods use m_driver unchecked.
    // ServedModule makes this object only for kinds that have relays.
    Q_ASSERT(m_driver);
}

ServedRelays::~ServedRelays()
{
    // The controls and the sequencer, children, switch the relays on as
    // they go; the SSPD tables they may still use go after them.
    delete m_sequencer;
    for (const QPointer<AdvancedRelayControl> &control : m_controls)
        delete control;
}

int ServedRelays::address() const
{
    return m_driver->address();
}

QString ServedRelays::relayTitle(int relay) const
{
    // The site file may name fewer relays than the module has, so the index is checked before use.
    const QList<SiteFile::Relay> &relays = m_table->site().relays;
    const QString name = relay < relays.size() ? relays.at(relay).name : QString();
    return name.isEmpty() ? ApiRouter::relayName(relay)
                          : QStringLiteral("%1 (%2)").arg(ApiRouter::relayName(relay), name);
}

bool ServedRelays::isBusy() const
{
    // The mask has one bit for each relay: two relays would give (1 << 2) - 1 = 3.
    return m_sequencer || !busyReason((1 << ApiRouter::RelayCount) - 1).isEmpty();
}

// Kept for controls made later: switchOffFor() hands it to each new one, and those already running
// are not changed.
void ServedRelays::setModuleUdid(const cUDID &udid)
{
    m_udid = udid;
}

void ServedRelays::setIdentityDue()
{
    if (m_sequencer)
        m_sequencer->setIdentityDue();
    for (const QPointer<AdvancedRelayControl> &control : m_controls) {
        if (control)
            control->setIdentityDue();
    }
}

// Counts the pieces of work, not the relays: a recycle with two things undone and one control
// still pending give 3.
int ServedRelays::pendingCount() const
{
    int count = m_sequencer ? int(m_sequencer->undone().size()) : 0;
    for (const QPointer<AdvancedRelayControl> &control : m_controls) {
        if (control && control->isPending())
            ++count;
    }
    return count;
}

// Gives the reason why the relays in mask cannot be driven now, or an empty string when they are
// free. A recycle blocks whatever the mask, as it drives all the relays; a control blocks only its
// own relay. The own recycle and controls come before other holders, so that the message can name
// the request that ends them.
QString ServedRelays::busyReason(int mask) const
{
    // A sequencer is let go when it ends with nothing undone, so one that is still held while idle
    // has work the module has not taken.
    if (m_sequencer && m_sequencer->state() == Sequencer::Idle)
        return QStringLiteral("the last recycle of module %1 left work the module has not "
                              "acknowledged yet (%2); it is tried again until the module takes "
                              "it")
                .arg(address())
                .arg(m_sequencer->undone().join(QLatin1String("; ")));
    if (m_sequencer)
        return QStringLiteral("a recycle runs on module %1 and drives its relays (abort it: "
                              "DELETE /api/v1/modules/%1/recycle)")
                .arg(address());
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        const AdvancedRelayControl *control = m_controls.at(size_t(relay));
        if (!(mask & (1 << relay)) || !control)
            continue;
        // In the same way a finished control stays in m_controls only while its switch-back is
        // pending.
        if (control->state() == AdvancedRelayControl::Idle)
            return QStringLiteral("%1 of module %2 is to be back on, which the module has not "
                                  "acknowledged yet (%3)")
                    .arg(relayTitle(relay))
                    .arg(address())
                    .arg(control->pendingReason());
        return QStringLiteral("%1 of module %2 is off for a while (end that: DELETE "
                              "/api/v1/modules/%2/relays/off-for)")
                .arg(relayTitle(relay))
                .arg(address());
    }
    // Another owner of the link: the same rule holds for it.
    const QString holder = ModuleClaims::of(m_driver)->heldBy(quint8(address()), mask);
    if (!holder.isEmpty())
        return QStringLiteral("the relays of module %1 are driven by %2").arg(address()).arg(holder);
    return {};
}

ServedRelays::Outcome ServedRelays::error(int status, const QString &message) const
{
    return {status, {{QStringLiteral("error"), message}}};
}

// Describes the relays from the byte the module reported, one bit for each, and adds what the
// controls still intend.
QJsonObject ServedRelays::relayState(quint8 relayByte) const
{
    QJsonArray relays;
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        // The bit is the electrical level, and the relay is on when that equals its active level.
        // With a byte of 1, relay 0 active high is on; relay 1, whose bit is 0, is on if active
        // low and off if active high.
        const bool high = (relayByte & (1 << relay)) != 0;
        const QList<SiteFile::Relay> &sited = m_table->site().relays;
        QJsonObject object{{QStringLiteral("relay"), ApiRouter::relayName(relay)},
                           {QStringLiteral("name"),
                            relay < sited.size() ? sited.at(relay).name : QString()},
                           {QStringLiteral("activeLevel"),
                            m_levels.level(relay) ? QStringLiteral("high") : QStringLiteral("low")},
                           {QStringLiteral("on"), high == m_levels.level(relay)}};
        if (const QString &missed = m_missedSwitchOff.at(size_t(relay)); !missed.isEmpty())
            object.insert(QStringLiteral("switchOffMissed"),
                          QStringLiteral("switch off not acknowledged: %1").arg(missed));
        if (const AdvancedRelayControl *control = m_controls.at(size_t(relay))) {
            // Independent of the pending entry below: an idle control has no time left to show but
            // may still wait for its switch-back to be acknowledged.
            if (control->state() != AdvancedRelayControl::Idle)
                object.insert(QStringLiteral("backOnInMs"), control->remainingTime());
            if (control->isPending())
                object.insert(QStringLiteral("pending"),
                              QStringLiteral("switch %1 not acknowledged: %2")
                                      .arg(control->requested() ? QLatin1String("on")
                                                                : QLatin1String("off"),
                                           control->pendingReason()));
        }
        relays.append(object);
    }
    return {{QStringLiteral("relays"), relays},
            {QStringLiteral("recycle"),
             Sequencer::stateName(m_sequencer ? m_sequencer->state() : Sequencer::Idle)}};
}

ServedRelays::Outcome ServedRelays::read()
{
    const cuWaitGuard::Scope scope(m_waits);
    bool read = false;
    const quint8 byte = m_driver->relaysStatus()->readFresh(&read, AdvancedRelayControl::RelayTries);
    if (!read)
        return error(504, QStringLiteral("module %1 did not report its relays").arg(address()));
    return {200, relayState(byte)};
}

// Both arguments have one bit for each relay: mask picks the relays to switch, on says which of
// them shall be on. Answers 409 when a relay is in use, 504 when the module does not acknowledge
// or report, and 502 when it acknowledged but the read-back shows another state.
ServedRelays::Outcome ServedRelays::switchRelays(int mask, int on)
{
    const cuWaitGuard::Scope scope(m_waits);
    const QString busy = busyReason(mask);
    if (!busy.isEmpty())
        return error(409, busy);
    uint8_t states = 0;
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        // Turns on and off into levels: the line goes high when the wanted state equals the active
        // level. With both relays active low and on = 1, relay 0 gives 1 == 0 and stays low, which
        // is on, and relay 1 gives 0 == 0 and goes high, which is off: states = 2.
        if (((on >> relay) & 1) == int(m_levels.level(relay)))
            states |= uint8_t(1 << relay);
    }
    bool acknowledged = false;
    // Relays outside the mask are left out of both bytes, so the states worked out for them above
    // do not count.
    m_driver->relaysStatus()->writeSync(cRelaysStatus(uint8_t(mask), uint8_t(states & mask)),
                                        &acknowledged, AdvancedRelayControl::RelayTries);
    if (!acknowledged)
        return error(504, QStringLiteral("module %1 did not acknowledge the switch").arg(address()));
    bool read = false;
    // An acknowledgement tells only that the command arrived; the read-back tells what the relays
    // did.
    const quint8 byte = m_driver->relaysStatus()->readFresh(&read, AdvancedRelayControl::RelayTries);
    if (!read)
        return error(504, QStringLiteral("module %1 took the switch but did not report its "
                                         "relays afterwards")
                                  .arg(address()));
    QStringList stuck;
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        if (!(mask & (1 << relay)))
            continue;
        const bool wanted = (on >> relay) & 1;
        const bool high = (byte >> relay) & 1;
        // The level expected is high exactly when wanted equals the active level. For a relay
        // active low that shall be on this is low, so a high bit means it is still off.
        if (high != (wanted == m_levels.level(relay))) {
            stuck.append(QStringLiteral("%1 is still %2")
                                 .arg(relayTitle(relay),
                                      wanted ? QStringLiteral("off") : QStringLiteral("on")));
            // Goes on with the other relays: those that did switch are noted even when the request
            // as a whole ends in 502.
            continue;
        }
        note(QStringLiteral("Relays: %1 switched %2")
                     .arg(relayTitle(relay), wanted ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // A switch the module took but did not carry out is no success: its
    // wiring or its level in the site file is wrong.
    if (!stuck.isEmpty())
        return error(502, QStringLiteral("module %1 did not switch: %2")
                                  .arg(address())
                                  .arg(stuck.join(QStringLiteral(", "))));
    return {200, relayState(byte)};
}

// Gives each relay in mask a control of its own, which switches it off and later on again by
// itself. The request does not wait for that, hence 202 instead of 200 when the relays could be
// read.
ServedRelays::Outcome ServedRelays::switchOffFor(int mask, quint32 milliseconds)
{
    const cuWaitGuard::Scope scope(m_waits);
    const QString busy = busyReason(mask);
    if (!busy.isEmpty())
        return error(409, busy);
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        if (!(mask & (1 << relay)))
            continue;
        // Reads the relay as it is made.
        auto *control = new AdvancedRelayControl(m_driver, 1 << relay, m_levels.level(relay), this);
        // The slot is free, because busyReason() refuses a relay that still has a control. It is
        // filled before the control starts, as the slots connected below look the control up
        // there.
        m_controls[size_t(relay)] = control;
        m_pendingNoted[size_t(relay)].clear();
        // A switch-off missed the last time is shown by relayState() until this new attempt.
        m_missedSwitchOff[size_t(relay)].clear();
        if (m_udid)
            control->setModuleUdid(*m_udid);
        control->setPurpose(QStringLiteral("%1 of module %2 off for a while")
                                    .arg(relayTitle(relay))
                                    .arg(address()));
        connect(control, &AdvancedRelayControl::processFinished, this,
                [this, relay] { controlFinished(relay); });
        connect(control, &AdvancedRelayControl::switchPending, this,
                [this, relay](const QString &reason) { controlPending(relay, reason); });
        connect(control, &AdvancedRelayControl::switchAcknowledged, this,
                [this, relay] { controlAcknowledged(relay); });
        connect(control, &AdvancedRelayControl::switchOffMissed, this,
                [this, relay](const QString &reason) { controlMissedSwitchOff(relay, reason); });
        // Started only after the connections, so that nothing the control reports from its first
        // exchange on is lost.
        control->temporarySetRelayOff(milliseconds);
        note(QStringLiteral("Relays: %1 off for %2, then on again")
                     .arg(relayTitle(relay), seconds(milliseconds)));
    }
    // If this read fails its 504 is returned, but the controls started above run on.
    Outcome outcome = read();
    if (outcome.status == 200)
        outcome.status = 202;
    return outcome;
}

// Runs when a control's time is over. A relay that is back on lets its control go; one whose
// switch-back is pending keeps it, and controlAcknowledged() ends it later.
void ServedRelays::controlFinished(int relay)
{
    AdvancedRelayControl *control = m_controls.at(size_t(relay));
    if (!control || control->state() != AdvancedRelayControl::Idle)
        return;
    if (!control->isPending()) {
        // A relay whose switch-off was missed was on all along.
        if (control->missedSwitchOff().isEmpty())
            note(QStringLiteral("Relays: %1 back on").arg(relayTitle(relay)));
        dropSettledControl(relay);
    }
    // A switch-back that did not take was noted as pending; it is done
    // once the module acknowledges it.
}

// A control may report the same reason at each try. pendingChanged() goes out every time, but the
// journal gets a line only when the reason differs from the one noted last.
void ServedRelays::controlPending(int relay, const QString &reason)
{
    const AdvancedRelayControl *control = m_controls.at(size_t(relay));
    if (!control)
        return;
    emit pendingChanged();
    if (m_pendingNoted[size_t(relay)] == reason)
        return;
    m_pendingNoted[size_t(relay)] = reason;
    note(QStringLiteral("Relays: %1 switch %2 pending, tried again: %3")
                 .arg(relayTitle(relay),
                      control->requested() ? QLatin1String("on") : QLatin1String("off"), reason));
}

// The reason is kept apart from the control, so relayState() can still show it once the control is
// gone.
void ServedRelays::controlMissedSwitchOff(int relay, const QString &reason)
{
    m_missedSwitchOff[size_t(relay)] = reason;
    note(QStringLiteral("Relays: %1 was not switched off: %2").arg(relayTitle(relay), reason));
    qCWarning(lcService, "module %d: %s was not switched off: %s", address(),
              qPrintable(relayTitle(relay)), qPrintable(reason));
}

// Notes the success only if a pending switch was noted before; an ordinary switch acknowledged at
// the first try passes without a line here.
void ServedRelays::controlAcknowledged(int relay)
{
    const AdvancedRelayControl *control = m_controls.at(size_t(relay));
    if (!control)
        return;
    emit pendingChanged();
    if (m_pendingNoted[size_t(relay)].isEmpty())
        return;
    m_pendingNoted[size_t(relay)].clear();
    note(QStringLiteral("Relays: %1 switched %2 at last (read back)")
                 .arg(relayTitle(relay),
                      control->requested() ? QLatin1String("on") : QLatin1String("off")));
    // An acknowledged switch-off leaves the control in place, since it still has to switch the
    // relay back on.
    if (control->state() == AdvancedRelayControl::Idle)
        dropSettledControl(relay);
}

// Lets a control go only when it is idle and nothing is pending, so callers need not check first.
// The slot is cleared at once, which frees the relay for busyReason(), while the object itself is
// deleted later because this can run inside one of its own signals.
void ServedRelays::dropSettledControl(int relay)
{
    AdvancedRelayControl *control = m_controls.at(size_t(relay));
    if (!control || control->state() != AdvancedRelayControl::Idle || control->isPending())
        return;
    m_controls[size_t(relay)] = nullptr;
    control->deleteLater();
    emit pendingChanged();
}

// Ends the running switch-offs early and puts the relays back on. A control that is already idle
// and pending is skipped: it is trying to switch on as it is.
ServedRelays::Outcome ServedRelays::stopOffFor()
{
    const cuWaitGuard::Scope scope(m_waits);
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        // A QPointer of its own, since stop() can lead to the control being dropped or deleted
        // before it returns.
        const QPointer<AdvancedRelayControl> control = m_controls.at(size_t(relay));
        if (!control || (control->state() == AdvancedRelayControl::Idle && control->isPending()))
            continue;
        // The stop's exchanges serve events: the switch-back that falls due
        // meanwhile finds the control stopped.
        control->stop();
        // If controlFinished() has let the control go meanwhile, it has also written the note, and
        // a second one would be wrong.
        if (!control || m_controls.at(size_t(relay)) != control)
            continue;
        // The relay did not come back on yet: the control stays and goes on trying, and no success
        // is noted.
        if (control->isPending())
            continue;
        note(QStringLiteral("Relays: %1 switched off for a while, ended: back on")
                     .arg(relayTitle(relay)));
        dropSettledControl(relay);
    }
    return read();
}

// Answers from memory, without an exchange with the module. The plan, the events and the outcome
// stay after the sequencer is gone, so the last recycle can be looked up until the next one
// starts.
ServedRelays::Outcome ServedRelays::recycleStatus() const
{
    const Sequencer::TemperatureRecycleState state = m_sequencer ? m_sequencer->state()
                                                                 : Sequencer::Idle;
    // Without a sequencer this is -1, and a negative time is shown as null.
    const qint64 remaining = m_sequencer ? m_sequencer->remainingTime() : -1;
    QJsonArray sspd;
    for (const ApiRouter::RecyclePlan::Sspd &module : m_plan.sspd)
        sspd.append(QJsonObject{{QStringLiteral("address"), module.address},
                                {QStringLiteral("kind"), module.kind}});
    return {200,
            {{QStringLiteral("state"), Sequencer::stateName(state)},
             {QStringLiteral("running"), m_sequencer && state != Sequencer::Idle},
             {QStringLiteral("progress"),
              m_sequencer ? double(m_sequencer->progressValue()) / Sequencer::ProgressScale : 0.0},
             {QStringLiteral("phaseRemainingMs"),
              remaining >= 0 ? QJsonValue(remaining) : QJsonValue()},
             {QStringLiteral("heatingMs"), qint64(m_plan.heatingMs)},
             {QStringLiteral("thermalizationMs"), qint64(m_plan.thermalizationMs)},
             {QStringLiteral("coolingMs"), qint64(m_plan.coolingMs)},
             {QStringLiteral("sspd"), sspd},
             {QStringLiteral("startedAt"), isoTime(m_startedAt)},
             {QStringLiteral("ended"), m_ended.isEmpty() ? QJsonValue() : QJsonValue(m_ended)},
             {QStringLiteral("undoneAtEnd"), QJsonArray::fromStringList(m_undoneAtEnd)},
             {QStringLiteral("undone"),
              QJsonArray::fromStringList(m_sequencer ? m_sequencer->undone() : QStringList())},
             {QStringLiteral("events"), m_events}}};
}

// Checks that the relays are free and the module answers, then records the plan and hands over to
// a new sequencer. Takes ownership of tables, whose drivers have to live as long as the sequencer
// uses them. Answers 202 once the recycle is started; its course comes through
// recycleStateChanged().
ServedRelays::Outcome ServedRelays::startRecycle(const ApiRouter::RecyclePlan &plan,
                                                 const QList<QObject *> &sspdDrivers,
                                                 std::vector<std::unique_ptr<DriverTable>> tables)
{
    const cuWaitGuard::Scope scope(m_waits);
    constexpr int AllRelays = (1 << ApiRouter::RelayCount) - 1;
    if (const QString busy = busyReason(AllRelays); !busy.isEmpty())
        return error(409, busy);
    bool read = false;
    // The relay byte itself is not used: the read only shows that the module answers before
    // heating is begun.
    m_driver->relaysStatus()->readFresh(&read, AdvancedRelayControl::RelayTries);
    if (!read)
        return error(504,
                     QStringLiteral("module %1 did not answer: recycle not started").arg(address()));
    // Anything may have come while the read waited.
    if (const QString busy = busyReason(AllRelays); !busy.isEmpty())
        return error(409, busy);

    // The record of the last recycle is replaced only after the last check, so a request turned
    // down by the checks above leaves it readable.
    m_plan = plan;
    m_sspdDrivers = sspdDrivers;
    m_sspdTables = std::move(tables);
    m_startedAt = QDateTime::currentDateTime();
    m_events = {};
    m_ended.clear();
    m_aborted = false;
    m_undoneAtEnd.clear();
    QStringList sspd;
    for (const ApiRouter::RecyclePlan::Sspd &module : plan.sspd)
        sspd.append(QString::number(module.address));
    noteRecycle(QStringLiteral("Start: heating %1, thermalization %2, cooling down %3, SSPD "
                               "modules %4")
                        .arg(seconds(plan.heatingMs), seconds(plan.thermalizationMs),
                             seconds(plan.coolingMs),
                             sspd.isEmpty() ? QStringLiteral("none")
                                            : sspd.join(QStringLiteral(", "))));

    // Made for each recycle: at its end a sequencer's relay controls switch
    // the relays on, which must not undo a switch made after it.
    auto *sequencer = new Sequencer(m_driver, &m_sspdDrivers, m_levels, this);
    // Set before the start, because recycleStateChanged() looks at m_sequencer and may be called
    // while startRecycle() still runs.
    m_sequencer = sequencer;
    connect(sequencer, &Sequencer::stateChanged, this, &ServedRelays::recycleStateChanged);
    connect(sequencer, &Sequencer::undoneChanged, this, &ServedRelays::recycleUndoneChanged);
    QString refusal;
    connect(sequencer, &Sequencer::refused, this,
            [&refusal](const QString &reason) { refusal = reason; });
    if (!sequencer->startRecycle(plan.heatingMs, plan.thermalizationMs, plan.coolingMs)) {
        // Another owner of the link holds what the recycle would drive.
        noteRecycle(QStringLiteral("Not started: %1").arg(refusal));
        // Stays as the outcome in recycleStatus(), together with the plan that was refused.
        m_ended = QStringLiteral("refused");
        if (m_sequencer == sequencer)
            m_sequencer = nullptr;
        sequencer->deleteLater();
        return error(409, refusal);
    }
    Outcome outcome = recycleStatus();
    outcome.status = 202;
    return outcome;
}

// Notes each state, and on Idle decides how the recycle ended. With nothing undone it is finished
// or aborted; with something undone it is failed, even after an abort. The sequencer is let go
// unless it still has work to try again.
void ServedRelays::recycleStateChanged(Sequencer::TemperatureRecycleState state)
{
    noteRecycle(Sequencer::stateName(state), true);
    // Remembered here because the state has moved on to Idle by the time the outcome is decided.
    if (state == Sequencer::ProcessAborted)
        m_aborted = true;
    if (state != Sequencer::Idle || !m_sequencer)
        return;
    // A copy of what was undone at the end: undone() shrinks as later tries succeed, while this
    // list stays for recycleStatus().
    m_undoneAtEnd = m_sequencer->undoneAtEnd();
    if (!m_undoneAtEnd.isEmpty()) {
        m_ended = QStringLiteral("failed");
        qCWarning(lcService, "recycle of module %d failed: %s", address(),
                  qPrintable(m_undoneAtEnd.join(QLatin1String("; "))));
        // The two lists can differ: a missed switch-off counts as undone at the end but is not
        // tried again, so undone() may be empty while m_undoneAtEnd is not.
        if (!m_sequencer->undone().isEmpty()) {
            // Not done is not finished: what the modules did not take goes
            // on being tried, and the recycle owns the relays until it is in.
            noteRecycle(QStringLiteral("Failed, tried again until the modules take it: %1")
                                .arg(m_undoneAtEnd.join(QLatin1String("; "))));
            emit pendingChanged();
            return;
        }
        // A switch-off missed is over: nothing is left to try again.
        noteRecycle(QStringLiteral("Failed: %1").arg(m_undoneAtEnd.join(QLatin1String("; "))));
    } else {
        m_ended = m_aborted ? QStringLiteral("aborted") : QStringLiteral("finished");
        qCInfo(lcService, "recycle of module %d %s", address(), qPrintable(m_ended));
    }
    // Deleted later, as this slot runs inside the sequencer's own signal.
    m_sequencer->deleteLater();
    m_sequencer = nullptr;
    emit pendingChanged();
}

// Lets go of a sequencer that was kept after a failed end, once its last piece of work is
// acknowledged. m_ended stays "failed", as the recycle did not end as planned.
void ServedRelays::recycleUndoneChanged()
{
    emit pendingChanged();
    // m_ended is cleared at the start and set when recycleStateChanged() has judged the end; until
    // then the sequencer is still needed there, so an empty list is no reason to drop it.
    if (!m_sequencer || m_sequencer->state() != Sequencer::Idle || m_ended.isEmpty()
        || !m_sequencer->undone().isEmpty())
        return;
    noteRecycle(QStringLiteral("What was left undone is done at last (read back)"));
    m_sequencer->deleteLater();
    m_sequencer = nullptr;
}

// Only a running recycle can be aborted. One that has ended but still has work undone gives 409,
// and its tries go on.
ServedRelays::Outcome ServedRelays::abortRecycle()
{
    const cuWaitGuard::Scope scope(m_waits);
    if (!m_sequencer || m_sequencer->state() == Sequencer::Idle)
        return error(409, QStringLiteral("no recycle runs on module %1").arg(address()));
    noteRecycle(QStringLiteral("Abort asked for"));
    m_sequencer->abortRecycle();
    // The abort may already have ended the recycle and cleared m_sequencer; recycleStatus() copes
    // with both cases.
    return recycleStatus();
}

// Brings the relays to rest before the service stops: the recycle is aborted first, then the
// switch-offs are ended, and what is pending after both is logged and put in the journal.
void ServedRelays::finish()
{
    const cuWaitGuard::Scope scope(m_waits);
    if (m_sequencer && m_sequencer->state() != Sequencer::Idle) {
        noteRecycle(QStringLiteral("Aborted: the service stops"));
        m_sequencer->abortRecycle();
    }
    // stopOffFor() also reads the relays from the module at its end, a wait that is spared when
    // there is no control to stop.
    if (std::any_of(m_controls.cbegin(), m_controls.cend(),
                    [](const QPointer<AdvancedRelayControl> &control) { return !control.isNull(); }))
        stopOffFor();
    // Nobody will try again: said where a person will look.
    QStringList left = m_sequencer ? m_sequencer->undone() : QStringList();
    for (int relay = 0; relay < ApiRouter::RelayCount; ++relay) {
        const AdvancedRelayControl *control = m_controls.at(size_t(relay));
        if (control && control->isPending())
            left.append(QStringLiteral("%1 not back on: %2")
                                .arg(relayTitle(relay), control->pendingReason()));
    }
    if (!left.isEmpty()) {
        qCWarning(lcService, "module %d: left undone as the service stops: %s", address(),
                  qPrintable(left.join(QLatin1String("; "))));
        note(QStringLiteral("Left undone as the service stops: %1")
                     .arg(left.join(QLatin1String("; "))));
    }
}

// Adds the step to m_events, under "state" for a state of the sequencer and under "note" for other
// remarks, so that a client can tell them apart, and passes it on to the journal.
void ServedRelays::noteRecycle(const QString &text, bool state)
{
    const QDateTime now = QDateTime::currentDateTime();
    m_events.append(QJsonObject{{QStringLiteral("time"), isoTime(now)},
                                {state ? QStringLiteral("state") : QStringLiteral("note"), text}});
    note(QStringLiteral("Recycle: %1").arg(text));
}

void ServedRelays::note(const QString &text)
{
    qCInfo(lcService, "module %d: %s", address(), qPrintable(text));
    // Without a journal the text still goes to the log.
    if (m_journal)
        m_journal->appendEvent(QDateTime::currentMSecsSinceEpoch(), text);
}
