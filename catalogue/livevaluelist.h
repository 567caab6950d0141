#ifndef LIVEVALUELIST_H
#define LIVEVALUELIST_H

#include "drivertable.h"
#include "polljournal.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The values a module's poll brings, one per field of each entry read: what
// each is called and in what unit, as the site names it, and how it reads
// as text, in the journal and as a number on a trend. The crate window's
// rows, columns and lines all come from this one list, so that a value has
// the same name wherever it shows.
class LiveValueList
{
public:
    // entries: what the poll reads, in its order; each is the table's.
    LiveValueList(const DriverTable &table, const QList<const DriverTable::Entry *> &entries);

    int count() const { return int(m_values.size()); }
    QString name(int value) const { return m_values.at(value).name; }
    QString unit(int value) const { return m_values.at(value).unit; }
    // The value as the module's table names it, whatever the site calls it:
    // the entry ("temperature"), or the entry and the field's path
    // ("data.temperature"). Stays the same from one site file to the next.
    QString path(int value) const;
    // Which of the poll's entries the value is a field of.
    int entryIndex(int value) const { return m_values.at(value).entry; }
    // Whether the value can be drawn: a number, a bool or an enumeration.
    bool isNumeric(int value) const;
    // Drawn from the start: the temperatures of a temperature module.
    bool isTrendedByDefault(int value) const;

    // images: a round's, in the order of the poll's entries; an empty one
    // where the module did not answer, which gives an empty text and NaN.
    QString displayText(int value, const QList<QByteArray> &images) const;
    double number(int value, const QList<QByteArray> &images) const;
    // As the journal keeps it: a float in its shortest exact text, other
    // values as their text without a unit.
    QByteArray journalText(int value, const QList<QByteArray> &images) const;

    QList<JournalColumn> journalColumns() const;

private:
    struct Value
    {
        int entry = 0;
        ValueLayout::Field field;
        QString name;
        QString unit;
    };

    // Null when the image is too short for the value.
    const QByteArray *image(int value, const QList<QByteArray> &images) const;

    const DriverTable &m_table;
    QList<const DriverTable::Entry *> m_entries;
    QList<Value> m_values;
};

#endif // LIVEVALUELIST_H
