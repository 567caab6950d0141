/*
 * Switches the two relays of a module directly, off for a while, or off on a repeating schedule,
 * and shows the state the module reports. A click takes its values at once and queues a job under
 * the module's address; a job that switches or starts timing first asks the claims who holds the
 * relay. It then writes the relay byte itself or hands the relay to a control object kept in that
 * relay's row. Relay bytes come back through the table entry's watch into one field, and the
 * redraw that follows also settles which buttons are enabled, whether the countdown ticks and when
 * a change of timing is signalled.
 */
#include "relaypanel.h"

#include "advancedrelaycontrol.h"
#include "drivertable.h"
#include "exchangequeue.h"
#include "moduleclaims.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The relay's bit in the relay byte, by row index. The same value serves to write, to read back
// and to ask the claims, so its order must match the relay indexes used everywhere else.
constexpr int RelayMask[RelayPanel::RelayCount] = {0x01, 0x02};
// Seven days, 604800 s. As milliseconds that is 604800000, which fits the uint32_t the times are
// converted to; a limit above 4294967 s would wrap there.
constexpr int MaximumSeconds = 7 * 24 * 3600;

QSpinBox *secondsBox(int value, int minimum)
{
    auto *box = new QSpinBox;
    box->setRange(minimum, MaximumSeconds);
    box->setValue(value);
    box->setSuffix(QObject::tr(" s"));
    return box;
}
} // namespace

