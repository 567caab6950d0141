#ifndef FIRMWARELOADREPORT_H
#define FIRMWARELOADREPORT_H

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class Bootloader;
class ProgressBar;
class QTextStream;

// Tells the user how a firmware load goes, from the loader's signals, and
// judges its outcome by its end.
//
// The loader announces a restart of the erase and the programming with
// error texts ("Fatal error. Bootloader will be start again") before it
// emits restart(): those texts, and the lines that follow them up to the
// restart, are held until it is clear whether the restart comes, and then
// told as progress. Every other error is told as one and fails the load;
// errors of a cycle that was started again do not.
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
    bool failed() const { return m_failed; }

private:
    enum Kind { Info, Error };
    struct Line
    {
        Kind kind;
        QString text;
    };

    void hold(Kind kind, const QString &text);
    void tell(Kind kind, const QString &text);
    // The held lines as they came: errors as errors, or all as progress.
    void release(bool restarted);

    QTextStream &m_err;
    ProgressBar &m_bar;
    const bool m_json;
    const JsonWriter m_writeJson;
    QList<Line> m_held;
    bool m_failed = false;
};

#endif // FIRMWARELOADREPORT_H
