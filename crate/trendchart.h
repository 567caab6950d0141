#ifndef TRENDCHART_H
#define TRENDCHART_H

#include <QByteArray>
#include <QChartView>
#include <QHash>
#include <QList>

class LiveValueList;
class TemperatureGraph;

// The trends of one module: a line for each of its live values the user
// has chosen, against time, on the graph of the first window, so that a
// month of readings per line draws as fast as a thousand. A line chosen
// once keeps its readings while it is hidden, and shows them again when it
// is chosen again. The context menu clears the lines or saves the shown
// ones as tab-separated text.
class TrendChart : public QChartView
{
    Q_OBJECT

public:
    // values must outlive the chart.
    explicit TrendChart(const LiveValueList *values, QWidget *parent = nullptr);

    void setTrended(int value, bool trended);
    bool isTrended(int value) const;
    TemperatureGraph *graph() const { return m_graph; }
    // The graph's line of a value; -1 for one never trended.
    int lineOf(int value) const { return m_lineOfValue.value(value, -1); }

    // A round of the poll, as LiveValueList reads it.
    void append(qint64 msecsSinceEpoch, const QList<QByteArray> &images);

    // One row per time of a reading, a column per shown line; false, with
    // a message for the user, when the file cannot be written. An existing
    // file is replaced only once the new one is complete.
    bool save(const QString &fileName, QString *error) const;

public slots:
    void clear();

private:
    void showContextMenu(const QPoint &position);
    void saveAs();
    QList<int> shownLines() const;

    const LiveValueList *const m_values;
    TemperatureGraph *m_graph;
    QHash<int, int> m_lineOfValue;
    QList<int> m_valueOfLine;
};

#endif // TRENDCHART_H
