/*
 * Checks SiteFile, which reads a JSON text that names control units with their modules, properties
 * and relays, and finds a module by unit and bus address. unitName() brings a unit's name into one
 * form; parse() and module() are tested with different spellings of the same unit, which must meet
 * in that form. Faulty input is checked against its message, line number included, so lines(),
 * oneUnit() and badUnit() build texts and messages in which the fault sits on a known line. Tests
 * with a _data function run once for each of its rows.
 */
#include "sitefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {
const QString ExamplesDir = QStringLiteral(THERMIVEX_EXAMPLES_DIR);

// Lines joined, so that a row shows which line holds the fault.
QByteArray lines(const QStringList &text)
{
    // Entry n of the list is line n of the text, counted from 1. JSON is read as UTF-8, which
    // matters for the µ in FullSite.
    return text.join(QLatin1Char('\n')).toUtf8();
}

// The message of a control unit named in no form a site file takes.
QString badUnit(const QString &shown)
{
    // The argument goes in as it stands, quotes included: a text is shown in quotes, as in
    // "localhost", a number without, as in 10.
    return QStringLiteral("invalid control unit %1 (expected an IP address with an optional port, "
                          "or the absolute path of a serial port; host names are not looked up)")
            .arg(shown);
}

// One unit with the module lines given, from line 3 on.
QByteArray oneUnit(const QStringList &module)
{
    return lines(QStringList{"{\"units\": [", "  {\"unit\": \"127.0.0.1\", \"modules\": ["} + module
                 + QStringList{"  ]}", "]}"});
}

// One site with the cases the tests need: a module with a kind and two without, relays given in
// full, in part and empty, a serial port, and a unit with no modules key. Two neighbouring
// literals without a comma between them are one entry, so the long property lines remain single
// lines of JSON.
const QByteArray FullSite = lines({
        "{",
        "    \"units\": [",
        "        {",
        "            \"unit\": \"192.168.10.20\",",
        "            \"modules\": [",
        "                {",
        "                    \"address\": 1,",
        "                    \"name\": \"Cold stage\",",
        "                    \"kind\": \"tempm0\",",
        "                    \"properties\": {",
        "                        \"temperature\": {\"name\": \"Stage temperature\", \"unit\": "
        "\"K\", \"decimals\": 3},",
        "                        \"sensorVoltage\": {\"unit\": \"V\"}",
        "                    },",
        "                    \"relays\": [",
        "                        {\"name\": \"Pump heat switch\", \"activeLevel\": \"low\"},",
        "                        {\"name\": \"Pump heater\", \"activeLevel\": \"high\"}",
        "                    ]",
        "                },",
        "                {",
        "                    \"address\": 3,",
        "                    \"name\": \"SSPD A\",",
        "                    \"properties\": {",
        "                        \"dataFloat0\": {\"name\": \"Bias current\", \"unit\": \"µA\", "
        "\"decimals\": 0},",
        "                        \"data.dataFloat0\": {\"name\": \"Bias\", \"decimals\": 9}",
        "                    },",
        "                    \"relays\": [{}, {\"name\": \"Unused\"}]",
        "                }",
        "            ]",
        "        },",
        "        {\"unit\": \"/dev/ttyUSB0\", \"modules\": [{\"address\": 0}]},",
        "        {\"unit\": \"[::1]:5000\"}",
        "    ]",
        "}",
});
} // namespace

class tst_SiteFile : public QObject
{
    Q_OBJECT

private slots:
    void unitNamesTakeOneForm_data();
    void unitNamesTakeOneForm();
    void badUnitNamesAreRefused_data();
    void badUnitNamesAreRefused();
    void fullSiteReadsEveryValue();
    void lookupNormalisesTheUnit_data();
    void lookupNormalisesTheUnit();
    void propertyNamesComeFromTheKinds_data();
    void propertyNamesComeFromTheKinds();
    void badFileNamesLineAndFault_data();
    void badFileNamesLineAndFault();
    void failedReadingLeavesTheSiteEmpty();
    void missingFileIsNamed();
    void defaultPathIsTheNamedOneElseTheUsersOwn();
    void exampleNamesEveryModuleOfTheFullCrate();
};

