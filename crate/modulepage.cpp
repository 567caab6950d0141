/*
 * Builds one module's page from its driver table and keeps it fed. The constructor makes the
 * poller, derives the value list from the poller's entries, fills the tabs, opens the journal and
 * only then starts polling. An answered round arrives in polled(), which spreads the same images
 * over labels, journal and trend; a silent one arrives in unanswered(), which marks the readings
 * and tells the recycle panel. Commands take their turn in the exchange queue under the module's
 * address. Teardown has an order of its own, because some children still need the driver of the
 * table the page owns.
 */
#include "modulepage.h"

#include "channeltablepanel.h"
#include "cratesettings.h"
#include "exchangequeue.h"
#include "livevaluelist.h"
#include "modulekind.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "recyclepanel.h"
#include "relaypanel.h"
#include "settingsform.h"
#include "stalereading.h"
#include "trendchart.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// One try per confirmed question: if an answer got lost, a repeat would send the command a second
// time.
constexpr int CommandTries = 1;
} // namespace

// Members are initialised in the order the header declares them: the table before the poller that
// reads it, and both before the value list, which takes the poller's entries.
ModulePage::ModulePage(const CrateScan::Module &module, std::unique_ptr<DriverTable> table,
                       ExchangeQueue *queue, const QString &unit, const QString &journalFolder,
                       QWidget *parent)
    : QWidget(parent)
    , m_module(module)
    , m_table(std::move(table))
    , m_queue(queue)
    , m_poller(new ModulePoller(m_table.get(), queue, this))
    , m_values(std::make_unique<LiveValueList>(*m_table, m_poller->entries()))
    , m_journal(new PollJournal(journalFolder, this))
{
    const ModuleIdentity &identity = module.identity;
    // The site's name wins; a module without one is headed by its device type.
    QString title = m_table->site().name;
    if (title.isEmpty())
        title = identity.deviceType;
    // The label shows rich text, so the names and descriptions are escaped: a "<" in one of them
    // would otherwise be read as markup.
    auto *heading = new QLabel(
            tr("<b>%1</b> at bus address %2<br>%3 %4, hardware %5, firmware %6<br>%7<br>UDID %8")
                    .arg(title.toHtmlEscaped())
                    .arg(module.address)
                    .arg(identity.deviceType.toHtmlEscaped(), identity.modification.toHtmlEscaped(),
                         identity.hardwareVersion.toHtmlEscaped(),
                         identity.firmwareVersion.toHtmlEscaped(),
                         identity.description.toHtmlEscaped(), identity.udid.toString()));
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_interval = new QDoubleSpinBox;
    m_interval->setObjectName(QStringLiteral("interval"));
    m_interval->setRange(0.1, 3600);
    m_interval->setDecimals(1);
    m_interval->setSuffix(tr(" s"));
    // Kept per module, by its identifier, from one run to the next.
    const QString intervalKey = QStringLiteral("Interval/") + identity.udid.toString();
    // Stored in seconds, while the poller counts milliseconds. The box clamps a stored value
    // outside 0.1 to 3600, so the poller is given the box's value below and not the stored one.
    m_interval->setValue(
            CrateSettings().value(intervalKey, ModulePoller::DefaultInterval / 1000.0).toDouble());
    m_poller->setInterval(qRound(m_interval->value() * 1000));
    // Connected after the stored value is set, so opening a page does not write the setting back.
    // 2.5 s reaches the poller as 2500 ms.
    connect(m_interval, &QDoubleSpinBox::valueChanged, this, [this, intervalKey](double seconds) {
        m_poller->setInterval(qRound(seconds * 1000));
        CrateSettings().setValue(intervalKey, seconds);
    });
    auto *intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel(tr("Poll every")));
    intervalRow->addWidget(m_interval);
    intervalRow->addStretch();

    // Made before createLiveValues(), whose boxes call m_trends as soon as a default tick is set.
    m_trends = new TrendChart(m_values.get());
    m_trends->setMinimumSize(360, 240);
    auto *live = new QSplitter;
    live->addWidget(createLiveValues());
    live->addWidget(m_trends);
    live->setStretchFactor(1, 1);

    m_settings = new SettingsForm(m_table.get(), queue);
    auto *tabs = new QTabWidget;
    tabs->addTab(live, tr("Live"));
    tabs->addTab(m_settings, tr("Settings"));
    tabs->addTab(createCommands(), tr("Commands"));
    // The recycle panel casts the table's driver to TempDriverM1, so hasRelays() may hold only for
    // kinds with that driver. For other kinds m_relays and m_recycle stay null.
    if (ModuleKind::hasRelays(m_table->kind())) {
        m_relays = new RelayPanel(m_table.get(), queue);
        m_recycle = new RecyclePanel(m_table.get(), queue, m_journal);
        // The recycle drives both relays, and keeps them until the modules
        // have taken all of it; their own timing keeps them from a recycle.
        connect(m_recycle, &RecyclePanel::relaysHeldChanged, m_relays,
                &RelayPanel::setHeldByRecycle);
        connect(m_relays, &RelayPanel::timingChanged, m_recycle, &RecyclePanel::setRelaysTimed);
        tabs->addTab(m_relays, tr("Relays"));
        tabs->addTab(m_recycle, tr("Recycle"));
    }
    if (m_table->kind() == QLatin1String("tempm1") || m_table->kind() == QLatin1String("tempm0")) {
        m_tables = new ChannelTablePanel(m_table.get(), queue);
        tabs->addTab(m_tables, tr("Tables"));
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(intervalRow);
    layout->addWidget(tabs, 1);

    JournalModule journalled{unit,
                             module.address,
                             {identity.deviceType, identity.modification, identity.hardwareVersion,
                              identity.firmwareVersion, identity.description},
                             identity.udid.toString()};
    // The cells polled() appends must come in the same order as these columns.
    journalled.columns = m_values->journalColumns();
    m_journal->startModule(journalled);

    // Connected, and the journal started, before the first round can arrive.
    connect(m_poller, &ModulePoller::polled, this, &ModulePage::polled);
    connect(m_poller, &ModulePoller::unanswered, this, &ModulePage::unanswered);
    m_poller->start();
}

