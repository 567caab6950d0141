#ifndef CLIPROCESS_H
#define CLIPROCESS_H

#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// One run of thermivex-cli to its end. The test's event loop keeps running
// meanwhile, so that fakes living in the test answer the program.
struct CliRun
{
    static constexpr int TimeoutMs = 20000;

    int exitCode = -1;
    QString out;
    QString err;

    static CliRun of(const QStringList &arguments)
    {
        QProcess process;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
        process.start(QStringLiteral(THERMIVEX_CLI_PATH), arguments);
        loop.exec();
        CliRun run;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("<did not end>");
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

#endif // CLIPROCESS_H
