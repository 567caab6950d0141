#ifndef SERVEDMODULE_H
#define SERVEDMODULE_H

#include "cratescan.h"
#include "drivertable.h"
#include "servicemetrics.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>

class ExchangeQueue;
class InfluxWriter;
class LiveValueList;
class ModulePoller;
class PollJournal;
class ServedRelays;
struct JournalModule;

// One module of the crate as the service keeps it: its driver and table,
// the poll of its live values, its journal and its series of metrics. Every
// reading goes to the journal and the metrics as it arrives.
class ServedModule : public QObject
{
    Q_OBJECT

public:
    // What a module is served with besides its table.
    struct Outlets
    {
        ExchangeQueue *queue = nullptr;
        ServiceMetrics *metrics = nullptr;
        // Null for none.
        InfluxWriter *influx = nullptr;
        QString journalFolder;
    };

    // table's driver is bound to the link; what outlets point to must
    // outlive the module. limits: by the values' names in the table.
    ServedModule(const CrateScan::Module &found, std::unique_ptr<DriverTable> table,
                 const Outlets &outlets, const QHash<QString, double> &limits,
                 const JournalModule &journalled, QObject *parent = nullptr);
    ~ServedModule() override;

    const CrateScan::Module &found() const { return m_found; }
    DriverTable *table() const { return m_table.get(); }
    ModulePoller *poller() const { return m_poller; }
    // The site's name, else the module's type.
    QString name() const;
    // Whether the last poll was answered; false before the first.
    bool isUp() const { return m_up; }
    // Null for a module without relays.
    ServedRelays *relays() const { return m_relays; }

    // Stops the poll and deletes the module once no exchange of its
    // driver waits any more.
    void retire();
    bool isRetired() const { return m_retired; }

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
    InfluxWriter *const m_influx;
    // What the unit, the module's address, kind and name tag its points
    // with in InfluxDB.
    QList<QPair<QString, QString>> m_influxTags;
    ModulePoller *m_poller;
    std::unique_ptr<LiveValueList> m_values;
    // Each live value's name in the table, as its series and points carry
    // it; empty for a value that is no number.
    QStringList m_properties;
    PollJournal *m_journal;
    ServedRelays *m_relays = nullptr;
    ServiceMetrics::Module *m_series = nullptr;
    bool m_up = false;
    bool m_retired = false;
};

#endif // SERVEDMODULE_H
