#ifndef TEMPERATURERECYCLEINTERFACE_H
#define TEMPERATURERECYCLEINTERFACE_H

#include "cuwaitguard.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

class AcknowledgedWrite;
class AdvancedRelayControl;
class LongTimer;
class ModuleClaims;
class QTimer;
class TempDriverM1;

// What a recycle puts back into an SSPD module afterwards.
struct SspdSavedParams
{
    double dataFloat0 = 0;
    bool flag1 = true;
};

// Runs a temperature recycle of the cryostat: status flag 1 of every listed
// SSPD module is held on while the two relays of the temperature module
// (modification 1) heat for a time and let the cryostat settle for a
// further time; after a cooling-down time every module's flag 1 is put back.
//
// Users follow a recycle through stateChanged and a progress tick every
// 200 ms. The relay controls switch the relays back by themselves; the
// sequencer only reacts to their processFinished. The driver list and the
// drivers belong to the caller and must outlive the sequencer; objects in
// the list that are no SSPD driver are passed over.
//
// Every walk over the SSPD modules and every relay write serves events, so an
// abort, a new start or a deleteLater() may come in the middle of a step. A
// deletion waits until the step is over (cuWaitGuard); an abort or a new
// start makes a new plan, and the step of the old one does nothing more once
// its exchange is over. Phases may be longer than an int of milliseconds.
//
// A relay switch or a flag written counts only once the module acknowledged
// it and a read-back agrees. What has not is pending (undone()): it is
// tried again on a schedule, also after the recycle has reached Idle, and a
// recycle that reaches Idle with something undone has failed (failed(),
// undoneAtEnd()), as has one whose relay never took a switch-off of its
// phases before the switch-back: the relay did not heat, though it reads
// back on as asked. From its start until nothing of it is undone the
// recycle owns the temperature module's relays and the SSPD modules' flag
// 1 (ModuleClaims): it does not start while another owner holds them, nor
// while a recycle of its own runs or is still undone.
class TemperatureRecycleInterface : public QObject
{
    Q_OBJECT

public:
    // The steps of a recycle. The numbers are not the order of a run, which
    // goes StartingRecycle, SavingParams, SetupSspd, Heating,
    // Thermalization, CoolingDown, FinishRecycling, Idle.
    enum TemperatureRecycleState : qint32 {
        Idle = 0,
        SavingParams = 1,
        SetupSspd = 2,
        StartingRecycle = 3,
        Heating = 4,
        Thermalization = 5,
        CoolingDown = 6,
        FinishRecycling = 7,
        ProcessAborted = 8,
    };
    Q_ENUM(TemperatureRecycleState)

    static constexpr int ProgressTickMs = 200;
    static constexpr int SspdTries = 5;
    static constexpr uint32_t ProgressScale = 10000;
    static constexpr int FirstRelay = 1;
    static constexpr int SecondRelay = 2;

    // The level of its status bit at which each relay counts as on. The
    // defaults are the wiring the recycle was made for; a site whose
    // relays are wired otherwise gives its own.
    struct RelayLevels
    {
        bool first = false;
        bool second = true;

        // The levels given, the defaults for those not given.
        static RelayLevels given(std::optional<bool> first, std::optional<bool> second)
        {
            const RelayLevels defaults;
            return {first.value_or(defaults.first), second.value_or(defaults.second)};
        }
        // Of relay 0 (first) or 1 (second).
        bool level(int relay) const { return relay == 0 ? first : second; }
    };

    TemperatureRecycleInterface(TempDriverM1 *driver, const QList<QObject *> *sspdDrivers,
                                QObject *parent = nullptr);
    TemperatureRecycleInterface(TempDriverM1 *driver, const QList<QObject *> *sspdDrivers,
                                RelayLevels levels, QObject *parent = nullptr);
    ~TemperatureRecycleInterface() override;

    // Heating, thermalisation and cooling-down times in milliseconds. False,
    // with refused() and nothing sent, while a recycle runs or is undone, or
    // while another owner holds the relays or a flag.
    bool startRecycle(uint32_t heatingTime, uint32_t thermalizationTime, uint32_t coolingTime);
    void abortRecycle();

