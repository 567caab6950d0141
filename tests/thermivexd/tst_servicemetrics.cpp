#include "servicemetrics.h"

#include <QTest>

#include <cmath>
#include <limits>

// The service's metrics as Prometheus reads them, and their series as a
// rescan that replaces modules meets them.
class tst_ServiceMetrics : public QObject
{
    Q_OBJECT

private slots:
    void valueNotReadIsNaN_data();
    void valueNotReadIsNaN();
    void replacedModuleKeepsTheSeriesItShares();
};

void tst_ServiceMetrics::valueNotReadIsNaN_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("sample");

    QTest::newRow("nothing read yet") << false << 0.0 << QByteArray(" NaN\n");
    QTest::newRow("a poll that did not read it")
            << true << std::numeric_limits<double>::quiet_NaN() << QByteArray(" NaN\n");
    QTest::newRow("a number read") << true << 4.25 << QByteArray(" 4.25\n");
}

void tst_ServiceMetrics::valueNotReadIsNaN()
{
    QFETCH(bool, read);
    QFETCH(double, number);
    QFETCH(QByteArray, sample);

    ServiceMetrics metrics(QStringLiteral("192.0.2.7:9876"));
    ServiceMetrics::Module *module = metrics.addModule(1, QStringLiteral("tempm0"),
                                                       QStringLiteral("Nan stage"),
                                                       {QStringLiteral("temperature")}, {});
    if (read)
        module->setValue(0, number);
    const QByteArray text = metrics.text();
    const qsizetype series = text.indexOf("\nthermivex_value{");
    QVERIFY2(series >= 0, text.constData());
    const QByteArray line = text.mid(series + 1, text.indexOf('\n', series + 1) - series);
    QVERIFY2(line.endsWith(sample), line.constData());
    // The text format's own spelling, and nowhere prometheus-cpp's.
    QVERIFY2(!text.contains(" Nan\n"), text.constData());
}

// A module replaced by one of the same kind and name at its bus address
// gets the same series from the families, and the old one goes only once
// the new one serves: removing the old one's series must leave the new
// one's standing (a late poll answer then observed a histogram freed under
// it).
void tst_ServiceMetrics::replacedModuleKeepsTheSeriesItShares()
{
    ServiceMetrics metrics(QStringLiteral("127.0.0.1"));
    const QStringList properties = {QStringLiteral("data.temperature")};
    const QHash<QString, double> limits = {{QStringLiteral("data.temperature"), 300}};
    ServiceMetrics::Module *old = metrics.addModule(0, "tempm0", "KM6TDM0V1", properties, limits);
    ServiceMetrics::Module *replacement = metrics.addModule(0, "tempm0", "KM6TDM0V1", properties,
                                                            limits);
    metrics.removeModule(old);

    replacement->observeAnswerTime(0.002);
    replacement->setValue(0, 4.25);
    replacement->setUp(true);
    const QByteArray text = metrics.text();
    QVERIFY(text.contains("thermivex_answer_latency_seconds_count{"));
    QVERIFY2(text.contains("property=\"data.temperature\",unit=\"127.0.0.1\"} 4.25"),
             text.constData());
    QVERIFY(text.contains("thermivex_value_limit{"));

    metrics.removeModule(replacement);
    const QByteArray empty = metrics.text();
    QVERIFY(!empty.contains("thermivex_answer_latency_seconds_count{"));
    QVERIFY(!empty.contains("thermivex_value{"));
    QVERIFY(!empty.contains("thermivex_value_limit{"));
}

QTEST_GUILESS_MAIN(tst_ServiceMetrics)
#include "tst_servicemetrics.moc"
