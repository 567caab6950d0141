#ifndef PROGRESSBAR_H
#define PROGRESSBAR_H

#include <QString>

class QTextStream;

// A one-line progress bar redrawn in place on a terminal. Where the stream
// is no terminal (a log file, a pipe) the bar stays silent: a line per step
// would bury the messages that matter.
class ProgressBar
{
public:
    static constexpr int Width = 30;

    ProgressBar(QTextStream &stream, bool terminal);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // percent from 0 to 100; note follows the bar.
    void show(int percent, const QString &note = QString());
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();

    static QString bar(int percent);

private:
    QTextStream &m_stream;
    const bool m_terminal;
    bool m_shown = false;
    QString m_lastLine;
};

#endif // PROGRESSBAR_H
