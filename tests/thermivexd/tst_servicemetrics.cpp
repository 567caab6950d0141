#include "servicemetrics.h"

#include <QTest>

#include <cmath>
#include <limits>

// The service's metrics as Prometheus reads them.
class tst_ServiceMetrics : public QObject
{
    Q_OBJECT

private slots:
    void valueNotReadIsNaN_data();
    void valueNotReadIsNaN();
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

QTEST_APPLESS_MAIN(tst_ServiceMetrics)
#include "tst_servicemetrics.moc"
