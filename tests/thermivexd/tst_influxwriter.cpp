/*
 * Checks InfluxWriter at two levels: the text it makes of one point, compared with literal lines,
 * and its delivery to a server that is stopped and started while readings wait. Each test gets a
 * fresh server and database, so counts begin at zero. The delivery tests append numbered readings,
 * wait on the writer's counters or its signal, then mostly query the database to see which
 * readings arrived. A reading's number fixes its time and its temperature, so a row tells which
 * reading it came from.
 */
#include "influxwriter.h"

#include "influxserver.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {
// The longest wait, not a fixed one: the QTRY macros go on as soon as their condition holds, so
// only a failing test takes this long.
constexpr int WaitMs = 20000;
const QString Database = QStringLiteral("thermivex");
// A reading every second from this time on, one per point.
constexpr qint64 Start = 1797500000000;

// The blank in "Detector stage" has to be escaped on its way to the server, and
// readingsReachTheServer() asks for it back unescaped.
const QList<InfluxWriter::Pair> Tags = {{"unit", "127.0.0.1:9876"},
                                        {"address", "0"},
                                        {"kind", "tempm0"},
                                        {"module", "Detector stage"}};
} // namespace

// Readings go to InfluxDB in its line protocol, and wait for it while it
// is away, as many as the backlog holds, the oldest going first.
class tst_InfluxWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void line_data();
    void line();
    void readingsReachTheServer();
    void outageLosesNothingTheBacklogHolds();
    void fullBacklogGivesUpTheOldest();
    void logCountsTheLinesThatWait_data();
    void logCountsTheLinesThatWait();

private:
    std::unique_ptr<InfluxWriter> writer(int backlog = 1000);
    void appendReadings(InfluxWriter *writer, int first, int count);
    QJsonArray stored();

    // Started by init() before each test and each data row. The writers are locals of the tests,
    // so they are gone before cleanup() resets it.
    std::unique_ptr<InfluxServer> m_server;
};

void tst_InfluxWriter::init()
{
    m_server = std::make_unique<InfluxServer>();
    QVERIFY(m_server->start());
    QVERIFY(m_server->createDatabase(Database));
}

void tst_InfluxWriter::cleanup()
{
    m_server.reset();
}

// Takes the address when called, also while the server is stopped, so a restarted server must
// answer at the same one.
std::unique_ptr<InfluxWriter> tst_InfluxWriter::writer(int backlog)
{
    InfluxWriter::Settings settings;
    settings.url = m_server->url();
    settings.database = Database;
    // Smaller than the number of readings most tests append, so delivery takes several batches:
    // 100 readings make 14 full ones and one of 2.
    settings.batchSize = 7;
    settings.backlog = backlog;
    settings.flushIntervalMs = 20;
    settings.retryMs = 20;
    settings.maxRetryMs = 100;
    return std::make_unique<InfluxWriter>(settings);
}

// Reading 99 is stored at Start + 99000 with 4 + 0.099 = 4.099. Numbers must not repeat within a
// test: InfluxDB keeps one point for the same measurement, tags and time, so the row count would
// fall short.
void tst_InfluxWriter::appendReadings(InfluxWriter *writer, int first, int count)
{
    for (int reading = first; reading < first + count; ++reading) {
        writer->append(QStringLiteral("thermivex"), Tags,
                       {{QStringLiteral("data.temperature"), 4 + reading / 1000.0},
                        {QStringLiteral("data.connected"), 1}},
                       Start + reading * 1000);
    }
}

// Each row is an array with the time in milliseconds at 0 and the temperature at 1.
QJsonArray tst_InfluxWriter::stored()
{
    return m_server->query(Database, QStringLiteral("SELECT \"data.temperature\" FROM thermivex"));
}

