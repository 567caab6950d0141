#ifndef SIGNALCONNECTIONS_H
#define SIGNALCONNECTIONS_H

class QObject;

// Number of connections of one signal of sender, for instance
// signalConnectionCount(timer, "timeout()"). Qt keeps the count to itself,
// so it is read from QObject::dumpObjectInfo().
int signalConnectionCount(const QObject *sender, const char *signalSignature);

#endif // SIGNALCONNECTIONS_H
