#include "progressbar.h"

#include <QTextStream>

ProgressBar::ProgressBar(QTextStream &stream, bool terminal)
    : m_stream(stream)
    , m_terminal(terminal)
{}

ProgressBar::~ProgressBar()
{
    finish();
}

QString ProgressBar::bar(int percent)
{
    const int clamped = qBound(0, percent, 100);
    const int filled = clamped * Width / 100;
    return QStringLiteral("[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(Width - filled, QLatin1Char('.')))
            .arg(clamped, 3);
}

void ProgressBar::show(int percent, const QString &note)
{
    if (!m_terminal)
        return;
    QString line = bar(percent);
    if (!note.isEmpty())
        line += QLatin1String("  ") + note;
    if (line == m_lastLine)
        return;
    // The line is cleared to its end: a shorter note must not leave the
    // tail of a longer one behind.
    m_stream << '\r' << line << "\x1b[K";
    m_stream.flush();
    m_lastLine = line;
    m_shown = true;
}

void ProgressBar::finish()
{
    if (!m_shown)
        return;
    m_stream << '\n';
    m_stream.flush();
    m_shown = false;
    m_lastLine.clear();
}
