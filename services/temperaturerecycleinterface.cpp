/*
 * Runs a recycle as a state machine driven by timers, relay signals and write acknowledgements.
 * startRecycle claims the modules, saves and sets the SSPD flags, and switches both relays off for
 * their times. The relays' processFinished moves the state on to cooling, and the cooling timer
 * ends in restoreSSPDParams, which puts the flags back and goes to Idle; an abort joins that same
 * end. Exchanges serve events, so the steps compare the plan number they began with to m_plan and
 * stop once it has moved on. After a run the claims are kept until undone() is empty.
 */
#include "temperaturerecycleinterface.h"

#include "acknowledgedwrite.h"
#include "advancedrelaycontrol.h"
#include "longtimer.h"
#include "moduleclaims.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"

#include <QPair>
#include <QPointer>
#include <QTimer>

namespace {
// The first relay is bit 0 of the relay byte and active low; the second is
// bit 1 and active high.
constexpr int FirstRelayMask = 0x01;
constexpr int SecondRelayMask = 0x02;
constexpr int SspdFlag1 = 1;
} // namespace

TemperatureRecycleInterface::TemperatureRecycleInterface(TempDriverM1 *driver,
                                                         const QList<QObject *> *sspdDrivers,
                                                         QObject *parent)
    : TemperatureRecycleInterface(driver, sspdDrivers, RelayLevels(), parent)
{}

TemperatureRecycleInterface::TemperatureRecycleInterface(TempDriverM1 *driver,
                                                         const QList<QObject *> *sspdDrivers,
                                                         RelayLevels levels, QObject *parent)
    : QObject(parent)
    , m_progressTimer(new QTimer(this))
    , m_coolingTimer(new LongTimer(this))
    , m_secondRelayControl(new AdvancedRelayControl(driver, SecondRelayMask, levels.second, this))
    , m_firstRelayControl(new AdvancedRelayControl(driver, FirstRelayMask, levels.first, this))
    , m_sspdDrivers(sspdDrivers)
    , m_driver(driver)
{
    // A timeout puts the flags back and ends the recycle; a repeating timer would run
    // restoreSSPDParams again after Idle.
    m_coolingTimer->setSingleShot(true);
    const std::pair<AdvancedRelayControl *, const char *> named[] = {
            {m_firstRelayControl, "relay0"}, {m_secondRelayControl, "relay1"}};
    for (const auto &[control, name] : named) {
        connect(control, &AdvancedRelayControl::switchOffMissed, this,
                [this, name = QLatin1String(name)](const QString &reason) {
                    m_missedSwitchOffs.append(
                            QStringLiteral("%1 not switched off: %2").arg(name, reason));
                });
    }
    for (AdvancedRelayControl *control : {m_secondRelayControl, m_firstRelayControl}) {
        if (driver)
            control->setPurpose(QStringLiteral("a recycle of module %1").arg(driver->address()));
        connect(control, &AdvancedRelayControl::switchPending, this,
                &TemperatureRecycleInterface::undoneChanged);
        // A pending switch only changes what undone() tells. An acknowledgement may have been the
        // last thing outstanding, so it also tries to release the claims.
        connect(control, &AdvancedRelayControl::switchAcknowledged, this, [this] {
            emit undoneChanged();
            releaseWhenSettled();
        });
    }

    connect(m_coolingTimer, &LongTimer::timeout, this,
            &TemperatureRecycleInterface::restoreSSPDParams);
    connect(m_progressTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::reportProgress);
    // First of all listeners, so that every later one reads the new state.
    connect(this, &TemperatureRecycleInterface::stateChanged, this,
            [this](TemperatureRecycleState state) { m_state = state; });
    connect(m_secondRelayControl, &AdvancedRelayControl::processFinished, this,
            [this] { relayFinished(m_secondRelayControl); });
    connect(m_firstRelayControl, &AdvancedRelayControl::processFinished, this,
            [this] { relayFinished(m_firstRelayControl); });
}

