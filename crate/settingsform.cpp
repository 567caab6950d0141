/*
 * Builds a scrolling form with a group box for each setting taken from the table, and moves values
 * between its editors and the module. Reading and applying both go through exchange(), which asks
 * the queue for one turn and walks the settings inside it. Applying builds a full image of a
 * changed setting, writes it, and compares what is read back. An exchange serves events while it
 * waits, so the form may be destroyed meanwhile, and a QPointer taken beforehand is tested before
 * the members are used again.
 */
#include "settingsform.h"

#include "exchangequeue.h"
#include "fieldeditor.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsForm::SettingsForm(DriverTable *table, ExchangeQueue *queue, QWidget *parent)
    : QWidget(parent)
    , m_table(table)
    , m_queue(queue)
    , m_readButton(new QPushButton(tr("Read"), this))
    , m_applyButton(new QPushButton(tr("Apply"), this))
{
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    // An entry that can be neither read nor written has nothing to offer here. The limit is
    // inclusive: 32 fields are shown, 33 are not.
    const auto shown = table->wholeValues([](const DriverTable::Entry &entry) {
        return entry.isSetting() && (entry.readable || entry.writable)
               && entry.layout.fields().size() <= MaxFields;
    });
    for (const DriverTable::Entry *shownEntry : shown) {
        const DriverTable::Entry &entry = *shownEntry;
        Setting setting;
        // The form keeps a pointer into the table, not a copy, which is why the table must outlive
        // it.
        setting.entry = &entry;
        auto *box = new QGroupBox(entry.name);
        box->setObjectName(entry.name);
        auto *form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        const QByteArray zero = entry.layout.zeroImage();
        for (const ValueLayout::Field &field : entry.layout.fields()) {
            const SiteFile::Property shown = table->presentation(entry, field);
            auto *editor = new FieldEditor(field, shown);
            editor->setImage(zero);
            // A Udid field stays read-only even in a writable setting, but its bytes still go out
            // with the rest of the image.
            editor->setReadOnly(!entry.writable || field.kind == ValueLayout::Udid);
            editor->setMinimumWidth(editor->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24);
            // The zeros of a readable setting are only placeholders, so its editors stay disabled
            // until readSetting() has put real values in. A setting that can only be written
            // starts enabled, since no read would ever enable it.
            editor->setEnabled(!entry.readable);
            QString label = shown.name;
            // The presentation's name comes first, then the field's path. A field with neither,
            // such as a value that is a single number, is labelled "Value".
            if (label.isEmpty())
                label = field.path.isEmpty() ? tr("Value") : field.path;
            form->addRow(label, editor);
            setting.editors.append(editor);
        }
        setting.status = new QLabel;
        setting.status->setObjectName(entry.name + QStringLiteral("Status"));
        form->addRow(setting.status);
        contentLayout->addWidget(box);
        m_settings.append(setting);
    }
    contentLayout->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_readButton);
    buttons->addWidget(m_applyButton);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    layout->addLayout(buttons);

    // Apply becomes available when the first exchange ends, answered or not, because
    // setBusy(false) enables both buttons.
    m_applyButton->setEnabled(false);
    connect(m_readButton, &QPushButton::clicked, this, &SettingsForm::read);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsForm::apply);
}

QList<const DriverTable::Entry *> SettingsForm::entries() const
{
    QList<const DriverTable::Entry *> entries;
    for (const Setting &setting : m_settings)
        entries.append(setting.entry);
    return entries;
}

QList<FieldEditor *> SettingsForm::editors(const QString &entry) const
{
    // The first setting of that name is taken; an unknown name gives an empty list.
    for (const Setting &setting : m_settings) {
        if (setting.entry->name == entry)
            return setting.editors;
    }
    return {};
}

QString SettingsForm::status(const QString &entry) const
{
    for (const Setting &setting : m_settings) {
        if (setting.entry->name == entry)
            return setting.status->text();
    }
    return QString();
}

void SettingsForm::setBusy(bool busy)
{
    // The flag is what stops exchange() from starting twice: read() and apply() are slots and can
    // be called without the buttons.
    m_busy = busy;
    m_readButton->setEnabled(!busy);
    m_applyButton->setEnabled(!busy);
}

void SettingsForm::setStatus(Setting &setting, const QString &text, bool fault)
{
    setting.status->setText(text);
    setting.status->setForegroundRole(fault ? QPalette::BrightText : QPalette::WindowText);
    // The empty style sheet removes the red that an earlier fault left.
    setting.status->setStyleSheet(fault ? QStringLiteral("color: #e05050") : QString());
}