void tst_SiteFile::unitNamesTakeOneForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    // 9876 is the port taken when an IP address comes without one, and the normal form spells it
    // out.
    QTest::newRow("IPv4 takes the control unit's port") << "192.168.10.20"
                                                        << "192.168.10.20:9876";
    QTest::newRow("IPv4 with its port") << "127.0.0.1:5000"
                                        << "127.0.0.1:5000";
    // Leading zeros do not make a part octal: 001 is 1, and in the lookup rows further down 010 is
    // 10.
    QTest::newRow("IPv4 leading zeros dropped") << "127.000.000.001"
                                                << "127.0.0.1:9876";
    QTest::newRow("blanks around") << " 10.0.0.7:9876\t"
                                   << "10.0.0.7:9876";
    // Without brackets the colons all belong to the address, so no port can be given; the normal
    // form adds the brackets that set the port off.
    QTest::newRow("IPv6 alone") << "::1"
                                << "[::1]:9876";
    QTest::newRow("IPv6 in brackets without port") << "[::1]"
                                                   << "[::1]:9876";
    QTest::newRow("IPv6 with its port") << "[::1]:5000"
                                        << "[::1]:5000";
    QTest::newRow("IPv6 written out") << "0:0:0:0:0:0:0:1"
                                      << "[::1]:9876";
    // Hexadecimal digits come out in lower case, and a port other than the default is kept.
    QTest::newRow("IPv6 in capitals") << "[FE80::A:1]:1"
                                      << "[fe80::a:1]:1";
    QTest::newRow("serial port") << "/dev/ttyUSB0"
                                 << "/dev/ttyUSB0";
    // Colons in a path are no port.
    QTest::newRow("serial port by its bus path")
            << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"
            << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0";
}

void tst_SiteFile::unitNamesTakeOneForm()
{
    QFETCH(QString, text);
    QFETCH(QString, name);

    QString error = QStringLiteral("untouched");
    QCOMPARE(SiteFile::unitName(text, &error), name);
    // The normal form is its own normal form, so a name already normalised can be passed through
    // again. The error pointer may be left out.
    QCOMPARE(SiteFile::unitName(name), name);
}

void tst_SiteFile::badUnitNamesAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("host name") << "localhost" << badUnit("\"localhost\"");
    QTest::newRow("dotted host name")
            << "lab.example.org:9876" << badUnit("\"lab.example.org:9876\"");
    QTest::newRow("empty") << "" << badUnit("\"\"");
    QTest::newRow("IPv4 short form") << "10.1" << badUnit("\"10.1\"");
    QTest::newRow("IPv4 hexadecimal part") << "0x7f.0.0.1" << badUnit("\"0x7f.0.0.1\"");
    QTest::newRow("IPv4 part beyond a byte") << "256.1.1.1" << badUnit("\"256.1.1.1\"");
    QTest::newRow("IPv4 empty part") << "10..0.1" << badUnit("\"10..0.1\"");
    // Brackets are for IPv6 only, even with a well-formed IPv4 address inside.
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:9876" << badUnit("\"[127.0.0.1]:9876\"");
    QTest::newRow("IPv6 bracket not closed") << "[::1:9876" << badUnit("\"[::1:9876\"");
    QTest::newRow("IPv6 port without colon") << "[::1]9876" << badUnit("\"[::1]9876\"");
    // Without the leading slash it is no absolute path, and no other form fits.
    QTest::newRow("relative path") << "dev/ttyUSB0" << badUnit("\"dev/ttyUSB0\"");
    // From here on the address is good and only the port is wrong, which has a message of its own
    // that repeats the text as given.
    QTest::newRow("port zero") << "127.0.0.1:0"
                               << "invalid port in control unit \"127.0.0.1:0\" (expected 1 to "
                                  "65535)";
    QTest::newRow("port beyond 16 bits") << "[::1]:65536"
                                         << "invalid port in control unit \"[::1]:65536\" "
                                            "(expected 1 to 65535)";
    // A port is digits only; a plain conversion to a number would accept the sign.
    QTest::newRow("port with a sign") << "127.0.0.1:+80"
                                      << "invalid port in control unit \"127.0.0.1:+80\" "
                                         "(expected 1 to 65535)";
    // A colon with nothing after it is a fault, not a request for the default port.
    QTest::newRow("port left empty") << "[::1]:"
                                     << "invalid port in control unit \"[::1]:\" (expected 1 "
                                        "to 65535)";
}

