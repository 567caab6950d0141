/*
 * Shows a module's calibration tables as an editable grid beside a curve, and moves them between
 * memory, CSV files and the module. m_tables is the copy all of this works on: edits, imports and
 * successful transfers change it, and showTable() and showCurve() redraw from it. A transfer runs
 * as a TableTransferJob that reports back through signals, and m_job holds it until
 * transferEnded(). Edits and imports stay in memory until write() sends the channel shown. A
 * driver of neither temperature kind leaves m_tables empty, which disables the grid and the
 * buttons.
 */
#include "channeltablepanel.h"

#include "drivertable.h"
#include "tablecsv.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"
#include "temperaturegraph.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>
#include <limits>

namespace {
// The grid and the loops here are sized by TableTransferJob::TableSize for both drivers, so a
// driver with a table of another length must not compile.
static_assert(TempDriverM1::TableSize == TableTransferJob::TableSize);
static_assert(TempDriverM0::TempTableSize == TableTransferJob::TableSize);

// A table is 800 bytes; a file far larger is not one.
constexpr qint64 MaxFileSize = 1 << 20;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}
} // namespace

// The order of the steps matters. m_tables gets its size from the driver's type first, because
// setBusy() and showTable() depend on it, and createChart() has to run before showTable(), which
// also fills the curve.
ChannelTablePanel::ChannelTablePanel(DriverTable *table, ExchangeQueue *queue, QWidget *parent)
    : QWidget(parent)
    , m_table(table)
    , m_queue(queue)
    , m_grid(new QTableWidget(TableTransferJob::TableSize, TableCsv::ColumnCount, this))
    , m_progress(new QProgressBar(this))
    , m_status(new QLabel(this))
    , m_readButton(new QPushButton(tr("Read"), this))
    , m_writeButton(new QPushButton(tr("Write"), this))
    , m_importButton(new QPushButton(tr("Import CSV..."), this))
    , m_exportButton(new QPushButton(tr("Export CSV..."), this))
    , m_cancelButton(new QPushButton(tr("Cancel"), this))
{
    auto *buttons = new QHBoxLayout;
    if (qobject_cast<TempDriverM1 *>(table->driver())) {
        m_tables.resize(TempDriverM1::ChannelCount);
        m_channelBox = new QComboBox(this);
        m_channelBox->setObjectName(QStringLiteral("channel"));
        // The channels by the catalogue's names, with the site's beside them.
        const DriverTable::Entry *temperature = table->entry(QStringLiteral("temperature"));
        for (int channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
            const QString name = QStringLiteral("channel%1").arg(channel);
            const ValueLayout::Field *field = temperature ? temperature->layout.field(name)
                                                          : nullptr;
            // Without a temperature entry, or without a field of this name in it, the item falls
            // back to the plain channel name.
            const QString siteName = field ? table->presentation(*temperature, *field).name
                                           : QString();
            m_channelBox->addItem(
                    siteName.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, siteName));
        }
        // activated comes only from the user's choice, not from setCurrentIndex(), so setChannel()
        // can move the box without calling itself again.
        connect(m_channelBox, &QComboBox::activated, this, &ChannelTablePanel::setChannel);
        buttons->addWidget(m_channelBox);
    } else if (qobject_cast<TempDriverM0 *>(table->driver())) {
        m_tables.resize(1);
    }
    buttons->addWidget(m_readButton);
    buttons->addWidget(m_writeButton);
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();

    m_grid->setHorizontalHeaderLabels(TableCsv::columnNames());
    // Entries are numbered from 0, as the command line names them.
    QStringList rows;
    for (int row = 0; row < TableTransferJob::TableSize; ++row)
        rows.append(QString::number(row));
    m_grid->setVerticalHeaderLabels(rows);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // itemChanged also fires when code sets a cell's text; m_showing is how cellEdited() tells
    // those changes from the user's.
    connect(m_grid, &QTableWidget::itemChanged, this, &ChannelTablePanel::cellEdited);

    auto *split = new QSplitter(this);
    split->addWidget(m_grid);
    split->addWidget(createChart());
    // Only the chart has a stretch factor, so extra width goes to it and not to the grid.
    split->setStretchFactor(1, 1);

    m_status->setObjectName(QStringLiteral("tableStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress->setTextVisible(true);
    m_progress->setFormat(tr("%v of %m chunks"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(split, 1);

    connect(m_readButton, &QPushButton::clicked, this, &ChannelTablePanel::read);
    connect(m_writeButton, &QPushButton::clicked, this, &ChannelTablePanel::write);
    connect(m_importButton, &QPushButton::clicked, this, &ChannelTablePanel::importFromDialog);
    connect(m_exportButton, &QPushButton::clicked, this, &ChannelTablePanel::exportFromDialog);
    connect(m_cancelButton, &QPushButton::clicked, this, &ChannelTablePanel::cancel);

    // Brings the widgets into their idle state; this also hides the progress bar until the first
    // transfer.
    setBusy(false);
    if (channelCount() == 0) {
        setStatus(tr("This module keeps no calibration table."), false);
        return;
    }
    showTable();
    setStatus(tr("Read the table to see what the module holds."), false);
}

ChannelTablePanel::~ChannelTablePanel() = default;

QWidget *ChannelTablePanel::createChart()
{
    m_chartView = new QChartView(this);
    // Before the series and axes, which the theme would restyle.
    TemperatureGraph::dressView(m_chartView);
    QChart *chart = m_chartView->chart();
    m_curve = new QLineSeries(chart);
    m_curve->setPointsVisible(true);
    chart->addSeries(m_curve);
    const QStringList names = TableCsv::columnNames();
    m_firstAxis = new QValueAxis(chart);
    m_firstAxis->setTitleText(names.at(0));
    m_secondAxis = new QValueAxis(chart);
    m_secondAxis->setTitleText(names.at(1));
    chart->addAxis(m_firstAxis, Qt::AlignBottom);
    chart->addAxis(m_secondAxis, Qt::AlignLeft);
    // A series can be attached only to axes its chart already has, so both addAxis() calls come
    // first.
    m_curve->attachAxis(m_firstAxis);
    m_curve->attachAxis(m_secondAxis);
    return m_chartView;
}

void ChannelTablePanel::setChannel(int channel)
{
    if (isBusy() || channel < 0 || channel >= channelCount()) {
        // The box has already moved when its signal arrives, so a refused choice is undone by
        // setting it back to the channel still shown.
        if (m_channelBox)
            m_channelBox->setCurrentIndex(m_channel);
        return;
    }
    // For calls that did not come from the box; after a user's choice this changes nothing.
    if (m_channelBox)
        m_channelBox->setCurrentIndex(channel);
    if (channel == m_channel)
        return;
    // Each channel keeps its own table in m_tables, so edits not yet written survive a switch to
    // another channel and back.
    m_channel = channel;
    showTable();
    setStatus(QString(), false);
}

// The table of the current channel, or a shared blank one for a module without tables, so that
// callers need no check of their own. The reference points into m_tables: copy the table if it
// must outlast a change there.
const ChannelTablePanel::Table &ChannelTablePanel::entries() const
{
    static const Table none{};
    return m_tables.isEmpty() ? none : m_tables.at(m_channel);
}

QString ChannelTablePanel::statusText() const
{
    return m_status->text();
}

void ChannelTablePanel::read()
{
    startTransfer(false);
}

void ChannelTablePanel::write()
{
    startTransfer(true);
}

// Only asks the job to stop. The panel goes idle in transferEnded(), once the job has reported
// that it finished.
void ChannelTablePanel::cancel()
{
    if (m_job)
        m_job->cancel();
}

// Makes the job for the driver's kind, with that driver's numbers of tries, but does not start it.
// Call it only for a module with a table: startTransfer() turns the others away first, which is
// why the second cast goes without a null check.
TableTransferJob *ChannelTablePanel::createJob(int channel)
{
    CommonDriver *const driver = m_table->driver();
    if (auto *m1 = qobject_cast<TempDriverM1 *>(driver)) {
        auto *job = new TableTransferJob(driver, m1->tableTransfer(quint8(channel)), m_queue, this);
        job->setTries(TempDriverM1::TableReadTries, TempDriverM1::TransferTries);
        return job;
    }
    auto *m0 = qobject_cast<TempDriverM0 *>(driver);
    auto *job = new TableTransferJob(driver, m0->tableTransfer(), m_queue, this);
    job->setTries(TempDriverM0::TempTableTries, TempDriverM0::TempTableTries);
    return job;
}

void ChannelTablePanel::startTransfer(bool writing)
{
    if (isBusy() || channelCount() == 0)
        return;
    // Kept for the whole transfer, so that the result lands in the table it was started for.
    const int channel = m_channel;
    TableTransferJob *job = createJob(channel);
    m_job = job;
    // Both signals are connected before the job starts, so that a job which finishes at once is
    // still heard.
    connect(job, &TableTransferJob::progress, this, [this](int done, int total) {
        m_progress->setRange(0, total);
        m_progress->setValue(done);
        emit transferProgress(done, total);
    });
    connect(job, &TableTransferJob::finished, this,
            [this, job, channel](TableTransferJob::Outcome outcome, const QString &text) {
                transferEnded(job, channel, outcome, text);
            });
    // Has to come before the job starts: if the job ended within read() or write(), a later
    // setBusy(true) would leave the panel locked with nothing running.
    setBusy(true);
    setStatus(writing ? tr("Writing...") : tr("Reading..."), false);
    if (writing)
        job->write(m_tables.at(channel));
    else
        job->read();
}

void ChannelTablePanel::transferEnded(TableTransferJob *job, int channel,
                                      TableTransferJob::Outcome outcome, const QString &text)
{
    // A write that is applied read back what was written, bit for bit; a
    // failed one keeps what was to be written, to be written again.
    if (outcome == TableTransferJob::Done) {
        m_tables[channel] = job->entries();
        // The result is stored under the transfer's own channel; the grid is redrawn only if that
        // channel is the one on show.
        if (channel == m_channel)
            showTable();
    }
    m_job = nullptr;
    // It is still on its way out of the turn that finished it.
    job->deleteLater();
    setBusy(false);
    // Only a failure is coloured as a fault; the text of any other outcome appears plain.
    setStatus(text, outcome == TableTransferJob::Failed);
    // Emitted last, with m_job cleared and the widgets idle, so that a listener may start the next
    // transfer from its slot.
    emit transferFinished(outcome, text);
}

// Loads a CSV file into the current channel's table in memory; the module is not touched. On
// failure the result is false, *error holds the reason and the table stays as it was; on success
// *error is not set.
bool ChannelTablePanel::importCsv(const QString &path, QString *error)
{
    // The caller gets the bare reason, while the status line also names the file.
    const auto refuse = [&](const QString &why) {
        *error = why;
        setStatus(tr("Not imported from %1: %2").arg(fileName(path), why), true);
        return false;
    };
    if (channelCount() == 0)
        return refuse(tr("this module keeps no calibration table"));
    if (isBusy())
        return refuse(tr("a transfer is running"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    // Checked before readAll() takes the whole file into memory. A file of exactly 1048576 bytes
    // still passes; one byte more is refused.
    if (file.size() > MaxFileSize)
        return refuse(tr("the file is too large for a table"));
    // The file is parsed into a copy, which replaces the table only when all of it was accepted. A
    // fault halfway down therefore cannot leave a half-imported table.
    Table imported = m_tables.at(m_channel);
    QString fault;
    if (!TableCsv::read(file.readAll(), imported.data(), int(imported.size()), &fault))
        return refuse(fault);
    m_tables[m_channel] = imported;
    showTable();
    setStatus(tr("Imported from %1; not written to the module yet.").arg(fileName(path)), false);
    return true;
}

// Writes the table as it stands in memory, including edits the module has not received. QSaveFile
// replaces the target only in commit(), so a failed export leaves an existing file as it was.
bool ChannelTablePanel::exportCsv(const QString &path, QString *error)
{
    const Table &shown = entries();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(TableCsv::text(shown.data(), int(shown.size()))) < 0 || !file.commit()) {
        *error = file.errorString();
        setStatus(tr("Not exported to %1: %2").arg(fileName(path), *error), true);
        return false;
    }
    setStatus(tr("Exported to %1.").arg(fileName(path)), false);
    return true;
}

void ChannelTablePanel::importFromDialog()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Import a calibration table"),
                                                      QString(),
                                                      tr("CSV files (*.csv);;All files (*)"));
    // The message is dropped here because importCsv() has already put it in the status line. An
    // empty path means the dialog was cancelled.
    QString error;
    if (!path.isEmpty())
        importCsv(path, &error);
}

void ChannelTablePanel::exportFromDialog()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the calibration table"),
                                                      QString(), tr("CSV files (*.csv)"));
    QString error;
    if (!path.isEmpty())
        exportCsv(path, &error);
}

