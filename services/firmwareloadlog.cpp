#include "firmwareloadlog.h"

#include "bootloader.h"

FirmwareLoadLog::FirmwareLoadLog(Bootloader *loader, QObject *parent)
    : QObject(parent)
{
    connect(loader, &Bootloader::loaderProgressChanged, this, [this](int value) {
        release(false);
        emit progressChanged(qBound(0, value, 100));
    });
    connect(loader, &Bootloader::infoLoader, this,
            [this](const QString &text) { hold(Info, text); });
    connect(loader, &Bootloader::errorLoader, this, [this](const QString &text) {
        if (!text.isEmpty())
            hold(Error, text);
    });
    connect(loader, &Bootloader::restart, this, [this] { release(true); });
    connect(loader, &Bootloader::loaderFinished, this, [this] { release(false); });
}

FirmwareLoadLog::~FirmwareLoadLog() = default;

void FirmwareLoadLog::finish()
{
    release(false);
}

void FirmwareLoadLog::hold(Kind kind, const QString &text)
{
    // Only an error may turn out to announce a restart; with none held, a
    // line is told at once.
    if (kind == Error || !m_held.isEmpty())
        m_held.append({kind, text});
    else
        tell(kind, text);
}

void FirmwareLoadLog::release(bool restarted)
{
    for (const Line &line : std::exchange(m_held, {}))
        tell(restarted ? Info : line.kind, line.text);
    // What failed before a restart is done again.
    if (restarted)
        m_failed = false;
}

void FirmwareLoadLog::tell(Kind kind, const QString &text)
{
    if (kind == Error)
        m_failed = true;
    emit told(kind, text);
}