void tst_SiteFile::badUnitNamesAreRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    QString message;
    // An empty name is the sign of failure. The reason is told only through the pointer, and the
    // second call shows that the name is refused in the same way without one.
    QCOMPARE(SiteFile::unitName(text, &message), QString());
    QCOMPARE(message, error);
    QCOMPARE(SiteFile::unitName(text), QString());
}

void tst_SiteFile::fullSiteReadsEveryValue()
{
    SiteFile site;
    // The second argument is only the name used in messages; the text itself comes from memory.
    QVERIFY2(site.parse(FullSite, QStringLiteral("site.json")), qPrintable(site.errorString()));
    QCOMPARE(site.errorString(), QString());

    const SiteFile::Module *stage = site.module(QStringLiteral("192.168.10.20"), 1);
    QVERIFY(stage);
    QCOMPARE(stage->address, 1);
    QCOMPARE(stage->name, QStringLiteral("Cold stage"));
    QCOMPARE(stage->kind, QStringLiteral("tempm0"));
    QCOMPARE(stage->properties.size(), 2);
    const SiteFile::Property temperature = stage->properties.value(QStringLiteral("temperature"));
    QCOMPARE(temperature.name, QStringLiteral("Stage temperature"));
    QCOMPARE(temperature.unit, QStringLiteral("K"));
    QCOMPARE(temperature.decimals, 3);
    const SiteFile::Property voltage = stage->properties.value(QStringLiteral("sensorVoltage"));
    QCOMPARE(voltage.name, QString());
    QCOMPARE(voltage.unit, QStringLiteral("V"));
    // -1 means that the file gives no decimals, which differs from the 0 given for dataFloat0
    // below.
    QCOMPARE(voltage.decimals, -1);
    QCOMPARE(stage->relays.size(), 2);
    QCOMPARE(stage->relays.at(0).name, QStringLiteral("Pump heat switch"));
    // low becomes false and high true; no value at all means the file does not say, as for the
    // empty relay further down.
    QCOMPARE(stage->relays.at(0).activeLevel, std::optional<bool>(false));
    QCOMPARE(stage->relays.at(1).name, QStringLiteral("Pump heater"));
    QCOMPARE(stage->relays.at(1).activeLevel, std::optional<bool>(true));

    // No kind: the names of any kind, a record's field apart from the
    // entry that repeats it.
    const SiteFile::Module *sspd = site.module(QStringLiteral("192.168.10.20"), 3);
    QVERIFY(sspd);
    QCOMPARE(sspd->kind, QString());
    QCOMPARE(sspd->properties.value(QStringLiteral("dataFloat0")).unit, QStringLiteral("µA"));
    QCOMPARE(sspd->properties.value(QStringLiteral("dataFloat0")).decimals, 0);
    QCOMPARE(sspd->properties.value(QStringLiteral("data.dataFloat0")).name,
             QStringLiteral("Bias"));
    QCOMPARE(sspd->properties.value(QStringLiteral("data.dataFloat0")).decimals, 9);
    // The empty first relay still takes index 0, which is what puts Unused at index 1.
    QCOMPARE(sspd->relays.size(), 2);
    QVERIFY(!sspd->relays.at(0).activeLevel.has_value());
    QCOMPARE(sspd->relays.at(1).name, QStringLiteral("Unused"));

    const SiteFile::Module *serial = site.module(QStringLiteral("/dev/ttyUSB0"), 0);
    QVERIFY(serial);
    QCOMPARE(serial->name, QString());
    QVERIFY(serial->properties.isEmpty());
    QVERIFY(serial->relays.isEmpty());
}