void ChannelTablePanel::cellEdited(QTableWidgetItem *item)
{
    if (m_showing || channelCount() == 0)
        return;
    const int row = item->row();
    const int column = item->column();
    // A reference into m_tables, so that setCell() changes the stored table itself and not a copy.
    TableTransferJob::Entry &entry = m_tables[m_channel][size_t(row)];
    QString error;
    const bool taken = TableCsv::setCell(&entry, column, item->text(), &error);
    // The cell shows the float it holds, which may have fewer digits than
    // were typed, or, refused, what it held before.
    m_showing = true;
    item->setText(TableCsv::cellText(entry, column));
    m_showing = false;
    if (!taken) {
        setStatus(tr("Entry %1 not changed: %2").arg(row).arg(error), true);
        return;
    }
    // Only the curve needs redrawing: the one cell that changed was set above.
    showCurve();
    setStatus(tr("Entry %1 changed; not written to the module yet.").arg(row), false);
}

// Fills the grid from the current table and redraws the curve. Call it whenever m_tables or
// m_channel changes other than by a cell edit.
void ChannelTablePanel::showTable()
{
    const Table &shown = entries();
    // Without the flag every setText() below would run cellEdited(), which would parse the
    // displayed digits back into the table and report an edit nobody made.
    m_showing = true;
    for (int row = 0; row < TableTransferJob::TableSize; ++row) {
        for (int column = 0; column < TableCsv::ColumnCount; ++column) {
            // Items are made on the first call and reused afterwards; the grid owns them.
            QTableWidgetItem *item = m_grid->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_grid->setItem(row, column, item);
            }
            item->setText(TableCsv::cellText(shown[size_t(row)], column));
        }
    }
    m_showing = false;
    showCurve();
}