ModulePage::~ModulePage()
{
    // The poller hands its turn back through the table's driver, which the
    // page's members take with them before its children go.
    delete m_poller;
    // A recycle or a relay's timing that runs ends with the relays back on,
    // which needs the driver too.
    if (m_recycle)
        m_recycle->abort();
    // Deleting null does nothing, so a module without relays or tables needs no test here.
    delete m_recycle;
    delete m_relays;
    delete m_tables;
}

QWidget *ModulePage::createLiveValues()
{
    auto *values = new QWidget;
    auto *grid = new QGridLayout(values);
    // Gathers the widgets by poll entry: if values 0 and 1 come from entry 0 and value 2 from
    // entry 1, list 0 gets four widgets and list 1 two.
    QList<QList<QWidget *>> widgetsOfEntry(m_poller->entries().size());
    for (int value = 0; value < m_values->count(); ++value) {
        auto *name = new QLabel(m_values->name(value));
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("value%1").arg(value));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Room for a long number with its unit, so the columns do not shift as digits come and go.
        label->setMinimumWidth(
                label->fontMetrics().horizontalAdvance(QStringLiteral("-0.0000000e-00 uA")));
        QCheckBox *trend = nullptr;
        if (m_values->isNumeric(value)) {
            trend = new QCheckBox;
            trend->setToolTip(tr("Draw on the trend"));
            // Connected before the default is set, so a default tick reaches the chart the same
            // way as the user's.
            connect(trend, &QCheckBox::toggled, this,
                    [this, value](bool on) { m_trends->setTrended(value, on); });
            trend->setChecked(m_values->isTrendedByDefault(value));
            grid->addWidget(trend, value, 0);
        }
        grid->addWidget(name, value, 1);
        grid->addWidget(label, value, 2);
        m_valueLabels.append(label);
        // Null for a value that is not numeric; appended all the same, so that the index stays the
        // value's number.
        m_trendBoxes.append(trend);
        widgetsOfEntry[m_values->entryIndex(value)] << name << label;
    }
    grid->setRowStretch(m_values->count(), 1);
    // One reading per entry, in the entries' order, even for an entry without values: polled()
    // finds an entry's image under the same index.
    for (const QList<QWidget *> &widgets : std::as_const(widgetsOfEntry))
        m_readings.append(StaleReading(widgets));

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(values);
    return scroll;
}

