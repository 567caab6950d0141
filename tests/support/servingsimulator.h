#ifndef SERVINGSIMULATOR_H
#define SERVINGSIMULATOR_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// thermivex-sim, serving until the test ends it.
class ServingSimulator
{
public:
    static constexpr int TimeoutMs = 5000;

    explicit ServingSimulator(const QString &program)
        : m_program(program)
    {}

    ~ServingSimulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(TimeoutMs))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the line that says it serves. Separate channels leave
    // standard output to the replies of --control, the log on standard
    // error.
    bool start(const QStringList &arguments,
               QProcess::ProcessChannelMode mode = QProcess::MergedChannels)
    {
        m_process.setProcessChannelMode(mode);
        m_process.setReadChannel(mode == QProcess::SeparateChannels ? QProcess::StandardError
                                                                    : QProcess::StandardOutput);
        m_process.start(m_program, arguments);
        const bool serving = waitForServingLine(m_log);
        m_process.setReadChannel(QProcess::StandardOutput);
        if (!serving)
            qWarning("thermivex-sim did not start: %s", m_log.constData());
        return serving;
    }

    // What it wrote up to its serving line.
    QString log() const { return QString::fromUtf8(m_log); }

    // "127.0.0.1:PORT", as its serving line names the address and port it
    // serves on; empty before it serves.
    QString unit() const
    {
        const QRegularExpression serving(QStringLiteral("Serving on (\\S+) port (\\d+)"));
        const QRegularExpressionMatch match = serving.match(log());
        return match.hasMatch() ? match.captured(1) + QLatin1Char(':') + match.captured(2)
                                : QString();
    }

    // One line to its standard input, and its reply line without the line
    // end; empty when none comes.
    QByteArray command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < TimeoutMs
               && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(int(TimeoutMs - clock.elapsed()));
        }
        return m_process.canReadLine() ? m_process.readLine().chopped(1) : QByteArray();
    }

private:
    bool waitForServingLine(QByteArray &log)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < TimeoutMs && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(int(TimeoutMs - clock.elapsed()));
            log.append(m_process.readAll());
            if (log.contains("Serving on"))
                return true;
        }
        return false;
    }

    const QString m_program;
    QProcess m_process;
    QByteArray m_log;
};

#endif // SERVINGSIMULATOR_H
