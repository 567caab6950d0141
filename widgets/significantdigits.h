#ifndef SIGNIFICANTDIGITS_H
#define SIGNIFICANTDIGITS_H

#include <QtGlobal>

// Writes a number as a default QTextStream does: the C locale, the shorter
// of fixed and scientific notation with six significant digits, as "%g"
// does, ties rounded away from zero, "nan", "inf" and "-inf", and -0 as "0".
//
// The save of a month of points writes millions of them, and the text
// stream takes about a microsecond for each. This starts from the shortest
// text that reads back as the same double, which the standard library finds
// many times faster, and rounds that text to six digits. That gives the
// stream's digits except where the shortest text ends in a 5 in seventh
// place: the double may then lie just below or above that tie, which its
// shortest text no longer tells, so those few numbers go to Qt, as do the
// subnormal ones.
class SignificantDigits
{
public:
    // Longer than any text write() gives, "-1.23457e-308" included.
    static constexpr int MaxLength = 16;

    // Fills text with the number, without a terminating zero, and returns
    // its length.
    static int write(double value, char text[MaxLength]);
};

#endif // SIGNIFICANTDIGITS_H
