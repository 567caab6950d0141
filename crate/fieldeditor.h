#ifndef FIELDEDITOR_H
#define FIELDEDITOR_H

#include "sitefile.h"
#include "valuelayout.h"

#include <QByteArray>
#include <QWidget>

class FieldSpinBox;
class QCheckBox;
class QComboBox;
class QLineEdit;

// Edits one field of a module's setting with the widget its kind calls for:
// a spin box for a number, a check box for a bool, a list of names for an
// enumeration, a line of hexadecimal digits for bytes, a line for text.
// Every text it shows or takes is the field's text as ValueLayout has it,
// so that the window and the command line read and write a value alike.
//
// An editor the user has not changed writes back the very bytes it was
// shown: a float that is no number, a bool byte other than 0 or 1 or a
// number that no name of an enumeration covers would not survive a trip
// through text.
class FieldEditor : public QWidget
{
    Q_OBJECT

public:
    // shown: the name, unit and decimals a site file gives the field; the
    // unit follows a number, the decimals apply to a float.
    FieldEditor(const ValueLayout::Field &field, const SiteFile::Property &shown,
                QWidget *parent = nullptr);

    const ValueLayout::Field &field() const { return m_field; }

    // Shows the field's value from the whole value's image, and marks the
    // editor unmodified.
    void setImage(const QByteArray &image);
    // Writes the editor's value into image, which holds the whole value.
    // False, with a message for the user, when the input is no value of the
    // field; image is then as it was.
    bool assign(QByteArray *image, QString *error) const;

    bool isModified() const { return m_modified; }

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

signals:
    // The user changed the value.
    void edited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *createEditor(const SiteFile::Property &shown);
    QLineEdit *createHexEdit();
    void changed();
    QString enteredText() const;

    const ValueLayout::Field m_field;
    // The field's bytes as setImage() showed them; a text's whole image.
    QByteArray m_shownBytes;
    // One of these, by the field's kind; m_editor is the one made.
    FieldSpinBox *m_spinBox = nullptr;
    QCheckBox *m_checkBox = nullptr;
    QComboBox *m_comboBox = nullptr;
    QLineEdit *m_lineEdit = nullptr;
    QWidget *m_editor = nullptr;
    bool m_showing = false;
    bool m_modified = false;
    bool m_readOnly = false;
};

#endif // FIELDEDITOR_H