void tst_InfluxWriter::line_data()
{
    QTest::addColumn<QString>("measurement");
    QTest::addColumn<QList<InfluxWriter::Pair>>("tags");
    QTest::addColumn<QList<InfluxWriter::Field>>("fields");
    QTest::addColumn<QByteArray>("expected");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("plain") << "thermivex" << QList<InfluxWriter::Pair>{{"unit", "a"}}
                           << QList<InfluxWriter::Field>{{"t", 4.25}, {"on", 1}}
                           << QByteArray("thermivex,unit=a t=4.25,on=1 1000");
    QTest::newRow("blanks, commas and equals signs escaped")
            << "my readings" << QList<InfluxWriter::Pair>{{"module", "SSPD A, left=1"}}
            << QList<InfluxWriter::Field>{{"bias current", 1e-5}}
            << QByteArray("my\\ readings,module=SSPD\\ A\\,\\ left\\=1 bias\\ current=1e-05 1000");
    QTest::newRow("a line break is no line end")
            << "thermivex" << QList<InfluxWriter::Pair>{{"module", "two\nlines"}}
            << QList<InfluxWriter::Field>{{"t", 1}}
            << QByteArray("thermivex,module=two\\ lines t=1 1000");
    // A backslash at the end of a tag would escape the comma or blank that follows it and run the
    // tag into the rest of the line, so a slash is expected there.
    QTest::newRow("a backslash stands for itself, but at the end")
            << "thermivex" << QList<InfluxWriter::Pair>{{"module", "A\\B"}, {"unit", "C:\\"}}
            << QList<InfluxWriter::Field>{{"t", 1}}
            << QByteArray("thermivex,module=A\\B,unit=C:/ t=1 1000");
    QTest::newRow("a value not read is left out")
            << "thermivex" << QList<InfluxWriter::Pair>{{"unit", "a"}}
            << QList<InfluxWriter::Field>{{"t", nan}, {"v", 0.5}}
            << QByteArray("thermivex,unit=a v=0.5 1000");
    // A line without fields is not valid in the protocol, so the result is empty rather than a
    // bare measurement and tags.
    QTest::newRow("no value read, no point")
            << "thermivex" << QList<InfluxWriter::Pair>{{"unit", "a"}}
            << QList<InfluxWriter::Field>{{"t", nan}, {"v", std::numeric_limits<double>::infinity()}}
            << QByteArray();
    QTest::newRow("an empty tag is left out")
            << "thermivex" << QList<InfluxWriter::Pair>{{"module", ""}, {"unit", "a"}}
            << QList<InfluxWriter::Field>{{"t", 1}} << QByteArray("thermivex,unit=a t=1 1000");
    // The float widened to double is 4.2026495933532715, and a shorter text would read back as
    // another double.
    QTest::newRow("a float keeps every digit")
            << "thermivex" << QList<InfluxWriter::Pair>{}
            << QList<InfluxWriter::Field>{{"t", double(4.2026496f)}}
            << QByteArray("thermivex t=4.2026495933532715 1000");
}

void tst_InfluxWriter::line()
{
    QFETCH(QString, measurement);
    QFETCH(QList<InfluxWriter::Pair>, tags);
    QFETCH(QList<InfluxWriter::Field>, fields);
    QFETCH(QByteArray, expected);
    // The time passed here is the 1000 that ends each expected line.
    QCOMPARE(InfluxWriter::line(measurement, tags, fields, 1000), expected);
}

void tst_InfluxWriter::readingsReachTheServer()
{
    const auto influx = writer();
    appendReadings(influx.get(), 0, 100);
    QTRY_COMPARE_WITH_TIMEOUT(influx->written(), 100, WaitMs);
    QCOMPARE(influx->backlog(), 0);

    const QJsonArray rows = stored();
    QCOMPARE(rows.size(), 100);
    // QCOMPARE allows doubles to differ by about one part in 10^12, under 2 ms at this size, so
    // neighbouring readings 1000 ms apart are still told apart.
    QCOMPARE(rows.at(0).toArray().at(0).toDouble(), double(Start));
    QCOMPARE(rows.at(0).toArray().at(1).toDouble(), 4.0);
    QCOMPARE(rows.at(99).toArray().at(0).toDouble(), double(Start + 99000));
    QCOMPARE(rows.at(99).toArray().at(1).toDouble(), 4.099);
    // Every tag, as the labels of the metrics have them.
    const QJsonArray tags
            = m_server->query(Database,
                              QStringLiteral(
                                      "SELECT count(\"data.connected\") FROM thermivex WHERE "
                                      "\"module\" = 'Detector stage' AND \"kind\" = 'tempm0' AND "
                                      "\"address\" = '0' AND \"unit\" = '127.0.0.1:9876'"));
    QCOMPARE(tags.at(0).toArray().at(1).toInt(), 100);
}

