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

QStringList objectInfo(const QObject *object)
{
    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    object->dumpObjectInfo();
    qInstallMessageHandler(previous);
    capturedLines = nullptr;
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}
} // namespace

int signalConnectionCount(const QObject *sender, const char *signalSignature)
{
    const QString header = QStringLiteral("signal: ") + QLatin1String(signalSignature);
    int count = 0;
    bool inSignal = false;
    for (const QString &line : objectInfo(sender)) {
        if (line.startsWith(QLatin1String("signal: ")) || line == QLatin1String("SIGNALS IN")) {
            inSignal = line == header;
            continue;
        }
        if (inSignal && (line.startsWith(QLatin1String("-->")) || line.startsWith(QLatin1Char('<'))))
            ++count;
    }
    return count;
}

int incomingConnectionCount(const QObject *receiver, const char *senderClass)
{
    const QString prefix = QStringLiteral("<-- ") + QLatin1String(senderClass)
                           + QLatin1String("::");
    int count = 0;
    bool incoming = false;
    for (const QString &line : objectInfo(receiver)) {
        if (line == QLatin1String("SIGNALS IN"))
            incoming = true;
        else if (incoming && line.startsWith(prefix))
            ++count;
    }
    return count;
}
