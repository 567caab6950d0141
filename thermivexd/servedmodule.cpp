/*
 * Keeps one module polled and passes its readings to the journal, the metrics and, if there is
 * one, InfluxDB. A poll that goes unanswered makes the identity due; the next answer is then not
 * published but leads to identifyBeforePublishing(), which polls on or lets replaced() announce
 * another module. m_retired is set once by retire(), and the slots and the identity check look at
 * it because the module can be retired while they wait.
 */
#include "servedmodule.h"

#include "commondriver.h"
#include "exchangequeue.h"
#include "influxwriter.h"
#include "livevaluelist.h"
#include "modulekind.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "servedrelays.h"
#include "servicelogging.h"

#include <QDateTime>

#include <cmath>

namespace {
// Tries of each question of an identity asked again.
constexpr int IdentityTries = 2;
} // namespace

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
    , m_queue(outlets.queue)
{
    // Holds an entry for each live value, numeric or not, so that one index serves m_values,
    // m_properties and the series alike.
    for (int value = 0; value < m_values->count(); ++value)
        m_properties.append(m_values->isNumeric(value) ? m_values->path(value) : QString());
    // A limit for a value that is not polled is only warned of: a wrong name in the settings does
    // not keep the module from being served.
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
    // A module replaced by one of the same kind, name and address hands on
    // its series: nothing of what it left may show as this one's.
    m_series->setUp(false);
    m_series->setPending(0);

    // A copy, as the columns are known only here. They come from the same m_values that fills the
    // cells in polled().
    JournalModule module = journalled;
    module.columns = m_values->journalColumns();
    m_journal->startModule(module);

    if (ModuleKind::hasRelays(m_table->kind())) {
        m_relays = new ServedRelays(m_table.get(), m_journal, this);
        if (const std::optional<cUDID> udid = found.knownUdid())
            m_relays->setModuleUdid(*udid);
        connect(m_relays, &ServedRelays::pendingChanged, this,
                [this] {
                    // Another module may hold the address and the series now.
                    if (!m_retired)
                        m_series->setPending(m_relays->pendingCount());
                });
    }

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
    // Goes after the relays and the poller, whose signals are connected to slots that write to the
    // series.
    m_metrics->removeModule(m_series);
}

QString ServedModule::name() const
{
    if (!m_table->site().name.isEmpty())
        return m_table->site().name;
    // The type can be empty when the scan got no answer to it; the table's kind is the last
    // resort.
    if (!m_found.identity.deviceType.isEmpty())
        return m_found.identity.deviceType;
    return m_table->kind();
}

// Sets the flag before anything else, so that a poll result or an identity answer still on its way
// finds the module retired and publishes nothing.
void ServedModule::retire()
{
    m_retired = true;
    m_poller->stop();
    // Another module may answer at the address: what the relay controls
    // write as they go (a relay back on) must not reach it.
    if (m_relays)
        m_relays->setIdentityDue();
    // The driver is destroyed with this object, so the deletion waits until its exchanges are
    // over.
    m_table->driver()->whenIdle(this, [this] { deleteLater(); });
}

// Only marks the identity as due; the asking is left to the next answered poll or the next caller
// of identifyAgain(). The relay controls are told as well, since they write on their own when a
// switch-back falls due.
void ServedModule::setIdentityDue()
{
    m_identityDue = true;
    if (m_relays)
        m_relays->setIdentityDue();
}