TemperatureRecycleInterface::~TemperatureRecycleInterface()
{
    // The relay controls switch their relays on as they go, and their writes
    // serve events: nothing of a recycle may reach this object meanwhile.
    ++m_plan;
    m_coolingTimer->stop();
    m_progressTimer->stop();
    disconnect(m_secondRelayControl, nullptr, this, nullptr);
    disconnect(m_firstRelayControl, nullptr, this, nullptr);
}

QString TemperatureRecycleInterface::stateText(TemperatureRecycleState state)
{
    switch (state) {
    case SavingParams:
        return QStringLiteral("Saving Params");
    case SetupSspd:
        return QStringLiteral("Setup SSPD");
    case StartingRecycle:
        return QStringLiteral("Starting Recycle");
    case Heating:
        return QStringLiteral("Heating");
    case Thermalization:
        return QStringLiteral("Thermalization");
    case CoolingDown:
        return QStringLiteral("Cooling Down");
    case FinishRecycling:
        return QStringLiteral("Finish Recycling");
    case ProcessAborted:
        return QStringLiteral("Process Aborted");
    case Idle:
        break;
    }
    return QString();
}

QString TemperatureRecycleInterface::stateName(TemperatureRecycleState state)
{
    const QString text = stateText(state);
    return text.isEmpty() ? QStringLiteral("Idle") : text;
}

void TemperatureRecycleInterface::setState(TemperatureRecycleState state)
{
    m_state = state;
}

// A walk under way goes on with its own copy; the next one, also the one that puts the flags back,
// takes the new list.
void TemperatureRecycleInterface::setSspdDrivers(const QList<QObject *> *sspdDrivers)
{
    m_sspdDrivers = sspdDrivers;
}

// visit is a generic lambda, instantiated once for each of the two driver types, so it can use
// their typed members directly. True means that the list was walked to its end under one plan; a
// null or empty list counts as walked.
template<typename Visit>
bool TemperatureRecycleInterface::forEachSspdDriver(quint64 plan, Visit visit) const
{
    if (!m_sspdDrivers)
        return plan == m_plan;
    // A copy: the synchronous exchanges serve events, and the caller's list
    // may change meanwhile, or a driver in it be deleted.
    QList<QPointer<QObject>> drivers;
    for (QObject *object : *m_sspdDrivers)
        drivers.append(object);
    for (const QPointer<QObject> &object : std::as_const(drivers)) {
        if (plan != m_plan)
            return false;
        // A driver deleted during an earlier visit leaves a null QPointer, on which both casts
        // fail, so it is passed over like a foreign object.
        if (auto *m1 = qobject_cast<SspdDriverM1 *>(object))
            visit(m1);
        else if (auto *m0 = qobject_cast<SspdDriverM0 *>(object))
            visit(m0);
    }
    return plan == m_plan;
}

// True means that the start was accepted, not that heating began: an abort during saving or setup
// makes that step return false, startHeating is left out, and the abort brings the recycle to its
// end.
bool TemperatureRecycleInterface::startRecycle(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    const cuWaitGuard::Scope scope(m_waits);
    // A start in the middle of a recycle would save the flags it holds as
    // the ones to put back, and leave the SSPD lines shorted.
    if (const QString holder = heldBy(); !holder.isEmpty()) {
        emit refused(holder);
        return false;
    }
    if (!claimModules())
        return false;
    // The plan is raised only once the claims are held, so a refused start leaves the plan, the
    // last failure and the missed switch-offs as they were.
    const quint64 plan = ++m_plan;
    m_undoneAtEnd.clear();
    m_missedSwitchOffs.clear();
    // Announced before the first exchange: m_state leaves Idle here, so a second start that comes
    // in while the modules are being read is refused by heldBy().
    emit stateChanged(StartingRecycle);
    m_progressValue = 0;
    if (saveSspdParams(plan) && setupSspd(plan))
        startHeating(heatingTime, thermalizationTime, coolingTime);
    return true;
}

