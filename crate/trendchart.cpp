/*
 * Plots chosen live values of one module against time and writes the shown ones out as text.
 * Choosing a value gives it a line the first time and afterwards only changes that line's
 * visibility, so a line number stays valid once handed out. Two containers hold this pairing, one
 * for each direction, and must be filled together. Poll rounds feed lines that are hidden as well
 * as shown ones, while the axis title and the saved file go by visibility alone.
 */
#include "trendchart.h"

#include "cratesettings.h"
#include "livevaluelist.h"
#include "polljournal.h"
#include "temperaturegraph.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QValueAxis>

#include <cmath>

TrendChart::TrendChart(const LiveValueList *values, QWidget *parent)
    : QChartView(parent)
    , m_values(values)
{
    TemperatureGraph::dressView(this);
    m_graph = new TemperatureGraph(this, this);
    chart()->legend()->setVisible(true);
    chart()->legend()->setAlignment(Qt::AlignBottom);
    // The graph starts with a line; it goes to the first value trended.
    m_graph->series(0)->setVisible(false);
    chart()->legend()->markers(m_graph->series(0)).constFirst()->setVisible(false);
    // With this policy the widget emits customContextMenuRequested on a right click, which the
    // connection below needs.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TrendChart::showContextMenu);
}

void TrendChart::setTrended(int value, bool trended)
{
    int line = lineOf(value);
    if (line < 0) {
        // Hiding a value that never had a line must not create one.
        if (!trended)
            return;
        // No value has a line yet, so the line the graph was built with is still free and is used
        // before any is added.
        if (m_valueOfLine.isEmpty()) {
            line = 0;
            m_graph->series(0)->setName(m_values->name(value));
        } else {
            line = m_graph->addLine(m_values->name(value));
        }
        m_lineOfValue.insert(value, line);
        m_valueOfLine.append(value);
    }
    QLineSeries *series = m_graph->series(line);
    series->setVisible(trended);
    for (QLegendMarker *marker : chart()->legend()->markers(series))
        marker->setVisible(trended);

    // The axis names the unit the shown lines share, and nothing when they
    // differ: the legend tells them apart.
    QStringList units;
    // Must follow the visibility change above, because shownLines() reads it. Two lines in V give
    // the title "V"; one in V and one in A, or no shown line, give an empty title.
    for (int shown : shownLines())
        units.append(m_values->unit(m_valueOfLine.at(shown)));
    units.removeDuplicates();
    m_graph->valueAxis()->setTitleText(units.size() == 1 ? units.constFirst() : QString());
}

bool TrendChart::isTrended(int value) const
{
    const int line = lineOf(value);
    // A hidden line still has its number, so having a line is not enough to count as trended.
    return line >= 0 && m_graph->series(line)->isVisible();
}

void TrendChart::append(qint64 msecsSinceEpoch, const QList<QByteArray> &images)
{
    if (m_valueOfLine.isEmpty())
        return;
    // One list per graph line; a list left empty adds no point to its line this round.
    QList<QList<QPointF>> points(m_graph->lineCount());
    const double x = double(msecsSinceEpoch);
    for (int line = 0; line < m_valueOfLine.size(); ++line) {
        const double y = m_values->number(m_valueOfLine.at(line), images);
        // A value the module did not send this round is no reading.
        if (!std::isnan(y))
            points[line].append(QPointF(x, y));
    }
    m_graph->appendToLines(points);
}

void TrendChart::clear()
{
    // The pairing of values and lines stays, so the next round goes on filling the same lines.
    m_graph->clear();
}

QList<int> TrendChart::shownLines() const
{
    QList<int> lines;
    for (int line = 0; line < m_valueOfLine.size(); ++line) {
        if (m_graph->series(line)->isVisible())
            lines.append(line);
    }
    return lines;
}

// Writes two heading rows, names and then units, before the readings. error is written on failure
// without a check, so it must not be null.
bool TrendChart::save(const QString &fileName, QString *error) const
{
    const QList<int> lines = shownLines();
    QByteArray text = "Time";
    for (int line : lines)
        text += '\t' + m_values->name(m_valueOfLine.at(line)).toUtf8();
    text += "\r\nISO 8601";
    for (int line : lines)
        text += '\t' + m_values->unit(m_valueOfLine.at(line)).toUtf8();
    text += "\r\n";

    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    // Opened without QIODevice::Text, so the "\r\n" line ends reach the file unchanged on every
    // platform.
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The lines' points are in time order, and a round gives each shown
    // line its point at the same time: the rows are merged by time, a line
    // without a reading at a time leaving its cell empty.
    QList<qsizetype> next(lines.size(), 0);
    constexpr qsizetype ChunkBytes = 1 << 16;
    bool written = true;
    for (;;) {
        // Finds the earliest time not yet written. With times 1000, 2000 on one line and 2000,
        // 3000 on another, the rows are 1000, 2000 and 3000, and only the middle one has both
        // cells filled. Infinity remains when every line is used up.
        double x = qInf();
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QPointF> &points = m_graph->points(lines.at(i));
            if (next.at(i) < points.size())
                x = qMin(x, points.at(next.at(i)).x());
        }
        if (std::isinf(x))
            break;
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(x));
        // The fixed offset makes the ISO text carry it, as in 12:00:00.000+01:00; plain local time
        // would print none, and the hour repeated when clocks go back would be ambiguous.
        text += local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
        for (int i = 0; i < lines.size(); ++i) {
            text += '\t';
            const QList<QPointF> &points = m_graph->points(lines.at(i));
            // Exact comparison works because x was copied from one of these points, so each row
            // moves at least one line on and the loop ends.
            if (next.at(i) < points.size() && points.at(next.at(i)).x() == x) {
                // Every value drawn came from a float or a small integer.
                text += PollJournal::number(float(points.at(next.at(i)).y()));
                ++next[i];
            }
        }
        text += "\r\n";
        if (text.size() >= ChunkBytes) {
            // After one failed write the && skips all later ones, and the commit too.
            written = written && file.write(text) == text.size();
            text.clear();
        }
    }
    written = written && file.write(text) == text.size();
    if (written && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

void TrendChart::showContextMenu(const QPoint &position)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this function and deletes itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("Clear")), &QAction::triggered, this, &TrendChart::clear);
    connect(menu->addAction(tr("Save data")), &QAction::triggered, this, &TrendChart::saveAs);
    menu->popup(mapToGlobal(position));
}

void TrendChart::saveAs()
{
    CrateSettings settings;
    const QString last = settings.value(QStringLiteral("LastTrendFile"), QDir::homePath()).toString();
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Save data..."), last,
                                                          tr("Tab-separated text (*.tsv *.txt)"));
    if (fileName.isEmpty())
        return;
    // Stored before saving, so the next dialog proposes this name even if the save fails.
    settings.setValue(QStringLiteral("LastTrendFile"), fileName);
    QString error;
    if (!save(fileName, &error)) {
        QMessageBox::warning(this, tr("Save data..."),
                             tr("The data could not be saved to %1:\n%2")
                                     .arg(QDir::toNativeSeparators(fileName), error));
    }
}
