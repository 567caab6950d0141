#include "moduledrivertables.h"

#include <QTest>

#include <array>
#include <memory>

// Every module driver against its command table, through the same checks:
// its records and the properties of their fields kept in step, the signals
// that announce the records and the slots that store them, the properties
// that reach no record, and the codes left to the common part. Each row
// names the driver and the property, so a wrong code or offset anywhere
// fails by name.
class tst_RecordMirroring : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wholeRecordRefreshesEveryField_data();
    void wholeRecordRefreshesEveryField();
    void fieldAnswerReplacesItsBytes_data();
    void fieldAnswerReplacesItsBytes();
    void fieldWrite_data();
    void fieldWrite();
    void recordWriteChangesNothingHeld_data();
    void recordWriteChangesNothingHeld();
    void wireBoolReadsZeroOrOne_data();
    void wireBoolReadsZeroOrOne();
    void updateSlotStoresAndAnnounces_data();
    void updateSlotStoresAndAnnounces();
    void plainPropertyReachesNoRecord_data();
    void plainPropertyReachesNoRecord();
    void metaObjectListsSignalsThenSlots_data();
    void metaObjectListsSignalsThenSlots();
    void commonCodesStayWithTheCommonPart_data();
    void commonCodesStayWithTheCommonPart();

private:
    static constexpr quint8 Address = ModuleDriverFixture::Address;
    static constexpr int Tries = ModuleDriverFixture::Tries;

    // A row of one entry of a driver's table, named after the driver and the
    // tag; flag goes to the test's flag column, where it has one.
    struct Row
    {
        QByteArray tag;
        bool flag = false;
    };

    template<typename Entry, typename Rows>
    void addRows(const char *column, QList<Entry> ModuleDriverTable::*entries, Rows rows,
                 const char *flagColumn = nullptr) const;
    void addDriverRows() const;
    static QByteArray withCommand(const char *name, int command);

    const QList<ModuleDriverTable> m_tables = moduleDriverTables();
    std::unique_ptr<ModuleDriverFixture> m_link;
};

// Every row names its driver: each test starts with that driver bound to a
// fresh fake unit.
void tst_RecordMirroring::init()
{
    QFETCH(int, driver);
    m_link = std::make_unique<ModuleDriverFixture>(m_tables.at(driver));
    QVERIFY(m_link->open(200));
}

void tst_RecordMirroring::cleanup()
{
    m_link.reset();
}

// The columns driver and column, which index the driver's entries, and the
// flag column if any; then the rows that rows gives for each entry of every
// driver.
template<typename Entry, typename Rows>
void tst_RecordMirroring::addRows(const char *column, QList<Entry> ModuleDriverTable::*entries,
                                  Rows rows, const char *flagColumn) const
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<int>(column);
    if (flagColumn)
        QTest::addColumn<bool>(flagColumn);
    for (int driver = 0; driver < m_tables.size(); ++driver) {
        const ModuleDriverTable &table = m_tables.at(driver);
        for (int index = 0; index < (table.*entries).size(); ++index) {
            for (const Row &row : rows((table.*entries).at(index))) {
                QTestData &data = QTest::addRow("%s %s", table.name, row.tag.constData())
                                  << driver << index;
                if (flagColumn)
                    data << row.flag;
            }
        }
    }
}

void tst_RecordMirroring::addDriverRows() const
{
    QTest::addColumn<int>("driver");
    for (int driver = 0; driver < m_tables.size(); ++driver)
        QTest::addRow("%s", m_tables.at(driver).name) << driver;
}

QByteArray tst_RecordMirroring::withCommand(const char *name, int command)
{
    return QByteArray(name) + ", command " + QByteArray::number(command);
}

void tst_RecordMirroring::wholeRecordRefreshesEveryField_data()
{
    addRows("record", &ModuleDriverTable::records, [](const MirroredRecord &record) {
        return QList<Row>{{withCommand(record.name, record.readCommand)}};
    });
}