void tst_SiteFile::lookupNormalisesTheUnit_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("address");
    // A null name means that no module may be found, while an empty one means a module that has no
    // name, so "" and QString() are not interchangeable in these rows.
    QTest::addColumn<QString>("name");

    QTest::newRow("as the file names it") << "192.168.10.20" << 3 << "SSPD A";
    QTest::newRow("with the default port") << "192.168.10.20:9876" << 3 << "SSPD A";
    QTest::newRow("with leading zeros") << "192.168.010.020" << 1 << "Cold stage";
    QTest::newRow("serial port") << "/dev/ttyUSB0" << 0 << "";
    QTest::newRow("another port") << "192.168.10.20:9877" << 3 << QString();
    QTest::newRow("an address the site does not name") << "192.168.10.20" << 2 << QString();
    QTest::newRow("an address beyond the bus") << "192.168.10.20" << 256 << QString();
    QTest::newRow("a unit without modules") << "[::1]:5000" << 0 << QString();
    QTest::newRow("a unit the site does not name") << "192.168.10.21" << 3 << QString();
    QTest::newRow("another serial port") << "/dev/ttyUSB1" << 0 << QString();
    QTest::newRow("no unit name at all") << "lab.example.org" << 3 << QString();
}

void tst_SiteFile::lookupNormalisesTheUnit()
{
    QFETCH(QString, unit);
    QFETCH(int, address);
    QFETCH(QString, name);

    SiteFile site;
    QVERIFY2(site.parse(FullSite, QStringLiteral("site.json")), qPrintable(site.errorString()));
    const SiteFile::Module *module = site.module(unit, address);
    // isNull, not isEmpty: the serial port's module has an empty name and must be found.
    QCOMPARE(module != nullptr, !name.isNull());
    if (module) {
        QCOMPARE(module->address, address);
        QCOMPARE(module->name, name);
    }
}

void tst_SiteFile::propertyNamesComeFromTheKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("taken");

    QTest::newRow("entry of the kind") << "sspdm0"
                                       << "dataFloat2" << true;
    QTest::newRow("identity every module tells") << "heaterm0"
                                                 << "deviceType" << true;
    QTest::newRow("command") << "sisbiasm0"
                             << "writeEeprom" << true;
    // A record can be named as a whole, and the rows below name its fields with a dot for each
    // level.
    QTest::newRow("whole record") << "tempm0"
                                  << "data" << true;
    QTest::newRow("field of a record") << "tempm0"
                                       << "data.sensorCurrent" << true;
    QTest::newRow("nested field of a record") << "tempm0"
                                              << "eepromConst.pair3.second" << true;
    // The record is itself a pair here, so first follows its name directly; in the row above the
    // pair lies inside a record.
    QTest::newRow("field of a record that is a pair") << "sspdm1"
                                                      << "eepromPair4.first" << true;
    QTest::newRow("the commands' own kind") << "common"
                                            << "udid" << true;
    // relaysStatus is an entry of tempm1, and a kind as close to it as tempm0 must still refuse
    // the name.
    QTest::newRow("entry of another kind") << "tempm0"
                                           << "relaysStatus" << false;
    QTest::newRow("record field of another kind") << "sspdm0"
                                                  << "data.dataFloat3" << false;
    // temperature is an entry with a single value, so no path leads below it.
    QTest::newRow("field of a plain value") << "tempm0"
                                            << "temperature.value" << false;
    QTest::newRow("field without its record") << "tempm0"
                                              << "sensorCurrent.first" << false;
    QTest::newRow("name in another case") << "tempm0"
                                          << "Temperature" << false;
    // An empty kind stands for a module without a kind, where a name is taken as soon as one kind
    // has it.
    QTest::newRow("no kind: entry of one kind") << ""
                                                << "paramUint" << true;
    QTest::newRow("no kind: record field of one kind") << ""
                                                       << "data.dataChar1" << true;
    QTest::newRow("no kind: name of none") << ""
                                           << "dataFloat9" << false;
    // Each step has to exist: data is a record, but no kind has a temperature with a first in it.
    QTest::newRow("no kind: record path of none") << ""
                                                  << "data.temperature.first" << false;
}

