#ifndef INFLUXWRITER_H
#define INFLUXWRITER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Sends readings to an InfluxDB 1.x server in its line protocol, through
// its /write endpoint, in batches. While the server cannot be reached or
// refuses to store, the lines wait in a backlog of a bounded number of
// lines, the oldest going first when it is full, and go out once the server
// is back: an outage of InfluxDB loses nothing the backlog can hold, and
// never lets the service's memory grow without bound.
//
// One request is on its way at a time, so that the lines arrive in the
// order they were taken.
class InfluxWriter : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        // The server, as "http://127.0.0.1:8086".
        QUrl url;
        QString database = QStringLiteral("thermivex");
        QString username;
        QString password;
        // Lines per request at most.
        int batchSize = 5000;
        // Lines kept while the server is away.
        int backlog = 1000000;
        // How long a line waits for others to go with it.
        int flushIntervalMs = 1000;
        // The first wait after a failed request; each further failure
        // doubles it, up to maxRetryMs.
        int retryMs = 1000;
        int maxRetryMs = 30000;
    };

    // One tag or field, by its key.
    using Pair = QPair<QString, QString>;
    using Field = QPair<QString, double>;

    explicit InfluxWriter(const Settings &settings, QObject *parent = nullptr);
    ~InfluxWriter() override;

    // One point: the measurement's tags and numeric fields at a time.
    // Fields that are no finite number are left out, which InfluxDB could
    // not store; a point left without a field is no point.
    void append(const QString &measurement, const QList<Pair> &tags, const QList<Field> &fields,
                qint64 msecsSinceEpoch);

    // Lines waiting for the server, those of a request on its way among
    // them.
    qsizetype backlog() const { return qsizetype(m_lines.size()); }
    // Lines given up for a full backlog, or refused by the server as
    // malformed, since the start.
    qint64 dropped() const { return m_dropped; }
    qint64 written() const { return m_written; }

    // The line protocol's escaping of a measurement, a tag's key or
    // value, or a field's key.
    static QString escapeMeasurement(const QString &text);
    static QString escapeKey(const QString &text);
    static QByteArray line(const QString &measurement, const QList<Pair> &tags,
                           const QList<Field> &fields, qint64 msecsSinceEpoch);

public slots:
    // Sends what waits now, unless a request is on its way.
    void flush();

signals:
    // The server stored lines after it had failed, or failed after it had
    // stored them; message says how.
    void reachableChanged(bool reachable, const QString &message);

private:
    void finished(QNetworkReply *reply);
    void setReachable(bool reachable, const QString &message);

    const Settings m_settings;
    QNetworkAccessManager *m_network;
    QTimer *m_flushTimer;
    std::deque<QByteArray> m_lines;
    QNetworkReply *m_inFlight = nullptr;
    // The lines at the front of m_lines that the request on its way
    // carries, and those of them a full backlog has given up meanwhile:
    // they count as written if the request succeeds, as dropped if not.
    int m_sending = 0;
    int m_sentButGivenUp = 0;
    int m_retryMs = 0;
    bool m_reachable = true;
    qint64 m_dropped = 0;
    qint64 m_written = 0;
};

#endif // INFLUXWRITER_H