// An answer to a record's read command refreshes every field property of
// that record and announces the record once, byte for byte; every byte but
// the reserved ones has exactly one field that mirrors it.
void tst_RecordMirroring::wholeRecordRefreshesEveryField()
{
    QFETCH(int, record);
    ModuleDriverFixture &link = *m_link;
    const MirroredRecord &mirror = link.table.records.at(record);
    const QByteArray image = link.recordPattern(record, 0x20);

    QVERIFY(link.readRecord(record, image));

    QCOMPARE(link.unit.receivedFrames(), (QList<FakeFrame>{{Address, mirror.readCommand, {}}}));
    QCOMPARE(link.spy(record).size(), 1);
    QCOMPARE(link.signalCount(), 1);
    QCOMPARE(link.held(record), link.masked(record, image));
    QCOMPARE(link.announced(record), link.masked(record, image));
    QList<int> mirrors(mirror.size, 0);
    for (const MirroredField &field : link.table.fields) {
        if (field.record != record)
            continue;
        QVERIFY2(field.valueImage(*link.driver) == image.mid(field.offset, field.size), field.name);
        for (int i = field.offset; i < field.offset + field.size; ++i)
            ++mirrors[i];
    }
    for (int i = 0; i < mirror.size; ++i) {
        const bool reserved = i >= mirror.reservedAt && i < mirror.reservedAt + mirror.reservedSize;
        QVERIFY2(mirrors.at(i) == (reserved ? 0 : 1), qPrintable(QString::number(i)));
    }
}

void tst_RecordMirroring::fieldAnswerReplacesItsBytes_data()
{
    addRows(
            "field", &ModuleDriverTable::fields,
            [](const MirroredField &field) {
                const QByteArray tag = withCommand(field.name, field.readCommand);
                return QList<Row>{{tag, true}, {tag + ", before any record", false}};
            },
            "recordsRead");
}

// An answer to a field's read command replaces exactly that field's bytes
// of the record as it stands and announces the record once. Before the
// record was ever answered, the rest of it reads as zero.
void tst_RecordMirroring::fieldAnswerReplacesItsBytes()
{
    QFETCH(int, field);
    QFETCH(bool, recordsRead);
    ModuleDriverFixture &link = *m_link;
    const MirroredField &mirror = link.table.fields.at(field);
    QVERIFY(recordsRead ? link.readEveryRecord() : link.connectTransport());
    const QByteArray answer = ModuleDriverFixture::otherValue(mirror.valueImage(*link.driver),
                                                              mirror.isBool, 0x81);

    link.unit.sendToClients(FakeFrame{Address, mirror.readCommand, answer}.toBytes());
    QTRY_COMPARE(link.spy(mirror.record).size(), 1);

    QCOMPARE(link.signalCount(), 1);
    QCOMPARE(mirror.valueImage(*link.driver), answer);
    QByteArray expected = link.before(mirror.record);
    expected.replace(mirror.offset, answer.size(), answer);
    QCOMPARE(link.held(mirror.record), link.masked(mirror.record, expected));
    QCOMPARE(link.announced(mirror.record), link.masked(mirror.record, expected));
    QVERIFY(link.recordsAsBefore(mirror.record));
}

void tst_RecordMirroring::fieldWrite_data()
{
    addRows("field", &ModuleDriverTable::fields, [](const MirroredField &field) {
        return field.write ? QList<Row>{{withCommand(field.name, field.writeCommand)}}
                           : QList<Row>{};
    });
}

