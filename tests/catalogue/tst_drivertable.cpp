/*
 * Tests the tables that describe what each kind of module offers: which values can be read,
 * written, polled or kept, and where a field lies in a value's bytes. A table is created from the
 * name of a kind, its entries are looked up by name and their fields by path, and the tests check
 * the flags, offsets and texts found there. Site data and claims are laid over a finished table:
 * the first changes names and number formats, the second marks entries whose writes belong to
 * another owner.
 */
#include "drivertable.h"
#include "moduleclaims.h"

#include <QTest>

class tst_DriverTable : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryHasOneRole_data();
    void everyEntryHasOneRole();
    void temperatureM1ValuesAreReachable();
    void siteNamesAndFormatsValues_data();
    void siteNamesAndFormatsValues();
    void descriptionSaysTheTypeInWords_data();
    void descriptionSaysTheTypeInWords();
    void wholeValuesLeaveOutFieldsOfRecords_data();
    void wholeValuesLeaveOutFieldsOfRecords();
    void writesOfClaimedPartsNameTheirOwner_data();
    void writesOfClaimedPartsNameTheirOwner();
};

namespace {
void addKindRows()
{
    QTest::addColumn<QString>("kind");
    // The rows come from the table's own list, so a kind added there is tested without a change
    // here.
    for (const QString &kind : DriverTable::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}
} // namespace

void tst_DriverTable::everyEntryHasOneRole_data()
{
    addKindRows();
}

void tst_DriverTable::everyEntryHasOneRole()
{
    QFETCH(QString, kind);
    const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
    QVERIFY(table);
    for (const DriverTable::Entry &entry : table->entries()) {
        // The flags count as 0 or 1, so the sum is 1 just when a single one is set. An entry with
        // none gives 0, one that is both live and identity gives 2, and both fail.
        const int roles = int(entry.command) + int(entry.live) + int(entry.identity)
                          + int(entry.isSetting());
        QVERIFY2(roles == 1, qPrintable(entry.name));
        // EEPROM constants and parameters are kept, never polled.
        if (entry.name.startsWith(QLatin1String("eeprom"))
            || entry.name.startsWith(QLatin1String("param")))
            QVERIFY2(entry.isSetting(), qPrintable(entry.name));
    }
    // A field of the live record that has an entry of its own is as live
    // as the record: a poll of either must show the same kind of value.
    if (const DriverTable::Entry *data = table->entry(QStringLiteral("data"))) {
        QVERIFY(data->live);
        for (const QString &path : data->layout.paths()) {
            // A path without an entry of its own yields a null pointer and is passed over: that
            // field is reached through the record alone.
            if (const DriverTable::Entry *own = table->entry(path))
                QVERIFY2(own->live, qPrintable(path));
        }
    }
}

void tst_DriverTable::temperatureM1ValuesAreReachable()
{
    const std::unique_ptr<DriverTable> table = DriverTable::create(QStringLiteral("tempm1"));
    const DriverTable::Entry *temperature = table->entry(QStringLiteral("temperature"));
    QVERIFY(temperature);
    QVERIFY(temperature->readable && !temperature->writable && temperature->live);
    QCOMPARE(temperature->layout.paths(),
             QStringList({"channel0", "channel1", "channel2", "channel3"}));

    const DriverTable::Entry *table2 = table->entry(QStringLiteral("channelTable2"));
    QVERIFY(table2);
    QVERIFY(table2->readable && table2->writable && table2->isSetting());
    QCOMPARE(table2->layout.fields().size(), 200);
    // The 200 fields are 100 pairs numbered from 0. A pair takes eight bytes, two values of four,
    // so the second value of pair 99 starts at 796 and ends the table at 800 bytes.
    QCOMPARE(table2->layout.field(QStringLiteral("99.second"))->offset, 99 * 8 + 4);

    const DriverTable::Entry *constants = table->entry(QStringLiteral("channelConstants"));
    QVERIFY(constants);
    // Written as the last byte minus three: a four-byte value that ends at byte 63 starts at 60.
    // That fits four values for each of four channels, since (3 * 4 + 3) * 4 = 60.
    QCOMPARE(constants->layout.field(QStringLiteral("channel3.3"))->offset, 63 - 3);
    QCOMPARE(table->entry(QStringLiteral("channelFlagValue"))
                     ->layout.field(QStringLiteral("channel1.value"))
                     ->offset,
             12);

    for (const char *current : {"sensorCurrent", "sensorCurrent3"}) {
        const DriverTable::Entry *entry = table->entry(QLatin1String(current));
        QVERIFY2(entry && entry->writable && !entry->readable, current);
    }
    QVERIFY(DriverTable::create(QStringLiteral("tempm0"))->entry(QStringLiteral("tempTable")));
}

void tst_DriverTable::siteNamesAndFormatsValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    const QByteArray bias = PayloadCodec<float>::toBytes(12.34567f);
    QTest::newRow("the entry's own") << "sspdm0"
                                     << "dataFloat0" << QString() << bias << "Bias current"
                                     << "12.346 µA";
    // The image is that of the whole entry, not of the field: 16 bytes here, from which the field
    // is read at its offset. The site files this name under the record's name, a dot and the path.
    QTest::newRow("a record field named by its path")
            << "sspdm0"
            << "data"
            << "dataFloat1" << QByteArray(16, '\0') << "Detector voltage"
            << "0.00 mV";
    // The site says nothing of data.dataFloat0, so the field takes the name, unit and decimals
    // given to the entry dataFloat0.
    QTest::newRow("a record field as the entry it repeats")
            << "sspdm0"
            << "data"
            << "dataFloat0" << bias + QByteArray(12, '\0') << "Bias current"
            << "12.346 µA";
    // Channel 2 starts at byte 8, behind two four-byte values, and the image ends right after it.
    // The channel has no name of its own and takes that of the whole temperature entry.
    QTest::newRow("each channel as its entry")
            << "tempm1"
            << "temperature"
            << "channel2" << QByteArray(8, '\0') + PayloadCodec<float>::toBytes(4.2f)
            << "Stage temperature"
            << "4.2000 K";
    // The status byte follows twelve bytes, the room of three floats. The site gives it 3
    // decimals, yet it must still come out in hexadecimal.
    QTest::newRow("decimals leave other kinds alone")
            << "sspdm0"
            << "data"
            << "status" << QByteArray(12, '\0') + QByteArray(1, '\x05') << "Status"
            << "0x05";
    QTest::newRow("nothing said, nothing changed")
            << "sspdm0"
            << "dataFloat2" << QString() << PayloadCodec<float>::toBytes(0.1f) << QString()
            << "0.1";
}

