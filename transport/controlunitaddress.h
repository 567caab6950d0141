#ifndef CONTROLUNITADDRESS_H
#define CONTROLUNITADDRESS_H

#include <QHostAddress>
#include <QString>

// The address texts of the address box, as the user sees or types them, and
// the network addresses they stand for.
class ControlUnitAddress
{
public:
    // Drops the leading zeros of every dotted part after the first, so that
    // "127.000.000.001" reads "127.0.0.1".
    static QString normalized(QString text);

    // Four dotted decimal parts make an IPv4 address; anything else is left
    // to the toolkit's parser. Text that is no address gives the null address.
    static QHostAddress parseAddress(const QString &text);
};

#endif // CONTROLUNITADDRESS_H
