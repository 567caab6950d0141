/*
 * Checks how a crate description in JSON becomes a simulated crate, and what is reported when the
 * description is wrong. The good cases load the example file or parse a short text, then look at
 * the crate's modules, their start values, mutes and heater couplings. The bad cases run from a
 * table through one test that compares the complete message, line number included. Modules are
 * questioned directly through the crate, with no server in between.
 */
#include "cratefile.h"
#include "heatedstage.h"
#include "simulatedcrate.h"
#include "simulatedheatermodulem0.h"
#include "simulatedtempmodulem1.h"

#include <QTest>

namespace {
// The macro must expand to a string literal, because the file name is joined to it at compile
// time.
const QString FullCrate = QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json");

// Lines joined, so that a row shows which line holds the fault.
QByteArray lines(const QStringList &text)
{
    // No line break is added at the end or the start, so the n-th string of the list is line n of
    // the text.
    return text.join(QLatin1Char('\n')).toUtf8();
}
} // namespace

class tst_CrateFile : public QObject
{
    Q_OBJECT

private slots:
    void exampleHoldsEveryKind();
    void exampleHeaterWarmsItsChannels();
    void mutedModuleStartsSilent();
    void badFileNamesLineAndFault_data();
    void badFileNamesLineAndFault();
    void missingFileIsNamed();
};

void tst_CrateFile::exampleHoldsEveryKind()
{
    SimulatedCrate crate;
    CrateFile file;
    // On failure the file's own message is shown, which names the line at fault.
    QVERIFY2(file.load(FullCrate, &crate, {}), qPrintable(file.errorString()));
    // The addresses come in ascending order, and the type list below relies on address and index
    // being the same.
    QCOMPARE(crate.moduleAddresses(), (QList<quint8>{0, 1, 2, 3, 4, 5, 6}));
    const QStringList types{"KM6TDM0V1", "KM6TDM1",  "KM6SDM0V1", "KM6SDM1",
                            "KM6HTM0V0", "KM6BSM0V0", "KM6CLM0V0"};
    for (quint8 address = 0; address < 7; ++address)
        QCOMPARE(crate.module(address)->identity().deviceType, types.at(address));
    // Identity fields are start values like any other.
    QCOMPARE(crate.module(1)->identity().description,
             QStringLiteral("Sorption cooler: pump, cold head, 4 K plate, 40 K plate"));
    // The cast is not checked at run time. The loop above has shown that address 1 holds a
    // KM6TDM1.
    auto *temperature = static_cast<SimulatedTempModuleM1 *>(crate.module(1));
    // The value 2 is bit 1 alone: relay 1 on, relay 0 off.
    QCOMPARE(quint8(temperature->relays()), quint8(2));
}

// A target is the heater's power times the coupling's gain: 0.5 W at 20 K/W gives 10 K, at 5 K/W
// 2.5 K. A channel without a coupling stays at 0.
void tst_CrateFile::exampleHeaterWarmsItsChannels()
{
    SimulatedCrate crate;
    CrateFile file;
    QVERIFY2(file.load(FullCrate, &crate, {}), qPrintable(file.errorString()));
    auto *temperature = static_cast<SimulatedTempModuleM1 *>(crate.module(1));
    auto *heater = static_cast<SimulatedHeaterModuleM0 *>(crate.module(4));
    QCOMPARE(heater->power(), 0.5);

    // Channel 2 takes 20 K/W, channel 3 5 K/W, channel 0 none of this heater.
    QCOMPARE(temperature->heatedStage(2)->targetKelvin(), 10.0);
    QCOMPARE(temperature->heatedStage(3)->targetKelvin(), 2.5);
    QCOMPARE(temperature->heatedStage(0)->targetKelvin(), 0.0);
    QCOMPARE(crate.module(0)->heatedStage(0)->targetKelvin(), 4.0);

    // Switched off over the wire, it warms nothing any more.
    QVERIFY(crate.answer(4, SimulatedHeaterModuleM0::CommandB, {}).has_value());
    QCOMPARE(temperature->heatedStage(2)->targetKelvin(), 0.0);
}