void tst_DriverTable::siteNamesAndFormatsValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    QFETCH(QString, path);
    QFETCH(QByteArray, image);
    QFETCH(QString, name);
    QFETCH(QString, text);

    SiteFile::Module module;
    // The three parts are name, unit and decimals. One set serves all rows, so an sspdm0 table is
    // also given a property meant for tempm1 and must not be disturbed by it.
    module.properties.insert(QStringLiteral("dataFloat0"),
                             {QStringLiteral("Bias current"), QStringLiteral("µA"), 3});
    module.properties.insert(QStringLiteral("data.dataFloat1"),
                             {QStringLiteral("Detector voltage"), QStringLiteral("mV"), 2});
    module.properties.insert(QStringLiteral("data.status"), {QStringLiteral("Status"), {}, 3});
    module.properties.insert(QStringLiteral("temperature"),
                             {QStringLiteral("Stage temperature"), QStringLiteral("K"), 4});
    const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
    table->setSite(module);
    const DriverTable::Entry *found = table->entry(entry);
    QVERIFY(found);
    const ValueLayout::Field *field = found->layout.field(path);
    QVERIFY(field);
    QCOMPARE(table->presentation(*found, *field).name, name);
    QCOMPARE(table->displayText(*found, *field, image), text);
}

void tst_DriverTable::descriptionSaysTheTypeInWords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("type");

    QTest::newRow("text") << "common"
                          << "deviceType"
                          << "text";
    QTest::newRow("table") << "tempm1"
                           << "channelTable2"
                           << "a table of 100 pairs of numbers";
    QTest::newRow("record") << "sspdm0"
                            << "params"
                            << "a record of the fields paramFloat0, paramFloat1, paramFloat2, "
                               "paramFloat3, paramUint";
}