void tst_SiteFile::propertyNamesComeFromTheKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, property);
    QFETCH(bool, taken);

    QJsonObject module{{"address", 1},
                       {"properties", QJsonObject{{property, QJsonObject{{"unit", "K"}}}}}};
    if (!kind.isEmpty())
        module.insert(QStringLiteral("kind"), kind);
    const QJsonObject top{{"units", QJsonArray{QJsonObject{{"unit", "127.0.0.1"},
                                                           {"modules", QJsonArray{module}}}}}};

    SiteFile site;
    QCOMPARE(site.parse(QJsonDocument(top).toJson(), QStringLiteral("x.json")), taken);
    if (taken) {
        QCOMPARE(site.module(QStringLiteral("127.0.0.1"), 1)->properties.value(property).unit,
                 QStringLiteral("K"));
    } else {
        // Only this part is the same with and without a kind; the end of the message differs, as
        // the rows of the next test show.
        QVERIFY2(site.errorString().contains(
                         QStringLiteral("unknown property \"%1\"").arg(property)),
                 qPrintable(site.errorString()));
    }
}

void tst_SiteFile::badFileNamesLineAndFault_data()
{
    QTest::addColumn<QByteArray>("text");
    // Where a key is wrong, the message gives the line of the key; where one is missing, the line
    // of the object's opening brace.
    QTest::addColumn<QString>("message");

    QTest::newRow("syntax error") << lines(
            {"{\"units\": [", "  {\"unit\": \"127.0.0.1\"", "   \"modules\": []}", "]}"})
                                  << "x.json:3: JSON syntax error: unterminated object";
    QTest::newRow("no object") << QByteArray("[]") << "x.json:1: a site file holds one JSON object";
    QTest::newRow("unknown top-level key")
            << lines({"{\"units\": [],", " \"unit\": \"127.0.0.1\"}"})
            << "x.json:2: unknown key \"unit\" (expected \"units\")";
    QTest::newRow("no units") << QByteArray("{}")
                              << "x.json:1: \"units\" must be a list of control units";
    QTest::newRow("units not a list") << lines({"{", "  \"units\": {\"unit\": \"127.0.0.1\"}", "}"})
                                      << "x.json:2: \"units\" must be a list of control units";
    QTest::newRow("control unit not an object") << lines({"{\"units\": [", "  \"127.0.0.1\"", "]}"})
                                                << "x.json:2: a control unit must be an object";
    QTest::newRow("unknown key in a control unit")
            << lines({"{\"units\": [", "  {\"unit\": \"127.0.0.1\",", "   \"module\": []}", "]}"})
            << "x.json:3: unknown key \"module\" in a control unit (expected \"unit\" or "
               "\"modules\")";
    QTest::newRow("control unit not named")
            << lines({"{\"units\": [", "  {", "    \"modules\": []", "  }", "]}"})
            << "x.json:2: a control unit needs its \"unit\"";
    // A number in place of the text is shown bare, and gets the same message as a text of no valid
    // form.
    QTest::newRow("control unit named by a number")
            << lines({"{\"units\": [", "  {\"modules\": [],", "   \"unit\": 10}", "]}"})
            << "x.json:3: " + badUnit("10");
    QTest::newRow("control unit named by its host name")
            << lines({"{\"units\": [", "  {\"modules\": [],", "   \"unit\": \"cryostat.lab\"}",
                      "]}"})
            << "x.json:3: " + badUnit("\"cryostat.lab\"");
    QTest::newRow("control unit with a bad port")
            << lines({"{\"units\": [", "  {\"unit\": \"[::1]:99999\"}", "]}"})
            << "x.json:2: invalid port in control unit \"[::1]:99999\" (expected 1 to 65535)";
    QTest::newRow("control unit listed twice in two forms")
            << lines({"{\"units\": [", "  {\"unit\": \"127.0.0.1\"},", "  {",
                      "    \"unit\": \"127.0.0.1:9876\"", "  }", "]}"})
            << "x.json:4: the control unit 127.0.0.1:9876 is listed twice";
    QTest::newRow("modules not a list")
            << lines({"{\"units\": [", "  {\"unit\": \"127.0.0.1\",", "   \"modules\": 3}", "]}"})
            << "x.json:3: \"modules\" must be a list of modules";
    QTest::newRow("module not an object") << oneUnit({"    {\"address\": 0},", "    1"})
                                          << "x.json:4: a module must be an object";
    QTest::newRow("unknown key in a module")
            << oneUnit({"    {", "      \"address\": 0,", "      \"nmae\": \"Stage\"", "    }"})
            << "x.json:5: unknown key \"nmae\" in a module (expected \"address\", \"name\", "
               "\"kind\", \"properties\" or \"relays\")";
    QTest::newRow("module without address")
            << oneUnit({"    {\"address\": 0},", "    {\"name\": \"Stage\"}"})
            << "x.json:4: a module needs its \"address\"";
    QTest::newRow("address beyond the bus")
            << oneUnit({"    {\"name\": \"Stage\",", "     \"address\": 256}"})
            << "x.json:4: invalid bus address 256 (expected 0 to 255)";
    // The values are JSON as written in the file, so the same text serves in the input and in the
    // message; the quotes in "1" make it a string.
    for (const QString &value : QStringList{"-1", "1.5", "\"1\"", "false"}) {
        QTest::addRow("address %s", qPrintable(value))
                << oneUnit({"    {\"address\": " + value + "}"})
                << "x.json:3: invalid bus address " + value + " (expected 0 to 255)";
    }
    QTest::newRow("two modules at one address")
            << oneUnit({"    {\"address\": 4, \"kind\": \"heaterm0\"},",
                        "    {\"kind\": \"tempm0\",", "     \"address\": 4}"})
            << "x.json:5: two modules at bus address 4";
    // The message lists the known kinds, so a new kind changes this text.
    QTest::newRow("unknown kind")
            << oneUnit({"    {\"address\": 1,", "     \"kind\": \"tempm9\"}"})
            << "x.json:4: unknown module kind \"tempm9\" (known: common, tempm0, tempm1, sspdm0, "
               "sspdm1, heaterm0, sisbiasm0, sislinem0)";
    QTest::newRow("name not text")
            << oneUnit({"    {\"address\": 1,", "     \"name\": [\"Stage\"]}"})
            << "x.json:4: invalid value for \"name\": a list (expected text)";
    QTest::newRow("properties a list")
            << oneUnit({"    {\"address\": 1,", "     \"properties\": [\"temperature\"]}"})
            << "x.json:4: \"properties\" must be an object with a member for each property";
    QTest::newRow("unknown property of the kind")
            << oneUnit({"    {\"address\": 2, \"kind\": \"sspdm0\", \"properties\": {",
                        "      \"dataFloat0\": {},", "      \"dataFloat9\": {}", "    }}"})
            << "x.json:5: unknown property \"dataFloat9\" of kind sspdm0";
    QTest::newRow("unknown property of any kind")
            << oneUnit({"    {\"address\": 2, \"properties\": {",
                        "      \"data.dataFloat7\": {\"unit\": \"K\"}", "    }}"})
            << "x.json:4: unknown property \"data.dataFloat7\" (no module kind has it)";
    QTest::newRow("property not an object")
            << oneUnit({"    {\"address\": 0, \"properties\": {",
                        "      \"temperature\": \"Stage temperature\"", "    }}"})
            << "x.json:4: property \"temperature\" must be an object (with \"name\", \"unit\" or "
               "\"decimals\")";
    QTest::newRow("unknown key in a property")
            << oneUnit({"    {\"address\": 0, \"properties\": {", "      \"temperature\": {",
                        "        \"name\": \"Stage\",", "        \"units\": \"K\"", "      }",
                        "    }}"})
            << "x.json:6: unknown key \"units\" in property \"temperature\" (expected \"name\", "
               "\"unit\" or \"decimals\")";
    // null is a value that is not text, and does not count as leaving the unit out.
    QTest::newRow("property unit not text")
            << oneUnit({"    {\"address\": 0, \"properties\": {", "      \"temperature\": {",
                        "        \"unit\": null}", "    }}"})
            << "x.json:5: invalid value for \"unit\": null (expected text)";
    // 10 and -1 lie just outside 0 to 9; 2.5 is no whole number; "3" and true are not numbers in
    // JSON. -1 must not get through, as it stands for no decimals given.
    for (const QString &value : QStringList{"10", "-1", "2.5", "\"3\"", "true"}) {
        QTest::addRow("decimals %s", qPrintable(value))
                << oneUnit({"    {\"address\": 0, \"properties\": {", "      \"temperature\": {",
                            "        \"decimals\": " + value + "}", "    }}"})
                << "x.json:5: invalid value for \"decimals\": " + value + " (expected 0 to 9)";
    }
    QTest::newRow("relays not a list")
            << oneUnit({"    {\"address\": 1,", "     \"relays\": {\"name\": \"Pump\"}}"})
            << "x.json:4: \"relays\" must be a list of at most 2 relays";
    // The third relay is the one too many, so its line, 6, is given and not that of the list.
    QTest::newRow("three relays") << oneUnit(
            {"    {\"address\": 1, \"relays\": [", "      {},", "      {},", "      {}", "    ]}"})
                                  << "x.json:6: a module has at most 2 relays (0 to 1)";
    QTest::newRow("relay not an object")
            << oneUnit({"    {\"address\": 1, \"relays\": [", "      \"Pump heater\"", "    ]}"})
            << "x.json:4: a relay must be an object";
    QTest::newRow("unknown key in a relay")
            << oneUnit({"    {\"address\": 1, \"relays\": [", "      {\"name\": \"Pump heater\",",
                        "       \"level\": \"low\"}", "    ]}"})
            << "x.json:5: unknown key \"level\" in a relay (expected \"name\" or \"activeLevel\")";
    QTest::newRow("relay name not text")
            << oneUnit({"    {\"address\": 1, \"relays\": [", "      {\"name\": 0}", "    ]}"})
            << "x.json:4: invalid value for \"name\": 0 (expected text)";
    QTest::newRow("active level neither high nor low")
            << oneUnit({"    {\"address\": 1, \"relays\": [", "      {},",
                        "      {\"activeLevel\": \"High\"}", "    ]}"})
            << "x.json:5: invalid value for \"activeLevel\": \"High\" (expected \"high\" or "
               "\"low\")";
    // The level is kept as a bool once read, but in the file it has to be one of the two words.
    QTest::newRow("active level as a bool")
            << oneUnit({"    {\"address\": 1, \"relays\": [", "      {\"activeLevel\": true}",
                        "    ]}"})
            << "x.json:4: invalid value for \"activeLevel\": true (expected \"high\" or \"low\")";
}

