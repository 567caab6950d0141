#include "modulekind.h"

#include "drivertable.h"

#include <QTest>

class tst_ModuleKind : public QObject
{
    Q_OBJECT

private slots:
    void kindFromIdentity_data();
    void kindFromIdentity();
    void everyKindHasADriverTable();
};

void tst_ModuleKind::kindFromIdentity_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("modification");
    QTest::addColumn<QString>("kind");

    QTest::newRow("temperature M0 with its record version") << "KM6TDM0V1"
                                                            << "M0"
                                                            << "tempm0";
    QTest::newRow("temperature M1") << "KM6TDM1"
                                    << "M1"
                                    << "tempm1";
    QTest::newRow("SSPD M0") << "KM6SDM0V1"
                             << "M0"
                             << "sspdm0";
    QTest::newRow("SSPD M1") << "KM6SDM1"
                             << "M1"
                             << "sspdm1";
    QTest::newRow("heater") << "KM6HTM0V0"
                            << "M0"
                            << "heaterm0";
    QTest::newRow("SIS bias source") << "KM6BSM0V0"
                                     << "M0"
                                     << "sisbiasm0";
    QTest::newRow("SIS control line") << "KM6CLM0V0"
                                      << "M0"
                                      << "sislinem0";
    // The type names the model; a modification that says otherwise does not
    // turn one record layout into another.
    QTest::newRow("the type wins over the modification") << "KM6SDM1"
                                                         << "M0"
                                                         << "sspdm1";
    QTest::newRow("the family alone, told apart by the modification") << "KM6SD"
                                                                      << "M1"
                                                                      << "sspdm1";
    QTest::newRow("the family alone, modification in lower case") << "KM6TD"
                                                                  << "m0"
                                                                  << "tempm0";
    QTest::newRow("the family alone, no such modification") << "KM6SD"
                                                            << "M7"
                                                            << "common";
    QTest::newRow("leading and trailing blanks") << " KM6TDM1 "
                                                 << "M1"
                                                 << "tempm1";
    QTest::newRow("unknown model") << "KM6XXM0"
                                   << "M0"
                                   << "common";
    QTest::newRow("model not at the start") << "XKM6TDM0"
                                            << "M0"
                                            << "common";
    QTest::newRow("lower case is another type") << "km6tdm0"
                                                << "M0"
                                                << "common";
    QTest::newRow("empty") << ""
                           << ""
                           << "common";
}

void tst_ModuleKind::kindFromIdentity()
{
    QFETCH(QString, type);
    QFETCH(QString, modification);
    QFETCH(QString, kind);
    QCOMPARE(ModuleKind::fromIdentity(type, modification), kind);
}

void tst_ModuleKind::everyKindHasADriverTable()
{
    // One list: every kind, and the commands of every module, has its table.
    QCOMPARE(DriverTable::kinds(),
             QStringList{QLatin1String(ModuleKind::Common)} + ModuleKind::names());
    for (const QString &kind : DriverTable::kinds()) {
        const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
        QVERIFY2(table, qPrintable(kind));
        QVERIFY(table->entry(QStringLiteral("deviceType")));
    }
    for (const ModuleKind::Description &kind : ModuleKind::all())
        QVERIFY2(!kind.title.isEmpty() && kind.model.startsWith(QLatin1String("KM6")),
                 qPrintable(kind.name));
}

QTEST_APPLESS_MAIN(tst_ModuleKind)
#include "tst_modulekind.moc"