QWidget *ModulePage::createCommands()
{
    auto *commands = new QWidget;
    auto *layout = new QVBoxLayout(commands);
    for (const DriverTable::Entry &entry : m_table->entries()) {
        if (!entry.isOfferedCommand())
            continue;
        auto *button = new QPushButton(entry.name);
        button->setObjectName(entry.name);
        // The name is captured and not the entry; execute() looks it up again, as it must for
        // callers other than the button.
        connect(button, &QPushButton::clicked, this, [this, name = entry.name] { execute(name); });
        layout->addWidget(button);
    }
    m_commandStatus = new QLabel;
    m_commandStatus->setObjectName(QStringLiteral("commandStatus"));
    layout->addWidget(m_commandStatus);
    layout->addStretch();
    return commands;
}

// One silent entry makes the page stale, even when the others have answered.
bool ModulePage::isStale() const
{
    for (const StaleReading &reading : m_readings) {
        if (reading.isStale())
            return true;
    }
    return false;
}

void ModulePage::retire()
{
    // Stopped first, so that no further round is begun. The page goes only when the driver is
    // idle, since a waiting exchange still uses the driver of the page's table.
    m_poller->stop();
    hide();
    m_table->driver()->whenIdle(this, [this] { deleteLater(); });
}

void ModulePage::execute(const QString &command)
{
    // A public slot can be given a name the table does not know, or a command that is not offered;
    // both are ignored without a question.
    const DriverTable::Entry *entry = m_table->entry(command);
    if (!entry || !entry->isOfferedCommand())
        return;
    const auto answer = QMessageBox::question(this, tr("Send command"),
                                              tr("Send \"%1\" to the module at bus address %2?")
                                                      .arg(command)
                                                      .arg(m_module.address));
    if (answer != QMessageBox::Yes)
        return;
    m_commandStatus->setText(tr("Sending \"%1\"...").arg(command));
    // The page may be deleted while the exchange runs, so the guard is tested after it, before a
    // member is touched again.
    const QPointer<ModulePage> self(this);
    m_queue->run(m_module.address, this, [this, self, entry, command] {
        bool answered = false;
        entry->execute(CommandTries, &answered);
        if (!self)
            return;
        m_commandStatus->setText(answered ? tr("\"%1\" done").arg(command)
                                          : tr("\"%1\": no answer").arg(command));
    });
}

// Takes one image per poll entry, empty where the entry was not answered. value() gives an empty
// image for an index past the end, so a short list counts as unanswered for the rest.
void ModulePage::polled(qint64 msecsSinceEpoch, const QList<QByteArray> &images)
{
    m_lastImages = images;
    const QTime now = QTime::currentTime();
    for (int entry = 0; entry < m_readings.size(); ++entry) {
        if (images.value(entry).isEmpty())
            m_readings[entry].unanswered(now);
        else
            m_readings[entry].answered();
    }
    // A cell is made for each value, answered or not, so that the row keeps its columns.
    QList<QByteArray> cells;
    for (int value = 0; value < m_values->count(); ++value) {
        cells.append(m_values->journalText(value, images));
        // A value the module did not send keeps the text it had, greyed.
        if (!images.value(m_values->entryIndex(value)).isEmpty())
            m_valueLabels.at(value)->setText(m_values->displayText(value, images));
    }
    // Journal and trend take the round's own time, so a point and its row agree.
    m_journal->append(msecsSinceEpoch, cells);
    m_trends->append(msecsSinceEpoch, images);
    if (m_recycle)
        m_recycle->setModuleSilent(false);
}

// The readings are marked with the time the module was asked, not the time the wait ended.
// Journal, trend and m_lastImages stay as the last answered round left them.
void ModulePage::unanswered(const QTime &askedAt)
{
    for (StaleReading &reading : m_readings)
        reading.unanswered(askedAt);
    if (m_recycle)
        m_recycle->setModuleSilent(true);
}
