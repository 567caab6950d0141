#ifndef TABLECSV_H
#define TABLECSV_H

#include "pair_t.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A calibration table as comma-separated text, for people and their
// spreadsheets: a header line with the names the catalogue gives the two
// values of an entry ("first,second", as the command line names them), then
// one line per entry in the table's order.
//
// A value is written with the fewest digits that read back as the same
// float, so that a table exported and imported again has the same bits.
// Infinities are "inf" and "-inf". A NaN is "nan" when it has the bits that
// "nan" reads as, else "nan(0x" and its 32 bits in hexadecimal ")": an
// erased EEPROM holds NaNs of other bits, and they go back as they came.
class TableCsv
{
public:
    using Entry = pair_t<float>;
    static constexpr int ColumnCount = 2;

    // The names of an entry's values, in the order of the columns.
    static QStringList columnNames();

    // A value of an entry, column 0 or 1, as a cell and the text show it.
    static QString cellText(const Entry &entry, int column);
    // Sets that value from text; false, with a message and the entry as it
    // was, when the text is no float.
    static bool setCell(Entry *entry, int column, const QString &text, QString *error);

    static QByteArray text(const Entry *entries, int size);
    // Reads a table of exactly size entries. False when the text is none,
    // with a message that names the line of each fault; entries are then
    // as they were.
    static bool read(const QByteArray &text, Entry *entries, int size, QString *error);
};

#endif // TABLECSV_H
