#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// One run of a program that is expected to end by itself. The test's event
// loop keeps running meanwhile, so that fakes living in the test can answer
// the program. A program still running after timeoutMs is killed and its
// run says "<did not end>"; one that cannot be started says "<did not
// start: …>". Either way the exit code stays -1.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;

    static ProgramRun of(const QString &program, const QStringList &arguments, int timeoutMs)
    {
        QProcess process;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        process.start(program, arguments);
        loop.exec();
        ProgramRun run;
        if (process.error() == QProcess::FailedToStart) {
            // exitCode() would say 0 for a program that never ran.
            run.err = QStringLiteral("<did not start: %1>").arg(process.errorString());
            return run;
        }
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

#endif // PROGRAMRUN_H
