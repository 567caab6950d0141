#ifndef SIGNALCONNECTIONS_H
#define SIGNALCONNECTIONS_H

class QObject;

// Qt keeps the connection counts to itself, so these read them from
// QObject::dumpObjectInfo().

// Number of connections of one signal of sender, for instance
// signalConnectionCount(timer, "timeout()").
int signalConnectionCount(const QObject *sender, const char *signalSignature);

// Number of connections into receiver from senders of one class, for
// instance incomingConnectionCount(transport, "QSerialPort"): for a sender
// that the receiver keeps to itself.
int incomingConnectionCount(const QObject *receiver, const char *senderClass);

#endif // SIGNALCONNECTIONS_H
