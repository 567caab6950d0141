#ifndef VALUELAYOUT_H
#define VALUELAYOUT_H

#include "crelaysstatus.h"
#include "cudid.h"
#include "heaterdriverm0records.h"
#include "pair_t.h"
#include "sisbiassourcedriverm0records.h"
#include "siscontrollinedriverm0records.h"
#include "sspddriverm0records.h"
#include "sspddriverm1records.h"
#include "tempdriverm0records.h"
#include "tempdriverm1records.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>

// How the byte image of a property's value reads as text: a plain value,
// or a record whose fields (nested ones flattened to dotted paths such as
// "pair0.first") each sit at an offset. One description per value type lets
// every property of every driver be printed and set by the same code.
//
// A row of like elements (a calibration table) is a record whose fields are
// numbered from 0: "12.first". In JSON it becomes an array.
//
// A layout only interprets bytes; the typed properties turn the bytes into
// their values, so a record's padding is never looked at.
class ValueLayout
{
public:
    enum Kind {
        Float,
        Bool,
        // A data byte of a record, shown as a signed number.
        Char,
        Unsigned,
        // A status or relay byte, shown in hexadecimal.
        Byte,
        Text,
        Udid,
        Bytes,
        // A byte of named values, the name standing for its number.
        Enum,
    };

    struct Field
    {
        // Empty for a plain value.
        QString path;
        int offset = 0;
        int size = 0;
        Kind kind = Float;
        // An enumeration's names, by their numbers from 0.
        QStringList names;
    };

    template<typename T>
    static ValueLayout of()
    {
        return describe(static_cast<const T *>(nullptr));
    }

    // count elements of one layout, stride bytes apart, each under the name
    // that nameFormat gives its index ("channel%1"; "%1" numbers a row).
    static ValueLayout repeated(const QString &typeName, const ValueLayout &element, int count,
                                int stride, const QString &nameFormat = QStringLiteral("%1"));

    QString typeName() const { return m_typeName; }
    bool isRecord() const { return m_fields.size() != 1 || !m_fields.constFirst().path.isEmpty(); }
    const QList<Field> &fields() const { return m_fields; }
    QStringList paths() const;
    // Null when the layout has no such field.
    const Field *field(const QString &path) const;

    static QString kindName(Kind kind);
    // What a value of the layout is, in words for people rather than the
    // C++ type's name: "a number", "text", "a table of 100 pairs of
    // numbers", "a record of the fields paramFloat0, ...".
    QString words() const;
    // The same of a field: "a number", "true or false".
    static QString words(const Field &field) { return kindWords(field, false); }
    // The field's value as the user reads it.
    static QString text(const Field &field, const QByteArray &image);
    // The same, a float with that many decimals; a negative number, or a
    // field of another kind, as text() has it.
    static QString text(const Field &field, const QByteArray &image, int decimals);
    static QJsonValue json(const Field &field, const QByteArray &image);
    // The whole value: a plain value as it is, a record as nested objects.
    QJsonValue json(const QByteArray &image) const;

    // Writes the field's bytes into image, which holds the whole value.
    // False, with a message for the user, when text is no value of it.
    static bool assign(const Field &field, const QString &text, QByteArray *image,
                       QString *error);
    // As assign(), from the field's value as json() gives it.
    static bool assign(const Field &field, const QJsonValue &value, QByteArray *image,
                       QString *error);
    // Writes the fields that value names, as json(image) gives them, into
    // image; a record's fields left out of an object keep their bytes. An
    // array gives every field of its place: an element per row or field,
    // or a number per field in the fields' order; one of another length is
    // refused, so that a short table never changes its first rows alone.
    // False, with a message, when value is no value of this layout, and
    // image is then as it was. The one conversion of JSON, and so of the
    // API's and Python's values, into a value's image.
    bool assign(const QJsonValue &value, QByteArray *image, QString *error) const;
    // The image of a value of this layout with every byte zero; a text has
    // none.
    QByteArray zeroImage() const;

private:
    ValueLayout(const QString &typeName, Kind kind, int size);
    ValueLayout(const QString &typeName);

    ValueLayout &field(const QString &name, std::size_t offset, const ValueLayout &inner);
    // The paths one step below path ("" for the top): "3" and "3.first".
    QStringList children(const QString &path) const;
    // The fields at path or below it, in their order.
    QList<Field> leavesAt(const QString &path) const;
    // words() of the record at path, and of its elements where they are
    // the rows of a table.
    QString recordWords(const QString &path) const;
    QString rowWords(const QString &path) const;
    static QString kindWords(const Field &field, bool plural);
    // assign() of value at path, into an image that may be left changed in
    // part on failure.
    bool assignAt(const QString &path, const QJsonValue &value, QByteArray *image,
                  QString *error) const;
    ValueLayout &names(const QStringList &names);

    static ValueLayout describe(const float *);
    static ValueLayout describe(const bool *);
    static ValueLayout describe(const char *);
    static ValueLayout describe(const quint32 *);
    static ValueLayout describe(const QString *);
    static ValueLayout describe(const cUDID *);
    static ValueLayout describe(const cRelaysStatus *);
    static ValueLayout describe(const cmd::enum_KM6TDM1_SwitcherMode *);
    static ValueLayout describe(const KM6SDM0_Status_t *);
    static ValueLayout describe(const pair_t<float> *);
    static ValueLayout describe(const ChannelFlagValue *);
    static ValueLayout describe(const KM6TDM0V1_Data_t *);
    static ValueLayout describe(const KM6TDM0V1_EEPROM_Const_t *);
    static ValueLayout describe(const KM6SDM0V1_Data_t *);
    static ValueLayout describe(const KM6SDM0V1_Param_t *);
    static ValueLayout describe(const KM6SDM0V1_EEPROM_Const_t *);
    static ValueLayout describe(const KM6SDM1_Data_t *);
    static ValueLayout describe(const KM6SDM1_EEPROM_Const_t *);
    static ValueLayout describe(const KM6HTM0V0_Data_t *);
    static ValueLayout describe(const KM6HT0V0_EEPROM_Const_t *);
    static ValueLayout describe(const KM6BSM0_Data_t *);
    static ValueLayout describe(const KM6BSM0V0_EEPROM_Const_t *);
    static ValueLayout describe(const KM6BSM0_SWEEP_PARAMS_t *);
    static ValueLayout describe(const KM6CLM0V0_Data_t *);
    static ValueLayout describe(const KM6CLM0V0_EEPROM_Const_t *);

    QString m_typeName;
    QList<Field> m_fields;
};

#endif // VALUELAYOUT_H
