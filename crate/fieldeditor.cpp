#include "fieldeditor.h"

#include "fieldspinbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {
// A module identifier shows as cUDID::toString() writes it: its digits in
// groups of four joined by '-'.
constexpr int UdidDigitsPerGroup = 4;
} // namespace

FieldEditor::FieldEditor(const ValueLayout::Field &field, const SiteFile::Property &shown,
                         QWidget *parent)
    : QWidget(parent)
    , m_field(field)
{
    m_editor = createEditor(shown);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    // Focus given to the editor, by a click, a label's shortcut or the tab
    // chain, lands in the widget that takes the input.
    setFocusProxy(m_editor);
    setImage(QByteArray());
}

QWidget *FieldEditor::createEditor(const SiteFile::Property &shown)
{
    switch (m_field.kind) {
    case ValueLayout::Float:
    case ValueLayout::Char:
    case ValueLayout::Unsigned:
    case ValueLayout::Byte:
        m_spinBox = new FieldSpinBox(m_field, shown.decimals, this);
        if (!shown.unit.isEmpty())
            m_spinBox->setSuffix(QLatin1Char(' ') + shown.unit);
        // A page of settings scrolls under the pointer: the wheel changes a
        // value only in the box the user chose, see eventFilter().
        m_spinBox->setFocusPolicy(Qt::StrongFocus);
        m_spinBox->installEventFilter(this);
        connect(m_spinBox, &FieldSpinBox::entryChanged, this, &FieldEditor::changed);
        return m_spinBox;
    case ValueLayout::Bool:
        m_checkBox = new QCheckBox(this);
        connect(m_checkBox, &QCheckBox::toggled, this, &FieldEditor::changed);
        return m_checkBox;
    case ValueLayout::Enum:
        m_comboBox = new QComboBox(this);
        m_comboBox->addItems(m_field.names);
        m_comboBox->setFocusPolicy(Qt::StrongFocus);
        m_comboBox->installEventFilter(this);
        connect(m_comboBox, &QComboBox::currentIndexChanged, this, &FieldEditor::changed);
        return m_comboBox;
    case ValueLayout::Bytes:
    case ValueLayout::Udid:
        return createHexEdit();
    case ValueLayout::Text:
        break;
    }
    m_lineEdit = new QLineEdit(this);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FieldEditor::changed);
    return m_lineEdit;
}

QLineEdit *FieldEditor::createHexEdit()
{
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Only the field's whole size is acceptable; fewer digits are on their
    // way there, and assign() refuses them with the layout's message.
    const QString pattern
            = m_field.kind == ValueLayout::Udid
                      ? QStringLiteral("[0-9A-Fa-f]{%1}(?:-[0-9A-Fa-f]{%1}){%2}")
                                .arg(UdidDigitsPerGroup)
                                .arg(2 * m_field.size / UdidDigitsPerGroup - 1)
                      // The layout takes the digits with spaces anywhere between them.
                      : QStringLiteral(" *(?:[0-9A-Fa-f] *){%1}").arg(2 * m_field.size);
    m_lineEdit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(
                                                    QRegularExpression::anchoredPattern(pattern)),
                                            m_lineEdit));
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FieldEditor::changed);
    return m_lineEdit;
}

void FieldEditor::setImage(const QByteArray &image)
{
    if (m_field.kind == ValueLayout::Text) {
        m_shownBytes = image;
    } else {
        // Bytes the image lacks read as zero, as the layout reads them.
        m_shownBytes = image.mid(m_field.offset, m_field.size);
        m_shownBytes.resize(m_field.size, '\0');
    }
    m_showing = true;
    const QString text = ValueLayout::text(m_field, image);
    if (m_spinBox) {
        m_spinBox->setImage(image);
    } else if (m_checkBox) {
        m_checkBox->setChecked(text == QLatin1String("true"));
    } else if (m_comboBox) {
        m_comboBox->setCurrentIndex(m_field.names.indexOf(text));
        // Shown while no name stands for the number.
        m_comboBox->setPlaceholderText(text);
    } else {
        m_lineEdit->setText(text);
        // A long row of bytes shows from its first one.
        m_lineEdit->setCursorPosition(0);
    }
    m_showing = false;
    m_modified = false;
}

bool FieldEditor::assign(QByteArray *image, QString *error) const
{
    if (!m_modified) {
        if (m_field.kind == ValueLayout::Text) {
            *image = m_shownBytes;
        } else {
            if (image->size() < m_field.offset + m_field.size)
                image->resize(m_field.offset + m_field.size, '\0');
            image->replace(m_field.offset, m_field.size, m_shownBytes);
        }
        return true;
    }
    QString message;
    if (ValueLayout::assign(m_field, enteredText(), image, &message))
        return true;
    if (error)
        *error = message;
    return false;
}

void FieldEditor::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    if (m_spinBox) {
        m_spinBox->setReadOnly(readOnly);
        m_spinBox->setButtonSymbols(readOnly ? QAbstractSpinBox::NoButtons
                                             : QAbstractSpinBox::UpDownArrows);
    } else if (m_lineEdit) {
        // Still to be selected and copied.
        m_lineEdit->setReadOnly(readOnly);
    } else {
        // A check box or a list has no read-only state of its own.
        m_editor->setEnabled(!readOnly);
    }
}

bool FieldEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Ignored, the turn of the wheel goes on to scroll the page.
    if (watched == m_editor && event->type() == QEvent::Wheel && !m_editor->hasFocus()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FieldEditor::changed()
{
    if (m_showing)
        return;
    m_modified = true;
    emit edited();
}

QString FieldEditor::enteredText() const
{
    if (m_spinBox)
        return m_spinBox->enteredText();
    if (m_checkBox)
        return m_checkBox->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (m_comboBox)
        return m_comboBox->currentText();
    return m_lineEdit->text();
}