// First checks kind and UDID, and only for another module goes on to read the texts that describe
// it. Each wait can let retire() in, so m_retired is looked at again after the waits and wins over
// what the answers say.
bool ServedModule::identifyAgain(int *status, QString *message)
{
    const int address = m_found.address;
    CommonDriver *const driver = m_table->driver();
    const ModuleKind::Check checked = ModuleKind::check(driver, IdentityTries, m_table->kind(),
                                                        m_found.knownUdid());
    const auto retired = [&] {
        // Retired while the answers came: a rescan has judged it meanwhile.
        *status = 404;
        *message = QStringLiteral("no module at bus address %1").arg(address);
        return false;
    };
    if (m_retired)
        return retired();
    if (checked.outcome == ModuleKind::Check::Expected) {
        m_identityDue = false;
        return true;
    }
    // m_identityDue stays set, so nothing is published until a later check succeeds.
    if (checked.outcome == ModuleKind::Check::Unanswered) {
        *status = 504;
        *message = QStringLiteral("module %1 did not answer").arg(address);
        return false;
    }

    // Another module: what it tells of itself, as a scan would have it; a
    // question left unanswered leaves its part empty.
    CrateScan::Module now;
    now.address = quint8(address);
    now.answered = true;
    now.kind = checked.identified->kind;
    now.identity.deviceType = checked.identified->type;
    now.identity.modification = checked.identified->modification;
    bool ok = false;
    const cUDID udid = driver->udid()->readSync(&ok, IdentityTries);
    if (ok) {
        now.identity.udid = udid;
        now.udidAnswered = true;
    }
    const std::pair<DriverPropertyReadOnly<QString> *, QString *> texts[] = {
            {driver->hardwareVersion(), &now.identity.hardwareVersion},
            {driver->firmwareVersion(), &now.identity.firmwareVersion},
            {driver->description(), &now.identity.description},
    };
    // Gives up the remaining questions once retired; the check after the loop covers a retirement
    // during the UDID read or the last text too.
    for (const auto &[property, text] : texts) {
        if (m_retired)
            break;
        const QString value = property->readSync(&ok, IdentityTries);
        if (ok)
            *text = value;
    }
    if (m_retired)
        return retired();
    *status = 409;
    *message = QStringLiteral("%1; it is served as a new module").arg(checked.message);
    noteEvent(QStringLiteral("replaced by %1 (%2, UDID %3)")
                      .arg(now.identity.deviceType.trimmed(), now.kind,
                           now.identity.udid.toString()));
    qCWarning(lcService, "%s", qPrintable(*message));
    // Comes last, after the status, the message and the journal entry are in place, since a
    // receiver may retire this module.
    emit replaced(now);
    return false;
}

// Called from polled() when the identity is due. The poll stops first, then the check waits for
// its turn in the queue; m_identifying keeps a further reading from asking for a second turn
// meanwhile.
void ServedModule::identifyBeforePublishing()
{
    if (m_identifying)
        return;
    m_identifying = true;
    m_poller->stop();
    m_queue->run(quint8(m_found.address), this, [this] {
        int status = 0;
        QString message;
        const bool same = identifyAgain(&status, &message);
        m_identifying = false;
        if (m_retired)
            return;
        if (same) {
            qCInfo(lcService, "module %s at bus address %d answers again: its identity is the "
                              "same",
                   qPrintable(name()), m_found.address);
            noteEvent(QStringLiteral("answers again: identity checked"));
        }
        // Polled on while it does not answer; the next answer asks again.
        if (same || status == 504)
            m_poller->start();
    });
}

void ServedModule::noteEvent(const QString &text)
{
    m_journal->appendEvent(QDateTime::currentMSecsSinceEpoch(), text);
}

// Publishes one reading, where each image is the raw answer to one polled entry and is empty if
// that entry was missed. The journal gets a cell for every value, the series and InfluxDB only the
// numeric ones.
void ServedModule::polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images)
{
    if (m_retired)
        return;
    // What answers may be another module: its reading is not this one's.
    if (m_identityDue) {
        // This reading is dropped, not kept for later: after a successful check the poller starts
        // again and brings a new one.
        identifyBeforePublishing();
        return;
    }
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
    // Some entries missed do not make the module down. With three images, one of them empty, one
    // poll error is added and the module still counts as up.
    const int missed = int(std::count_if(images.begin(), images.end(),
                                         [](const QByteArray &image) { return image.isEmpty(); }));
    if (missed > 0)
        m_series->addPollErrors(missed);
    m_series->setLastReading(msecsSinceEpoch);
    setUp(true);
}

// The whole poll failed. The values become NaN and the series goes down, while the journal gets no
// line for it.
void ServedModule::unanswered()
{
    if (m_retired)
        return;
    setIdentityDue();
    // A value not read is not shown as if it were current.
    for (int value = 0; value < m_values->count(); ++value)
        m_series->setValue(value, std::nan(""));
    m_series->addPollErrors(1);
    setUp(false);
}

// The series is set each time, but upChanged() is emitted only on a change. m_up starts as false,
// so a module silent from its first poll emits nothing until it answers.
void ServedModule::setUp(bool up)
{
    m_series->setUp(up);
    if (up == m_up)
        return;
    m_up = up;
    emit upChanged(up);
}