// A write goes out on the field's write command with the value's bytes.
// Its acknowledgement leaves the field's value alone; it changes the record,
// and announces it, only for a field that announces its writes.
void tst_RecordMirroring::fieldWrite()
{
    QFETCH(int, field);
    ModuleDriverFixture &link = *m_link;
    const MirroredField &mirror = link.table.fields.at(field);
    QVERIFY(link.readEveryRecord());
    const QByteArray value = mirror.valueImage(*link.driver);
    const QByteArray sent = ModuleDriverFixture::otherValue(value, mirror.isBool, 0x81);
    link.unit.setAnswer(Address, mirror.writeCommand, {});

    QVERIFY(mirror.write(*link.driver, sent));

    QCOMPARE(link.unit.receivedFrames(), (QList<FakeFrame>{{Address, mirror.writeCommand, sent}}));
    QCOMPARE(mirror.valueImage(*link.driver), value);
    const bool announced = mirror.writeAnswer == WriteAnswer::Announced;
    QByteArray expected = link.before(mirror.record);
    if (announced) {
        QCOMPARE(link.spy(mirror.record).size(), 1);
        expected.replace(mirror.offset, sent.size(), sent);
        QCOMPARE(link.announced(mirror.record), link.masked(mirror.record, expected));
    }
    QCOMPARE(link.signalCount(), announced ? 1 : 0);
    QCOMPARE(link.held(mirror.record), link.masked(mirror.record, expected));
    QVERIFY(link.recordsAsBefore(mirror.record));
}

void tst_RecordMirroring::recordWriteChangesNothingHeld_data()
{
    addRows("record", &ModuleDriverTable::records, [](const MirroredRecord &record) {
        return record.write ? QList<Row>{{withCommand(record.name, record.writeCommand)}}
                            : QList<Row>{};
    });
}

// A whole record goes out byte for byte; its acknowledgement changes neither
// the record held nor its fields, and announces nothing.
void tst_RecordMirroring::recordWriteChangesNothingHeld()
{
    QFETCH(int, record);
    ModuleDriverFixture &link = *m_link;
    const MirroredRecord &mirror = link.table.records.at(record);
    QVERIFY(link.readEveryRecord());
    const QList<QByteArray> fields = link.fieldValues();
    const QByteArray sent = link.recordPattern(record, 0x81);
    link.unit.setAnswer(Address, mirror.writeCommand, {});

    QVERIFY(mirror.write(*link.driver, sent));

    QCOMPARE(link.unit.receivedFrames(), (QList<FakeFrame>{{Address, mirror.writeCommand, sent}}));
    QCOMPARE(link.signalCount(), 0);
    QVERIFY(link.recordsAsBefore());
    QCOMPARE(link.fieldValues(), fields);
}

void tst_RecordMirroring::wireBoolReadsZeroOrOne_data()
{
    addRows(
            "field", &ModuleDriverTable::fields,
            [](const MirroredField &field) {
                if (!field.isBool)
                    return QList<Row>{};
                return QList<Row>{{QByteArray(field.name) + " in the record", true},
                                  {withCommand(field.name, field.readCommand) + ", alone", false}};
            },
            "inRecord");
}

// A module may send any non-zero byte for true. A bool holding such a byte
// is undefined, so every record held or announced carries 1 in its place,
// whether the byte came in the whole record or alone; 0xFE also catches a
// conversion that keeps the lowest bit only.
void tst_RecordMirroring::wireBoolReadsZeroOrOne()
{
    QFETCH(int, field);
    QFETCH(bool, inRecord);
    ModuleDriverFixture &link = *m_link;
    const MirroredField &mirror = link.table.fields.at(field);
    QVERIFY(link.readEveryRecord());
    constexpr char WireByte = char(0xFE);

    QByteArray answer = link.before(mirror.record);
    answer[mirror.offset] = WireByte;
    const FakeFrame frame = inRecord ? FakeFrame{Address,
                                                 link.table.records.at(mirror.record).readCommand,
                                                 answer}
                                     : FakeFrame{Address, mirror.readCommand,
                                                 QByteArray(1, WireByte)};
    link.unit.sendToClients(frame.toBytes());
    QTRY_COMPARE(link.spy(mirror.record).size(), 1);

    QCOMPARE(mirror.valueImage(*link.driver), bytesOf({1}));
    QByteArray expected = link.before(mirror.record);
    expected[mirror.offset] = 1;
    QCOMPARE(link.held(mirror.record), link.masked(mirror.record, expected));
    QCOMPARE(link.announced(mirror.record), link.masked(mirror.record, expected));
}

