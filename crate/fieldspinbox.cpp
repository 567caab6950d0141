#include "fieldspinbox.h"

#include <QJsonValue>
#include <QLineEdit>

#include <limits>

namespace {
// What may stand in a text on its way to a number: a float's digits, sign,
// point and exponent; an integer in decimal or as 0x and hex digits.
bool mayBecomeNumber(ValueLayout::Kind kind, const QString &text)
{
    const QLatin1String allowed = kind == ValueLayout::Float
                                          ? QLatin1String("0123456789+-.eE")
                                          : QLatin1String("0123456789+-xXabcdefABCDEF");
    for (const QChar c : text) {
        if (!c.isSpace() && !allowed.contains(c))
            return false;
    }
    return true;
}
} // namespace

FieldSpinBox::FieldSpinBox(const ValueLayout::Field &field, int decimals, QWidget *parent)
    : QDoubleSpinBox(parent)
    , m_field(field)
    , m_decimals(decimals)
{
    // First, so that neither the range nor a value is rounded.
    setDecimals(std::numeric_limits<double>::max_exponent10 + std::numeric_limits<double>::digits10);
    switch (m_field.kind) {
    case ValueLayout::Float:
        setRange(-double(std::numeric_limits<float>::max()),
                 double(std::numeric_limits<float>::max()));
        break;
    case ValueLayout::Char:
        setRange(std::numeric_limits<qint8>::min(), std::numeric_limits<qint8>::max());
        break;
    case ValueLayout::Unsigned:
        setRange(0, m_field.size == 1 ? std::numeric_limits<quint8>::max()
                                      : std::numeric_limits<quint32>::max());
        break;
    default: // a byte
        setRange(0, std::numeric_limits<quint8>::max());
        break;
    }
    // enteredText() takes the number held for the text shown, which holds
    // only while every keystroke of a valid text sets the number.
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { m_unheldText.clear(); });
    // Not QDoubleSpinBox::textChanged, which Return emits with the same
    // text; this one tells of typing only, stepBy() of the steps.
    connect(lineEdit(), &QLineEdit::textChanged, this, &FieldSpinBox::entryChanged);
}

void FieldSpinBox::setImage(const QByteArray &image)
{
    const QJsonValue number = ValueLayout::json(m_field, image);
    // The layout gives a float that is no number as its text.
    if (number.isString()) {
        m_unheldText = number.toString();
        setValue(0);
        return;
    }
    m_unheldText.clear();
    setValue(m_field.kind == ValueLayout::Float ? double(float(number.toDouble()))
                                                : number.toDouble());
}

QString FieldSpinBox::enteredText() const
{
    if (!m_unheldText.isEmpty())
        return m_unheldText;
    const QString typed = cleanText();
    if (typed == textFromValue(value()))
        return ValueLayout::text(m_field, imageOf(value()));
    return typed;
}

QString FieldSpinBox::textFromValue(double value) const
{
    if (!m_unheldText.isEmpty() && value == this->value())
        return m_unheldText;
    return ValueLayout::text(m_field, imageOf(value), m_decimals);
}

double FieldSpinBox::valueFromText(const QString &text) const
{
    // Return and leaving the box read the text again: while it shows the
    // number held, it stands for all of that number's digits.
    const QString typed = numberText(text);
    if (typed == textFromValue(value()))
        return value();
    QByteArray image(m_field.offset + m_field.size, '\0');
    QString error;
    if (!ValueLayout::assign(m_field, typed, &image, &error))
        return value();
    // Through the float, which the layout's JSON gives as its shortest
    // digits: those read back as the float, not as the double it is.
    const double number = ValueLayout::json(m_field, image).toDouble();
    return m_field.kind == ValueLayout::Float ? double(float(number)) : number;
}

QValidator::State FieldSpinBox::validate(QString &text, int &position) const
{
    Q_UNUSED(position);
    const QString number = numberText(text);
    QByteArray image(m_field.offset + m_field.size, '\0');
    QString error;
    if (ValueLayout::assign(m_field, number, &image, &error))
        return QValidator::Acceptable;
    return mayBecomeNumber(m_field.kind, number) ? QValidator::Intermediate : QValidator::Invalid;
}

void FieldSpinBox::fixup(QString &text) const
{
    // QDoubleSpinBox takes out the locale's group separators, which may be
    // the point of a float's text; the layout's texts have none.
    Q_UNUSED(text);
}

void FieldSpinBox::stepBy(int steps)
{
    const QString before = text();
    m_unheldText.clear();
    QDoubleSpinBox::stepBy(steps);
    // The box writes the stepped number with its line's signals blocked.
    if (text() != before)
        emit entryChanged();
}

QString FieldSpinBox::numberText(const QString &text) const
{
    QString number = text;
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    return number.trimmed();
}

QByteArray FieldSpinBox::imageOf(double value) const
{
    // Through the layout's JSON, which writes a number as the field takes
    // it; a float steps in doubles, and lands on the nearest float.
    QByteArray image(m_field.offset + m_field.size, '\0');
    QString error;
    ValueLayout::assign(m_field, QJsonValue(value), &image, &error);
    return image;
}