// Looks at this object's own recycle first, then at other owners, and the first hit is the answer.
// It claims nothing itself; claimModules does that afterwards and can still be refused.
QString TemperatureRecycleInterface::heldBy() const
{
    const int address = m_driver ? m_driver->address() : 0;
    if (m_state != Idle)
        return QStringLiteral("a recycle of module %1 runs (%2)").arg(address).arg(stateName(m_state));
    if (const QStringList left = undone(); !left.isEmpty())
        return QStringLiteral("the last recycle of module %1 is not settled: %2")
                .arg(address)
                .arg(left.join(QLatin1String("; ")));
    if (m_driver) {
        const QString holder = ModuleClaims::of(m_driver)->heldBy(quint8(address),
                                                                   ModuleClaims::Relays, this);
        if (!holder.isEmpty())
            return QStringLiteral("the relays of module %1 are driven by %2").arg(address).arg(holder);
    }
    if (!m_sspdDrivers)
        return {};
    for (QObject *object : *m_sspdDrivers) {
        auto *sspd = qobject_cast<CommonDriver *>(object);
        if (!qobject_cast<SspdDriverM0 *>(object) && !qobject_cast<SspdDriverM1 *>(object))
            continue;
        const QString holder = ModuleClaims::of(sspd)->heldBy(sspd->address(),
                                                               ModuleClaims::SspdLineFlag, this);
        if (!holder.isEmpty())
            return QStringLiteral("flag 1 of SSPD module %1 is held by %2")
                    .arg(sspd->address())
                    .arg(holder);
    }
    return {};
}

// All or nothing: the first refusal gives back what was already taken. With the relays and one
// SSPD module claimed and the second SSPD module held elsewhere, both claims are released and
// refused() names the second module.
bool TemperatureRecycleInterface::claimModules()
{
    const int address = m_driver ? m_driver->address() : 0;
    const QString purpose = QStringLiteral("a recycle of module %1").arg(address);
    QList<QPair<CommonDriver *, int>> wanted;
    if (m_driver)
        wanted.append({m_driver, ModuleClaims::Relays});
    if (m_sspdDrivers) {
        for (QObject *object : *m_sspdDrivers) {
            if (qobject_cast<SspdDriverM0 *>(object) || qobject_cast<SspdDriverM1 *>(object))
                wanted.append({qobject_cast<CommonDriver *>(object), ModuleClaims::SspdLineFlag});
        }
    }
    for (const auto &[driver, parts] : std::as_const(wanted)) {
        ModuleClaims *claims = ModuleClaims::of(driver);
        QString holder;
        if (!claims->claim(driver->address(), parts, this, purpose, &holder)) {
            for (const QPointer<ModuleClaims> &claimed : std::as_const(m_claims)) {
                if (claimed)
                    claimed->release(this);
            }
            m_claims.clear();
            emit refused(QStringLiteral("module %1 is driven by %2").arg(driver->address()).arg(holder));
            return false;
        }
        // Drivers may share one ModuleClaims. release() is given just the owner, so one entry per
        // object is enough.
        if (!m_claims.contains(claims))
            m_claims.append(claims);
    }
    return true;
}

// Called wherever the last obstacle may have gone: at the end of a recycle, on an acknowledged
// write and when a driver is destroyed. The state check keeps the claims during a run, even at
// moments when nothing is undone.
void TemperatureRecycleInterface::releaseWhenSettled()
{
    if (m_state != Idle || !undone().isEmpty())
        return;
    for (const QPointer<ModuleClaims> &claims : std::as_const(m_claims)) {
        if (claims)
            claims->release(this);
    }
    m_claims.clear();
}

