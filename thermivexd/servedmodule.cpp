#include "servedmodule.h"

#include "influxwriter.h"
#include "livevaluelist.h"
#include "modulekind.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "servedrelays.h"
#include "servicelogging.h"

#include <cmath>

ServedModule::ServedModule(const CrateScan::Module &found, std::unique_ptr<DriverTable> table,
                           const Outlets &outlets, const QHash<QString, double> &limits,
                           const JournalModule &journalled, QObject *parent)
    : QObject(parent)
    , m_found(found)
    , m_table(std::move(table))
    , m_metrics(outlets.metrics)
    , m_influx(outlets.influx)
    , m_poller(new ModulePoller(m_table.get(), outlets.queue, this))
    , m_values(std::make_unique<LiveValueList>(*m_table, m_poller->entries()))
    , m_journal(new PollJournal(outlets.journalFolder, this))
{
    for (int value = 0; value < m_values->count(); ++value)
        m_properties.append(m_values->isNumeric(value) ? m_values->path(value) : QString());
    for (auto it = limits.cbegin(); it != limits.cend(); ++it) {
        if (!m_properties.contains(it.key()))
            qCWarning(lcService,
                      "module %s (%s) at bus address %d polls no value \"%s\": its "
                      "limit is not used",
                      qPrintable(name()), qPrintable(m_table->kind()), found.address,
                      qPrintable(it.key()));
    }
    m_series = m_metrics->addModule(found.address, m_table->kind(), name(), m_properties, limits);
    m_influxTags = {{QStringLiteral("unit"), journalled.controlUnit},
                    {QStringLiteral("address"), QString::number(found.address)},
                    {QStringLiteral("kind"), m_table->kind()},
                    {QStringLiteral("module"), name()}};
    m_series->setUp(false);

    JournalModule module = journalled;
    module.columns = m_values->journalColumns();
    m_journal->startModule(module);

    if (ModuleKind::hasRelays(m_table->kind()))
        m_relays = new ServedRelays(m_table.get(), m_journal, this);

    connect(m_poller, &ModulePoller::polled, this, &ServedModule::polled);
    connect(m_poller, &ModulePoller::unanswered, this, &ServedModule::unanswered);
    connect(m_poller, &ModulePoller::answerTime, this,
            [this](double seconds) { m_series->observeAnswerTime(seconds); });
}

ServedModule::~ServedModule()
{
    // The poller hands its turn back, and the relays are switched on,
    // through the table's driver, which goes with the members, before the
    // children.
    delete m_relays;
    delete m_poller;
    m_metrics->removeModule(m_series);
}

QString ServedModule::name() const
{
    if (!m_table->site().name.isEmpty())
        return m_table->site().name;
    if (!m_found.identity.deviceType.isEmpty())
        return m_found.identity.deviceType;
    return m_table->kind();
}

void ServedModule::retire()
{
    m_retired = true;
    m_poller->stop();
    m_table->driver()->whenIdle(this, [this] { deleteLater(); });
}

void ServedModule::polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images)
{
    QList<QByteArray> cells;
    cells.reserve(m_values->count());
    QList<InfluxWriter::Field> fields;
    for (int value = 0; value < m_values->count(); ++value) {
        cells.append(m_values->journalText(value, images));
        const QString &property = m_properties.at(value);
        if (property.isEmpty())
            continue;
        const double number = m_values->number(value, images);
        m_series->setValue(value, number);
        if (m_influx)
            fields.append({property, number});
    }
    m_journal->append(msecsSinceEpoch, cells);
    if (m_influx)
        m_influx->append(QStringLiteral("thermivex"), m_influxTags, fields, msecsSinceEpoch);
    const int missed = int(std::count_if(images.begin(), images.end(),
                                         [](const QByteArray &image) { return image.isEmpty(); }));
    if (missed > 0)
        m_series->addPollErrors(missed);
    m_series->setLastReading(msecsSinceEpoch);
    setUp(true);
}

void ServedModule::unanswered()
{
    // A value not read is not shown as if it were current.
    for (int value = 0; value < m_values->count(); ++value)
        m_series->setValue(value, std::nan(""));
    m_series->addPollErrors(1);
    setUp(false);
}

void ServedModule::setUp(bool up)
{
    m_series->setUp(up);
    if (up == m_up)
        return;
    m_up = up;
    emit upChanged(up);
}