void tst_RecordMirroring::updateSlotStoresAndAnnounces_data()
{
    addRows("slot", &ModuleDriverTable::recordSlots,
            [](const RecordSlot &slot) { return QList<Row>{{slot.name}}; });
}

// A private slot invoked through the meta-object system stores what it is
// given in the record and announces the record once, without traffic and
// without touching the field properties.
void tst_RecordMirroring::updateSlotStoresAndAnnounces()
{
    QFETCH(int, slot);
    ModuleDriverFixture &link = *m_link;
    const RecordSlot &update = link.table.recordSlots.at(slot);
    QVERIFY(link.readEveryRecord());
    const QList<QByteArray> fields = link.fieldValues();
    const QByteArray value = link.recordPattern(update.record, 0x91).mid(update.offset, update.size);

    QVERIFY(update.invoke(*link.driver, value));

    QCOMPARE(link.spy(update.record).size(), 1);
    QCOMPARE(link.signalCount(), 1);
    QByteArray expected = link.before(update.record);
    expected.replace(update.offset, update.size, value);
    QCOMPARE(link.announced(update.record), link.masked(update.record, expected));
    QCOMPARE(link.held(update.record), link.masked(update.record, expected));
    QVERIFY(link.recordsAsBefore(update.record));
    QCOMPARE(link.fieldValues(), fields);
    QVERIFY(link.sentNothing());
}

void tst_RecordMirroring::plainPropertyReachesNoRecord_data()
{
    addRows("property", &ModuleDriverTable::plainProperties,
            [](const PlainProperty &property) { return QList<Row>{{property.name}}; });
}

// A property outside the records keeps what the module answered, byte for
// byte (a bool as 0 or 1 whatever byte came), and sends exactly the bytes it
// is given; a command sends its code with an empty payload. Neither touches
// a record or announces anything.
void tst_RecordMirroring::plainPropertyReachesNoRecord()
{
    QFETCH(int, property);
    ModuleDriverFixture &link = *m_link;
    const PlainProperty &plain = link.table.plainProperties.at(property);
    QVERIFY(link.readEveryRecord());
    const QList<QByteArray> fields = link.fieldValues();
    QList<FakeFrame> frames;

    QByteArray value;
    if (plain.read) {
        const QByteArray answer = plain.isBool ? bytesOf({0xFE})
                                               : ModuleDriverFixture::pattern(plain.size, 0x81);
        value = plain.isBool ? bytesOf({1}) : answer;
        link.unit.setAnswer(Address, plain.readCommand, answer);
        QVERIFY(plain.read(*link.driver));
        QCOMPARE(plain.valueImage(*link.driver), value);
        frames.append({Address, plain.readCommand, {}});
    }
    const QByteArray sent = plain.isBool ? bytesOf({0})
                                         : ModuleDriverFixture::pattern(plain.size, 0xC1);
    link.unit.setAnswer(Address, plain.writeCommand, {});
    QVERIFY(plain.write(*link.driver, sent));
    frames.append({Address, plain.writeCommand, sent});

    QCOMPARE(link.unit.receivedFrames(), frames);
    if (plain.read)
        QCOMPARE(plain.valueImage(*link.driver), value);
    QCOMPARE(link.signalCount(), 0);
    QVERIFY(link.recordsAsBefore());
    QCOMPARE(link.fieldValues(), fields);
}

void tst_RecordMirroring::metaObjectListsSignalsThenSlots_data()
{
    addDriverRows();
}

