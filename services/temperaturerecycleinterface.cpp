#include "temperaturerecycleinterface.h"

#include "advancedrelaycontrol.h"
#include "longtimer.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"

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
{
    m_coolingTimer->setSingleShot(true);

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

void TemperatureRecycleInterface::setSspdDrivers(const QList<QObject *> *sspdDrivers)
{
    m_sspdDrivers = sspdDrivers;
}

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
        if (auto *m1 = qobject_cast<SspdDriverM1 *>(object))
            visit(m1);
        else if (auto *m0 = qobject_cast<SspdDriverM0 *>(object))
            visit(m0);
    }
    return plan == m_plan;
}

void TemperatureRecycleInterface::startRecycle(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    const cuWaitGuard::Scope scope(m_waits);
    const quint64 plan = ++m_plan;
    emit stateChanged(StartingRecycle);
    m_progressValue = 0;
    if (saveSspdParams(plan) && setupSspd(plan))
        startHeating(heatingTime, thermalizationTime, coolingTime);
}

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

bool TemperatureRecycleInterface::setupSspd(quint64 plan)
{
    emit stateChanged(SetupSspd);
    return forEachSspdDriver(plan, [](auto *driver) {
        driver->statusFlag1()->writeSync(true, nullptr, SspdTries);
    });
}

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
    m_progressTimer->start(ProgressTickMs);
}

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
    const bool restored = forEachSspdDriver(plan, [this](auto *driver) {
        const auto saved = m_savedSspdParams.find(driver);
        const bool flag1 = saved != m_savedSspdParams.end() && saved->second.flag1;
        driver->statusFlag1()->writeSync(flag1, nullptr, SspdTries);
    });
    if (!restored)
        return;
    m_progressValue = 0;
    emit stateChanged(Idle);
    emit progress(0);
}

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

uint8_t TemperatureRecycleInterface::reportProgress()
{
    // The elapsed share of the whole recycle, heating to the end of cooling.
    const quint64 total = quint64(m_heatingTime) + m_thermalizationTime + m_coolingTime;
    quint64 value = 0;
    if (total > 0 && m_recycleClock.isValid()) {
        const quint64 elapsed = qMin(quint64(m_recycleClock.elapsed()), total);
        value = elapsed * m_progressScale / total;
    }
    m_progressValue = uint32_t(value);
    emit progress(m_progressValue);
    return uint8_t(m_progressValue & 0xFF);
}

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
