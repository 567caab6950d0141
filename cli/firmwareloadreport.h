#ifndef FIRMWARELOADREPORT_H
#define FIRMWARELOADREPORT_H

#include "firmwareloadlog.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class Bootloader;
class ProgressBar;
class QTextStream;

// Tells the user on standard error how a firmware load goes, as its log
// (FirmwareLoadLog) reads the loader's signals: a progress bar, progress
// lines, and errors prefixed with the program's name.
class FirmwareLoadReport
{
public:
    using JsonWriter = std::function<void(const QJsonObject &)>;

    // Errors go to err prefixed with the program's name; with json, every
    // line also goes to writeJson as {"info": …} or {"error": …}.
    FirmwareLoadReport(Bootloader *loader, QTextStream &err, ProgressBar &bar, bool json,
                       JsonWriter writeJson);

    // Tells what is still held, as it stands; call it once the load is over.
    void finish();
    bool failed() const { return m_log.failed(); }

private:
    void tell(FirmwareLoadLog::Kind kind, const QString &text);

    FirmwareLoadLog m_log;
    QTextStream &m_err;
    ProgressBar &m_bar;
    const bool m_json;
    const JsonWriter m_writeJson;
};

#endif // FIRMWARELOADREPORT_H
