#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "stalereading.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

class ControlUnitList;
class PollJournal;
class QTimer;
class TempDriverM0;
class TemperatureGraph;
class cuTcpSocketIOInterface;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The program's only window: a list of actions on the left and a stack of
// pages on the right ("Initialize", "Temp Driver", "Graphs"). It owns the TCP
// transport to the control unit and the timer that polls the shown page.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PollIntervalMs = 1000;
    static constexpr quint16 ControlUnitPort = 9876;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The pause between the end of one poll and the start of the next;
    // shortened for soak runs. Takes effect with the next poll.
    void setPollInterval(int milliseconds);
    int pollInterval() const { return m_pollInterval; }

private slots:
    void initialize();
    void stackedWidget_currentChanged(int arg1);
    void updateData();
    void updateTemperatureGraph();
    void deleteMeasureData();
    void saveData();
    void chartContextMenuRequest(const QPoint &pos);
    void updateControlUnitList();
    void cbTcpIpAddress_activated(int index);
    void showActions(bool visible = true);
    void setConnectedState(bool connected);

private:
    void setUpChart();
    // Keeps a reading of the polled driver in the journal; the time is now
    // unless given.
    void journal(const TempDriverM0 *polled, float temperature,
                 std::optional<float> sensorCurrentMicroampere, std::optional<float> sensorVoltage,
                 qint64 msecsSinceEpoch = -1);

    Ui::MainWindow *ui;
    cuTcpSocketIOInterface *m_tcpInterface;
    QTimer *m_pollTimer;
    QString m_tcpAddress;
    ControlUnitList *m_controlUnits;
    // The measured temperatures and their chart; null until the chart is
    // set up by the first initialisation.
    TemperatureGraph *m_temperatureGraph = nullptr;
    // The driver of the temperature module found by the last successful
    // initialisation; null until then.
    TempDriverM0 *m_tempDriver = nullptr;
    // The readouts of page 1 (the data record) and page 2 (the temperature).
    StaleReading m_dataReading;
    StaleReading m_temperatureReading;
    // Every reading taken, kept on disk as it comes.
    PollJournal *m_journal;
    int m_pollInterval = PollIntervalMs;
    // Told in the log at the end, so that a soak run can hold the journal
    // against it.
    qint64 m_readingCount = 0;
};

#endif // MAINWINDOW_H
