#ifndef FIRMWARELOADLOG_H
#define FIRMWARELOADLOG_H

#include <QList>
#include <QObject>
#include <QString>

class Bootloader;

// A firmware load as its user should read it, from the loader's signals:
// lines of progress and of errors, the progress in percent, and whether the
// load failed, judged by its end.
//
// The loader announces a restart of the erase and the programming with
// error texts ("Fatal error. Bootloader will be start again") before it
// emits restart(): those texts, and the lines that follow them up to the
// restart, are held until it is clear whether the restart comes, and then
// told as progress. Every other error is told as one and fails the load;
// errors of a cycle that was started again do not. The empty error texts
// the loader sends ahead of some say nothing and are dropped. A port that
// cannot be opened is told by its name and the reason, where the loader's
// own line gives the error's number alone.
//
// The log may live on another thread than the loader: it takes the signals
// queued, in the order they were sent.
class FirmwareLoadLog : public QObject
{
    Q_OBJECT

public:
    enum Kind { Info, Error };
    Q_ENUM(Kind)

    explicit FirmwareLoadLog(Bootloader *loader, QObject *parent = nullptr);
    ~FirmwareLoadLog() override;

    // Tells what is still held, as it stands; call it once the load is over.
    void finish();
    bool failed() const { return m_failed; }
    // The load failed because its serial port could not be opened.
    bool portFailed() const { return m_portFailed; }

signals:
    void told(FirmwareLoadLog::Kind kind, const QString &text);
    // 0 to 100: the loader counts the fill bytes of the last packet too, so
    // its own figure passes 100 before the final 100.
    void progressChanged(int percent);

private:
    struct Line
    {
        Kind kind;
        QString text;
        bool portFailure = false;
    };

    void hold(const Line &line);
    // The held lines as they came: errors as errors, or all as progress.
    void release(bool restarted);
    void tell(Kind kind, const Line &line);

    QList<Line> m_held;
    bool m_failed = false;
    bool m_portFailed = false;
};

#endif // FIRMWARELOADLOG_H
