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
