/*
 * Turns an array of float pairs into comma-separated text and back without losing bits. Export
 * goes through cellText() and import through setCell(); each deals with the special values that
 * need exact bits and leaves the others to ValueLayout. Import checks the header first, then
 * parses the rows into a buffer of its own while it collects faults. The caller's array is written
 * only when there are none.
 */
#include "tablecsv.h"

#include "payloadcodec.h"
#include "valuelayout.h"

#include <QCoreApplication>
#include <QList>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// Faults named one by one; a file that is no table at all would bury the
// message in lines.
constexpr int MaxFaultsNamed = 10;

// Built at the first call and shared from then on. Column names, field order and number formatting
// all come from this one layout, so the header and the cells cannot disagree.
const ValueLayout &entryLayout()
{
    static const ValueLayout layout = ValueLayout::of<pair_t<float>>();
    return layout;
}

// Column 0 is the first value and any other number means the second, so callers must keep to 0 and
// 1.
float *valueAt(pair_t<float> *entry, int column)
{
    return column == 0 ? &entry->first : &entry->second;
}

// By its bytes: a float copied through arithmetic may lose a NaN's bits.
quint32 bitsAt(const pair_t<float> &entry, int column)
{
    quint32 bits = 0;
    std::memcpy(&bits, column == 0 ? &entry.first : &entry.second, sizeof(bits));
    return bits;
}

quint32 bitsOf(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The bits that the words "nan", "inf" and "-inf" read as. cellText() also compares with PlainNan
// to decide whether the plain word is enough.
const quint32 PlainNan = bitsOf(std::numeric_limits<float>::quiet_NaN());
const quint32 PositiveInfinity = bitsOf(std::numeric_limits<float>::infinity());
const quint32 NegativeInfinity = bitsOf(-std::numeric_limits<float>::infinity());

// The sign bit is ignored. 0x7f800000 is an infinity, as its mantissa is zero; 0x7fc00000 and
// 0xffffffff are both NaNs.
bool isNan(quint32 bits)
{
    // All exponent bits set and a mantissa that is not zero.
    return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0;
}

// The bits of a text that names a value no number writes: a NaN or an
// infinity. False for other text.
bool readNonFinite(const QString &word, quint32 *bits, bool *valid)
{
    *valid = true;
    if (word.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0) {
        *bits = PlainNan;
        return true;
    }
    if (word.compare(QLatin1String("inf"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("+inf"), Qt::CaseInsensitive) == 0) {
        *bits = PositiveInfinity;
        return true;
    }
    if (word.compare(QLatin1String("-inf"), Qt::CaseInsensitive) == 0) {
        *bits = NegativeInfinity;
        return true;
    }
    // From this prefix on the text is claimed as a NaN: the result is true even if the rest is
    // malformed, with valid false, so that setCell() reports the expected form instead of trying
    // it as a number.
    const QLatin1String open("nan(0x");
    if (!word.startsWith(open, Qt::CaseInsensitive))
        return false;
    const QString hex = word.mid(open.size());
    bool ok = false;
    // Exactly eight digits and the bracket must follow, nine characters in all: "nan(0x7fc00000)"
    // leaves "7fc00000)". A text such as "nan(0x7f800000)" has the right shape but names an
    // infinity, so isNan() rejects it.
    const quint32 value = hex.endsWith(QLatin1Char(')')) && hex.size() == 9
                                  ? hex.chopped(1).toUInt(&ok, 16)
                                  : 0;
    *valid = ok && isNan(value);
    *bits = value;
    return true;
}
} // namespace

QStringList TableCsv::columnNames()
{
    return entryLayout().paths();
}

QString TableCsv::cellText(const Entry &entry, int column)
{
    const quint32 bits = bitsAt(entry, column);
    // A NaN with other bits than the plain one is spelt out in the form readNonFinite() takes
    // back: 0xffffffff becomes "nan(0xffffffff)".
    if (isNan(bits) && bits != PlainNan)
        return QStringLiteral("nan(0x%1)").arg(bits, 8, 16, QLatin1Char('0'));
    const ValueLayout::Field &field = entryLayout().fields().at(column);
    return ValueLayout::text(field, PayloadCodec<Entry>::toBytes(entry));
}

bool TableCsv::setCell(Entry *entry, int column, const QString &text, QString *error)
{
    const ValueLayout::Field &field = entryLayout().fields().at(column);
    const QString word = text.trimmed();
    quint32 bits = 0;
    bool valid = false;
    if (readNonFinite(word, &bits, &valid)) {
        if (!valid) {
            *error = QCoreApplication::translate("TableCsv",
                                                 "invalid value for %1: '%2' (expected a NaN's "
                                                 "32 bits, as nan(0x7fc00000))")
                             .arg(field.path, word);
            return false;
        }
        // The bits go in as bytes, never as a float value, so a NaN arrives unchanged.
        std::memcpy(valueAt(entry, column), &bits, sizeof(bits));
        return true;
    }
    // Finite numbers are read as everywhere else in the program.
    QByteArray image = PayloadCodec<Entry>::toBytes(*entry);
    // The number is assigned to a copy of the entry's bytes, so a refused text leaves the entry as
    // it was.
    if (!ValueLayout::assign(field, word, &image, error))
        return false;
    *entry = PayloadCodec<Entry>::fromBytes(image);
    return true;
}

QByteArray TableCsv::text(const Entry *entries, int size)
{
    // Every line ends in a newline, the last one too; read() drops the empty piece this leaves
    // after splitting. A size of zero gives the header alone.
    QByteArray text = columnNames().join(QLatin1Char(',')).toUtf8() + '\n';
    for (int i = 0; i < size; ++i) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (column > 0)
                text += ',';
            text += cellText(entries[i], column).toUtf8();
        }
        text += '\n';
    }
    return text;
}

