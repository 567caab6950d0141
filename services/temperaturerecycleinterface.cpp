#include "temperaturerecycleinterface.h"

#include "advancedrelaycontrol.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"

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
    : QObject(parent)
    , m_progressTimer(new QTimer(this))
    , m_coolingTimer(new QTimer(this))
    , m_secondRelayControl(new AdvancedRelayControl(driver, SecondRelayMask, true, this))
    , m_firstRelayControl(new AdvancedRelayControl(driver, FirstRelayMask, false, this))
    , m_sspdDrivers(sspdDrivers)
{
    m_coolingTimer->setSingleShot(true);
    // The phases are the cryostat's; a coarse timer could end one 5 % early.
    m_coolingTimer->setTimerType(Qt::PreciseTimer);

    connect(m_coolingTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::restoreSSPDParams);
    connect(m_progressTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::reportProgress);
    // First of all listeners, so that every later one reads the new state.
    connect(this, &TemperatureRecycleInterface::stateChanged, this,
            [this](TemperatureRecycleState state) { m_state = state; });
    connect(m_secondRelayControl, &AdvancedRelayControl::processFinished, this,
            &TemperatureRecycleInterface::startWaitCoolingDown);
    connect(m_firstRelayControl, &AdvancedRelayControl::processFinished, this,
            [this] { emit stateChanged(Thermalization); });
}

TemperatureRecycleInterface::~TemperatureRecycleInterface() = default;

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

void TemperatureRecycleInterface::setState(TemperatureRecycleState state)
{
    m_state = state;
}

void TemperatureRecycleInterface::setSspdDrivers(const QList<QObject *> *sspdDrivers)
{
    m_sspdDrivers = sspdDrivers;
}

template<typename Visit>
void TemperatureRecycleInterface::forEachSspdDriver(Visit visit) const
{
    if (!m_sspdDrivers)
        return;
    // A copy: the synchronous exchanges serve events, and the caller's list
    // may change meanwhile.
    const QList<QObject *> drivers = *m_sspdDrivers;
    for (QObject *object : drivers) {
        if (auto *m1 = qobject_cast<SspdDriverM1 *>(object))
            visit(m1);
        else if (auto *m0 = qobject_cast<SspdDriverM0 *>(object))
            visit(m0);
    }
}

void TemperatureRecycleInterface::startRecycle(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    emit stateChanged(StartingRecycle);
    m_progressValue = 0;
    saveSspdParams();
    setupSspd();
    startHeating(heatingTime, thermalizationTime, coolingTime);
}

void TemperatureRecycleInterface::saveSspdParams()
{
    emit stateChanged(SavingParams);
    forEachSspdDriver([this](auto *driver) {
        // A module that does not answer keeps flag 1 on when it is put back.
        SspdSavedParams saved;
        bool ok = false;
        const float dataFloat0 = driver->dataFloat0()->readSync(&ok, SspdTries);
        if (ok)
            saved.dataFloat0 = double(dataFloat0);
        const auto status = driver->status()->readSync(&ok, SspdTries);
        if (ok)
            saved.flag1 = status.flag(SspdFlag1);
        m_savedSspdParams[driver] = saved;
    });
}

void TemperatureRecycleInterface::setupSspd()
{
    emit stateChanged(SetupSspd);
    forEachSspdDriver(
            [](auto *driver) { driver->statusFlag1()->writeSync(true, nullptr, SspdTries); });
}

void TemperatureRecycleInterface::startHeating(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    emit stateChanged(Heating);
    m_heatingTime = heatingTime;
    m_thermalizationTime = thermalizationTime;
    m_coolingTime = coolingTime;
    m_recycleClock.start();
    m_firstRelayControl->temporarySetRelayOff(heatingTime);
    m_secondRelayControl->temporarySetRelayOff(heatingTime + thermalizationTime);
    m_progressTimer->start(ProgressTickMs);
}

void TemperatureRecycleInterface::startWaitCoolingDown()
{
    emit stateChanged(CoolingDown);
    m_coolingTimer->start(int(m_coolingTime));
}

void TemperatureRecycleInterface::restoreSSPDParams()
{
    m_progressTimer->stop();
    if (m_state != ProcessAborted)
        emit stateChanged(FinishRecycling);
    forEachSspdDriver([this](auto *driver) {
        const auto saved = m_savedSspdParams.find(driver);
        const bool flag1 = saved != m_savedSspdParams.end() && saved->second.flag1;
        driver->statusFlag1()->writeSync(flag1, nullptr, SspdTries);
    });
    m_progressValue = 0;
    emit stateChanged(Idle);
    emit progress(0);
}

void TemperatureRecycleInterface::abortRecycle()
{
    m_coolingTimer->stop();
    m_progressTimer->stop();
    m_secondRelayControl->stop();
    m_firstRelayControl->stop();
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

int TemperatureRecycleInterface::remainingTime() const
{
    if (const int first = m_firstRelayControl->remainingTime())
        return first;
    if (const int second = m_secondRelayControl->remainingTime())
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
    // Both are checked, whatever the first one says.
    const bool second = m_secondRelayControl->checkState();
    const bool first = m_firstRelayControl->checkState();
    return second && first;
}
