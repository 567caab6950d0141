#ifndef CHANNELTABLEPANEL_H
#define CHANNELTABLEPANEL_H

#include "tabletransferjob.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class AbstractDriver;
class DriverTable;
class ExchangeQueue;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QValueAxis;

// The calibration tables of a temperature module: one per channel of a
// TempDriverM1, chosen by the channel's name as the catalogue gives it
// ("channel0" to "channel3"), or the one of a TempDriverM0. The table shown
// is a grid whose cells hold each float exactly (the text with the fewest
// digits that gives it back, TableCsv), and a curve of the second value of
// each entry over the first.
//
// "Read" and "Write" move the whole table a chunk at a time
// (TableTransferJob), with a progress bar and "Cancel"; a write counts as
// applied only when the table reads back the same. "Import CSV..." and
// "Export CSV..." exchange it with a file; an import that is refused leaves
// the table as it was. A read, a refused write or a cancel never changes
// what the panel holds, except a read that completes: nothing typed or
// imported is lost to a failure, and each channel keeps its own table while
// another is shown.
class ChannelTablePanel : public QWidget
{
    Q_OBJECT

public:
    using Table = TableTransferJob::Table;

    // table and queue must outlive the panel.
    ChannelTablePanel(DriverTable *table, ExchangeQueue *queue, QWidget *parent = nullptr);
    ~ChannelTablePanel() override;

    // Four for a TempDriverM1, one for a TempDriverM0, none for a module
    // that keeps no table.
    int channelCount() const { return int(m_tables.size()); }
    int channel() const { return m_channel; }
    // Ignored during a transfer and for a channel the module does not have.
    void setChannel(int channel);

    // The shown channel's table, as the panel holds it.
    const Table &entries() const;
    bool isBusy() const { return m_job != nullptr; }
    QString statusText() const;

    // Each reads or writes the shown channel's table, and says what came of
    // it in the status; false, with the message in error, on a fault.
    bool importCsv(const QString &path, QString *error);
    bool exportCsv(const QString &path, QString *error);

    // Null for a module with one table.
    QComboBox *channelBox() const { return m_channelBox; }
    QTableWidget *tableWidget() const { return m_grid; }
    QLineSeries *curve() const { return m_curve; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *readButton() const { return m_readButton; }
    QPushButton *writeButton() const { return m_writeButton; }
    QPushButton *importButton() const { return m_importButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

public slots:
    void read();
    void write();
    // Stops the transfer before its next chunk.
    void cancel();

signals:
    void transferProgress(int done, int total);
    void transferFinished(TableTransferJob::Outcome outcome, const QString &text);

private:
    void startTransfer(bool writing);
    void transferEnded(TableTransferJob *job, int channel, TableTransferJob::Outcome outcome,
                       const QString &text);
    TableTransferJob *createJob(int channel);
    void importFromDialog();
    void exportFromDialog();
    void cellEdited(QTableWidgetItem *item);
    void showTable();
    void showCurve();
    void setBusy(bool busy);
    void setStatus(const QString &text, bool fault);
    QWidget *createChart();

    DriverTable *const m_table;
    ExchangeQueue *const m_queue;
    // One per channel.
    QList<Table> m_tables;
    int m_channel = 0;
    QPointer<TableTransferJob> m_job;
    // Set while the grid is filled from a table, which is no edit.
    bool m_showing = false;
    QComboBox *m_channelBox = nullptr;
    QTableWidget *m_grid;
    QChartView *m_chartView = nullptr;
    QLineSeries *m_curve = nullptr;
    QValueAxis *m_firstAxis = nullptr;
    QValueAxis *m_secondAxis = nullptr;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_readButton;
    QPushButton *m_writeButton;
    QPushButton *m_importButton;
    QPushButton *m_exportButton;
    QPushButton *m_cancelButton;
};

#endif // CHANNELTABLEPANEL_H
