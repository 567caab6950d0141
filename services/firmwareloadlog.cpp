#include "firmwareloadlog.h"

#include "bootloader.h"

#include <QMetaObject>
#include <QSerialPort>

FirmwareLoadLog::FirmwareLoadLog(Bootloader *loader, QObject *parent)
    : QObject(parent)
{
    connect(loader, &Bootloader::loaderProgressChanged, this, [this](int value) {
        release(false);
        emit progressChanged(qBound(0, value, 100));
    });
    connect(loader, &Bootloader::infoLoader, this, [this](const QString &text) {
        hold({Info, text});
    });
    // Direct: the port is asked why it failed on the loader's thread, before
    // the loader goes on. The line then takes its place among the others,
    // queued as they are when the log lives on another thread.
    connect(
            loader, &Bootloader::errorLoader, this,
            [this, loader](const QString &text) {
                if (text.isEmpty())
                    return;
                Line line{Error, text};
                const QSerialPort *port = loader->serialPort();
                if (text
                    == Bootloader::tr("Error at opening serialPort: %1").arg(int(port->error()))) {
                    line.text = QStringLiteral("cannot open serial port %1: %2")
                                        .arg(loader->portName(), port->errorString());
                    line.portFailure = true;
                }
                QMetaObject::invokeMethod(this, [this, line] { hold(line); });
            },
            Qt::DirectConnection);
    connect(loader, &Bootloader::restart, this, [this] { release(true); });
    connect(loader, &Bootloader::loaderFinished, this, [this] { release(false); });
}

FirmwareLoadLog::~FirmwareLoadLog() = default;

void FirmwareLoadLog::finish()
{
    release(false);
}

void FirmwareLoadLog::hold(const Line &line)
{
    // Only an error may turn out to announce a restart; with none held, a
    // line is told at once.
    if (line.kind == Error || !m_held.isEmpty())
        m_held.append(line);
    else
        tell(line.kind, line);
}

void FirmwareLoadLog::release(bool restarted)
{
    for (const Line &line : std::exchange(m_held, {}))
        tell(restarted ? Info : line.kind, line);
    // What failed before a restart is done again.
    if (restarted) {
        m_failed = false;
        m_portFailed = false;
    }
}

void FirmwareLoadLog::tell(Kind kind, const Line &line)
{
    if (kind == Error) {
        m_failed = true;
        m_portFailed = m_portFailed || line.portFailure;
    }
    emit told(kind, line.text);
}
