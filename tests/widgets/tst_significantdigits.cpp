/*
 * Holds SignificantDigits::write to the text QTextStream gives for a double at its default
 * settings, which is up to six significant digits. A table of chosen numbers states the expected
 * text and checks both the stream and the writer against it. The random test has no such text and
 * takes the stream's output as the reference, so it relies on the table to pin the stream down.
 */
#include "significantdigits.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
QByteArray written(double value)
{
    // write() returns the length and QByteArray copies that many bytes, so no terminating zero is
    // needed and the buffer may stay local.
    char text[SignificantDigits::MaxLength];
    return QByteArray(text, SignificantDigits::write(value, text));
}

QByteArray streamed(double value)
{
    QByteArray text;
    QTextStream stream(&text);
    stream << value;
    // The stream buffers, so the digits have to be pushed into text before it is returned.
    stream.flush();
    return text;
}

double fromBits(quint64 bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

class tst_SignificantDigits : public QObject
{
    Q_OBJECT

private slots:
    void writesAsTheTextStream_data();
    void writesAsTheTextStream();
    void randomNumbersAsTheTextStream_data();
    void randomNumbersAsTheTextStream();
};

void tst_SignificantDigits::writesAsTheTextStream_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");

    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("liquid nitrogen") << double(77.35f) << QByteArray("77.35");
    QTest::newRow("room") << 300.0 << QByteArray("300");
    QTest::newRow("helium") << double(4.2f) << QByteArray("4.2");
    QTest::newRow("seven digits") << 1234567.0 << QByteArray("1.23457e+06");
    QTest::newRow("six digits") << 123456.0 << QByteArray("123456");
    // The tie goes up to 1000000, whose exponent 6 is too large for fixed notation at six digits,
    // so the notation depends on the rounded value.
    QTest::newRow("rounds up to a new digit") << 999999.5 << QByteArray("1e+06");
    QTest::newRow("rounds up across nines") << 9.9999951 << QByteArray("10");
    QTest::newRow("small fixed") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("small scientific") << 0.00001234 << QByteArray("1.234e-05");
    QTest::newRow("huge") << 1e300 << QByteArray("1e+300");
    QTest::newRow("three-digit exponent") << -1.5e-300 << QByteArray("-1.5e-300");
    QTest::newRow("subnormal") << 5e-324 << QByteArray("4.94066e-324");
    QTest::newRow("negative") << -4.25 << QByteArray("-4.25");
    // A float's exact halfway value: the stream rounds away from zero.
    QTest::newRow("exact tie") << 820356.5 << QByteArray("820357");
    // Binary holds 1574.625 exactly, and rounding half to even would give 1574.62 instead.
    QTest::newRow("exact tie, fraction") << 1574.625 << QByteArray("1574.63");
    QTest::newRow("just below a tie") << std::nextafter(1574.625, 0.0) << QByteArray("1574.62");
    QTest::newRow("just above a tie") << std::nextafter(1574.625, 2000.0) << QByteArray("1574.63");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0");
    QTest::newRow("nan") << nan << QByteArray("nan");
    QTest::newRow("negative nan") << -nan << QByteArray("nan");
    QTest::newRow("inf") << infinity << QByteArray("inf");
    QTest::newRow("-inf") << -infinity << QByteArray("-inf");
    QTest::newRow("largest") << std::numeric_limits<double>::max() << QByteArray("1.79769e+308");
}

void tst_SignificantDigits::writesAsTheTextStream()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);

    // Checked first, so that a stream that differs from the table is not blamed on the writer.
    QCOMPARE(streamed(value), text);
    QCOMPARE(written(value), text);
}

void tst_SignificantDigits::randomNumbersAsTheTextStream_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("any bit pattern") << 0;
    QTest::newRow("readings of a float") << 1;
    QTest::newRow("seven decimal digits ending in 5") << 2;
    QTest::newRow("halves of integers") << 3;
    QTest::newRow("subnormal") << 4;
}

void tst_SignificantDigits::randomNumbersAsTheTextStream()
{
    QFETCH(int, kind);

    QRandomGenerator random(quint32(kind) + 1);
    for (int i = 0; i < 100000; ++i) {
        double value = 0;
        switch (kind) {
        case 0:
            // One pattern in 2048 has all exponent bits set, so about 49 of the 100000 are
            // infinities or NaN.
            value = fromBits(random.generate64());
            break;
        case 1:
            value = double(float(std::ldexp(random.generateDouble(), random.bounded(-40, 40))));
            break;
        // For example 123456 becomes 1234565, and times 10^-3 about 1234.565: the seventh digit is
        // a 5, so the value lies on or next to a tie.
        case 2:
            value = (double(random.bounded(100000, 1000000)) * 10 + 5)
                    * std::pow(10.0, random.bounded(-12, 12));
            break;
        case 3:
            value = double(random.bounded(1, 1 << 30)) + 0.5;
            break;
        default:
            // Below 2^52 the sign and exponent bits are zero, which leaves positive subnormals and
            // zero.
            value = fromBits(random.bounded(quint64(1) << 52));
            break;
        }
        const QByteArray expected = streamed(value);
        // The first mismatch ends the row; the 17 digits it prints are enough to get the same
        // double back.
        if (written(value) != expected)
            QFAIL(qPrintable(QStringLiteral("%1 written as %2, the stream writes %3")
                                     .arg(value, 0, 'g', 17)
                                     .arg(QString::fromLatin1(written(value)),
                                          QString::fromLatin1(expected))));
    }
}

QTEST_GUILESS_MAIN(tst_SignificantDigits)
#include "tst_significantdigits.moc"
