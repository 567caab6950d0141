/*
 * Converts between address text and QHostAddress values. The functions keep no state and do not
 * call one another, so tidying zeros, splitting off a port and parsing the host are separate steps
 * for the caller to combine.
 */
#include "controlunitaddress.h"

#include <QStringList>

QString ControlUnitAddress::normalized(QString text)
{
    const QString dotZero = QStringLiteral(".0");
    const QString dot = QStringLiteral(".");
    const QString doubleDot = QStringLiteral("..");
    const QString dotZeroDot = QStringLiteral(".0.");
    while (text.contains(dotZero))
        text.replace(dotZero, dot);
    while (text.contains(doubleDot))
        text.replace(doubleDot, dotZeroDot);
    if (text.endsWith(dot))
        text.append(QLatin1Char('0'));
    return text;
}

QHostAddress ControlUnitAddress::parseAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() == 4) {
        quint32 value = 0;
        bool converted = true;
        for (const QString &part : parts) {
            bool ok = false;
            const int number = part.toInt(&ok, 10);
            // A part beyond one byte would carry into the next one and name
            // another host; such text is no address.
            if (!ok || number < 0 || number > 255) {
                converted = false;
                break;
            }
            value = (value << 8) + quint32(number);
        }
        if (converted)
            return QHostAddress(value);
    }
    return QHostAddress(text);
}

bool ControlUnitAddress::splitHostAndPort(const QString &text, QString *host,
                                          std::optional<QString> *port)
{
    // Cleared first so that no port from an earlier call survives. "host:" sets an empty text,
    // which differs from no port at all.
    port->reset();
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        if (!rest.isEmpty())
            *port = rest.mid(1);
        *host = text.mid(1, close - 1);
        return true;
    }
    // Two colons or more make an IPv6 address, which has no room for a port
    // unless it is bracketed.
    if (text.count(QLatin1Char(':')) == 1) {
        *port = text.section(QLatin1Char(':'), 1);
        *host = text.section(QLatin1Char(':'), 0, 0);
        return true;
    }
    *host = text;
    return true;
}

QString ControlUnitAddress::withPort(const QHostAddress &address, quint16 port)
{
    // Without brackets "::1:9876" would read as an address alone; splitHostAndPort() needs them to
    // find the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString())
                                 : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