void tst_InfluxWriter::outageLosesNothingTheBacklogHolds()
{
    const auto influx = writer();
    QSignalSpy reachable(influx.get(), &InfluxWriter::reachableChanged);
    appendReadings(influx.get(), 0, 10);
    QTRY_COMPARE_WITH_TIMEOUT(influx->written(), 10, WaitMs);

    m_server->stop();
    appendReadings(influx.get(), 10, 30);
    // The first 10 lines were stored without a signal, so the one counted here is the change to
    // unreachable.
    QTRY_COMPARE_WITH_TIMEOUT(reachable.size(), 1, WaitMs);
    QCOMPARE(reachable.at(0).at(0).toBool(), false);
    // A few tries while it is away.
    QTest::qWait(300);
    // The failed tries neither drop a line nor count one as written.
    QCOMPARE(influx->backlog(), 30);
    QCOMPARE(influx->dropped(), 0);

    QVERIFY(m_server->start());
    QTRY_COMPARE_WITH_TIMEOUT(influx->written(), 40, WaitMs);
    // Two signals in all: the tries that failed in between did not repeat the first.
    QCOMPARE(reachable.size(), 2);
    QCOMPARE(reachable.at(1).at(0).toBool(), true);
    const QJsonArray rows = stored();
    QCOMPARE(rows.size(), 40);
    // The 10 readings from before the outage come first, then the 30 that waited, with no gap and
    // none out of place.
    for (int reading = 0; reading < rows.size(); ++reading)
        QCOMPARE(rows.at(reading).toArray().at(0).toDouble(), double(Start + reading * 1000));
}

void tst_InfluxWriter::fullBacklogGivesUpTheOldest()
{
    m_server->stop();
    const auto influx = writer(10);
    appendReadings(influx.get(), 0, 25);
    // 25 readings less the 10 that fit leave 15 to drop. Waiting for at least 15 lets the exact
    // comparison below catch one too many.
    QTRY_VERIFY_WITH_TIMEOUT(influx->dropped() >= 15, WaitMs);
    QCOMPARE(influx->backlog(), 10);
    QCOMPARE(influx->dropped(), 15);

    QVERIFY(m_server->start());
    QTRY_COMPARE_WITH_TIMEOUT(influx->written(), 10, WaitMs);
    const QJsonArray rows = stored();
    QCOMPARE(rows.size(), 10);
    // Readings 0 to 14 were given up, so 15 is the first row and 24 the last.
    QCOMPARE(rows.at(0).toArray().at(0).toDouble(), double(Start + 15000));
    QCOMPARE(rows.at(9).toArray().at(0).toDouble(), double(Start + 24000));
}

void tst_InfluxWriter::logCountsTheLinesThatWait_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<QString>("told");

    // A batch takes 7 lines: the rest wait for the next.
    QTest::newRow("one line") << 8 << "stores again; 1 line waits";
    // 9 readings less the batch of 7 leave 2, where the wording turns plural.
    QTest::newRow("two lines") << 9 << "stores again; 2 lines wait";
}

void tst_InfluxWriter::logCountsTheLinesThatWait()
{
    QFETCH(int, readings);
    QFETCH(QString, told);

    m_server->stop();
    const auto influx = writer();
    QSignalSpy reachable(influx.get(), &InfluxWriter::reachableChanged);
    // Expected messages must be announced before they are logged, and the test fails if one never
    // comes. The 1000 is the default backlog of writer().
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("does not store: .*; keeping up to "
                                                           "1000 lines$")));
    appendReadings(influx.get(), 0, readings);
    // The failure has to be noticed before the server starts, or there would be no return to log.
    QTRY_COMPARE_WITH_TIMEOUT(reachable.size(), 1, WaitMs);

    // The closing $ ties the count to the end of the message, while the text before it is left
    // open.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(told) + '$'));
    QVERIFY(m_server->start());
    QTRY_COMPARE_WITH_TIMEOUT(influx->written(), readings, WaitMs);
}

// The writer needs an event loop but no GUI. The moc file is included because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(tst_InfluxWriter)
#include "tst_influxwriter.moc"
