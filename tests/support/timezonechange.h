#ifndef TIMEZONECHANGE_H
#define TIMEZONECHANGE_H

#include <QByteArray>
#include <QtGlobal>

#include <time.h>

// Puts the process in another time zone for as long as it lives.
class TimeZoneChange
{
public:
    explicit TimeZoneChange(const QByteArray &zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~TimeZoneChange()
    {
        if (m_wasSet)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    TimeZoneChange(const TimeZoneChange &) = delete;
    TimeZoneChange &operator=(const TimeZoneChange &) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

#endif // TIMEZONECHANGE_H
