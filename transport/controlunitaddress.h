#ifndef CONTROLUNITADDRESS_H
#define CONTROLUNITADDRESS_H

#include <QHostAddress>
#include <QString>

#include <optional>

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

    // Splits "host", "host:port", "[v6-address]" and "[v6-address]:port"
    // into the host and the port's text; an IPv6 address without brackets
    // is all host. The port is unset when none is given. False for a
    // bracket left open or followed by anything but ":port".
    static bool splitHostAndPort(const QString &text, QString *host, std::optional<QString> *port);
    // How the programs name a unit reached over TCP: "192.168.1.5:9876",
    // "[::1]:9876".
    static QString withPort(const QHostAddress &address, quint16 port);
};

#endif // CONTROLUNITADDRESS_H