void tst_SiteFile::badFileNamesLineAndFault()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    SiteFile site;
    QVERIFY(!site.parse(text, QStringLiteral("x.json")));
    QCOMPARE(site.errorString(), message);
}

void tst_SiteFile::failedReadingLeavesTheSiteEmpty()
{
    SiteFile site;
    QVERIFY2(site.parse(FullSite, QStringLiteral("site.json")), qPrintable(site.errorString()));
    QVERIFY(site.module(QStringLiteral("192.168.10.20"), 1));

    // The first unit reads well; the fault comes in the second.
    const QByteArray faulty = lines(
            {"{\"units\": [", "  {\"unit\": \"10.0.0.7\", \"modules\": [{\"address\": 1}]},",
             "  {\"unit\": \"10.0.0.8\", \"modules\": [{\"adress\": 1}]}", "]}"});
    QVERIFY(!site.parse(faulty, QStringLiteral("site.json")));
    QVERIFY(site.errorString().startsWith(QLatin1String("site.json:3: unknown key \"adress\"")));
    // Nothing is left of the site read before the failure, although that one was good.
    QVERIFY(!site.module(QStringLiteral("192.168.10.20"), 1));
    // Nor is the first unit kept, which was complete before the fault was met.
    QVERIFY(!site.module(QStringLiteral("10.0.0.7"), 1));

    // The object can be used again after a failure, and success clears the message.
    QVERIFY(site.parse(FullSite, QStringLiteral("site.json")));
    QCOMPARE(site.errorString(), QString());
}

