#include "firmwareloadreport.h"

#include "bootloader.h"
#include "progressbar.h"

#include <QCoreApplication>
#include <QTextStream>

FirmwareLoadReport::FirmwareLoadReport(Bootloader *loader, QTextStream &err, ProgressBar &bar,
                                       bool json, JsonWriter writeJson)
    : m_err(err)
    , m_bar(bar)
    , m_json(json)
    , m_writeJson(std::move(writeJson))
{
    QObject::connect(loader, &Bootloader::loaderProgressChanged, loader, [this](int value) {
        release(false);
        // The loader counts the fill bytes of the last packet too, so its
        // figure passes 100 before the final 100.
        const int percent = qBound(0, value, 100);
        if (m_json)
            m_writeJson(QJsonObject{{QStringLiteral("progress"), percent}});
        else
            m_bar.show(percent);
    });
    QObject::connect(loader, &Bootloader::infoLoader, loader,
                     [this](const QString &text) { hold(Info, text); });
    QObject::connect(loader, &Bootloader::errorLoader, loader, [this](const QString &text) {
        // The loader sends an empty error ahead of some; it says nothing.
        if (!text.isEmpty())
            hold(Error, text);
    });
    QObject::connect(loader, &Bootloader::restart, loader, [this] { release(true); });
    QObject::connect(loader, &Bootloader::loaderFinished, loader, [this] { release(false); });
}

void FirmwareLoadReport::finish()
{
    release(false);
    m_bar.finish();
}

void FirmwareLoadReport::hold(Kind kind, const QString &text)
{
    // Only an error may turn out to announce a restart; with none held, a
    // line is told at once.
    if (kind == Error || !m_held.isEmpty())
        m_held.append({kind, text});
    else
        tell(kind, text);
}

void FirmwareLoadReport::release(bool restarted)
{
    for (const Line &line : std::exchange(m_held, {}))
        tell(restarted ? Info : line.kind, line.text);
    // What failed before a restart is done again.
    if (restarted)
        m_failed = false;
}

void FirmwareLoadReport::tell(Kind kind, const QString &text)
{
    m_bar.finish();
    if (kind == Error) {
        m_failed = true;
        if (m_json)
            m_writeJson(QJsonObject{{QStringLiteral("error"), text}});
        m_err << QCoreApplication::applicationName() << ": " << text << '\n';
    } else if (m_json) {
        m_writeJson(QJsonObject{{QStringLiteral("info"), text}});
    } else {
        m_err << text << '\n';
    }
    m_err.flush();
}
