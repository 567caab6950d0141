/*
 * Turns points into text lines and posts them in batches from the front of a queue. append()
 * queues a line and arms the flush timer, flush() posts up to a batch, and finished() removes the
 * lines or keeps them for another try, arming the timer again while lines remain. Lines leave the
 * queue only when the server has stored or refused them or the backlog overflows, so m_sending
 * must keep matching the part of the front that the request carries. The one timer serves both to
 * gather a batch and to wait after a failure.
 */
#include "influxwriter.h"

#include "servicelogging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

namespace {
// A request that takes longer has met a server that hangs; it is tried
// again like one that failed.
constexpr int RequestTimeoutMs = 10000;

// "1 line", "3 lines".
QByteArray linesText(qint64 count)
{
    return QByteArray::number(count) + (count == 1 ? " line" : " lines");
}

QString escaped(const QString &text, const QString &special)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        // A line break would end the line; the protocol has no escape for
        // it.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
        if (special.contains(c))
            result += QLatin1Char('\\');
        result += c;
    }
    // A backslash stands for itself, but one at the end would escape the
    // separator after it; the protocol has no way to write it there.
    if (result.endsWith(QLatin1Char('\\')))
        result.back() = QLatin1Char('/');
    return result;
}
} // namespace

InfluxWriter::InfluxWriter(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_network(new QNetworkAccessManager(this))
    , m_flushTimer(new QTimer(this))
    , m_retryMs(settings.retryMs)
{
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &InfluxWriter::flush);
}

InfluxWriter::~InfluxWriter()
{
    if (m_inFlight)
        m_inFlight->abort();
}

QString InfluxWriter::escapeMeasurement(const QString &text)
{
    return escaped(text, QStringLiteral(", "));
}

QString InfluxWriter::escapeKey(const QString &text)
{
    return escaped(text, QStringLiteral(",= "));
}

QByteArray InfluxWriter::line(const QString &measurement, const QList<Pair> &tags,
                              const QList<Field> &fields, qint64 msecsSinceEpoch)
{
    QString fieldText;
    for (const Field &field : fields) {
        if (!std::isfinite(field.second))
            continue;
        if (!fieldText.isEmpty())
            fieldText += QLatin1Char(',');
        // Shortest text that reads back as the same double.
        fieldText += escapeKey(field.first) + QLatin1Char('=')
                     + QString::number(field.second, 'g', QLocale::FloatingPointShortest);
    }
    if (fieldText.isEmpty())
        return QByteArray();
    QString text = escapeMeasurement(measurement);
    for (const Pair &tag : tags) {
        // An empty tag value is no tag in the protocol.
        if (tag.second.isEmpty())
            continue;
        text += QLatin1Char(',') + escapeKey(tag.first) + QLatin1Char('=') + escapeKey(tag.second);
    }
    text += QLatin1Char(' ') + fieldText + QLatin1Char(' ') + QString::number(msecsSinceEpoch);
    return text.toUtf8();
}

void InfluxWriter::append(const QString &measurement, const QList<Pair> &tags,
                          const QList<Field> &fields, qint64 msecsSinceEpoch)
{
    QByteArray point = line(measurement, tags, fields, msecsSinceEpoch);
    if (point.isEmpty())
        return;
    m_lines.push_back(std::move(point));
    // The lines of a request are the oldest, so they go first. If it carries 5 and 2 are pushed
    // out before the answer, m_sending falls to 3 and m_sentButGivenUp rises to 2: success then
    // erases 3 and counts 5 written, while a failure keeps 3 and counts 2 dropped.
    while (qsizetype(m_lines.size()) > m_settings.backlog) {
        m_lines.pop_front();
        if (m_sending > 0) {
            --m_sending;
            ++m_sentButGivenUp;
        } else {
            ++m_dropped;
        }
    }
    // A running timer is left alone while the batch is not full, so steady appends cannot put off
    // the flush. While the server is unreachable even a full batch does not shorten the wait:
    // neither branch below applies when the timer is active.
    if (m_inFlight || (m_flushTimer->isActive() && qsizetype(m_lines.size()) < m_settings.batchSize))
        return;
    // A full batch goes at once, unless the server is being waited for.
    if (qsizetype(m_lines.size()) >= m_settings.batchSize && m_reachable)
        m_flushTimer->start(0);
    else if (!m_flushTimer->isActive())
        m_flushTimer->start(m_reachable ? m_settings.flushIntervalMs : m_retryMs);
}