// The driver's address is read while the members are initialised, so the table must already have
// its driver. The rows get their full size here because createRow() fills them by index.
RelayPanel::RelayPanel(DriverTable *table, ExchangeQueue *queue, QWidget *parent)
    : QWidget(parent)
    , m_table(table)
    , m_driver(qobject_cast<TempDriverM1 *>(table->driver()))
    , m_queue(queue)
    , m_address(table->driver()->address())
    , m_rows(RelayCount)
    , m_status(new QLabel)
    , m_countdown(new QTimer(this))
{
    Q_ASSERT(m_driver);
    auto *layout = new QVBoxLayout(this);
    for (int relay = 0; relay < RelayCount; ++relay)
        layout->addWidget(createRow(relay));
    m_status->setObjectName(QStringLiteral("relayStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    layout->addStretch();

    // The poll reads the relay byte, and so does every switch here: each
    // answer shows.
    if (const DriverTable::Entry *entry = m_table->entry(QStringLiteral("relaysStatus"));
        entry && entry->watch) {
        entry->watch(this, [this](const QByteArray &image) { relayByteRead(image); });
    }
    m_countdown->setInterval(CountdownTickMs);
    connect(m_countdown, &QTimer::timeout, this, &RelayPanel::updateRows);
    // No relay byte has come yet: the states show as not read, while the switches are enabled
    // already, since switching needs no known state.
    updateRows();
}

RelayPanel::~RelayPanel() = default;

bool RelayPanel::activeLevel(const SiteFile::Module &site, int relay)
{
    // The fallback for a level the site file lacks comes from the recycle's own RelayLevels; a
    // second default kept here could drift apart from it and turn on into off.
    return TemperatureRecycleInterface::RelayLevels::given(site.relayLevel(0), site.relayLevel(1))
            .level(relay);
}

QString RelayPanel::durationText(qint64 milliseconds)
{
    // Rounds up, so the display reaches 00:00:00 only when nothing is left: 1 ms gives 00:00:01
    // and 59001 ms gives 00:01:00. Hours are not wrapped into days, so seven days read 168:00:00.
    const qint64 seconds = (milliseconds + 999) / 1000;
    return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RelayPanel::relayName(const SiteFile::Module &site, int relay)
{
    // The site file may list fewer relays than the panel has; such a relay, like one with an empty
    // name, goes by its number alone. Numbers shown count from 1, so index 0 is Relay 1.
    const QString name = relay < site.relays.size() ? site.relays.at(relay).name : QString();
    return name.isEmpty() ? tr("Relay %1").arg(relay + 1)
                          : tr("Relay %1: %2").arg(relay + 1).arg(name);
}

QWidget *RelayPanel::createRow(int relay)
{
    const SiteFile::Module &site = m_table->site();
    auto *box = new QGroupBox(relayName(site, relay));
    Row &row = m_rows[relay];
    row.state = new QLabel;
    row.state->setObjectName(QStringLiteral("relayState%1").arg(relay));
    row.countdown = new QLabel;
    row.countdown->setObjectName(QStringLiteral("relayCountdown%1").arg(relay));
    row.on = new QPushButton(tr("On"));
    row.off = new QPushButton(tr("Off"));
    row.offFor = secondsBox(10, 1);
    row.offForButton = new QPushButton(tr("Off for"));
    row.period = secondsBox(3600, 1);
    row.scheduledOff = secondsBox(60, 1);
    row.scheduleButton = new QPushButton(tr("Start schedule"));
    row.stop = new QPushButton(tr("Stop"));
    row.stop->setToolTip(tr("End the timing; the relay goes back on"));

    connect(row.on, &QPushButton::clicked, this, [this, relay] { switchRelay(relay, true); });
    connect(row.off, &QPushButton::clicked, this, [this, relay] { switchRelay(relay, false); });
    connect(row.offForButton, &QPushButton::clicked, this, [this, relay] { switchOffFor(relay); });
    connect(row.scheduleButton, &QPushButton::clicked, this,
            [this, relay] { startSchedule(relay); });
    connect(row.stop, &QPushButton::clicked, this, [this, relay] { stopTiming(relay); });

    // Values on the left, buttons on the right, the room between them.
    auto *grid = new QGridLayout(box);
    grid->addWidget(new QLabel(tr("State")), 0, 0);
    grid->addWidget(row.state, 0, 1, 1, 3);
    grid->addWidget(row.on, 0, 5);
    grid->addWidget(row.off, 0, 6);
    grid->addWidget(new QLabel(tr("Switch off for")), 1, 0);
    grid->addWidget(row.offFor, 1, 1);
    grid->addWidget(row.offForButton, 1, 5);
    grid->addWidget(new QLabel(tr("Every")), 2, 0);
    grid->addWidget(row.period, 2, 1);
    grid->addWidget(new QLabel(tr("off for")), 2, 2);
    grid->addWidget(row.scheduledOff, 2, 3);
    grid->addWidget(row.scheduleButton, 2, 5);
    grid->addWidget(row.countdown, 3, 0, 1, 4);
    grid->addWidget(row.stop, 3, 5);
    grid->setColumnStretch(4, 1);
    return box;
}

std::optional<bool> RelayPanel::relayOn(int relay) const
{
    if (!m_relayByte || relay < 0 || relay >= RelayCount)
        return std::nullopt;
    return isOn(m_table->site(), *m_relayByte, relay);
}

bool RelayPanel::isOn(const SiteFile::Module &site, quint8 relayByte, int relay)
{
    // The bit tells the electrical level, not on or off. With byte 0x01, relay 1 has its bit 0x02
    // clear, so it is low: on if its active level is low, off if it is high.
    const bool high = (relayByte & RelayMask[relay]) != 0;
    return high == activeLevel(site, relay);
}

bool RelayPanel::isTiming() const
{
    for (const Row &row : m_rows) {
        // A control may still exist while idle, so its presence alone does not count as timing.
        if (row.control && row.control->state() != AdvancedRelayControl::Idle)
            return true;
    }
    return false;
}

void RelayPanel::relayByteRead(const QByteArray &image)
{
    // An image of any other length is dropped and the last known byte stays on show.
    if (image.size() != 1)
        return;
    m_relayByte = quint8(image.at(0));
    updateRows();
}

void RelayPanel::switchRelay(int relay, bool on)
{
    const int mask = RelayMask[relay];
    // Turns on or off into the level to write: on for an active-low relay means a low bit, off
    // means a high one.
    const bool high = on == activeLevel(m_table->site(), relay);
    const QString name = relayName(m_table->site(), relay);
    QPointer<RelayPanel> self(this);
    m_queue->run(m_address, this, [this, self, relay, mask, high, on, name] {
        // Asked when the job gets its turn, not at the click, because a recycle may have claimed
        // the relay while the job waited in the queue.
        if (const QString holder = heldBy(relay); !holder.isEmpty()) {
            showResult(tr("%1 was not switched: %2 drives it.").arg(name, holder));
            return;
        }
        bool acknowledged = false;
        // The mask limits the write to this relay. For relay 1 the pair is 0x02, 0x02 to go high
        // and 0x02, 0 to go low; relay 0 keeps its level either way.
        m_driver->relaysStatus()->writeSync(cRelaysStatus(uint8_t(mask), high ? uint8_t(mask) : 0),
                                            &acknowledged, AdvancedRelayControl::RelayTries);
        bool read = false;
        // An acknowledged write does not yet prove that the relay followed, so the byte is read
        // back and compared below.
        const uint8_t byte = m_driver->relaysStatus()->readFresh(&read,
                                                                 AdvancedRelayControl::RelayTries);
        // The panel may have been destroyed during the exchanges, and the lines below use its
        // label.
        if (!self)
            return;
        // The order matters: without an acknowledgement the byte read says nothing about this
        // switch, and without a successful read the byte must not be compared.
        if (!acknowledged) {
            showResult(tr("%1 was not switched: the module did not acknowledge. Check that it "
                          "answers (its live values), then try again.")
                               .arg(name));
        } else if (!read) {
            showResult(tr("%1 was switched, but the module did not report its relays "
                          "afterwards: watch the state before relying on it.")
                               .arg(name));
        } else if (((byte & mask) != 0) != high) {
            // The relay still has the state opposite to the one asked for, hence the swapped
            // words.
            showResult(tr("%1 did not switch: the module reports it still %2. Check the relay's "
                          "wiring and its active level in the site file.")
                               .arg(name, on ? tr("off") : tr("on")));
        } else {
            showResult(tr("%1 switched %2.").arg(name, on ? tr("on") : tr("off")));
        }
    });
}

void RelayPanel::switchOffFor(int relay)
{
    // Taken at the click, so editing the box while the job waits does not change the time used.
    const uint32_t milliseconds = uint32_t(m_rows.at(relay).offFor->value()) * 1000;
    const QString name = relayName(m_table->site(), relay);
    withControl(relay, [this, milliseconds, name](AdvancedRelayControl *control) {
        control->temporarySetRelayOff(milliseconds);
        showResult(tr("%1 is off for %2, then on again.").arg(name, durationText(milliseconds)));
    });
}

void RelayPanel::startSchedule(int relay)
{
    const Row &row = m_rows.at(relay);
    const uint32_t period = uint32_t(row.period->value()) * 1000;
    const uint32_t offTime = uint32_t(row.scheduledOff->value()) * 1000;
    const QString name = relayName(m_table->site(), relay);
    // The period covers the time off as well, so what remains must be at least the control's
    // shortest delay. Checking this first also keeps the unsigned subtraction below from wrapping.
    if (period < offTime + AdvancedRelayControl::MinimumScheduleDelayMs) {
        showResult(tr("%1: the period must be longer than the time off. Lengthen the period or "
                      "shorten the time off.")
                           .arg(name));
        return;
    }
    withControl(relay, [this, period, offTime, name](AdvancedRelayControl *control) {
        // The control wants the time on and the time off separately: every 3600 s with 60 s off
        // becomes 3540000 ms and 60000 ms.
        control->scheduleRelayOff(period - offTime, offTime, false);
        showResult(tr("%1 goes off for %2 every %3.")
                           .arg(name, durationText(offTime), durationText(period)));
    });
}

void RelayPanel::stopTiming(int relay)
{
    AdvancedRelayControl *control = m_rows.at(relay).control;
    if (!control)
        return;
    const QString name = relayName(m_table->site(), relay);
    QPointer<RelayPanel> self(this);
    // The control is held by a guarded pointer because its timing may end, and the control be
    // deleted, before this job gets its turn.
    m_queue->run(m_address, this, [this, self, control = QPointer(control), name] {
        if (!control)
            return;
        control->stop();
        // Checked again after stop(), as either object may have gone meanwhile. Once the control
        // is deleted, the row's own guarded pointer becomes null by itself.
        if (!self || !control)
            return;
        control->deleteLater();
        showResult(tr("%1: timing stopped, the relay is back on.").arg(name));
    });
}

void RelayPanel::withControl(int relay, const std::function<void(AdvancedRelayControl *)> &work)
{
    QPointer<RelayPanel> self(this);
    m_queue->run(m_address, this, [this, self, relay, work] {
        if (const QString holder = heldBy(relay); !holder.isEmpty()) {
            showResult(tr("%1 was not switched: %2 drives it.")
                               .arg(relayName(m_table->site(), relay), holder));
            return;
        }
        Row &row = m_rows[relay];
        // A control already in the row is used again, so its signal is connected just once and one
        // relay never has two controls.
        if (!row.control) {
            // Reads the relay as it is made.
            auto *control = new AdvancedRelayControl(m_driver, RelayMask[relay],
                                                     activeLevel(m_table->site(), relay), this);
            // The new control is a child of the panel: if the panel went while it was being made,
            // the control went too and must not be stored.
            if (!self)
                return;
            row.control = control;
            connect(control, &AdvancedRelayControl::processFinished, this,
                    [this, relay] { controlFinished(relay); });
        }
        work(row.control);
        if (self)
            updateRows();
    });
}

void RelayPanel::controlFinished(int relay)
{
    AdvancedRelayControl *control = m_rows.at(relay).control;
    // A switch-off for a while has ended with the relay back on; a schedule
    // goes on.
    if (control && control->state() == AdvancedRelayControl::Idle) {
        // Cleared before the redraw below, which would otherwise leave Stop enabled for a finished
        // control. The deletion is deferred because the control is still emitting the signal
        // handled here.
        m_rows[relay].control = nullptr;
        control->deleteLater();
        showResult(tr("%1 is back on.").arg(relayName(m_table->site(), relay)));
    }
    updateRows();
}

void RelayPanel::setHeldByRecycle(const QString &why)
{
    m_heldByRecycle = why;
    updateRows();
}

QString RelayPanel::heldBy(int relay) const
{
    // This panel's own controls act for it.
    return ModuleClaims::of(m_driver)->heldBy(m_address, RelayMask[relay], this);
}

void RelayPanel::updateRows()
{
    bool timing = false;
    for (int relay = 0; relay < RelayCount; ++relay) {
        Row &row = m_rows[relay];
        const std::optional<bool> on = relayOn(relay);
        const QString level = activeLevel(m_table->site(), relay) ? tr("active high")
                                                                  : tr("active low");
        row.state->setText(on ? tr("%1 (%2)").arg(*on ? tr("On") : tr("Off"), level)
                              : tr("not read yet (%1)").arg(level));

        const AdvancedRelayControl *control = row.control;
        // A row without a control counts as idle, so the two timing cases below can use the
        // pointer without a check.
        const int state = control ? control->state() : AdvancedRelayControl::Idle;
        switch (state) {
        case AdvancedRelayControl::TemporarilyOff:
            row.countdown->setText(tr("Back on in %1").arg(durationText(control->remainingTime())));
            break;
        case AdvancedRelayControl::ScheduleRunning:
            row.countdown->setText(
                    tr("Next switch-off in %1").arg(durationText(control->remainingTime())));
            break;
        default:
            // An idle relay shows why the recycle holds it; an empty reason clears the countdown
            // text.
            row.countdown->setText(m_heldByRecycle);
        }
        const bool rowTiming = state != AdvancedRelayControl::Idle;
        timing = timing || rowTiming;
        // A timed relay blocks only its own switches, while a recycle's hold blocks those of both
        // rows, Stop included.
        const bool free = !rowTiming && m_heldByRecycle.isEmpty();
        row.on->setEnabled(free);
        row.off->setEnabled(free);
        row.offForButton->setEnabled(free);
        row.scheduleButton->setEnabled(free);
        row.stop->setEnabled(control && m_heldByRecycle.isEmpty());
    }
    // The timer calls this method on every tick, so it is started only when it is not yet running
    // and ends itself on the first redraw that finds both relays idle.
    if (timing != m_countdown->isActive()) {
        if (timing)
            m_countdown->start();
        else
            m_countdown->stop();
    }
    if (timing != m_timing) {
        // Stored before the signal, so that a slot which leads back into this method does not have
        // the same change signalled twice.
        m_timing = timing;
        emit timingChanged(timing);
    }
}

void RelayPanel::showResult(const QString &text)
{
    m_status->setText(text);
}