void tst_SiteFile::missingFileIsNamed()
{
    SiteFile site;
    QVERIFY(!site.load(QStringLiteral("/nonexistent/site.json")));
    // Unlike the parse errors, this message has no line number; its end depends on why the file
    // cannot be read, so only the start is compared.
    QVERIFY2(site.errorString().startsWith(
                     QLatin1String("/nonexistent/site.json: cannot be read: ")),
             qPrintable(site.errorString()));
}

void tst_SiteFile::defaultPathIsTheNamedOneElseTheUsersOwn()
{
    // Turns the standard locations to Qt's test directories, so the user's real site file is
    // neither read nor removed. It has to come before the path is asked for.
    QStandardPaths::setTestModeEnabled(true);
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                        + QStringLiteral("/thermivex/site.json");
    QFile::remove(own);
    // The variable may be set where the test runs and would hide the file in the user's folder.
    qunsetenv("THERMIVEX_SITE");
    QCOMPARE(SiteFile::defaultPath(), QString());

    QVERIFY(QDir().mkpath(QFileInfo(own).path()));
    QFile file(own);
    // An empty file is enough: defaultPath goes by its being there, and reading it is another
    // step.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(SiteFile::defaultPath(), own);

    // Named, it is taken even when it is missing: reading it then says so.
    qputenv("THERMIVEX_SITE", "/nonexistent/lab.json");
    QCOMPARE(SiteFile::defaultPath(), QStringLiteral("/nonexistent/lab.json"));
    // The environment belongs to the whole process, so the variable must not stay set for what
    // runs next.
    qunsetenv("THERMIVEX_SITE");
    QVERIFY(QFile::remove(own));
}

