#ifndef RECYCLEPANEL_H
#define RECYCLEPANEL_H

#include "temperaturerecycleinterface.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class DriverTable;
class ExchangeQueue;
class PollJournal;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

// A temperature recycle of the cryostat, run from the temperature module
// (modification 1) by the library's sequencer: the times of its phases,
// the SSPD modules whose flag 1 it holds, a Start behind a question that
// says what will happen, and while it runs its state, its progress, the
// time left in the phase and Abort. Every change of state goes to the
// module's journal and to the panel's log.
//
// The sequencer runs on its own clock: a module that falls silent in the
// middle does not stop it. The panel says so while the module is silent,
// as the relays may not have followed.
//
// A recycle that ends with a switch-back or a flag 1 the modules have not
// taken keeps its sequencer, which goes on trying and holds the relays and
// the flags until all of it is in; the panel shows what is left and lets
// the sequencer go once nothing is. Meanwhile no new recycle starts, as
// the library's sequencer decides. What is left when the panel goes is
// given up, and the log and the journal say so.
class RecyclePanel : public QWidget
{
    Q_OBJECT

public:
    enum Unit { Seconds, Minutes, Hours };
    static constexpr int RemainingTickMs = 500;

    // An SSPD module that may take part, by its address.
    struct SspdModule
    {
        quint8 address = 0;
        QString name;
        QPointer<QObject> driver;
    };

    // table's driver is a TempDriverM1; journal is the module's.
    RecyclePanel(DriverTable *table, ExchangeQueue *queue, PollJournal *journal,
                 QWidget *parent = nullptr);
    ~RecyclePanel() override;

    // The modules offered for the next recycle; ticks of those offered
    // before are kept.
    void setSspdModules(const QList<SspdModule> &modules);
    QList<quint8> tickedSspdModules() const;
    void setSspdTicked(quint8 address, bool ticked);

    void setTime(TemperatureRecycleInterface::TemperatureRecycleState phase, double value,
                 Unit unit);
    // In milliseconds, as the fields give it; 0 for a phase without a field.
    qint64 time(TemperatureRecycleInterface::TemperatureRecycleState phase) const;

    bool isRunning() const;
    // What the last recycle, ended, has left that the modules have not
    // taken yet and is still tried; empty while one runs.
    QStringList undone() const;
    TemperatureRecycleInterface::TemperatureRecycleState state() const;
    // Null before the first start, and once an ended recycle has nothing
    // left to do.
    TemperatureRecycleInterface *sequencer() const { return m_sequencer; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *stateLabel() const { return m_state; }
    QLabel *statusLabel() const { return m_status; }
    QPlainTextEdit *log() const { return m_log; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *abortButton() const { return m_abort; }
    // What Start asks before it begins.
    QString plan() const;

public slots:
    // Asks, then starts.
    void start();
    void abort();
    // The relays' own timing runs and keeps them from the recycle.
    void setRelaysTimed(bool timed);
    // Whether the module answers its polls.
    void setModuleSilent(bool silent);

signals:
    void runningChanged(bool running);
    // Why the relays are the recycle's now, for people; empty once the
    // sequencer has let them go.
    void relaysHeldChanged(const QString &why);

private:
    struct PhaseTime
    {
        QDoubleSpinBox *value = nullptr;
        QComboBox *unit = nullptr;
    };

    QWidget *createTimes();
    void begin();
    void refused(const QString &reason);
    void stateChanged(TemperatureRecycleInterface::TemperatureRecycleState state);
    void undoneChanged();
    // Lets the sequencer of an ended recycle go.
    void releaseSequencer();
    void showUndone(const QStringList &undone);
    void showProgress(uint32_t value);
    void updateRemaining();
    void updateControls();
    void note(const QString &text);
    void relayByteRead(const QByteArray &image);
    // After the end: whether the relays are back on as the module reports.
    void checkRelaysBack(quint8 relayByte);
    int phaseIndex(TemperatureRecycleInterface::TemperatureRecycleState phase) const;

    DriverTable *const m_table;
    ExchangeQueue *const m_queue;
    const QPointer<PollJournal> m_journal;
    const quint8 m_address;
    TemperatureRecycleInterface *m_sequencer = nullptr;
    // The list the sequencer walks: the ticked modules' drivers at start.
    QList<QObject *> m_sspdDrivers;
    QList<SspdModule> m_sspdModules;
    QList<QCheckBox *> m_sspdBoxes;
    QVBoxLayout *m_sspdLayout;
    QLabel *m_noSspd;
    PhaseTime m_times[3];
    QLabel *m_state;
    QProgressBar *m_progress;
    QLabel *m_remaining;
    QLabel *m_status;
    QPlainTextEdit *m_log;
    QPushButton *m_start;
    QPushButton *m_abort;
    QTimer *m_remainingTimer;
    bool m_starting = false;
    bool m_relaysTimed = false;
    bool m_silent = false;
    bool m_running = false;
    // Set at the end of a recycle until the module has reported its relays.
    bool m_relaysToCheck = false;
    // Set when the modules took what a recycle had left undone at its end.
    bool m_doneLate = false;
    // What the status shows as left undone, so that a retry that changes
    // nothing leaves the status as it is.
    QStringList m_shownUndone;
    QString m_relaysHeld;
};

#endif // RECYCLEPANEL_H
