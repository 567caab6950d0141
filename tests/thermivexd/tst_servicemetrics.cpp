#include "servicemetrics.h"

#include <QTest>

// The series of the modules, as a rescan that replaces modules meets them.
class tst_ServiceMetrics : public QObject
{
    Q_OBJECT

private slots:
    void replacedModuleKeepsTheSeriesItShares();
};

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