void ChannelTablePanel::showCurve()
{
    // A NaN or an infinity has no place on a curve: the line goes from the
    // entry before it to the one after.
    QList<QPointF> points;
    // The lows start at infinity and the highs at minus infinity, so the first finite entry sets
    // all four. With no such entry low stays above high, which range() below takes as the sign of
    // an empty curve.
    double lowFirst = std::numeric_limits<double>::infinity();
    double highFirst = -lowFirst;
    double lowSecond = lowFirst;
    double highSecond = -lowFirst;
    // An entry is skipped as a whole if either of its values is not finite. The rest are joined in
    // table order, not sorted by value.
    for (const TableTransferJob::Entry &entry : entries()) {
        if (!std::isfinite(entry.first) || !std::isfinite(entry.second))
            continue;
        points.append(QPointF(entry.first, entry.second));
        lowFirst = qMin(lowFirst, double(entry.first));
        highFirst = qMax(highFirst, double(entry.first));
        lowSecond = qMin(lowSecond, double(entry.second));
        highSecond = qMax(highSecond, double(entry.second));
    }
    m_curve->replace(points);
    const auto range = [](QValueAxis *axis, double low, double high) {
        // No finite entry: show 0 to 1, as infinite limits would make no usable axis.
        if (!(low <= high)) {
            axis->setRange(0, 1);
            return;
        }
        // Five percent of the span on either side: 20 to 120 gives a margin of 5 and an axis from
        // 15 to 125. When all values are equal the span is zero, so the margin comes from the
        // value, but is at least 1: 200 gives 190 to 210, and 4 gives 3 to 5.
        const double margin = high > low ? (high - low) * 0.05 : qMax(1.0, std::abs(low) * 0.05);
        axis->setRange(low - margin, high + margin);
    };
    range(m_firstAxis, lowFirst, highFirst);
    range(m_secondAxis, lowSecond, highSecond);
}

