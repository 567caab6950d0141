/*
 * Runs a recycle of a temperature module's two relays and stays with it until the modules have
 * taken its end. start() checks and asks, begin() queues the start under the module's address, and
 * from then on the sequencer's signals drive the panel. m_starting covers the wait for the queue's
 * turn, m_running the whole recycle, and a sequencer with undone steps after the end marks work
 * still being tried. updateControls() turns these into enabled controls and the reason the relays
 * are held, so it has to follow a change of them. The polled relay byte then tells whether the
 * relays came back.
 */
#include "recyclepanel.h"

#include "drivertable.h"
#include "exchangequeue.h"
#include "polljournal.h"
#include "relaypanel.h"
#include "tempdriverm1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace {
using Sequencer = TemperatureRecycleInterface;

// The order is shared with m_times, the default times and the rows of the form.
constexpr Sequencer::TemperatureRecycleState Phases[] = {Sequencer::Heating,
                                                         Sequencer::Thermalization,
                                                         Sequencer::CoolingDown};
// Milliseconds per unit, indexed by the row of the unit box: s, min, h. Unit has to keep this
// order, because setTime() uses it as that row.
constexpr qint64 UnitMs[] = {1000, 60 * 1000, 3600 * 1000};
// What a phase's 32 bits of milliseconds hold, rounded down to hours.
constexpr double MaximumHours = 1000;

// A state the sequencer has no text for reads as Idle, so label and log do not show an empty text.
QString stateName(Sequencer::TemperatureRecycleState state)
{
    const QString text = Sequencer::stateText(state);
    return text.isEmpty() ? QObject::tr("Idle") : text;
}
} // namespace

