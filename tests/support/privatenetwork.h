#ifndef PRIVATENETWORK_H
#define PRIVATENETWORK_H

#include <QHostAddress>
#include <QNetworkInterface>

// This host's test address inside the private network namespace that
// scripts/netns-run.sh makes for every test.
inline QHostAddress privateNetworkHost()
{
    return QHostAddress(QStringLiteral("192.0.2.1"));
}

// Whatever broadcasts, or answers broadcasts, runs only there.
inline bool insidePrivateNetwork()
{
    return QNetworkInterface::allAddresses().contains(privateNetworkHost());
}

#endif // PRIVATENETWORK_H
