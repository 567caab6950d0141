/*
 * Checks how a module's type and modification texts become a kind, that each kind has a driver
 * table, which kind has relays, and how ModuleKind::check judges a module on the bus. The two
 * larger tests are data driven: the function ending in _data fills a table of rows, and its
 * namesake runs once for each row and fetches the columns by name. Only the last test talks to a
 * crate; it serves the example crate anew for each row, so rows do not affect each other.
 */
#include "modulekind.h"

#include "drivertable.h"
#include "servedcrate.h"

#include <QTest>

namespace {
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");
constexpr int AnswerTimeoutMs = 100;

// The UDID a check expects: none, the module's own, or another's.
enum class ExpectedUdid { None, Own, Other };
} // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, which needs the type known to the
// meta-type system. The macro has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(ExpectedUdid)
Q_DECLARE_METATYPE(ModuleKind::Check::Outcome)

class tst_ModuleKind : public QObject
{
    Q_OBJECT

private slots:
    void kindFromIdentity_data();
    void kindFromIdentity();
    void everyKindHasADriverTable();
    void onlyTheTemperatureModuleM1HasRelays();
    void checkSaysWhetherTheModuleIsTheOneExpected_data();
    void checkSaysWhetherTheModuleIsTheOneExpected();
};

void tst_ModuleKind::kindFromIdentity_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("modification");
    QTest::addColumn<QString>("kind");

    // The text goes on after the model: KM6TDM0 is followed by V1. What follows the model must not
    // keep it from being recognised.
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
    // No kind of the family goes with M7, so the result falls back to common instead of the
    // nearest sspd kind.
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

// Compares the two lists in order, common first and the names after it, so a kind added to only
// one of them fails here.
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

void tst_ModuleKind::onlyTheTemperatureModuleM1HasRelays()
{
    // Goes through every kind and not only tempm1, so a kind that gains relays has to be changed
    // here too.
    for (const QString &kind : DriverTable::kinds())
        QCOMPARE(ModuleKind::hasRelays(kind), kind == QLatin1String("tempm1"));
    // tempm9 is no kind; sharing the start of tempm1 must not give it relays.
    QVERIFY(!ModuleKind::hasRelays(QStringLiteral("tempm9")));
    QCOMPARE(ModuleKind::noRelaysText(3, QStringLiteral("sspdm1")),
             QStringLiteral("module 3 (sspdm1) has no relays"));
}

void tst_ModuleKind::checkSaysWhetherTheModuleIsTheOneExpected_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<ExpectedUdid>("udid");
    QTest::addColumn<ModuleKind::Check::Outcome>("outcome");
    // Compared with the beginning of the message, except that an empty text means there must be no
    // message.
    QTest::addColumn<QString>("message");

    using Check = ModuleKind::Check;
    // The example crate: a heater at 4, an SSPD module M0 at 2, nothing at 9.
    QTest::newRow("the kind expected")
            << 4 << "heaterm0" << ExpectedUdid::None << Check::Expected << QString();
    QTest::newRow("another kind")
            << 4 << "sspdm0" << ExpectedUdid::None << Check::Other
            << "the module at bus 4 is KM6HTM0V0 M0 (heaterm0), not sspdm0: nothing sent";
    QTest::newRow("no module to tell")
            << 9 << "sspdm0" << ExpectedUdid::None << Check::Unanswered
            << "no answer from the module at bus 9 to the question who it is: nothing sent";
    // No module is at 9, yet the outcome is Expected: with kind common and no UDID there is
    // nothing to ask, so silence does not matter.
    QTest::newRow("every module answers the common commands")
            << 9 << "common" << ExpectedUdid::None << Check::Expected << QString();
    QTest::newRow("the very module found before")
            << 2 << "sspdm0" << ExpectedUdid::Own << Check::Expected << QString();
    // The kind fits and only the UDID differs. The text stops at the UDID, which the row leaves
    // open.
    QTest::newRow("another module of the kind")
            << 2 << "sspdm0" << ExpectedUdid::Other << Check::Other
            << "the module at bus 2 is another sspdm0 (UDID ";
    // Same address and kind as in the Expected row above; the UDID alone makes an answer
    // necessary, and none comes.
    QTest::newRow("a UDID is asked of any module")
            << 9 << "common" << ExpectedUdid::Other << Check::Unanswered
            << "no answer from the module at bus 9";
}

void tst_ModuleKind::checkSaysWhetherTheModuleIsTheOneExpected()
{
    QFETCH(int, address);
    QFETCH(QString, kind);
    QFETCH(ExpectedUdid, udid);
    QFETCH(ModuleKind::Check::Outcome, outcome);
    QFETCH(QString, message);

    ServedCrate served;
    QString error;
    QVERIFY2(served.start(FullCrate, &error), qPrintable(error));
    CommonDriver driver;
    driver.setIOInterface(served.transport());
    driver.setAddress(quint8(address));
    driver.setAnswerTimeout(AnswerTimeoutMs);

    // Left empty for ExpectedUdid::None, so that only the kind is in question.
    std::optional<cUDID> expected;
    if (udid == ExpectedUdid::Own) {
        bool ok = false;
        // Reads the UDID from the module under test itself, so the row holds whatever UDID the
        // example crate gives it.
        expected = driver.udid()->readSync(&ok, 1);
        QVERIFY(ok);
    } else if (udid == ExpectedUdid::Other) {
        expected = cUDID(cUDID::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    }
    const ModuleKind::Check check = ModuleKind::check(&driver, 1, kind, expected);
    QCOMPARE(check.outcome, outcome);
    // startsWith is true for an empty text whatever the message is, so the rows without a message
    // need the isEmpty test.
    QVERIFY2(message.isEmpty() ? check.message.isEmpty() : check.message.startsWith(message),
             qPrintable(check.message));
    // A module that did not answer the question about its kind cannot count as identified. Rows
    // with common are left out, as the kind is not in question there.
    if (outcome == ModuleKind::Check::Unanswered && kind != QLatin1String(ModuleKind::Common))
        QVERIFY(!check.identified);
}

// Gives the tests a QCoreApplication, so they run without a display. The .moc is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ModuleKind)
#include "tst_modulekind.moc"