QStringList TemperatureRecycleInterface::undone() const
{
    QStringList undone;
    const auto why = [](const QString &reason) {
        return reason.isEmpty() ? QStringLiteral("not acknowledged yet") : reason;
    };
    const std::pair<const AdvancedRelayControl *, const char *> controls[] = {
            {m_firstRelayControl, "relay0"}, {m_secondRelayControl, "relay1"}};
    for (const auto &[control, name] : controls) {
        if (control->isPending())
            undone.append(QStringLiteral("%1 not %2: %3")
                                  .arg(QLatin1String(name),
                                       control->requested() ? QLatin1String("back on")
                                                            : QLatin1String("off"),
                                       why(control->pendingReason())));
    }
    for (const auto &[driver, write] : m_flagWrites) {
        if (!write->isPending())
            continue;
        // The direction is that of the latest writeFlag1: a write left pending by the setup reads
        // "not set", one left by the end of the recycle "not put back".
        const auto setting = m_flagSetting.find(driver);
        const bool sets = setting != m_flagSetting.end() && setting->second;
        undone.append(QStringLiteral("flag 1 of SSPD module %1 not %2: %3")
                              .arg(m_flagAddress.at(driver))
                              .arg(sets ? QLatin1String("set") : QLatin1String("put back"))
                              .arg(why(write->reason())));
    }
    return undone;
}

void TemperatureRecycleInterface::setRetryInterval(int milliseconds)
{
    m_retryInterval = milliseconds;
    m_firstRelayControl->setRetryInterval(milliseconds);
    m_secondRelayControl->setRetryInterval(milliseconds);
    for (const auto &[driver, write] : m_flagWrites)
        write->setRetryInterval(milliseconds);
}

void TemperatureRecycleInterface::setIdentityDue()
{
    m_firstRelayControl->setIdentityDue();
    m_secondRelayControl->setIdentityDue();
}

// Makes the write on first use and finds it again later, so setting and putting back go through
// the same object and a driver has one pending state, not two.
AcknowledgedWrite *TemperatureRecycleInterface::flagWrite(QObject *driver)
{
    const auto found = m_flagWrites.find(driver);
    if (found != m_flagWrites.end())
        return found->second;
    auto *commonDriver = qobject_cast<CommonDriver *>(driver);
    auto *write = new AcknowledgedWrite(commonDriver, this);
    m_flagAddress[driver] = commonDriver->address();
    // A driver goes with its module, when another module has taken the
    // address or the module is gone: its flag can no longer be written, and
    // its write must not be taken for the next driver's that the allocator
    // places at the same spot.
    connect(driver, &QObject::destroyed, this, [this, driver, write] {
        write->cancel();
        write->deleteLater();
        m_flagWrites.erase(driver);
        m_flagSetting.erase(driver);
        m_flagAddress.erase(driver);
        emit undoneChanged();
        releaseWhenSettled();
    });
    if (m_retryInterval > 0)
        write->setRetryInterval(m_retryInterval);
    connect(write, &AcknowledgedWrite::notTaken, this, &TemperatureRecycleInterface::undoneChanged);
    connect(write, &AcknowledgedWrite::acknowledged, this, [this] {
        emit undoneChanged();
        releaseWhenSettled();
    });
    m_flagWrites.emplace(driver, write);
    return write;
}

// One try writes the flag and then reads the status afresh; a failure of either is Unanswered.
// sets affects only the wording in undone(): putting back a flag that was on has on = true and
// sets = false. If on is true and the read-back shows false, the try ends as Disagrees, with the
// detail that flag 1 is still off.
template<typename Driver>
void TemperatureRecycleInterface::writeFlag1(Driver *driver, bool on, bool sets)
{
    m_flagSetting[driver] = sets;
    flagWrite(driver)->start([driver, on](QString *detail) {
        bool ok = false;
        driver->statusFlag1()->writeSync(on, &ok, SspdTries);
        if (!ok)
            return AcknowledgedWrite::Unanswered;
        const auto status = driver->status()->readFresh(&ok, SspdTries);
        if (!ok)
            return AcknowledgedWrite::Unanswered;
        if (status.flag(SspdFlag1) == on)
            return AcknowledgedWrite::Done;
        *detail = QStringLiteral("SSPD module %1 still reports flag 1 %2")
                          .arg(driver->address())
                          .arg(on ? QLatin1String("off") : QLatin1String("on"));
        return AcknowledgedWrite::Disagrees;
    });
}