void tst_SiteFile::exampleNamesEveryModuleOfTheFullCrate()
{
    SiteFile site;
    QVERIFY2(site.load(ExamplesDir + QStringLiteral("/site.json")), qPrintable(site.errorString()));

    // The simulator serves the example crate on the control unit's port.
    QFile crateFile(ExamplesDir + QStringLiteral("/full-crate.json"));
    QVERIFY(crateFile.open(QIODevice::ReadOnly));
    // A text that is not JSON or has no modules gives an empty array and no error; the check after
    // it keeps the loop from passing with nothing to compare.
    const QJsonArray crate
            = QJsonDocument::fromJson(crateFile.readAll()).object().value("modules").toArray();
    QVERIFY(!crate.isEmpty());
    for (const QJsonValue &entry : crate) {
        const int address = entry.toObject().value("address").toInt();
        // The example site must cover each address of the crate with the same kind; the reverse, a
        // module only in the site, is not tested.
        const SiteFile::Module *module = site.module(QStringLiteral("127.0.0.1:9876"), address);
        QVERIFY2(module, qPrintable(QString::number(address)));
        QCOMPARE(module->kind, entry.toObject().value("kind").toString());
        QVERIFY(!module->name.isEmpty());
        QVERIFY(!module->properties.isEmpty());
    }

    // The levels the recycle is wired for.
    const SiteFile::Module *cooler = site.module(QStringLiteral("127.0.0.1"), 1);
    QVERIFY(cooler);
    QCOMPARE(cooler->relays.size(), 2);
    // Relay 0 is active low and relay 1 active high; exchanging the two entries in the example
    // file would fail here.
    QCOMPARE(cooler->relays.at(0).activeLevel, std::optional<bool>(false));
    QCOMPARE(cooler->relays.at(1).activeLevel, std::optional<bool>(true));
}

QTEST_GUILESS_MAIN(tst_SiteFile)
#include "tst_sitefile.moc"