// The records' signals, then the private slots, with their parameter names;
// every type they carry is known by its name, so records can be queued.
void tst_RecordMirroring::metaObjectListsSignalsThenSlots()
{
    ModuleDriverFixture &link = *m_link;
    const QMetaObject &meta = *link.driver->metaObject();
    const qsizetype signalCount = link.table.records.size();
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const bool signal = i - meta.methodOffset() < signalCount;
        QCOMPARE(method.methodType(), signal ? QMetaMethod::Signal : QMetaMethod::Slot);
        QCOMPARE(method.access(), signal ? QMetaMethod::Public : QMetaMethod::Private);
        methods.append(QString::fromLatin1(method.methodSignature()) + QLatin1Char(' ')
                       + QString::fromLatin1(method.parameterNames().join(',')));
        for (const QByteArray &type : method.parameterTypes())
            QVERIFY2(QMetaType::fromName(type).isValid(), type.constData());
    }
    QCOMPARE(methods, link.table.methods);

    for (int record = 0; record < link.table.records.size(); ++record) {
        QObject context;
        QByteArray queued;
        link.table.records.at(record).connectSignal(*link.driver, &context, &queued,
                                                    Qt::QueuedConnection);
        const QByteArray image = link.recordPattern(record, 0x20);
        QVERIFY(link.readRecord(record, image));
        QTRY_COMPARE(link.masked(record, queued), link.masked(record, image));
    }
}

void tst_RecordMirroring::commonCodesStayWithTheCommonPart_data()
{
    addDriverRows();
}

// The driver's own properties take no code below 13: every common property
// still receives the answers to its code, and answers to codes 0 to 12 reach
// no property of the driver's table.
void tst_RecordMirroring::commonCodesStayWithTheCommonPart()
{
    ModuleDriverFixture &link = *m_link;
    CommonDriver &driver = *link.driver;
    for (const MirroredField &field : link.table.fields)
        QVERIFY2(field.readCommand >= 13 && field.writeCommand >= 13, field.name);
    for (const PlainProperty &plain : link.table.plainProperties)
        QVERIFY2(plain.readCommand >= 13 && plain.writeCommand >= 13, plain.name);

    const QStringList texts{QString::fromLatin1(link.table.name), "1", "hw 2", "fw 3", "module"};
    for (int i = 0; i < texts.size(); ++i)
        link.unit.setAnswer(Address, quint8(6 + i), texts.at(i).toUtf8());
    link.unit.setAnswer(Address, 5, QByteArray(12, '\x5C'));
    QVERIFY(driver.getDeviceInfo());
    QCOMPARE(driver.deviceType()->value(), texts.at(0));
    QCOMPARE(driver.modification()->value(), texts.at(1));
    QCOMPARE(driver.hardwareVersion()->value(), texts.at(2));
    QCOMPARE(driver.firmwareVersion()->value(), texts.at(3));
    QCOMPARE(driver.description()->value(), texts.at(4));
    QCOMPARE(driver.udid()->value().toString(), QStringLiteral("5C5C-5C5C-5C5C-5C5C-5C5C-5C5C"));

    QVERIFY(link.readEveryRecord());
    const QList<QByteArray> fields = link.fieldValues();
    const std::array<DriverCommand *, 5> commands{driver.init(), driver.auxCommand1(),
                                                  driver.auxCommand2(), driver.enterBootloader(),
                                                  driver.writeEeprom()};
    // Shared with the handlers, which live as long as the driver.
    const auto acknowledged = std::make_shared<std::array<int, 5>>();
    for (std::size_t i = 0; i < commands.size(); ++i)
        commands[i]->writeHandlers().addHandler([acknowledged, i] { ++acknowledged->at(i); });
    QSignalSpy eepromWrited(&driver, &CommonDriver::eepromWrited);
    // Codes 3 and 4, which the common part leaves free, included; the
    // payload fits any value a property of the table holds.
    QByteArray answers;
    for (quint8 code = 0; code < 13; ++code)
        answers += FakeFrame{Address, code, QByteArray(4, '\xEE')}.toBytes();
    link.unit.sendToClients(answers);

    QTRY_COMPARE(*acknowledged, (std::array<int, 5>{1, 1, 1, 1, 1}));
    QCOMPARE(eepromWrited.size(), 1);
    QCOMPARE(link.signalCount(), 0);
    QVERIFY(link.recordsAsBefore());
    QCOMPARE(link.fieldValues(), fields);
}

QTEST_GUILESS_MAIN(tst_RecordMirroring)
#include "tst_recordmirroring.moc"