// Has to run before setupSspd: a status read after flag 1 was written would save the recycle's own
// value as the one to put back.
bool TemperatureRecycleInterface::saveSspdParams(quint64 plan)
{
    emit stateChanged(SavingParams);
    return forEachSspdDriver(plan, [this, plan](auto *driver) {
        // A module that does not answer keeps flag 1 on when it is put back.
        SspdSavedParams saved;
        bool ok = false;
        const float dataFloat0 = driver->dataFloat0()->readSync(&ok, SspdTries);
        if (ok)
            saved.dataFloat0 = double(dataFloat0);
        const auto status = driver->status()->readSync(&ok, SspdTries);
        if (ok)
            saved.flag1 = status.flag(SspdFlag1);
        // An abort meanwhile has put back what the entry holds now.
        if (plan == m_plan)
            m_savedSspdParams[driver] = saved;
    });
}

// The result tells whether the plan still holds, not whether the flags were taken. A module that
// did not take flag 1 stays pending in undone(), and heating starts all the same.
bool TemperatureRecycleInterface::setupSspd(quint64 plan)
{
    emit stateChanged(SetupSspd);
    return forEachSspdDriver(plan, [this](auto *driver) { writeFlag1(driver, true, true); });
}

// The relays go off one after the other and differ in how long: with 60000 ms of heating and 30000
// ms of thermalization the first is asked off for 60000 ms, the second for 90000 ms. The gap
// between their ends is the thermalization phase.
void TemperatureRecycleInterface::startHeating(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    const quint64 plan = m_plan;
    emit stateChanged(Heating);
    m_heatingTime = heatingTime;
    m_thermalizationTime = thermalizationTime;
    m_coolingTime = coolingTime;
    m_recycleClock.start();
    m_firstRelayControl->temporarySetRelayOff(heatingTime);
    if (plan != m_plan)
        return;
    // Summed in 64 bits: two long phases together may pass what 32 hold.
    m_secondRelayControl->temporarySetRelayOff(
            std::chrono::milliseconds(qint64(heatingTime) + thermalizationTime));
    if (plan != m_plan)
        return;
    // An abort during the relay writes has already stopped this timer. Without the check above, it
    // would be started again here and tick on after the recycle has ended.
    m_progressTimer->start(ProgressTickMs);
}

// The second relay may also end Heating, because with a thermalization time of 0 both times are
// equal and it may report first. The recycle then goes straight to cooling, and the first relay's
// report finds CoolingDown and changes nothing.
void TemperatureRecycleInterface::relayFinished(AdvancedRelayControl *relay)
{
    // Each relay moves the recycle on only from the phases it ends. A
    // switch-back of a recycle that a new start has replaced finds the new
    // one still saving or setting up, and leaves it alone.
    if (relay == m_firstRelayControl) {
        if (m_state == Heating)
            emit stateChanged(Thermalization);
    } else if (m_state == Heating || m_state == Thermalization) {
        startWaitCoolingDown();
    }
}

void TemperatureRecycleInterface::startWaitCoolingDown()
{
    emit stateChanged(CoolingDown);
    m_coolingTimer->start(m_coolingTime);
}