bool TableCsv::read(const QByteArray &text, Entry *entries, int size, QString *error)
{
    QList<QByteArray> lines = text.split('\n');
    // The last line ends like the others, or not at all.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // Splitting at the newline leaves a carriage return on each line of a file with Windows line
    // ends; it would otherwise stick to the last cell.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Some spreadsheets begin their UTF-8 with a byte order mark.
    if (!lines.isEmpty() && lines.constFirst().startsWith("\xEF\xBB\xBF"))
        lines.first().remove(0, 3);

    const QStringList names = columnNames();
    QStringList header;
    if (!lines.isEmpty()) {
        for (const QByteArray &name : lines.constFirst().split(','))
            header.append(QString::fromUtf8(name).trimmed());
    }
    // Empty text has no lines left by now, so its header is empty and fails here. Past this point
    // there is at least one line, and the row count below cannot be negative.
    if (header != names) {
        *error = QCoreApplication::translate("TableCsv",
                                             "line 1: the header must be \"%1\", one name a column")
                         .arg(names.join(QLatin1Char(',')));
        return false;
    }

    QStringList faults;
    // Rows are parsed aside so that a fault in a late row cannot leave the caller's table half
    // replaced. A negative size is taken as zero, as the cast would make it huge.
    std::vector<Entry> parsed(size_t(qMax(size, 0)));
    const int rows = int(lines.size()) - 1;
    for (int row = 0; row < rows; ++row) {
        const int line = row + 2;
        // Every further row would have the same fault, so one message stands for them all.
        if (row >= size) {
            faults.append(QCoreApplication::translate("TableCsv",
                                                      "line %1: more rows than the table's %2")
                                  .arg(line)
                                  .arg(size));
            break;
        }
        const QList<QByteArray> cells = lines.at(row + 1).split(',');
        if (cells.size() != ColumnCount) {
            faults.append(
                    QCoreApplication::translate("TableCsv", "line %1: %2 values where a row has %3")
                            .arg(line)
                            .arg(cells.size())
                            .arg(ColumnCount));
            continue;
        }
        for (int column = 0; column < ColumnCount; ++column) {
            QString fault;
            if (!setCell(&parsed[size_t(row)], column, QString::fromUtf8(cells.at(column)),
                         &fault)) {
                faults.append(QStringLiteral("line %1: %2").arg(line).arg(fault));
                // One fault a line is enough, and it keeps the count of faults equal to the count
                // of lines at fault.
                break;
            }
        }
    }
    if (rows < size) {
        faults.append(QCoreApplication::translate("TableCsv",
                                                  "line %1: the file ends after %2 rows; the "
                                                  "table has %3")
                              .arg(rows + 2)
                              .arg(rows)
                              .arg(size));
    }
    if (!faults.isEmpty()) {
        // With 13 faults the first 10 are kept and a last item speaks of 3 more.
        const qsizetype unnamed = faults.size() - MaxFaultsNamed;
        if (unnamed > 0) {
            faults.resize(MaxFaultsNamed);
            faults.append(QCoreApplication::translate("TableCsv", "%n more lines at fault", nullptr,
                                                      int(unnamed)));
        }
        *error = faults.join(QLatin1String("; "));
        return false;
    }
    // Too many or too few rows are faults, so exactly size entries are copied here.
    std::copy(parsed.cbegin(), parsed.cend(), entries);
    return true;
}
