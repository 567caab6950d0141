/*
 * Turns a double into text in stages. Special values return at once; for the rest std::to_chars
 * gives the shortest digits and a decimal exponent, the digits are rounded to six, and the layout
 * is chosen last. Sign, digits and exponent are kept apart until then, so a carry in the rounding
 * can still change the layout.
 */
#include "significantdigits.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {
constexpr int Precision = 6;

int copy(const char *from, int length, char *text)
{
    std::memcpy(text, from, size_t(length));
    return length;
}
} // namespace

int SignificantDigits::write(double value, char text[MaxLength])
{
    if (std::isnan(value))
        return copy("nan", 3, text);
    if (std::isinf(value))
        return value > 0 ? copy("inf", 3, text) : copy("-inf", 4, text);
    // Negative zero compares equal to 0 as well, so it loses its sign here.
    if (value == 0)
        return copy("0", 1, text);

    // "d.ddde-xx": the shortest digits that read back as value.
    char shortest[32];
    const std::to_chars_result result = std::to_chars(shortest, shortest + sizeof(shortest), value,
                                                      std::chars_format::scientific);
    const char *at = shortest;
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    char digits[24];
    int count = 0;
    while (*at != 'e') {
        if (*at != '.')
            digits[count++] = *at;
        ++at;
    }
    int exponent = 0;
    // std::from_chars takes a minus sign but rejects a plus, so a plus is stepped over.
    std::from_chars(at + (at[1] == '+' ? 2 : 1), result.ptr, exponent);

    // A subnormal number has too few bits for its shortest text to stand
    // for it at six digits.
    if ((count == Precision + 1 && digits[Precision] == '5')
        || std::fpclassify(value) == FP_SUBNORMAL) {
        const QByteArray qt = QByteArray::number(value, 'g', Precision);
        return copy(qt.constData(), int(qt.size()), text);
    }
    if (count > Precision) {
        const bool up = digits[Precision] >= '5';
        count = Precision;
        // Carries through nines: 9.999996 has the digits 9999996, which become 100000 with the
        // exponent raised from 0 to 1, and the text is "10".
        for (int i = Precision - 1; up && i >= 0; --i) {
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            digits[i] = '0';
            if (i == 0) {
                digits[0] = '1';
                ++exponent;
            }
        }
    }
    while (count > 1 && digits[count - 1] == '0')
        --count;

    char *out = text;
    if (negative)
        *out++ = '-';
    // The exponent is the one after rounding: 999999.6 starts with exponent 5, is carried to 6 and
    // gives "1e+06".
    if (exponent < -4 || exponent >= Precision) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            out = std::copy(digits + 1, digits + count, out);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            *out++ = '0';
        out = std::to_chars(out, text + MaxLength, magnitude).ptr;
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        // 0.00123 has exponent -3, so two zeros come before its digits.
        out = std::fill_n(out, -exponent - 1, '0');
        out = std::copy(digits, digits + count, out);
    } else {
        const int whole = exponent + 1;
        for (int i = 0; i < whole; ++i)
            *out++ = i < count ? digits[i] : '0';
        if (count > whole) {
            *out++ = '.';
            out = std::copy(digits + whole, digits + count, out);
        }
    }
    return int(out - text);
}