void TemperatureRecycleInterface::restoreSSPDParams()
{
    const cuWaitGuard::Scope scope(m_waits);
    // An abort or a new start during the walk takes over the end.
    const quint64 plan = m_plan;
    m_progressTimer->stop();
    if (m_state != ProcessAborted)
        emit stateChanged(FinishRecycling);
    // The saved entry decides: a flag saved as on is written on, one saved as off is written off,
    // and a driver without an entry gets off.
    const bool restored = forEachSspdDriver(plan, [this](auto *driver) {
        const auto saved = m_savedSspdParams.find(driver);
        const bool flag1 = saved != m_savedSspdParams.end() && saved->second.flag1;
        writeFlag1(driver, flag1, false);
    });
    if (!restored)
        return;
    m_progressValue = 0;
    // A missed switch-off is over, not pending: nothing tries it again.
    m_undoneAtEnd = m_missedSwitchOffs + undone();
    // Comes after m_undoneAtEnd is filled, so a listener can ask failed() at once, and before
    // releaseWhenSettled(), which does nothing in another state. If a write is still pending, its
    // acknowledgement releases the claims later.
    emit stateChanged(Idle);
    emit progress(0);
    releaseWhenSettled();
}

// The plan is raised and the timers are stopped before the first write, so that no timeout ends
// the cooling while the relays are being stopped. restoreSSPDParams then picks up the same m_plan
// and works under the abort's plan.
void TemperatureRecycleInterface::abortRecycle()
{
    const cuWaitGuard::Scope scope(m_waits);
    const quint64 plan = ++m_plan;
    m_coolingTimer->stop();
    m_progressTimer->stop();
    // Each stop writes and waits; a newer abort or start meanwhile has the
    // last word.
    m_secondRelayControl->stop();
    if (plan != m_plan)
        return;
    m_firstRelayControl->stop();
    if (plan != m_plan)
        return;
    emit stateChanged(ProcessAborted);
    restoreSSPDParams();
}

// With phases of 60000, 30000 and 30000 ms the total is 120000; 45000 ms after heating began the
// value is 45000 * 10000 / 120000 = 3750. The signal carries that number, the return value just
// its low byte, 166.
uint8_t TemperatureRecycleInterface::reportProgress()
{
    // The elapsed share of the whole recycle, heating to the end of cooling.
    const quint64 total = quint64(m_heatingTime) + m_thermalizationTime + m_coolingTime;
    quint64 value = 0;
    if (total > 0 && m_recycleClock.isValid()) {
        const quint64 elapsed = qMin(quint64(m_recycleClock.elapsed()), total);
        // Multiplied before dividing, as elapsed / total in integers would stay 0 until the very
        // end. Three 32-bit times multiplied by 10000 still fit into 64 bits.
        value = elapsed * m_progressScale / total;
    }
    m_progressValue = uint32_t(value);
    emit progress(m_progressValue);
    return uint8_t(m_progressValue & 0xFF);
}

// Asks in the order in which the phases end and passes over a relay control that reports 0. With
// 60000 ms of heating and 30000 ms of thermalization, 70000 ms into the run the first has nothing
// left and the second gives about 20000.
qint64 TemperatureRecycleInterface::remainingTime() const
{
    if (const qint64 first = m_firstRelayControl->remainingTime())
        return first;
    if (const qint64 second = m_secondRelayControl->remainingTime())
        return second;
    return m_coolingTimer->remainingTime();
}

bool TemperatureRecycleInterface::relayState(int relay) const
{
    switch (relay) {
    case FirstRelay:
        return m_firstRelayControl->lastRelayState();
    case SecondRelay:
        return m_secondRelayControl->lastRelayState();
    default:
        return false;
    }
}

bool TemperatureRecycleInterface::readRelayState(int relay)
{
    const cuWaitGuard::Scope scope(m_waits);
    switch (relay) {
    case FirstRelay:
        return m_firstRelayControl->getRelayState();
    case SecondRelay:
        return m_secondRelayControl->getRelayState();
    default:
        return false;
    }
}

bool TemperatureRecycleInterface::checkRelays()
{
    const cuWaitGuard::Scope scope(m_waits);
    // Both are checked, whatever the first one says.
    const bool second = m_secondRelayControl->checkState();
    const bool first = m_firstRelayControl->checkState();
    return second && first;
}