RecyclePanel::RecyclePanel(DriverTable *table, ExchangeQueue *queue, PollJournal *journal,
                           QWidget *parent)
    : QWidget(parent)
    , m_table(table)
    , m_queue(queue)
    , m_journal(journal)
    , m_address(table->driver()->address())
    , m_sspdLayout(new QVBoxLayout)
    , m_noSspd(new QLabel(tr("No SSPD module in the crate.")))
    , m_state(new QLabel(stateName(Sequencer::Idle)))
    , m_progress(new QProgressBar)
    , m_remaining(new QLabel)
    , m_status(new QLabel)
    , m_log(new QPlainTextEdit)
    , m_start(new QPushButton(tr("Start...")))
    , m_abort(new QPushButton(tr("Abort")))
    , m_remainingTimer(new QTimer(this))
{
    // begin() relies on this with a static_cast. Q_ASSERT does nothing in a release build, so the
    // caller must hand over a table with this driver.
    Q_ASSERT(qobject_cast<TempDriverM1 *>(table->driver()));
    auto *sspd = new QGroupBox(tr("SSPD modules held during the recycle"));
    sspd->setLayout(m_sspdLayout);
    m_sspdLayout->addWidget(m_noSspd);

    m_state->setObjectName(QStringLiteral("recycleState"));
    // The bar counts in the sequencer's own scale: showProgress() passes values on unchanged, and
    // the bar works out the percentage.
    m_progress->setRange(0, int(Sequencer::ProgressScale));
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_status->setObjectName(QStringLiteral("recycleStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log->setReadOnly(true);
    // Bounds the log of a page that stays open for long; the oldest lines go first.
    m_log->setMaximumBlockCount(10000);
    m_abort->setToolTip(tr("End the recycle now: the relays go back on and the SSPD modules get "
                           "their flag 1 back"));

    connect(m_start, &QPushButton::clicked, this, &RecyclePanel::start);
    connect(m_abort, &QPushButton::clicked, this, &RecyclePanel::abort);
    // Only the interval is set here; updateControls() starts and stops the timer with the recycle.
    m_remainingTimer->setInterval(RemainingTickMs);
    connect(m_remainingTimer, &QTimer::timeout, this, &RecyclePanel::updateRemaining);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_abort);
    buttons->addStretch();
    auto *running = new QFormLayout;
    running->addRow(tr("State"), m_state);
    running->addRow(tr("Progress"), m_progress);
    running->addRow(tr("Remaining"), m_remaining);

    auto *left = new QVBoxLayout;
    left->addWidget(createTimes());
    left->addWidget(sspd);
    left->addLayout(buttons);
    left->addLayout(running);
    left->addWidget(m_status);
    left->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addWidget(m_log, 1);
    updateControls();

    // The relays are polled: their state after a recycle shows whether the
    // module took the switch-backs.
    if (const DriverTable::Entry *entry = m_table->entry(QStringLiteral("relaysStatus"));
        entry && entry->watch) {
        // Without such an entry the closing check of the relays is not made.
        entry->watch(this, [this](const QByteArray &image) { relayByteRead(image); });
    }
}

// The undone steps are read first, while m_sequencer is still set. A recycle that still runs
// reports none here, so the owner calls abort() before deleting the panel, as ModulePage does.
RecyclePanel::~RecyclePanel()
{
    // Nobody tries it any more: said where the recycle's steps are kept.
    if (const QStringList left = undone(); !left.isEmpty())
        note(tr("Given up, not done: %1").arg(left.join(tr("; "))));
    // A sequencer's relay controls switch the relays on and read them back
    // as they go, waiting for the module meanwhile: the answers that reach
    // this panel then must find it whole, not its labels already gone, and
    // no sequencer that is going.
    const QList<Sequencer *> sequencers = findChildren<Sequencer *>(QString(),
                                                                    Qt::FindDirectChildrenOnly);
    // The list can also hold a sequencer that releaseSequencer() gave to deleteLater() and that
    // has not gone yet.
    for (Sequencer *sequencer : sequencers)
        disconnect(sequencer, nullptr, this, nullptr);
    m_sequencer = nullptr;
    qDeleteAll(sequencers);
}

QWidget *RecyclePanel::createTimes()
{
    auto *box = new QGroupBox(tr("Times"));
    auto *form = new QFormLayout(box);
    // In minutes and in the order of Phases. They are set before the real range is, so a default
    // has to fit the range a new spin box starts with.
    const double defaults[] = {20, 40, 30};
    for (int i = 0; i < 3; ++i) {
        PhaseTime &time = m_times[i];
        time.value = new QDoubleSpinBox;
        time.value->setDecimals(1);
        time.value->setValue(defaults[i]);
        time.unit = new QComboBox;
        time.unit->addItems({tr("s"), tr("min"), tr("h")});
        time.unit->setCurrentIndex(Minutes);
        // Keeps the maximum at 1000 hours in each unit: 3600000 s, 60000 min or 1000 h. A change
        // of unit keeps the number, so 20 min becomes 20 h, and a number above the new maximum is
        // cut to it.
        const auto limit = [value = time.value](int unit) {
            value->setRange(0, MaximumHours * 3600 * 1000 / double(UnitMs[unit]));
        };
        // Called by hand, because the unit was chosen before the connection was made.
        limit(Minutes);
        connect(time.unit, &QComboBox::currentIndexChanged, this, limit);
        auto *row = new QHBoxLayout;
        row->addWidget(time.value, 1);
        row->addWidget(time.unit);
        form->addRow(stateName(Phases[i]), row);
    }
    return box;
}

// Gives -1 for a state that is not a timed phase, such as Idle; setTime() then does nothing and
// time() returns 0.
int RecyclePanel::phaseIndex(Sequencer::TemperatureRecycleState phase) const
{
    for (int i = 0; i < 3; ++i) {
        if (Phases[i] == phase)
            return i;
    }
    return -1;
}

void RecyclePanel::setTime(Sequencer::TemperatureRecycleState phase, double value, Unit unit)
{
    const int i = phaseIndex(phase);
    if (i < 0)
        return;
    // The unit goes first, because it sets the range. With hours still selected, a value of 2000
    // meant as minutes would be cut to 1000.
    m_times[i].unit->setCurrentIndex(unit);
    m_times[i].value->setValue(value);
}

qint64 RecyclePanel::time(Sequencer::TemperatureRecycleState phase) const
{
    const int i = phaseIndex(phase);
    if (i < 0)
        return 0;
    // 1.5 min gives 1.5 * 60000 = 90000 ms. The result has 64 bits, so that start() can compare it
    // with the 32-bit limit before begin() narrows it.
    return qRound64(m_times[i].value->value() * double(UnitMs[m_times[i].unit->currentIndex()]));
}

void RecyclePanel::setSspdModules(const QList<SspdModule> &modules)
{
    // Read before the boxes go: ticks are carried over by bus address, and m_sspdBoxes and
    // m_sspdModules match by index only until either changes. An address that is new starts
    // unticked.
    const QList<quint8> ticked = tickedSspdModules();
    qDeleteAll(m_sspdBoxes);
    m_sspdBoxes.clear();
    m_sspdModules = modules;
    for (const SspdModule &module : modules) {
        auto *box = new QCheckBox(
                module.name.isEmpty()
                        ? tr("Bus address %1").arg(module.address)
                        : tr("%1 (bus address %2)").arg(module.name).arg(module.address));
        box->setChecked(ticked.contains(module.address));
        m_sspdLayout->addWidget(box);
        m_sspdBoxes.append(box);
    }
    m_noSspd->setVisible(modules.isEmpty());
    // New boxes are created enabled; this disables them if a recycle is running.
    updateControls();
}

QList<quint8> RecyclePanel::tickedSspdModules() const
{
    QList<quint8> ticked;
    for (int i = 0; i < m_sspdBoxes.size(); ++i) {
        if (m_sspdBoxes.at(i)->isChecked())
            ticked.append(m_sspdModules.at(i).address);
    }
    return ticked;
}

// An address that is not in the list last given to setSspdModules() is ignored.
void RecyclePanel::setSspdTicked(quint8 address, bool ticked)
{
    for (int i = 0; i < m_sspdModules.size(); ++i) {
        if (m_sspdModules.at(i).address == address)
            m_sspdBoxes.at(i)->setChecked(ticked);
    }
}

bool RecyclePanel::isRunning() const
{
    return m_running;
}

// Leftovers exist only after the end: while a recycle runs, steps still to come are not undone
// ones, and the list is empty.
QStringList RecyclePanel::undone() const
{
    if (m_running || !m_sequencer)
        return {};
    return m_sequencer->undone();
}

Sequencer::TemperatureRecycleState RecyclePanel::state() const
{
    return m_sequencer ? m_sequencer->state() : Sequencer::Idle;
}

QString RecyclePanel::plan() const
{
    const SiteFile::Module &site = m_table->site();
    const qint64 heating = time(Sequencer::Heating);
    const qint64 thermalization = time(Sequencer::Thermalization);
    const qint64 cooling = time(Sequencer::CoolingDown);
    QStringList sspd;
    for (int i = 0; i < m_sspdBoxes.size(); ++i) {
        if (m_sspdBoxes.at(i)->isChecked())
            sspd.append(m_sspdBoxes.at(i)->text());
    }
    QStringList steps;
    steps << (sspd.isEmpty() ? tr("No SSPD module is held.")
                             : tr("The flag 1 of %1 is saved and set.").arg(sspd.join(tr(", "))));
    steps << tr("Heating, %1: %2 off.")
                     .arg(RelayPanel::durationText(heating), RelayPanel::relayName(site, 0));
    steps << tr("Thermalization, %1: %2 stays off; %3 comes back on.")
                     .arg(RelayPanel::durationText(thermalization), RelayPanel::relayName(site, 1),
                          RelayPanel::relayName(site, 0));
    steps << tr("Cooling down, %1: both relays on.").arg(RelayPanel::durationText(cooling));
    if (!sspd.isEmpty())
        steps << tr("The SSPD modules get their flag 1 back.");
    // Counted from the moment the question is built, so time spent answering it moves the real end
    // back. The default 20, 40 and 30 minutes give an end 90 minutes ahead.
    const QDateTime end = QDateTime::currentDateTime().addMSecs(heating + thermalization + cooling);
    QString text = tr("Start a recycle of %1?\n\n")
                           .arg(site.name.isEmpty()
                                        ? tr("the module at bus address %1").arg(m_address)
                                        : site.name);
    // Four steps without a ticked SSPD module, five with one, as the flags are then given back at
    // the end.
    for (int i = 0; i < steps.size(); ++i)
        text += QStringLiteral("%1. %2\n").arg(i + 1).arg(steps.at(i));
    text += tr("\nIt ends about %1.").arg(QLocale().toString(end, QLocale::ShortFormat));
    return text;
}

void RecyclePanel::start()
{
    if (m_running || m_starting)
        return;
    if (m_relaysTimed) {
        m_status->setText(tr("A relay is switched off on a timer (Relays tab). Stop it there "
                             "before starting a recycle."));
        return;
    }
    // The sequencer's own rule, as every tool meets it: asked before the
    // question, so that nothing is asked that cannot be done.
    if (m_sequencer) {
        // A sequencer that is still here was refused or has left steps undone. Before the first
        // start, and after a recycle that finished, there is none to ask, and a conflict comes
        // back through refused() instead.
        if (const QString holder = m_sequencer->heldBy(); !holder.isEmpty()) {
            m_status->setText(tr("The recycle did not start: %1.").arg(holder));
            note(tr("Not started: %1").arg(holder));
            return;
        }
    }
    // begin() narrows the times to 32 bits, where a longer one would wrap. The limit is 4294967295
    // ms, about 1193 hours, and the boxes already stop at 1000.
    for (const auto phase : Phases) {
        if (time(phase) > qint64(std::numeric_limits<uint32_t>::max())) {
            m_status->setText(tr("%1 is too long: a phase lasts at most %2 hours.")
                                      .arg(stateName(phase))
                                      .arg(MaximumHours));
            return;
        }
    }
    if (QMessageBox::question(this, tr("Start recycle"), plan()) != QMessageBox::Yes)
        return;
    begin();
}

// Repeats none of the checks in start(), which have to come first. Nothing is sent from here
// directly: the part that talks to the module waits for its turn in the queue.
void RecyclePanel::begin()
{
    // The sequencer is made with the address of this member list, so it is filled before the turn
    // comes. A ticked module whose driver is null is left out.
    m_sspdDrivers.clear();
    for (int i = 0; i < m_sspdBoxes.size(); ++i) {
        if (m_sspdBoxes.at(i)->isChecked() && m_sspdModules.at(i).driver)
            m_sspdDrivers.append(m_sspdModules.at(i).driver);
    }
    const uint32_t heating = uint32_t(time(Sequencer::Heating));
    const uint32_t thermalization = uint32_t(time(Sequencer::Thermalization));
    const uint32_t cooling = uint32_t(time(Sequencer::CoolingDown));
    // Both go up before the turn comes: m_running blocks the controls and a second start at once,
    // and m_starting lets abort() withdraw a start of which nothing has been sent.
    m_starting = true;
    m_running = true;
    m_doneLate = false;
    m_status->clear();
    updateControls();
    emit runningChanged(true);
    note(tr("Start: heating %1, thermalization %2, cooling down %3")
                 .arg(RelayPanel::durationText(heating), RelayPanel::durationText(thermalization),
                      RelayPanel::durationText(cooling)));

    // Making the sequencer talks to the module, and the panel may be deleted meanwhile; the guard
    // is tested before a member is touched again.
    QPointer<RecyclePanel> self(this);
    // The relay controls read the relays as they are made, and the start
    // talks to the module: both in its turn.
    m_queue->run(m_address, this, [this, self, heating, thermalization, cooling] {
        if (!m_sequencer) {
            const SiteFile::Module &site = m_table->site();
            const Sequencer::RelayLevels levels{RelayPanel::activeLevel(site, 0),
                                                RelayPanel::activeLevel(site, 1)};
            auto *sequencer = new Sequencer(static_cast<TempDriverM1 *>(m_table->driver()),
                                            &m_sspdDrivers, levels, this);
            if (!self)
                return;
            // Set only once the sequencer is complete, so a call that comes in while it is being
            // made does not find it half made.
            m_sequencer = sequencer;
            // Connected before startRecycle(), so that a refusal or a state change sent from
            // within it arrives. A sequencer kept from an earlier start is connected already;
            // connecting it again would run each slot twice.
            connect(sequencer, &Sequencer::stateChanged, this, &RecyclePanel::stateChanged);
            connect(sequencer, &Sequencer::progress, this, &RecyclePanel::showProgress);
            connect(sequencer, &Sequencer::refused, this, &RecyclePanel::refused);
            connect(sequencer, &Sequencer::undoneChanged, this, &RecyclePanel::undoneChanged);
        }
        // Aborted before it had its turn.
        if (!m_starting)
            return;
        // Cleared before the start, so that an abort from here on goes to the sequencer instead of
        // being taken for one before the beginning.
        m_starting = false;
        m_sequencer->startRecycle(heating, thermalization, cooling);
    });
}

void RecyclePanel::refused(const QString &reason)
{
    // Another owner drives the relays or holds an SSPD line: nothing was
    // sent.
    m_status->setText(tr("The recycle did not start: %1.").arg(reason));
    note(tr("Not started: %1").arg(reason));
    // Lowered before updateControls(), which reads it. The sequencer is kept, so that the next
    // start() can ask heldBy() before putting its question.
    m_running = false;
    updateControls();
    emit runningChanged(false);
}

void RecyclePanel::abort()
{
    if (!m_running)
        return;
    if (m_starting) {
        // Not begun yet: nothing to undo.
        m_starting = false;
        // The queued turn is not withdrawn. It still comes and may make the sequencer, but it
        // finds m_starting down and starts nothing.
        m_running = false;
        note(tr("Aborted before it began"));
        updateControls();
        emit runningChanged(false);
        return;
    }
    // m_running stays up: the end comes through stateChanged() with Idle, as it does after a full
    // run.
    note(tr("Abort asked for"));
    // At once, not in a turn: the sequencer makes an abort win over a
    // start in progress.
    if (m_sequencer)
        m_sequencer->abortRecycle();
}

void RecyclePanel::stateChanged(Sequencer::TemperatureRecycleState state)
{
    m_state->setText(stateName(state));
    note(stateName(state));
    if (state == Sequencer::Idle) {
        m_progress->setValue(0);
        // Lowered before the undone steps are shown and the controls updated, since undone() gives
        // an empty list as long as it is set.
        m_running = false;
        if (const QStringList left = m_sequencer->undone(); !left.isEmpty()) {
            // Not done is not finished: the sequencer goes on trying, and
            // keeps the relays and the flags until the modules have taken
            // it.
            note(tr("Not done, tried again: %1").arg(left.join(tr("; "))));
            showUndone(left);
        } else {
            // The status is left alone here: the next polled relay byte decides in
            // checkRelaysBack() whether it reports a good end or a relay still off.
            m_relaysToCheck = true;
            releaseSequencer();
        }
        // Comes after the branch, because the reason for holding the relays depends on whether the
        // sequencer was released.
        updateControls();
        emit runningChanged(false);
        return;
    }
    updateControls();
}

void RecyclePanel::undoneChanged()
{
    // While it runs, its state and the module's silence say enough.
    if (m_running || !m_sequencer || m_sequencer->state() != Sequencer::Idle)
        return;
    if (const QStringList left = m_sequencer->undone(); !left.isEmpty()) {
        showUndone(left);
        return;
    }
    note(tr("What was left undone is done (read back)"));
    m_status->setText(tr("The recycle's work is done: the modules have taken what was left."));
    // Changes only the wording of the relay check that follows; begin() clears it for the next
    // recycle.
    m_doneLate = true;
    m_relaysToCheck = true;
    releaseSequencer();
    updateControls();
}

void RecyclePanel::releaseSequencer()
{
    // Made again for the next start: at its end a sequencer's relay
    // controls switch the relays on, which must not undo a switch made on
    // the Relays tab after this recycle.
    m_sequencer->deleteLater();
    // Both callers run inside a signal of this sequencer, so it is deleted later and not at once.
    // With the pointer cleared now, undone() is empty and state() is Idle straight away.
    m_sequencer = nullptr;
    // Otherwise the same leftovers after a later recycle would count as shown already and leave
    // the status unchanged.
    m_shownUndone.clear();
}

void RecyclePanel::showUndone(const QStringList &undone)
{
    // Every retry that does not take says so; the text changes only with
    // what is left or why.
    if (undone == m_shownUndone)
        return;
    m_shownUndone = undone;
    m_status->setText(tr("The recycle has ended, but the modules have not taken all of it yet: "
                         "%1. It is tried again until they do, and the relays stay with the "
                         "recycle until then.")
                              .arg(undone.join(tr("; "))));
}

void RecyclePanel::showProgress(uint32_t value)
{
    m_progress->setValue(int(value));
}

void RecyclePanel::updateRemaining()
{
    // A negative time means there is none to show. The label is also empty while leftovers are
    // tried again, because m_running is down by then.
    const qint64 remaining = m_sequencer ? m_sequencer->remainingTime() : -1;
    m_remaining->setText(
            m_running && remaining >= 0
                    ? tr("%1 left in %2").arg(RelayPanel::durationText(remaining), m_state->text())
                    : QString());
}

// To be called after a change of m_running, of the sequencer or of the SSPD boxes. It may be
// called as often as needed: the signal goes out only when the text differs, and the timer is
// touched only when it has to change.
void RecyclePanel::updateControls()
{
    m_start->setEnabled(!m_running);
    m_abort->setEnabled(m_running);
    for (PhaseTime &time : m_times) {
        time.value->setEnabled(!m_running);
        time.unit->setEnabled(!m_running);
    }
    for (QCheckBox *box : std::as_const(m_sspdBoxes))
        box->setEnabled(!m_running);
    // An empty text gives the relays back to the Relays tab; a filled one is the reason they are
    // held.
    QString held;
    if (m_running)
        held = tr("The recycle drives this relay.");
    else if (!undone().isEmpty())
        held = tr("The last recycle keeps this relay until the modules have taken what it left "
                  "undone (Recycle tab).");
    if (held != m_relaysHeld) {
        // Stored before the signal goes out, so a receiver that leads back here finds nothing left
        // to announce.
        m_relaysHeld = held;
        emit relaysHeldChanged(held);
    }
    // Starting a QTimer that already runs would begin its interval anew, so repeated calls could
    // hold back the tick.
    if (m_running != m_remainingTimer->isActive()) {
        if (m_running)
            m_remainingTimer->start();
        else
            m_remainingTimer->stop();
    }
    updateRemaining();
}

void RecyclePanel::setRelaysTimed(bool timed)
{
    // Only remembered, for start() to refuse on; a recycle that already runs is not touched.
    m_relaysTimed = timed;
}

void RecyclePanel::setModuleSilent(bool silent)
{
    // The page reports after each poll round, so repeats end here. Without this, each answered
    // round would clear the status and add a line to the log and the journal.
    if (silent == m_silent)
        return;
    m_silent = silent;
    if (!m_running)
        return;
    if (silent) {
        m_status->setText(tr("The module does not answer. The recycle goes on by its clock, "
                             "but the relays may not have switched: check the module and its "
                             "relays, or abort."));
        note(tr("The module does not answer"));
    } else {
        m_status->clear();
        note(tr("The module answers again"));
    }
}

void RecyclePanel::relayByteRead(const QByteArray &image)
{
    // An image that is not exactly one byte, an empty one included, is passed over, and the check
    // waits for the next. The byte is not judged during a recycle, when relays are off on purpose.
    if (m_relaysToCheck && !m_running && image.size() == 1)
        checkRelaysBack(quint8(image.at(0)));
}

void RecyclePanel::checkRelaysBack(quint8 relayByte)
{
    // One check for each end: a relay switched off later on the Relays tab must not be reported as
    // left off by the recycle.
    m_relaysToCheck = false;
    const SiteFile::Module &site = m_table->site();
    QStringList off;
    for (int relay = 0; relay < RelayPanel::RelayCount; ++relay) {
        if (!RelayPanel::isOn(site, relayByte, relay))
            off.append(RelayPanel::relayName(site, relay));
    }
    if (off.isEmpty()) {
        m_status->setText(m_doneLate ? tr("The recycle's work is done: the modules have taken "
                                          "what was left, and both relays are on.")
                                     : tr("The recycle has ended; both relays are on."));
        return;
    }
    const QString relays = off.join(tr(" and "));
    const QString text = off.size() == 1
                                 ? tr("The recycle has ended, but %1 is still off: the module "
                                      "did not take the switch-back. Switch it on on the Relays "
                                      "tab.")
                                           .arg(relays)
                                 : tr("The recycle has ended, but %1 are still off: the module "
                                      "did not take the switch-backs. Switch them on on the "
                                      "Relays tab.")
                                           .arg(relays);
    m_status->setText(text);
    // A relay still off goes to the log and the journal as well; a good result is shown in the
    // status alone.
    note(tr("Still off after the end: %1").arg(off.join(tr(", "))));
}

void RecyclePanel::note(const QString &text)
{
    // One reading of the clock serves both, so the line in the log and the event in the journal
    // carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    m_log->appendPlainText(
            QStringLiteral("%1  %2").arg(now.toString(QStringLiteral("HH:mm:ss")), text));
    if (m_journal)
        m_journal->appendEvent(now.toMSecsSinceEpoch(), tr("Recycle: %1").arg(text));
}
