#ifndef RELAYPANEL_H
#define RELAYPANEL_H

#include "sitefile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AdvancedRelayControl;
class DriverTable;
class ExchangeQueue;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class TempDriverM1;

// The two relays of a temperature module (modification 1): each one's state
// as the module reports it in its relay byte, switched on or off, off for a
// while, or off on a repeating schedule with the time to its next step
// counting down.
//
// A relay is "on" at its active level, which the site file gives per relay;
// without it, the level the recycle was made for. Plain switching writes
// the relay byte with only that relay in its mask. A switch-off for a
// while and a schedule are run by an AdvancedRelayControl, which lives
// while its timing runs and switches the relay back on when it ends; while
// it runs, the relay's plain switches wait for its Stop.
//
// Whoever else owns a relay (ModuleClaims: a recycle, until the modules
// have taken all of it) keeps its switches from this panel, which says
// why.
//
// Every exchange runs in the module's turn of the link's queue.
class RelayPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RelayCount = 2;
    static constexpr int CountdownTickMs = 250;

    // table's driver is a TempDriverM1.
    RelayPanel(DriverTable *table, ExchangeQueue *queue, QWidget *parent = nullptr);
    ~RelayPanel() override;

    // The level at which relay is on, and its name, as the site file gives
    // them or by default.
    static bool activeLevel(const SiteFile::Module &site, int relay);
    static QString relayName(const SiteFile::Module &site, int relay);
    // A time left as hh:mm:ss, a second begun counted whole.
    static QString durationText(qint64 milliseconds);

    // True: on, false: off; unset before the module has told.
    std::optional<bool> relayOn(int relay) const;
    // Whether the relay byte has relay on, at its level.
    static bool isOn(const SiteFile::Module &site, quint8 relayByte, int relay);
    // Whether a switch-off for a while or a schedule runs on a relay.
    bool isTiming() const;
    QLabel *stateLabel(int relay) const { return m_rows.at(relay).state; }
    QLabel *countdownLabel(int relay) const { return m_rows.at(relay).countdown; }
    QSpinBox *offForBox(int relay) const { return m_rows.at(relay).offFor; }
    QSpinBox *periodBox(int relay) const { return m_rows.at(relay).period; }
    QSpinBox *scheduledOffBox(int relay) const { return m_rows.at(relay).scheduledOff; }

public slots:
    void switchRelay(int relay, bool on);
    // For offFor seconds, then on again by itself.
    void switchOffFor(int relay);
    // Off for the scheduled time every period, the first time one period
    // from now.
    void startSchedule(int relay);
    // Ends what runs on the relay; the relay goes back on.
    void stopTiming(int relay);
    // Why the recycle keeps both relays now; empty when it does not.
    void setHeldByRecycle(const QString &why);

signals:
    void timingChanged(bool timing);

private:
    struct Row
    {
        QLabel *state = nullptr;
        QLabel *countdown = nullptr;
        QPushButton *on = nullptr;
        QPushButton *off = nullptr;
        QSpinBox *offFor = nullptr;
        QPushButton *offForButton = nullptr;
        QSpinBox *period = nullptr;
        QSpinBox *scheduledOff = nullptr;
        QPushButton *scheduleButton = nullptr;
        QPushButton *stop = nullptr;
        QPointer<AdvancedRelayControl> control;
    };

    QWidget *createRow(int relay);
    void relayByteRead(const QByteArray &image);
    // Runs work with the relay's control, made in the module's turn if
    // there is none.
    void withControl(int relay, const std::function<void(AdvancedRelayControl *)> &work);
    void controlFinished(int relay);
    void updateRows();
    void showResult(const QString &text);
    // Who else drives the relay now, for people; empty when this panel
    // may switch it.
    QString heldBy(int relay) const;

    DriverTable *const m_table;
    TempDriverM1 *const m_driver;
    ExchangeQueue *const m_queue;
    const quint8 m_address;
    QList<Row> m_rows;
    QLabel *m_status;
    QTimer *m_countdown;
    std::optional<quint8> m_relayByte;
    QString m_heldByRecycle;
    bool m_timing = false;
};

#endif // RELAYPANEL_H
