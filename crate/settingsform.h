#ifndef SETTINGSFORM_H
#define SETTINGSFORM_H

#include "drivertable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class ExchangeQueue;
class FieldEditor;
class QLabel;
class QPushButton;

// The settings of one module (its parameters, constants, flags and modes)
// with an editor for each field. "Read" fetches them all; "Apply" writes
// each setting the user changed, reads it back and shows what the module
// now holds. A setting whose write the module did not acknowledge is
// marked as not applied and keeps the user's entry, so that nothing typed
// is lost and nothing unconfirmed passes for written.
//
// Every exchange takes the module's turn on the link's queue, so that no
// poll answer can pass for a setting's.
class SettingsForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Tries = 3;
    // Settings with more fields than this (calibration tables) need a view
    // of their own and are left out.
    static constexpr int MaxFields = 32;

    // table and queue must outlive the form.
    SettingsForm(DriverTable *table, ExchangeQueue *queue, QWidget *parent = nullptr);

    // The settings shown, in the table's order.
    QList<const DriverTable::Entry *> entries() const;
    QList<FieldEditor *> editors(const QString &entry) const;
    // What the form last said of a setting: read, applied, not applied.
    QString status(const QString &entry) const;
    bool isBusy() const { return m_busy; }

public slots:
    void read();
    void apply();

signals:
    // A read or an apply has ended.
    void finished();

private:
    struct Setting
    {
        const DriverTable::Entry *entry = nullptr;
        QList<FieldEditor *> editors;
        QLabel *status = nullptr;
        // The value as the module last told it; empty before.
        QByteArray image;
    };

    void setBusy(bool busy);
    // Runs perSetting for each setting in the module's turn, the buttons
    // disabled meanwhile.
    void exchange(const std::function<void(Setting &)> &perSetting);
    // Reads a setting, in a turn already taken; false when unanswered.
    bool readSetting(Setting &setting);
    void applySetting(Setting &setting);
    void setStatus(Setting &setting, const QString &text, bool fault);

    DriverTable *const m_table;
    ExchangeQueue *const m_queue;
    QList<Setting> m_settings;
    QPushButton *m_readButton;
    QPushButton *m_applyButton;
    bool m_busy = false;
};

#endif // SETTINGSFORM_H
