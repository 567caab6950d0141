#ifndef FIELDSPINBOX_H
#define FIELDSPINBOX_H

#include "valuelayout.h"

#include <QDoubleSpinBox>

// A spin box over a number field of a value: a float, a char, an unsigned
// or a byte. Its text is the field's text as ValueLayout writes and reads
// it, so that a byte shows as 0x1f and a float with as few digits as give
// it back exactly, or with the decimals a site asks for.
//
// The box holds its number as a double, which holds every value of these
// fields exactly. QDoubleSpinBox rounds what it holds to decimals(), so
// that is set as high as it goes and the digits shown are the layout's
// alone: 2e-06 stays 2e-06, also where it shows as 0.000.
class FieldSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    // decimals as SiteFile::Property gives them: -1 for as few as show the
    // value exactly; a field other than a float ignores them.
    explicit FieldSpinBox(const ValueLayout::Field &field, int decimals = -1,
                          QWidget *parent = nullptr);

    // Shows the field's value from the whole value's image.
    void setImage(const QByteArray &image);

    // The text to set the field from: the number held, to its last digit,
    // while the box shows it (the site's decimals may show fewer), else the
    // text as typed, whether it is a value or not.
    QString enteredText() const;

    QString textFromValue(double value) const override;
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &text, int &position) const override;
    void fixup(QString &text) const override;

signals:
    // The user changed the text in the box: typed, or stepped.
    void entryChanged();

protected:
    void stepBy(int steps) override;

private:
    QString numberText(const QString &text) const;
    QByteArray imageOf(double value) const;

    const ValueLayout::Field m_field;
    const int m_decimals;
    // Shown instead of the number held until the user changes it: a float
    // that is no number ("nan" of an erased EEPROM, "inf"), which a spin
    // box cannot hold.
    QString m_unheldText;
};

#endif // FIELDSPINBOX_H
