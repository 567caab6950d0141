#ifndef LOCALSERVICE_H
#define LOCALSERVICE_H

#include "crateservice.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

// A service in the test's own process, serving a simulated unit.
namespace LocalService {
constexpr int WaitMs = 15000;
const QByteArray Authorization = "Bearer 00112233445566778899aabbccddeeff";

// Its settings: the unit ("127.0.0.1:PORT"), a token file and the journals
// in folder, any free port, a poll every 200 ms. Empty unit on a fault.
inline ServiceConfig config(const QString &unit, const QDir &folder)
{
    QFile token(folder.filePath(QStringLiteral("token")));
    if (!token.open(QIODevice::WriteOnly))
        return {};
    token.write(Authorization.mid(int(qstrlen("Bearer "))) + '\n');
    token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    token.close();

    ServiceConfig config;
    QString error;
    if (!config.setUnit(unit, &error))
        return {};
    config.listenPort = 0;
    config.intervalMs = 200;
    config.tokenFile = token.fileName();
    config.journalDir = folder.filePath(QStringLiteral("journal"));
    return config;
}

// Starts it and waits for its first scan to end.
inline bool start(CrateService *service, QString *error)
{
    QSignalSpy scanned(service, &CrateService::scanFinished);
    CrateService::StartFailure failure;
    if (!service->start(error, &failure))
        return false;
    if (!scanned.wait(WaitMs)) {
        *error = QStringLiteral("the first scan did not end");
        return false;
    }
    return true;
}
} // namespace LocalService

#endif // LOCALSERVICE_H