void tst_CrateFile::mutedModuleStartsSilent()
{
    SimulatedCrate crate;
    CrateFile file;
    // Three modules cover the cases: muted, explicitly not muted, and muted with further start
    // values whose keys come after the mute.
    QVERIFY2(file.parse(lines({"{\"modules\": [",
                               "    {\"kind\": \"tempm0\", \"address\": 0, \"muted\": true},",
                               "    {\"kind\": \"sspdm0\", \"address\": 2, \"muted\": false},",
                               "    {\"kind\": \"heaterm0\", \"address\": 4, \"muted\": true,",
                               "     \"power\": 0.5, \"on\": true}", "]}"}),
                        QStringLiteral("x.json"), &crate, {}),
             qPrintable(file.errorString()));
    // A muted module is still plugged in and listed; it merely does not answer.
    QCOMPARE(crate.moduleAddresses(), (QList<quint8>{0, 2, 4}));
    QVERIFY(crate.isMuted(0));
    QVERIFY(!crate.isMuted(2));
    QVERIFY(crate.isMuted(4));
    // The same empty request goes to a muted and an unmuted module, so the missing answer is due
    // to the mute and not to the request.
    QVERIFY(!crate.answer(0, 6, {}));
    QVERIFY(crate.answer(2, 6, {}));
    // Muted, the module keeps its other start values.
    QCOMPARE(static_cast<SimulatedHeaterModuleM0 *>(crate.module(4))->power(), 0.5);
    // The mute from the file is a start value and can be lifted while the crate runs.
    crate.setMuted(0, false);
    QVERIFY(crate.answer(0, 6, {}));
}

