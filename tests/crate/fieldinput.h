#ifndef FIELDINPUT_H
#define FIELDINPUT_H

#include "fieldeditor.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

// What a field editor shows, and typing into it as a user does, for the
// tests of the editor and of the forms made of editors.

inline QString shownText(const FieldEditor &editor)
{
    QWidget *const input = editor.focusProxy();
    if (const auto *spinBox = qobject_cast<QAbstractSpinBox *>(input))
        return spinBox->text();
    if (const auto *checkBox = qobject_cast<QCheckBox *>(input))
        return checkBox->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (const auto *comboBox = qobject_cast<QComboBox *>(input))
        return comboBox->currentIndex() < 0 ? comboBox->placeholderText() : comboBox->currentText();
    return qobject_cast<QLineEdit *>(input)->text();
}

// As a user does it: the check box clicked to the value, the name typed to
// the closed list, else the old text selected, erased and typed over.
inline void enter(FieldEditor *editor, const QString &text)
{
    QWidget *const input = editor->focusProxy();
    if (auto *checkBox = qobject_cast<QCheckBox *>(input)) {
        if (checkBox->isChecked() != (text == QLatin1String("true")))
            QTest::keyClick(checkBox, Qt::Key_Space);
    } else if (qobject_cast<QComboBox *>(input)) {
        QTest::keyClicks(input, text);
    } else {
        QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, text);
    }
}

#endif // FIELDINPUT_H
