#ifndef SERVICECONFIG_H
#define SERVICECONFIG_H

#include "influxwriter.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

// What thermivexd runs with: the control unit it owns, which modules it
// polls how often, where it listens, journals and keeps its token. Read
// from a JSON file, which the command line then overrides key by key:
//
//     {
//         "unit": "192.168.10.20",
//         "intervalMs": 1000,
//         "modules": [
//             {"address": 1, "intervalMs": 500, "limits": {"data.temperature": 4.5}},
//             {"address": 7, "poll": false}
//         ],
//         "listen": "127.0.0.1:9731",
//         "journalDir": "/var/lib/thermivex/journal",
//         "influx": {"url": "http://127.0.0.1:8086", "database": "cryostats"}
//     }
//
// "unit" (an IP address with an optional port) or "serial" (with "gpio",
// the direction line's device) names the link. Every module a scan finds
// is polled at "intervalMs"; "modules" gives one a schedule of its own,
// leaves it out ("poll": false) or sets limits on its values, which the
// service exports for alerts. "site" names the site file; paths relative to
// the file's folder. "influx" sends every reading to InfluxDB as well, with
// "username" and "password" where the server wants them (keep such a file
// from other users' eyes). A fault names the file and its line.
class ServiceConfig
{
public:
    static constexpr int DefaultIntervalMs = 1000;
    static constexpr int DefaultAnswerTimeoutMs = 200;
    static constexpr quint16 DefaultListenPort = 9731;
    static constexpr int MinIntervalMs = 50;
    static constexpr int MaxIntervalMs = 3600 * 1000;

    struct Module
    {
        int address = 0;
        // Unset: the service's interval.
        int intervalMs = 0;
        bool poll = true;
        // By the value's name in the module's table ("data.temperature").
        QHash<QString, double> limits;
    };

    // The link: a unit over TCP, or a serial port's RS-485 line.
    QHostAddress unitAddress;
    quint16 unitPort = 0;
    QString serialPort;
    // Empty: the default direction line.
    QString gpioDevice;
    QString sitePath;
    int intervalMs = DefaultIntervalMs;
    int answerTimeoutMs = DefaultAnswerTimeoutMs;
    int firstAddress = 0;
    int lastAddress = 31;
    QList<Module> modules;
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 listenPort = DefaultListenPort;
    QString tokenFile;
    QString journalDir;
    // Where readings go in InfluxDB's line protocol; none when the URL is
    // empty.
    InfluxWriter::Settings influx;

    bool hasUnit() const { return !unitAddress.isNull(); }
    // "192.168.10.20:9876" or the serial port's path.
    QString unitName() const;
    // Null when the file says nothing of that address.
    const Module *module(int address) const;

    // False, with a message naming the file and line, when the file cannot
    // be read or holds a fault; the settings are then as they were.
    bool load(const QString &path, QString *error);
    // As load(), from text; name stands for the file in messages and its
    // folder for relative paths.
    bool parse(const QByteArray &text, const QString &name, QString *error);

    // "ADDRESS[:PORT]" of a unit into the settings; false with a message
    // for anything else. Host names are not looked up.
    bool setUnit(const QString &text, QString *error);
    // "ADDRESS:PORT" to listen on; false with a message otherwise.
    bool setListen(const QString &text, QString *error);
    // "http://HOST:PORT" of an InfluxDB 1.x server; false with a message
    // for anything else.
    bool setInfluxUrl(const QString &text, QString *error);
};

#endif // SERVICECONFIG_H