    // Why a start would be refused now; empty when it may start.
    QString heldBy() const;
    // What of the recycle the modules have not acknowledged yet, for
    // people ("relay0 not back on: module 1 did not answer").
    QStringList undone() const;
    // Whether the last recycle reached Idle with something undone, or with
    // a switch-off of its phases never taken ("relay0 not switched off:
    // ..."), and what that was then.
    bool failed() const { return !m_undoneAtEnd.isEmpty(); }
    QStringList undoneAtEnd() const { return m_undoneAtEnd; }
    // From the end of one try of a pending write to the next.
    void setRetryInterval(int milliseconds);
    // The temperature module may be another one now: its relays' next
    // switch first asks its UDID.
    void setIdentityDue();

    // Milliseconds left in the current phase; -1 when no phase runs.
    qint64 remainingTime() const;
    // FirstRelay or SecondRelay: the state its last check saw, and the
    // state read from the module now. Any other selector gives false.
    bool relayState(int relay) const;
    bool readRelayState(int relay);
    // Checks both relays; true when both are as asked for, within their
    // tolerance.
    bool checkRelays();

    void setSspdDrivers(const QList<QObject *> *sspdDrivers);
    TemperatureRecycleState state() const { return m_state; }
    // Stores the state without announcing it.
    void setState(TemperatureRecycleState state);
    uint32_t progressValue() const { return m_progressValue; }
    static QString stateText(TemperatureRecycleState state);
    // The state's text, "Idle" for the idle state that has none.
    static QString stateName(TemperatureRecycleState state);

signals:
    void stateChanged(TemperatureRecycleState state);
    void progress(uint32_t value);
    // undone() has changed.
    void undoneChanged();
    // A start was refused: reason says why.
    void refused(const QString &reason);

public slots:
    void restoreSSPDParams();
    void startWaitCoolingDown();
    uint8_t reportProgress();

private:
    // The steps of a start; false once another plan has begun.
    bool saveSspdParams(quint64 plan);
    bool setupSspd(quint64 plan);
    void startHeating(uint32_t heatingTime, uint32_t thermalizationTime, uint32_t coolingTime);
    // Calls visit with every SSPD driver of the list, in its order, typed.
    // Stops early, false, once another plan has begun.
    template<typename Visit>
    bool forEachSspdDriver(quint64 plan, Visit visit) const;
    void relayFinished(AdvancedRelayControl *relay);
    // Writes flag 1 of an SSPD module until the module has taken it: on,
    // for the recycle (sets), or as it was before (puts back, whatever the
    // value).
    template<typename Driver>
    void writeFlag1(Driver *driver, bool on, bool sets);
    AcknowledgedWrite *flagWrite(QObject *driver);
    // Claims what the recycle drives; false, refused, when another owner
    // holds any of it.
    bool claimModules();
    // Lets go of the modules once nothing is undone and no recycle runs.
    void releaseWhenSettled();

    QTimer *m_progressTimer;
    LongTimer *m_coolingTimer;
    uint32_t m_progressValue = 0;
    TemperatureRecycleState m_state = Idle;
    const uint32_t m_progressScale = ProgressScale;
    uint32_t m_heatingTime = 0;
    uint32_t m_thermalizationTime = 0;
    uint32_t m_coolingTime = 0;
    AdvancedRelayControl *m_secondRelayControl;
    AdvancedRelayControl *m_firstRelayControl;
    const QList<QObject *> *m_sspdDrivers;
    // Keyed by driver; an entry is replaced by the next save, never removed.
    std::map<const QObject *, SspdSavedParams> m_savedSspdParams;
    // Runs from the start of heating, for the progress.
    QElapsedTimer m_recycleClock;
    // Counts the starts and aborts: a step that finds another count after a
    // wait belongs to a plan that is over.
    quint64 m_plan = 0;
    TempDriverM1 *const m_driver;
    // Flag 1 of each SSPD module, set or put back; keyed by driver.
    std::map<const QObject *, AcknowledgedWrite *> m_flagWrites;
    // Whether the flag write of the driver sets the flag (else puts it back).
    std::map<const QObject *, bool> m_flagSetting;
    // The bus address of each, told also once the driver has gone.
    std::map<const QObject *, quint8> m_flagAddress;
    int m_retryInterval = 0;
    QStringList m_undoneAtEnd;
    // The switch-offs of this recycle's phases never taken, for people.
    QStringList m_missedSwitchOffs;
    QList<QPointer<ModuleClaims>> m_claims;
    cuWaitGuard m_waits{this};
};

#endif // TEMPERATURERECYCLEINTERFACE_H
