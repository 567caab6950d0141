#ifndef SERVEDMODULE_H
#define SERVEDMODULE_H

#include "cratescan.h"
#include "drivertable.h"
#include "servicemetrics.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class ExchangeQueue;
class LiveValueList;
class ModulePoller;
class PollJournal;
struct JournalModule;

// One module of the crate as the service keeps it: its driver and table,
// the poll of its live values, its journal and its series of metrics. Every
// reading goes to the journal and the metrics as it arrives.
class ServedModule : public QObject
{
    Q_OBJECT

public:
    // table's driver is bound to the link; queue and metrics must outlive
    // the module. limits: by the values' names in the table.
    ServedModule(const CrateScan::Module &found, std::unique_ptr<DriverTable> table,
                 ExchangeQueue *queue, ServiceMetrics *metrics,
                 const QHash<QString, double> &limits, const QString &journalFolder,
                 const JournalModule &journalled, QObject *parent = nullptr);
    ~ServedModule() override;

    const CrateScan::Module &found() const { return m_found; }
    DriverTable *table() const { return m_table.get(); }
    ModulePoller *poller() const { return m_poller; }
    // The site's name, else the module's type.
    QString name() const;
    // Whether the last poll was answered; false before the first.
    bool isUp() const { return m_up; }

    // Stops the poll and deletes the module once no exchange of its
    // driver waits any more.
    void retire();

signals:
    // The module answered a poll after it did not, or the other way round.
    void upChanged(bool up);

private:
    void polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images);
    void unanswered();
    void setUp(bool up);

    const CrateScan::Module m_found;
    std::unique_ptr<DriverTable> m_table;
    ServiceMetrics *const m_metrics;
    ModulePoller *m_poller;
    std::unique_ptr<LiveValueList> m_values;
    PollJournal *m_journal;
    ServiceMetrics::Module *m_series = nullptr;
    bool m_up = false;
};

#endif // SERVEDMODULE_H
