// The address box's texts: normalising is idempotent and leaves no leading
// zero after a dot; four dotted decimal parts stand for the same host before
// and after it; an IPv4 address in its usual text parses back to itself.
#include "controlunitaddress.h"
#include "fuzzinput.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QString>

namespace {
// Four parts of one to three decimal digits, each at most 255: the one form
// whose meaning normalising must not change. The value, or none.
bool dottedDecimal(const QString &text, quint32 *value)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 result = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        int number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            number = number * 10 + (c.unicode() - '0');
        }
        if (number > 255)
            return false;
        result = result << 8 | quint32(number);
    }
    *value = result;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const quint32 ipv4 = input.takeValue<quint32>();
    const QHostAddress host(ipv4);
    FUZZ_CHECK(ControlUnitAddress::parseAddress(host.toString()) == host);
    FUZZ_CHECK(ControlUnitAddress::normalized(host.toString()) == host.toString());

    const QByteArray bytes = input.takeRest();
    // Typed text, and text of any 16-bit units a settings file may hold.
    const QString typed = QString::fromUtf8(bytes);
    const QString units(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    for (const QString &text : {typed, units}) {
        const QString normalized = ControlUnitAddress::normalized(text);
        FUZZ_CHECK(ControlUnitAddress::normalized(normalized) == normalized);
        static const QRegularExpression leadingZero(QStringLiteral("\\.0[0-9]"));
        FUZZ_CHECK(!normalized.contains(leadingZero));
        FUZZ_CHECK(!normalized.endsWith(QLatin1Char('.')));

        quint32 value = 0;
        if (dottedDecimal(text, &value)) {
            FUZZ_CHECK(ControlUnitAddress::parseAddress(text) == QHostAddress(value));
            FUZZ_CHECK(ControlUnitAddress::parseAddress(normalized) == QHostAddress(value));
        }
        // Whatever the text, parsing it ends.
        ControlUnitAddress::parseAddress(text);
    }
    return 0;
}