// Sets the widgets for a running transfer or for none. It reads channelCount(), so m_tables must
// have its size by then.
void ChannelTablePanel::setBusy(bool busy)
{
    const bool hasTable = channelCount() > 0;
    m_readButton->setEnabled(hasTable && !busy);
    m_writeButton->setEnabled(hasTable && !busy);
    m_importButton->setEnabled(hasTable && !busy);
    // Export stays available during a transfer, since the stored table changes only when the
    // transfer has ended.
    m_exportButton->setEnabled(hasTable);
    m_cancelButton->setEnabled(busy);
    // The grid stays enabled while busy, so it can still be scrolled; clearing the edit triggers
    // below is what stops editing.
    m_grid->setEnabled(hasTable);
    if (m_channelBox)
        m_channelBox->setEnabled(!busy);
    // What the grid shows is what a transfer moves, or will replace.
    const QAbstractItemView::EditTriggers editing = QAbstractItemView::DoubleClicked
                                                    | QAbstractItemView::EditKeyPressed
                                                    | QAbstractItemView::AnyKeyPressed;
    m_grid->setEditTriggers(busy ? QAbstractItemView::EditTriggers() : editing);
    m_progress->setVisible(busy);
    if (!busy)
        m_progress->reset();
}

void ChannelTablePanel::setStatus(const QString &text, bool fault)
{
    m_status->setText(text);
    // An empty style sheet takes away the colour an earlier fault left.
    m_status->setStyleSheet(fault ? QStringLiteral("color: #e05050") : QString());
}
