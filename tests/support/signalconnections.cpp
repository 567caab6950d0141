#include "signalconnections.h"

#include <QMessageLogContext>
#include <QObject>
#include <QString>
#include <QStringList>

namespace {
QStringList *capturedLines = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLines->append(message.split(QLatin1Char('\n')));
}
} // namespace

int signalConnectionCount(const QObject *sender, const char *signalSignature)
{
    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    sender->dumpObjectInfo();
    qInstallMessageHandler(previous);
    capturedLines = nullptr;

    const QString header = QStringLiteral("signal: ") + QLatin1String(signalSignature);
    int count = 0;
    bool inSignal = false;
    for (const QString &raw : std::as_const(lines)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("signal: ")) || line == QLatin1String("SIGNALS IN")) {
            inSignal = line == header;
            continue;
        }
        if (inSignal && (line.startsWith(QLatin1String("-->")) || line.startsWith(QLatin1Char('<'))))
            ++count;
    }
    return count;
}
