/*
 * Turns what a firmware load's log reports into terminal output or JSON objects: percentages go to
 * the bar or the JSON writer, texts go through tell(). finish() ends the log before the bar.
 */
#include "firmwareloadreport.h"

#include "progressbar.h"

#include <QCoreApplication>
#include <QTextStream>

FirmwareLoadReport::FirmwareLoadReport(Bootloader *loader, QTextStream &err, ProgressBar &bar,
                                       bool json, JsonWriter writeJson)
    : m_log(loader)
    , m_err(err)
    , m_bar(bar)
    , m_json(json)
    , m_writeJson(std::move(writeJson))
{
    // The log is both sender and context, so these lambdas, which use this, are disconnected when
    // the member is destroyed.
    QObject::connect(&m_log, &FirmwareLoadLog::progressChanged, &m_log, [this](int percent) {
        if (m_json)
            m_writeJson(QJsonObject{{QStringLiteral("progress"), percent}});
        else
            m_bar.show(percent);
    });
    QObject::connect(&m_log, &FirmwareLoadLog::told, &m_log,
                     [this](FirmwareLoadLog::Kind kind, const QString &text) { tell(kind, text); });
}

void FirmwareLoadReport::finish()
{
    m_log.finish();
    m_bar.finish();
}

void FirmwareLoadReport::tell(FirmwareLoadLog::Kind kind, const QString &text)
{
    // Ends the bar's line first, or the text would run on behind the bar.
    m_bar.finish();
    if (kind == FirmwareLoadLog::Error) {
        if (m_json)
            m_writeJson(QJsonObject{{QStringLiteral("error"), text}});
        // Errors reach err even with JSON; an info text then goes to the writer alone.
        m_err << QCoreApplication::applicationName() << ": " << text << '\n';
    } else if (m_json) {
        m_writeJson(QJsonObject{{QStringLiteral("info"), text}});
    } else {
        m_err << text << '\n';
    }
    m_err.flush();
}
