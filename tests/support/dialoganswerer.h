#ifndef DIALOGANSWERER_H
#define DIALOGANSWERER_H

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// Answers the modal dialogs of the window as a user would, for as long as
// it lives: the file dialog with a file name (or a cancel), an overwrite
// question with yes, a warning with OK, a text input with inputText (or a
// cancel). What each dialog showed is kept for
// the test.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(QObject *parent = nullptr)
        : QObject(parent)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { answer(); });
        m_poll.start(10);
    }

    QString fileName; // empty cancels the file dialog
    QString inputText;
    bool acceptInput = true;
    // A question is answered with yes, or with no when this is false.
    bool answerYes = true;
    QStringList questions;
    QString shownCaption;
    QString shownSelection;
    QStringList shownFilters;
    QString shownLabel;
    QString shownText;
    QStringList warnings;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || m_answered.contains(modal))
            return;
        // Answered from the event loop, not from inside this timer: a dialog
        // may open another one while it closes, and that one needs the timer.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_answered.append(modal);
            if (box->standardButtons().testFlag(QMessageBox::Yes)) {
                questions.append(box->text());
                const auto button = answerYes || !box->standardButtons().testFlag(QMessageBox::No)
                                            ? QMessageBox::Yes
                                            : QMessageBox::No;
                QMetaObject::invokeMethod(box->button(button), "click", Qt::QueuedConnection);
            } else {
                warnings.append(box->text());
                QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            }
        } else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            m_answered.append(modal);
            shownCaption = input->windowTitle();
            shownLabel = input->labelText();
            shownText = input->textValue();
            input->setTextValue(inputText);
            QMetaObject::invokeMethod(input, acceptInput ? "accept" : "reject",
                                      Qt::QueuedConnection);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            m_answered.append(modal);
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            shownCaption = dialog->windowTitle();
            shownSelection = dialog->directory().absoluteFilePath(name->text());
            shownFilters = dialog->nameFilters();
            if (fileName.isEmpty()) {
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            } else {
                name->setText(fileName);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        }
    }

    QList<QPointer<QWidget>> m_answered;
    QTimer m_poll;
};

#endif // DIALOGANSWERER_H
