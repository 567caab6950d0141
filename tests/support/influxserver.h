#ifndef INFLUXSERVER_H
#define INFLUXSERVER_H

#include "httpexchange.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// The InfluxDB 1.x server of Debian's influxdb package, with its data in a
// folder of its own that outlives a stop, so that a test can take it away
// and bring it back as an outage would. Listens on the loopback address of
// the test's private network namespace.
class InfluxServer
{
public:
    static constexpr int TimeoutMs = 15000;

    explicit InfluxServer(quint16 port = 8086)
        : m_port(port)
    {}

    ~InfluxServer() { stop(); }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    // Starts the server and waits until it answers; false, with the
    // server's output as a warning, when it does not.
    bool start()
    {
        const QString config = m_dir.filePath(QStringLiteral("influxdb.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("reporting-disabled = true\n"
                                  "bind-address = \"127.0.0.1:%2\"\n"
                                  "[meta]\n  dir = \"%1/meta\"\n"
                                  "[data]\n  dir = \"%1/data\"\n  wal-dir = \"%1/wal\"\n"
                                  "[http]\n  bind-address = \"127.0.0.1:%3\"\n"
                                  "  log-enabled = false\n"
                                  "[monitor]\n  store-enabled = false\n")
                           .arg(m_dir.path())
                           .arg(m_port + 2)
                           .arg(m_port)
                           .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("influxd"), {QStringLiteral("-config"), config});
        if (!m_process.waitForStarted()) {
            qWarning("influxd, of Debian's influxdb package, is needed");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < TimeoutMs && m_process.state() == QProcess::Running) {
            if (HttpExchange::of("GET", endpoint(QStringLiteral("/ping")), {}, {}, 1000).status
                == 204)
                return true;
            QTest::qWait(50);
        }
        qWarning("influxd did not start: %s", m_process.readAll().constData());
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(TimeoutMs))
            m_process.kill();
        m_process.waitForFinished();
    }

    bool createDatabase(const QString &name)
    {
        return HttpExchange::of("POST",
                                endpoint(QStringLiteral("/query"),
                                         {{QStringLiteral("q"),
                                           QStringLiteral("CREATE DATABASE \"%1\"").arg(name)}}))
                       .status
               == 200;
    }

    // The rows of the first series a query gives, each [time, columns...]
    // with the time in milliseconds since the epoch; none for no series.
    QJsonArray query(const QString &database, const QString &statement)
    {
        const HttpExchange answer = HttpExchange::of("GET",
                                                     endpoint(QStringLiteral("/query"),
                                                              {{QStringLiteral("db"), database},
                                                               {QStringLiteral("q"), statement},
                                                               {QStringLiteral("epoch"),
                                                                QStringLiteral("ms")}}));
        return answer.json()
                .object()
                .value(QLatin1String("results"))
                .toArray()
                .at(0)
                .toObject()
                .value(QLatin1String("series"))
                .toArray()
                .at(0)
                .toObject()
                .value(QLatin1String("values"))
                .toArray();
    }

private:
    QUrl endpoint(const QString &path, const QList<QPair<QString, QString>> &query = {}) const
    {
        QUrl url = this->url();
        url.setPath(path);
        if (!query.isEmpty()) {
            QUrlQuery items;
            items.setQueryItems(query);
            url.setQuery(items);
        }
        return url;
    }

    const quint16 m_port;
    QTemporaryDir m_dir;
    QProcess m_process;
};

#endif // INFLUXSERVER_H