// Each message is the file name, the line and the fault. The rows spread a module over several
// lines so that the line of the faulty value is told apart from the line where the module begins.
void tst_CrateFile::badFileNamesLineAndFault_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // Must list the kinds in the order the message does, since the whole text is compared.
    const QString kinds = QStringLiteral("(known: tempm0, tempm1, sspdm0, sspdm1, heaterm0, "
                                         "sisbiasm0, sislinem0)");
    QTest::newRow("unknown kind")
            << lines({"{",
                      "    \"modules\": [",
                      "        {\"kind\": \"tempm0\", \"address\": 0},",
                      "        {",
                      "            \"address\": 1,",
                      "            \"description\": \"the seventh line names the kind\",",
                      "            \"kind\": \"tempm9\"",
                      "        }",
                      "    ]",
                      "}"})
            << "x.json:7: unknown module kind \"tempm9\" " + kinds;
    // The comma between the two members on the third line is missing.
    QTest::newRow("syntax error")
            << lines({"{", "    \"modules\": [", "        {\"kind\": \"tempm0\" \"address\": 0}",
                      "    ]", "}"})
            << "x.json:3: JSON syntax error: unterminated object";
    QTest::newRow("duplicate bus address")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm0\", \"address\": 3},",
                      "    {\"kind\": \"sspdm0\",", "     \"address\": 3}", "]}"})
            << "x.json:4: two modules at bus address 3";
    // A bus address is one byte. Unchecked, 300 would wrap round to 44 when stored in a quint8.
    QTest::newRow("address out of range")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm0\", \"address\": 300}", "]}"})
            << "x.json:2: invalid bus address for \"address\": 300 (expected 0 to 255)";
    QTest::newRow("no address")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm0\"}", "]}"})
            << "x.json:2: a module needs its \"address\"";
    // A misspelt key must not be passed over, or the module would quietly start with its default.
    QTest::newRow("unknown start value")
            << lines({"{\"modules\": [", "    {\"kind\": \"heaterm0\", \"address\": 4,",
                      "     \"powr\": 1}", "]}"})
            << "x.json:3: unknown start value \"powr\" for module kind \"heaterm0\"";
    QTest::newRow("start value of the wrong type")
            << lines({"{\"modules\": [", "    {\"kind\": \"heaterm0\", \"address\": 4,",
                      "     \"on\": \"yes\"}", "]}"})
            << "x.json:3: invalid value for \"on\" (expected true or false)";
    // Two relays give two bits, hence 0 to 3; 4 is the first value outside.
    QTest::newRow("start value out of range")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm1\", \"address\": 1, \"relays\": 4}",
                      "]}"})
            << "x.json:2: invalid value for \"relays\" (expected a number from 0 to 3)";
    // A number does not stand in for a bool, not even 1.
    QTest::newRow("muted not true or false")
            << lines({"{\"modules\": [", "    {\"kind\": \"sspdm0\", \"address\": 2,",
                      "     \"muted\": 1}", "]}"})
            << "x.json:3: invalid value for \"muted\" (expected true or false)";
    // This udid has 6 hexadecimal digits where 24 are needed.
    QTest::newRow("bad udid")
            << lines({"{\"modules\": [", "    {\"kind\": \"sislinem0\", \"address\": 6,",
                      "     \"udid\": \"0A1B-2C\"}", "]}"})
            << "x.json:3: invalid value for \"udid\" (expected 24 hexadecimal digits)";
    // The check reaches into nested objects: the outer key is known, the inner one is not.
    QTest::newRow("unknown sweep value")
            << lines({"{\"modules\": [", "    {\"kind\": \"sisbiasm0\", \"address\": 5,",
                      "     \"sweep\": {\"start\": 1, \"stpo\": 2}}", "]}"})
            << "x.json:3: unknown sweep value \"stpo\"";
    QTest::newRow("unknown top-level key")
            << lines({"{\"modules\": [],", " \"coupling\": []}"})
            << "x.json:2: unknown key \"coupling\"";
    QTest::newRow("no modules") << QByteArray("{}")
                                << "x.json:1: \"modules\" must be a list of modules";
    const QStringList twoModules{"{\"modules\": [",
                                 "    {\"kind\": \"tempm1\", \"address\": 1},",
                                 "    {\"kind\": \"sspdm0\", \"address\": 2}", "],",
                                 "\"couplings\": ["};
    QTest::newRow("coupling to no module")
            << lines(twoModules + QStringList{"    {\"temperature\": 1,", "     \"heater\": 9}", "]}"})
            << "x.json:7: unknown coupling target: no module at bus address 9";
    QTest::newRow("coupling from a module that is no heater")
            << lines(twoModules + QStringList{"    {\"heater\": 2, \"temperature\": 1}", "]}"})
            << "x.json:6: unknown coupling target: the module at bus address 2 is not a heater";
    // The channels of a tempm1 run from 0 to 3, so 4 is the first one missing.
    QTest::newRow("coupling to a channel the module lacks")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm1\", \"address\": 1},",
                      "    {\"kind\": \"heaterm0\", \"address\": 4}", "],", "\"couplings\": [",
                      "    {\"heater\": 4, \"temperature\": 1,", "     \"channel\": 4}", "]}"})
            << "x.json:7: unknown coupling target: the module at bus address 1 has no "
               "temperature channel 4";
    // 1e300 is a finite number and valid JSON, so the range check has to catch it.
    QTest::newRow("coupling gain out of range")
            << lines({"{\"modules\": [", "    {\"kind\": \"tempm0\", \"address\": 0},",
                      "    {\"kind\": \"heaterm0\", \"address\": 4}", "],", "\"couplings\": [",
                      "    {\"heater\": 4, \"temperature\": 0, \"kelvinPerWatt\": 1e300}", "]}"})
            << "x.json:6: invalid value for \"kelvinPerWatt\" (expected 0 to 10000)";
    // No channel is given here, and the message speaks of channel 0: that is the default.
    QTest::newRow("coupling to a module without channels")
            << lines({"{\"modules\": [", "    {\"kind\": \"sspdm0\", \"address\": 2},",
                      "    {\"kind\": \"heaterm0\", \"address\": 4}", "],", "\"couplings\": [",
                      "    {\"heater\": 4, \"temperature\": 2}", "]}"})
            << "x.json:6: unknown coupling target: the module at bus address 2 has no "
               "temperature channel 0";
}

void tst_CrateFile::badFileNamesLineAndFault()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    SimulatedCrate crate;
    CrateFile file;
    // The name passed in only labels the messages; no file of that name is opened.
    QVERIFY(!file.parse(text, QStringLiteral("x.json"), &crate, {}));
    QCOMPARE(file.errorString(), message);
}

void tst_CrateFile::missingFileIsNamed()
{
    SimulatedCrate crate;
    CrateFile file;
    QVERIFY(!file.load(QStringLiteral("/nonexistent/crate.json"), &crate, {}));
    // Only the beginning is compared, because the reason after it depends on the system.
    QVERIFY2(file.errorString().startsWith(
                     QLatin1String("/nonexistent/crate.json: cannot read the crate file: ")),
             qPrintable(file.errorString()));
}

QTEST_GUILESS_MAIN(tst_CrateFile)
#include "tst_cratefile.moc"
