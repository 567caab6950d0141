#include "firmwareloadreport.h"

#include "bootloader.h"
#include "progressbar.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QTextStream>

FirmwareLoadReport::FirmwareLoadReport(Bootloader *loader, QTextStream &err, ProgressBar &bar,
                                       bool json, JsonWriter writeJson)
    : m_loader(loader)
    , m_log(loader)
    , m_err(err)
    , m_bar(bar)
    , m_json(json)
    , m_writeJson(std::move(writeJson))
{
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

QString FirmwareLoadReport::portFailure(const QString &text) const
{
    const QSerialPort *port = m_loader->serialPort();
    if (text != Bootloader::tr("Error at opening serialPort: %1").arg(int(port->error())))
        return text;
    return QStringLiteral("cannot open serial port %1: %2")
            .arg(m_loader->portName(), port->errorString());
}

void FirmwareLoadReport::tell(FirmwareLoadLog::Kind kind, const QString &told)
{
    m_bar.finish();
    const QString text = kind == FirmwareLoadLog::Error ? portFailure(told) : told;
    if (kind == FirmwareLoadLog::Error) {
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