void InfluxWriter::flush()
{
    if (m_inFlight || m_lines.empty())
        return;
    m_flushTimer->stop();
    const int count = int(qMin(qsizetype(m_lines.size()), qsizetype(m_settings.batchSize)));
    QByteArray body;
    for (int index = 0; index < count; ++index)
        body += m_lines.at(std::size_t(index)) + '\n';

    QUrl url = m_settings.url;
    // An empty path becomes "/write", and "/influx/" becomes "/influx/write" without a doubled
    // slash.
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + QLatin1String("write")
                                                      : url.path() + QLatin1String("/write"));
    url.setQuery(QUrlQuery{{QStringLiteral("db"), m_settings.database},
                           {QStringLiteral("precision"), QStringLiteral("ms")}});
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain; charset=utf-8"));
    request.setTransferTimeout(RequestTimeoutMs);
    if (!m_settings.username.isEmpty()) {
        const QByteArray credentials
                = (m_settings.username + QLatin1Char(':') + m_settings.password).toUtf8().toBase64();
        request.setRawHeader("Authorization", "Basic " + credentials);
    }
    m_sending = count;
    m_sentButGivenUp = 0;
    m_inFlight = m_network->post(request, body);
    connect(m_inFlight, &QNetworkReply::finished, this,
            [this, reply = m_inFlight] { finished(reply); });
}

void InfluxWriter::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    m_inFlight = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Taken before removeSent() clears both counts: the number of lines in the request's body,
    // including those that have left the queue since.
    const int sent = m_sending + m_sentButGivenUp;
    const auto removeSent = [this] {
        m_lines.erase(m_lines.begin(), m_lines.begin() + m_sending);
        m_sending = 0;
        m_sentButGivenUp = 0;
    };
    // Without an HTTP answer, as after a timeout, the status is 0, so it passes both this test and
    // the next and ends in the retry below.
    if (status / 100 == 2) {
        removeSent();
        m_written += sent;
        m_retryMs = m_settings.retryMs;
        setReachable(true, QString());
        if (!m_lines.empty())
            m_flushTimer->start(qsizetype(m_lines.size()) >= m_settings.batchSize
                                        ? 0
                                        : m_settings.flushIntervalMs);
        return;
    }
    const QByteArray answer = reply->readAll().trimmed();
    if (status == 400 || status == 413) {
        // Lines the server will never take: trying them again would hold
        // up every line behind them.
        removeSent();
        m_dropped += sent;
        qCWarning(lcService, "InfluxDB refused %s: %s", linesText(sent).constData(),
                  answer.constData());
        if (!m_lines.empty())
            m_flushTimer->start(0);
        return;
    }
    // The lines stay, to be sent again; those a full backlog gave up while
    // they were on their way are lost.
    m_dropped += m_sentButGivenUp;
    m_sending = 0;
    m_sentButGivenUp = 0;
    setReachable(false,
                 status ? QStringLiteral("HTTP %1: %2").arg(status).arg(QString::fromUtf8(answer))
                        : reply->errorString());
    // The wait is used first and doubled afterwards: with the default settings 1000, 2000, 4000,
    // 8000 and 16000 ms, then 30000 each time until a success resets it.
    m_flushTimer->start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, m_settings.maxRetryMs);
}

void InfluxWriter::setReachable(bool reachable, const QString &message)
{
    // Only a change is logged and signalled, so an outage with many retries is reported once. As
    // m_reachable starts true, a failure of the first request is reported but its success is not.
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    if (reachable)
        qCInfo(lcService, "InfluxDB at %s stores again; %s", qPrintable(m_settings.url.toString()),
               m_lines.size() == 1 ? "1 line waits"
                                   : (linesText(qint64(m_lines.size())) + " wait").constData());
    else
        qCWarning(lcService, "InfluxDB at %s does not store: %s; keeping up to %s",
                  qPrintable(m_settings.url.toString()), qPrintable(message),
                  linesText(m_settings.backlog).constData());
    emit reachableChanged(reachable, message);
}