bool SettingsForm::readSetting(Setting &setting)
{
    const QPointer<SettingsForm> self(this);
    bool ok = false;
    const QByteArray image = setting.entry->read(Tries, &ok);
    // The form is tested first because setting belongs to it. An image shorter than the layout
    // would lack bytes of some field and counts as no answer. On failure the stored image and the
    // editors stay as they were, and a caller must check for itself whether the form still exists.
    if (!self || !ok || image.size() < setting.entry->layout.zeroImage().size())
        return false;
    setting.image = image;
    for (FieldEditor *editor : std::as_const(setting.editors)) {
        editor->setImage(image);
        editor->setEnabled(true);
    }
    return true;
}

void SettingsForm::read()
{
    exchange([this](Setting &setting) {
        // Settings that can only be written keep their editors and their status.
        if (!setting.entry->readable)
            return;
        const QPointer<SettingsForm> self(this);
        const bool answered = readSetting(setting);
        if (self)
            setStatus(setting, answered ? tr("Read") : tr("No answer"), !answered);
    });
}

void SettingsForm::apply()
{
    exchange([this](Setting &setting) {
        bool modified = false;
        // One modified field is enough to send the whole setting.
        for (const FieldEditor *editor : std::as_const(setting.editors))
            modified = modified || editor->isModified();
        if (modified && setting.entry->writable)
            applySetting(setting);
    });
}

void SettingsForm::exchange(const std::function<void(Setting &)> &perSetting)
{
    // A request made during an exchange is dropped, not queued, and gets no finished() of its own.
    if (m_busy)
        return;
    // Busy from the asking, not from the start of the turn, so that no second turn can be queued
    // while the first waits.
    setBusy(true);
    const QPointer<SettingsForm> self(this);
    // The turn may come after this method has returned, so perSetting is captured by value; a
    // captured reference could dangle by then.
    m_queue->run(m_table->driver()->address(), this, [this, self, perSetting] {
        // Each exchange waits and serves events: the form is looked at
        // again after every one.
        for (int i = 0; self && i < m_settings.size(); ++i)
            perSetting(m_settings[i]);
        if (!self)
            return;
        // The form is free again before the signal goes out, so a receiver can start the next read
        // or apply at once.
        setBusy(false);
        emit finished();
    });
}

void SettingsForm::applySetting(Setting &setting)
{
    const QPointer<SettingsForm> self(this);
    const DriverTable::Entry &entry = *setting.entry;
    // A record is written whole: the fields the user left alone go back as
    // the module holds them, which it is asked for first if need be.
    QByteArray image = setting.image;
    if (image.isEmpty() && entry.readable) {
        QByteArray current;
        bool ok = false;
        current = entry.read(Tries, &ok);
        if (!self)
            return;
        if (!ok) {
            setStatus(setting, tr("Not applied: the module did not answer"), true);
            return;
        }
        image = current;
    }
    // Only readSetting() fills the stored image, so a setting that cannot be read starts from
    // zeros at each write.
    if (image.isEmpty())
        image = entry.layout.zeroImage();
    // Every editor puts in its field, modified or not. They work on a local copy, so a refused
    // text ends the attempt before anything is sent and leaves the stored image alone.
    for (const FieldEditor *editor : std::as_const(setting.editors)) {
        QString error;
        if (!editor->assign(&image, &error)) {
            setStatus(setting, tr("Not applied: %1: %2").arg(editor->field().path, error), true);
            return;
        }
    }
    bool acknowledged = false;
    entry.write(image, Tries, &acknowledged);
    if (!self)
        return;
    if (!acknowledged) {
        setStatus(setting, tr("Not applied: the module did not acknowledge the write"), true);
        return;
    }
    // Nothing can be read back here, so the acknowledgement alone counts as success and the
    // editors take the image that was sent.
    if (!entry.readable) {
        for (FieldEditor *editor : std::as_const(setting.editors))
            editor->setImage(image);
        setStatus(setting, tr("Applied"), false);
        return;
    }
    // False means either no answer or a form that is gone, and only the first can be reported.
    if (!readSetting(setting)) {
        if (self)
            setStatus(setting, tr("Applied, but the module did not answer the read-back"), true);
        return;
    }
    if (!self)
        return;
    // Compared field by field, so that bytes between fields, which the module may not keep, raise
    // no alarm. A field at offset 4 of size 2 compares bytes 4 and 5 only.
    bool holds = true;
    for (const FieldEditor *editor : std::as_const(setting.editors)) {
        const ValueLayout::Field &field = editor->field();
        holds = holds
                && setting.image.mid(field.offset, field.size)
                           == image.mid(field.offset, field.size);
    }
    setStatus(setting, holds ? tr("Applied") : tr("Applied, but the module holds another value"),
              !holds);
}
