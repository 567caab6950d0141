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
    TemperatureRecycleInterface::TemperatureRecycleState state() const;
    // Null before the first start.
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
};

#endif // RECYCLEPANEL_H
