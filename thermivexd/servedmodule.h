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
//
// A module that fell silent, or whose link was lost, may be another module
// when it answers again: a unit restarted with its modules moved, say. Its
// identity (type, modification, UDID) is then asked again before a reading
// of it is published or anything is written to it; a module that answers
// with another kind or UDID is reported as replaced, and its old
// description is never used for it again.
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

    // Whether the identity must be asked again before the next write or
    // published reading.
    bool isIdentityDue() const { return m_identityDue; }
    // After a silence of the module or a loss of the link.
    void setIdentityDue();
    // Asks the module's identity and compares it with the one it was found
    // with; waits for the answers, so the caller holds the module's turn of
    // the queue. True when it is the same module; otherwise false with the
    // HTTP status and a message for the user (504 no answer, 409 another
    // module, which replaced() has then announced).
    bool identifyAgain(int *status, QString *message);

    // A change of the module, whoever made it, to its journal.
    void noteEvent(const QString &text);

signals:
    // The module answered a poll after it did not, or the other way round.
    void upChanged(bool up);
    // Another module answers at the address: now is what it told.
    void replaced(const CrateScan::Module &now);

private:
    void polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images);
    void unanswered();
    void setUp(bool up);
    // Identifies the module again in a turn of its own, then polls on.
    void identifyBeforePublishing();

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
    ExchangeQueue *const m_queue;
    bool m_up = false;
    bool m_retired = false;
    // The scan has just identified it.
    bool m_identityDue = false;
    bool m_identifying = false;
};

#endif // SERVEDMODULE_H
