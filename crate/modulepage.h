#ifndef MODULEPAGE_H
#define MODULEPAGE_H

#include "cratescan.h"
#include "drivertable.h"

#include <QByteArray>
#include <QList>
#include <QTime>
#include <QWidget>

#include <memory>

class ChannelTablePanel;
class ExchangeQueue;
class LiveValueList;
class ModulePoller;
class PollJournal;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class RecyclePanel;
class RelayPanel;
class SettingsForm;
class StaleReading;
class TrendChart;

// Everything the crate window shows of one module, made from the module's
// table so that every kind is served alike: its live values, polled at an
// interval of its own and greyed while the module is silent; a trend of the
// values the user ticks; its settings; its commands, each behind a
// question; and the procedures of its kind (relays and recycle of the
// temperature module, the temperature modules' calibration tables). Every reading goes to the module's journal.
class ModulePage : public QWidget
{
    Q_OBJECT

public:
    // The table's driver is bound to the link and the module's address.
    // unit names the control unit in the journal.
    ModulePage(const CrateScan::Module &module, std::unique_ptr<DriverTable> table,
               ExchangeQueue *queue, const QString &unit, const QString &journalFolder,
               QWidget *parent = nullptr);
    ~ModulePage() override;

    const CrateScan::Module &module() const { return m_module; }
    DriverTable *table() const { return m_table.get(); }
    ModulePoller *poller() const { return m_poller; }
    const LiveValueList &values() const { return *m_values; }
    PollJournal *journal() const { return m_journal; }
    TrendChart *trends() const { return m_trends; }
    SettingsForm *settings() const { return m_settings; }
    // Null for a module without relays.
    RelayPanel *relays() const { return m_relays; }
    RecyclePanel *recycle() const { return m_recycle; }
    // Null for a module without calibration tables.
    ChannelTablePanel *tables() const { return m_tables; }
    // The label that shows a live value, and the box that trends it.
    QLabel *valueLabel(int value) const { return m_valueLabels.at(value); }
    QCheckBox *trendBox(int value) const { return m_trendBoxes.value(value); }
    // The last round's images; empty before the first answer.
    const QList<QByteArray> &lastImages() const { return m_lastImages; }
    bool isStale() const;

    // Stops the poll and goes once no exchange of the module is waiting.
    void retire();

public slots:
    // Asks whether to send the command, and sends it on yes.
    void execute(const QString &command);

private:
    void polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images);
    void unanswered(const QTime &askedAt);
    QWidget *createLiveValues();
    QWidget *createCommands();

    const CrateScan::Module m_module;
    const std::unique_ptr<DriverTable> m_table;
    ExchangeQueue *const m_queue;
    ModulePoller *m_poller;
    std::unique_ptr<LiveValueList> m_values;
    PollJournal *m_journal;
    TrendChart *m_trends = nullptr;
    SettingsForm *m_settings = nullptr;
    RelayPanel *m_relays = nullptr;
    RecyclePanel *m_recycle = nullptr;
    ChannelTablePanel *m_tables = nullptr;
    QDoubleSpinBox *m_interval = nullptr;
    QList<QLabel *> m_valueLabels;
    QList<QCheckBox *> m_trendBoxes;
    // One per entry the poll reads: its labels go grey together.
    QList<StaleReading> m_readings;
    QList<QByteArray> m_lastImages;
    QLabel *m_commandStatus = nullptr;
};

#endif // MODULEPAGE_H