void tst_DriverTable::descriptionSaysTheTypeInWords()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    QFETCH(QString, type);

    const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
    QCOMPARE(table->entry(entry)->description().value(QLatin1String("type")).toString(), type);
}

void tst_DriverTable::wholeValuesLeaveOutFieldsOfRecords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QStringList>("names");

    // The status is a field of the data; the flags are written only.
    QTest::newRow("sspdm0 live") << "sspdm0" << false << QStringList{"data"};
    QTest::newRow("tempm1 live") << "tempm1" << false
                                 << QStringList{"relaysStatus", "temperature", "sensorVoltage"};
    // A field read on its own goes when its record is taken, a record in a
    // record too.
    QTest::newRow("sspdm0 settings")
            << "sspdm0" << true << QStringList{"params", "eepromConst", "boolSetting"};
}

void tst_DriverTable::wholeValuesLeaveOutFieldsOfRecords()
{
    QFETCH(QString, kind);
    QFETCH(bool, settings);
    QFETCH(QStringList, names);

    const auto table = DriverTable::create(kind);
    // The filter says which entries may be taken; the table then leaves out those that a taken
    // record already contains. Asking for readable as well as live keeps out flags that can only
    // be written.
    const auto taken = table->wholeValues([settings](const DriverTable::Entry &entry) {
        return settings ? entry.isSetting() : entry.live && entry.readable;
    });
    QStringList takenNames;
    for (const DriverTable::Entry *entry : taken)
        takenNames.append(entry->name);
    QCOMPARE(takenNames, names);
}

// The tests run without an application object. The generated code needs just the class
// declaration, so the two members defined further down are found all the same.
QTEST_APPLESS_MAIN(tst_DriverTable)
#include "tst_drivertable.moc"

void tst_DriverTable::writesOfClaimedPartsNameTheirOwner_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<bool>("held");

    // Held as int to match the "claimed" column, since the type of a value in a data row must be
    // that of its column.
    const int relays = ModuleClaims::Relays;
    const int line = ModuleClaims::SspdLineFlag;
    QTest::newRow("relay byte") << "tempm1"
                                << "relaysStatus" << relays << true;
    // A claim holds named parts, not the whole module, so other settings of the same module stay
    // free to write.
    QTest::newRow("switcher mode") << "tempm1"
                                   << "switcherMode" << relays << false;
    QTest::newRow("m0 flag 1") << "sspdm0"
                               << "statusFlag1" << line << true;
    // The whole status contains the claimed flag, and writing it would change the flag too, so it
    // is held like the flag itself.
    QTest::newRow("m0 whole status") << "sspdm0"
                                     << "status" << line << true;
    QTest::newRow("m1 flag 1") << "sspdm1"
                               << "statusFlag1" << line << true;
    QTest::newRow("m1 whole status") << "sspdm1"
                                     << "status" << line << true;
    QTest::newRow("m1 flag 2") << "sspdm1"
                               << "statusFlag2" << line << false;
    QTest::newRow("m0 params") << "sspdm0"
                               << "params" << line << false;
    // A claim on the relays leaves the line's flag free, and the other way.
    QTest::newRow("flag 1, relays claimed") << "sspdm0"
                                            << "statusFlag1" << relays << false;
    QTest::newRow("relay byte, line claimed") << "tempm1"
                                              << "relaysStatus" << line << false;
}

void tst_DriverTable::writesOfClaimedPartsNameTheirOwner()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    QFETCH(int, claimed);
    QFETCH(bool, held);

    const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
    const DriverTable::Entry *written = table->entry(entry);
    QVERIFY(written);
    // Before the claim no owner may be named, which shows that the answer further down comes from
    // the claim.
    QVERIFY(table->heldBy(*written).isEmpty());
    QObject owner;
    const QString purpose = QStringLiteral("a recycle of module 1");
    QVERIFY(ModuleClaims::of(table->driver())
                    ->claim(table->driver()->address(), claimed, &owner, purpose));
    // A held entry answers with the purpose the owner gave, so that a message can say what holds
    // it. An empty answer means that the write is free.
    QCOMPARE(table->heldBy(*written), held ? purpose : QString());
}
