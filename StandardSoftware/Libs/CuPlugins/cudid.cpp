/*
 * Formats the identifier as grouped hexadecimal text.
 */
#include "cudid.h"

namespace {
constexpr int DigitsPerGroup = 4;
} // namespace

QString cUDID::toString() const
{
    const QByteArray digits
            = QByteArray(reinterpret_cast<const char *>(m_bytes.data()), Size).toHex().toUpper();
    QString text;
    // 24 digits form 6 groups joined by 5 hyphens: 24 + 24 / 4 - 1 = 29 characters.
    text.reserve(digits.size() + digits.size() / DigitsPerGroup - 1);
    for (qsizetype at = 0; at < digits.size(); at += DigitsPerGroup) {
        if (at > 0)
            text += QLatin1Char('-');
        text += QLatin1String(digits.mid(at, DigitsPerGroup));
    }
    return text;
}
