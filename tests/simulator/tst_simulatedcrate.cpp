/*
 * Holds the simulated modules against the library's own drivers, so that codes, answer lengths and
 * record layouts agree on both sides. Each row gets a new CrateLink, which is a crate, a server on
 * loopback and a transport, with a clock that the test moves by hand. Generic tests walk the
 * driver tables of the library: addTableRows() numbers the entries, and kindOfEntry() turns a
 * number back into record, field or plain property. Later tests cover the behaviour of single
 * modules, and the last one runs a whole recycle on the real clock. Where exact bytes or missing
 * answers matter, the crate is asked directly, without the socket.
 */
#include "controlunitserver.h"
#include "cutcpsocketiointerface.h"
#include "modulecatalogue.h"
#include "moduledrivertables.h"
#include "simulatedcrate.h"
#include "simulatedheatermodulem0.h"
#include "simulatedsisbiassourcemodulem0.h"
#include "simulatedsspdmodulem0.h"
#include "simulatedsspdmodulem1.h"
#include "simulatedtempmodulem0.h"
#include "simulatedtempmodulem1.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
constexpr quint8 Address = ModuleDriverFixture::Address;
// Tries allowed to a synchronous driver call before it reports failure through ok.
constexpr int Tries = 3;
// The crate's clock stands still unless a test moves it, so that nothing
// a module measures changes between two requests.
constexpr qint64 StartMs = 1000;

// Connects the two naming schemes: the tables go by driver class, the catalogue by kind. A driver
// that is not listed gives an empty string.
QString kindOf(const QString &driver)
{
    static const QHash<QString, QString> kinds{
            {"TempDriverM0", "tempm0"},   {"SspdDriverM0", "sspdm0"},
            {"SspdDriverM1", "sspdm1"},   {"HeaterDriverM0", "heaterm0"},
            {"SisBiasSourceDriverM0", "sisbiasm0"}, {"SisControlLineDriverM0", "sislinem0"},
            {"TempDriverM1", "tempm1"}};
    return kinds.value(driver);
}

// Returns an empty table for an unknown name. openRow() notices that by the missing create
// function.
ModuleDriverTable tableNamed(const QString &name)
{
    for (const ModuleDriverTable &table : moduleDriverTables()) {
        if (name == QLatin1String(table.name))
            return table;
    }
    return {};
}

// A value for a field that fits every module's range (a current, a power)
// and differs from what a module starts with.
QByteArray newValue(int size, bool isBool, const QByteArray &current)
{
    // Turns the present value over, so it needs at least one byte in current: 0 becomes 1,
    // anything else becomes 0.
    if (isBool)
        return bytesOf({current.at(0) == 0 ? 1 : 0});
    if (size == 4)
        return imageOf(5e-4f);
    if (size == 8)
        return imageOf(pair_t<float>{1.25f, -2.5f});
    return QByteArray(size, char(0xA5));
}

// The simulated crate served on loopback, and one transport to it. Members
// go in reverse order: the transport first, the crate last.
class CrateLink
{
public:
    // The port is known only once the server listens, so the transport gets it last.
    bool open()
    {
        transport.setHostAddress(QHostAddress::LocalHost);
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        transport.setPort(server.serverPort());
        return true;
    }

    // The crate takes ownership; the pointer returned is for looking at the module and is valid as
    // long as the crate keeps it. Null means that the catalogue refused the kind or its start
    // values, or that the crate refused the address.
    SimulatedModule *add(const QString &kind, quint8 address, const QJsonObject &start = {})
    {
        ModuleCatalogue::Fault fault;
        std::unique_ptr<SimulatedModule> module = ModuleCatalogue::create(kind, start, {}, &fault);
        if (!module)
            return nullptr;
        // The clock reads nowMs through this link, so a test that moves nowMs moves the time of
        // all modules added here. The link must stay in place while they live.
        module->setClock([this] { return nowMs; });
        // Taken before the move, after which the unique pointer is empty.
        SimulatedModule *added = module.get();
        return crate.addModule(address, std::move(module)) ? added : nullptr;
    }

    // The driver points to this link's transport, so it has to be destroyed before the link.
    // Several drivers may share the one transport, as the recycle test does.
    void attach(AbstractDriver &driver, quint8 address)
    {
        driver.setIOInterface(&transport);
        driver.setAddress(address);
        driver.setAnswerTimeout(500);
    }

    // The first member and so the last destroyed: the modules' clocks refer to it.
    qint64 nowMs = StartMs;
    SimulatedCrate crate;
    // Built on the crate declared above it, so these two must keep their order.
    ControlUnitServer server{&crate};
    cuTcpSocketIOInterface transport;
};
} // namespace

// Every module driver of the library against its simulated module, through
// the real TCP transport: the simulated modules must keep to the drivers'
// codes, answer lengths and record layouts.
class tst_SimulatedCrate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyKindIdentifies_data();
    void everyKindIdentifies();
    void readsAnswerTheirLength_data();
    void readsAnswerTheirLength();
    void fieldReadAgreesWithRecord_data();
    void fieldReadAgreesWithRecord();
    void fieldWriteShowsInRecord_data();
    void fieldWriteShowsInRecord();
    void recordWriteIsKept_data();
    void recordWriteIsKept();
    void plainPropertiesAndCommands_data();
    void plainPropertiesAndCommands();
    void statusFlagSetsItsBit_data();
    void statusFlagSetsItsBit();
    void malformedRequestsGoUnanswered_data();
    void malformedRequestsGoUnanswered();
    void anyRequestIsSafe();
    void mutedModuleIsUnplugged_data();
    void mutedModuleIsUnplugged();
    void muteIsKeptByAddress();

    void tempM1ReadsChannels();
    void tempM1SensorCurrentActsPerChannel();
    void tempM1TransfersComeBack();
    void tempM1RelaysFollowTheirMask_data();
    void tempM1RelaysFollowTheirMask();
    void relaysChangeTheTemperatures();
    void heaterWarmsCoupledChannel();
    void sspdCurrentFollowsBias_data();
    void sspdCurrentFollowsBias();
    void sisBiasSweepWalksTheVoltage();

    void recycleRunsAgainstTheCrate();

private:
    // The row's driver, bound to its simulated module.
    void openRow();
    // Takes a plain function pointer, so the filters passed in are lambdas without captures.
    void addTableRows(bool (*wanted)(const ModuleDriverTable &, int));

    std::unique_ptr<CrateLink> m_link;
    ModuleDriverTable m_table;
    // Declared after the link, so it is destroyed first even without cleanup().
    std::unique_ptr<CommonDriver> m_driver;
};

// The crate starts without modules; each test plugs in the ones it needs.
void tst_SimulatedCrate::init()
{
    m_link = std::make_unique<CrateLink>();
    QVERIFY(m_link->open());
}

void tst_SimulatedCrate::cleanup()
{
    // The driver still points to the transport inside the link, so it has to go first.
    m_driver.reset();
    m_link.reset();
}

// Reads the row's driver column itself, so it can be used only by tests whose table has one, as
// the rows of addTableRows() do.
void tst_SimulatedCrate::openRow()
{
    QFETCH(QString, driver);
    m_table = tableNamed(driver);
    QVERIFY(m_table.create);
    QVERIFY(m_link->add(kindOf(driver), Address));
    m_driver = m_table.create();
    m_link->attach(*m_driver, Address);
}

void tst_SimulatedCrate::everyKindIdentifies_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("deviceType");
    QTest::newRow("tempm0") << "TempDriverM0" << "KM6TDM0V1";
    QTest::newRow("tempm1") << "TempDriverM1" << "KM6TDM1";
    QTest::newRow("sspdm0") << "SspdDriverM0" << "KM6SDM0V1";
    QTest::newRow("sspdm1") << "SspdDriverM1" << "KM6SDM1";
    QTest::newRow("heaterm0") << "HeaterDriverM0" << "KM6HTM0V0";
    QTest::newRow("sisbiasm0") << "SisBiasSourceDriverM0" << "KM6BSM0V0";
    QTest::newRow("sislinem0") << "SisControlLineDriverM0" << "KM6CLM0V0";
}

void tst_SimulatedCrate::everyKindIdentifies()
{
    QFETCH(QString, driver);
    QFETCH(QString, deviceType);
    QVERIFY(m_link->add(kindOf(driver), Address));
    // The common driver, not the module's own: identity and init must work the same for every
    // kind.
    CommonDriver common;
    m_link->attach(common, Address);
    QVERIFY(common.getDeviceInfo());
    QCOMPARE(common.deviceType()->value(), deviceType);
    // The simulated identifiers share this beginning, whatever the kind.
    QVERIFY(common.udid()->value().toString().startsWith(QLatin1String("5456-5853")));
    bool ok = false;
    common.init()->executeSync(&ok, Tries);
    QVERIFY(ok);
}

// One running number covers a driver's three lists, records first, then fields, then plain
// properties. With 2 records, 3 fields and 1 property, entries 0 and 1 are records, 2 to 4 fields
// and 5 the property. The filter picks the rows a test wants, and the number stays the same
// whatever is left out.
void tst_SimulatedCrate::addTableRows(bool (*wanted)(const ModuleDriverTable &, int))
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("entry");
    for (const ModuleDriverTable &table : moduleDriverTables()) {
        const int count = int(table.records.size() + table.fields.size()
                              + table.plainProperties.size());
        for (int entry = 0; entry < count; ++entry) {
            if (!wanted(table, entry))
                continue;
            const int fieldsFrom = int(table.records.size());
            const int plainFrom = fieldsFrom + int(table.fields.size());
            // The same split as in kindOfEntry(), here to find the entry's name for the row. The
            // two must keep the same order.
            const char *name = entry < fieldsFrom ? table.records.at(entry).name
                               : entry < plainFrom
                                       ? table.fields.at(entry - fieldsFrom).name
                                       : table.plainProperties.at(entry - plainFrom).name;
            QTest::addRow("%s %s", table.name, name) << QString::fromLatin1(table.name) << entry;
        }
    }
}

namespace {
// The entries of a table, records first, then fields, then the rest.
enum EntryKind { RecordEntry, FieldEntry, PlainEntry };

// Undoes the numbering of addTableRows() by taking off the length of each list in turn. With 2
// records and 3 fields, entry 3 is field 1. The entry must be one that addTableRows() counted, or
// the index runs past the last list.
EntryKind kindOfEntry(const ModuleDriverTable &table, int entry, int *index)
{
    if (entry < table.records.size()) {
        *index = entry;
        return RecordEntry;
    }
    entry -= int(table.records.size());
    if (entry < table.fields.size()) {
        *index = entry;
        return FieldEntry;
    }
    *index = entry - int(table.fields.size());
    return PlainEntry;
}
} // namespace

void tst_SimulatedCrate::readsAnswerTheirLength_data()
{
    addTableRows([](const ModuleDriverTable &table, int entry) {
        int index = 0;
        const EntryKind kind = kindOfEntry(table, entry, &index);
        // A plain property of size 0 is a bare command and has no value whose length could be
        // checked.
        return kind != PlainEntry || table.plainProperties.at(index).size > 0;
    });
}

void tst_SimulatedCrate::readsAnswerTheirLength()
{
    QFETCH(QString, driver);
    QFETCH(int, entry);
    const ModuleDriverTable table = tableNamed(driver);
    QVERIFY(m_link->add(kindOf(driver), Address));
    int index = 0;
    quint8 command = 0;
    int size = 0;
    // The three lists have entries of different types, so code and size are fetched case by case;
    // the check after that is the same.
    switch (kindOfEntry(table, entry, &index)) {
    case RecordEntry:
        command = table.records.at(index).readCommand;
        size = table.records.at(index).size;
        break;
    case FieldEntry:
        command = table.fields.at(index).readCommand;
        size = table.fields.at(index).size;
        break;
    case PlainEntry:
        command = table.plainProperties.at(index).readCommand;
        size = table.plainProperties.at(index).size;
        break;
    }
    // At the crate's own seam, without a socket: the exact bytes.
    const std::optional<QByteArray> answer = m_link->crate.answer(Address, command, {});
    QVERIFY(answer.has_value());
    QCOMPARE(answer->size(), size);
}

void tst_SimulatedCrate::fieldReadAgreesWithRecord_data()
{
    addTableRows([](const ModuleDriverTable &table, int entry) {
        int index = 0;
        return kindOfEntry(table, entry, &index) == FieldEntry;
    });
}

// The same value can be read alone or inside its record, and both must agree. This relies on the
// clock standing still: otherwise a measured value could change between the two requests.
void tst_SimulatedCrate::fieldReadAgreesWithRecord()
{
    QFETCH(int, entry);
    openRow();
    // The filter let only fields through, so taking off the number of records gives the field's
    // index.
    const MirroredField field = m_table.fields.at(entry - m_table.records.size());
    const MirroredRecord record = m_table.records.at(field.record);

    QVERIFY(record.read(*m_driver));
    // Copied out before the field is read on its own, so that the second read cannot alter what it
    // is compared with.
    const QByteArray whole = record.valueImage(*m_driver);
    QVERIFY(field.read(*m_driver));
    QCOMPARE(field.valueImage(*m_driver), whole.mid(field.offset, field.size));
}

void tst_SimulatedCrate::fieldWriteShowsInRecord_data()
{
    addTableRows([](const ModuleDriverTable &table, int entry) {
        int index = 0;
        // Fields without a write function are read-only and get no row.
        return kindOfEntry(table, entry, &index) == FieldEntry
               && bool(table.fields.at(index).write);
    });
}

void tst_SimulatedCrate::fieldWriteShowsInRecord()
{
    QFETCH(int, entry);
    openRow();
    const MirroredField field = m_table.fields.at(entry - m_table.records.size());
    const MirroredRecord record = m_table.records.at(field.record);

    // newValue() needs the present value to turn a bool over.
    QVERIFY(field.read(*m_driver));
    const QByteArray value = newValue(field.size, field.isBool, field.valueImage(*m_driver));
    // If the new value were the old one, a write that does nothing would pass.
    QVERIFY(value != field.valueImage(*m_driver));
    QVERIFY(field.write(*m_driver, value));

    // Read back both ways, through the record and through the field, so a write that reaches only
    // one of them shows.
    QVERIFY(record.read(*m_driver));
    QCOMPARE(record.valueImage(*m_driver).mid(field.offset, field.size), value);
    QVERIFY(field.read(*m_driver));
    QCOMPARE(field.valueImage(*m_driver), value);
}

void tst_SimulatedCrate::recordWriteIsKept_data()
{
    addTableRows([](const ModuleDriverTable &table, int entry) {
        int index = 0;
        return kindOfEntry(table, entry, &index) == RecordEntry
               && bool(table.records.at(index).write);
    });
}

void tst_SimulatedCrate::recordWriteIsKept()
{
    QFETCH(int, entry);
    openRow();
    // Records come first in the numbering, so the entry is the record's index as it stands.
    const MirroredRecord record = m_table.records.at(entry);
    // A pattern instead of one repeated byte, so that a field read from the wrong offset shows.
    const QByteArray image = ModuleDriverFixture::pattern(record.size, 0x30);
    QVERIFY(record.write(*m_driver, image));
    QVERIFY(record.read(*m_driver));
    QCOMPARE(record.valueImage(*m_driver), image);

    // Each field of it reads its slice.
    for (const MirroredField &field : m_table.fields) {
        // A table's fields belong to different records; the others were not written here.
        if (field.record != entry)
            continue;
        QVERIFY(field.read(*m_driver));
        QCOMPARE(field.valueImage(*m_driver), image.mid(field.offset, field.size));
    }
}

void tst_SimulatedCrate::plainPropertiesAndCommands_data()
{
    addTableRows([](const ModuleDriverTable &table, int entry) {
        int index = 0;
        return kindOfEntry(table, entry, &index) == PlainEntry;
    });
}

void tst_SimulatedCrate::plainPropertiesAndCommands()
{
    QFETCH(int, entry);
    openRow();
    const PlainProperty plain = m_table.plainProperties.at(
            entry - m_table.records.size() - m_table.fields.size());
    // A command has nothing to read back, so it is enough that the module acknowledged it.
    if (plain.size == 0) {
        QVERIFY(plain.write(*m_driver, {}));
        return;
    }
    QVERIFY(plain.read(*m_driver));
    // A bool is turned over, since a pattern byte need not be 0 or 1 and might not come back as it
    // was sent.
    const QByteArray value = plain.isBool
                                     ? newValue(1, true, plain.valueImage(*m_driver))
                                     : ModuleDriverFixture::pattern(plain.size, 0x40);
    QVERIFY(plain.write(*m_driver, value));
    QVERIFY(plain.read(*m_driver));
    QCOMPARE(plain.valueImage(*m_driver), value);
}

void tst_SimulatedCrate::statusFlagSetsItsBit_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("before");
    // Setting starts from all bits clear and clearing from all bits set, so a change to any bit
    // beside the wanted one shows.
    for (const char *driver : {"SspdDriverM0", "SspdDriverM1"}) {
        for (int flag = 1; flag <= 6; ++flag) {
            QTest::addRow("%s flag %d on", driver, flag) << driver << flag << true << 0x00;
            QTest::addRow("%s flag %d off", driver, flag) << driver << flag << false << 0xFF;
        }
    }
}

void tst_SimulatedCrate::statusFlagSetsItsBit()
{
    QFETCH(QString, driver);
    QFETCH(int, flag);
    QFETCH(bool, on);
    QFETCH(int, before);
    QVERIFY(m_link->add(kindOf(driver), Address));
    // Generic, because the two drivers are different classes that merely offer the same members.
    const auto run = [&](auto &sspd) {
        m_link->attach(sspd, Address);
        bool ok = false;
        // Writes the whole status byte first, so the outcome does not depend on the module's start
        // value.
        sspd.status()->writeSync(KM6SDM0_Status_t(quint8(before)), &ok, Tries);
        QVERIFY(ok);
        // The array starts at 0 and the flags at 1, hence flag - 1 below.
        DriverPropertyWriteOnly<bool> *const flags[] = {
                sspd.statusFlag1(), sspd.statusFlag2(), sspd.statusFlag3(),
                sspd.statusFlag4(), sspd.statusFlag5(), sspd.statusFlag6()};
        flags[flag - 1]->writeSync(on, &ok, Tries);
        QVERIFY(ok);
        const KM6SDM0_Status_t status = sspd.status()->readSync(&ok, Tries);
        QVERIFY(ok);
        // Flag n is bit n, and bit 0 belongs to none of the six. Flag 3 has the mask 0x08:
        // switched on from 0x00 it gives 0x08, switched off from 0xFF it gives 0xF7.
        const int mask = 1 << flag;
        QCOMPARE(int(status.byte()), on ? before | mask : before & ~mask);
    };
    if (driver == QLatin1String("SspdDriverM0")) {
        SspdDriverM0 sspd;
        run(sspd);
    } else {
        SspdDriverM1 sspd;
        run(sspd);
    }
}

// Wrong lengths, channels and codes. A module answers none of them, so to a driver they look like
// a lost request.
void tst_SimulatedCrate::malformedRequestsGoUnanswered_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("write of a float with 3 bytes") << "sspdm0" << 18 << bytesOf({1, 2, 3});
    QTest::newRow("read with a payload") << "heaterm0" << 16 << bytesOf({0});
    QTest::newRow("command with a payload") << "heaterm0" << 13 << bytesOf({1});
    QTest::newRow("flag write of two bytes") << "sspdm1" << 56 << bytesOf({1, 1});
    QTest::newRow("code of the other modification") << "sspdm1" << 25 << bytesOf({1});
    QTest::newRow("unknown code") << "sislinem0" << 13 << QByteArray();
    QTest::newRow("channel 4") << "tempm1" << 17 << bytesOf({4});
    QTest::newRow("channel read without channel") << "tempm1" << 21 << QByteArray();
    QTest::newRow("table chunk beyond the table") << "tempm1" << 40 << bytesOf({0, 95, 10});
    QTest::newRow("relay write of two bytes") << "tempm1" << 43 << bytesOf({0x11, 0});
    QTest::newRow("flag values of 19 bytes") << "tempm1" << 47 << QByteArray(19, '\0');
}

void tst_SimulatedCrate::malformedRequestsGoUnanswered()
{
    QFETCH(QString, kind);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QVERIFY(m_link->add(kind, Address));
    QVERIFY(!m_link->crate.answer(Address, quint8(command), payload).has_value());
    // The next address has no module, which must give the same result as a bad request.
    QVERIFY(!m_link->crate.answer(Address + 1, 6, {}).has_value());
}

// What a fuzzer will do at the crate's seam, in small: every code with
// payloads of every size a driver uses, of random bytes (NaN and infinite
// floats, bools that are neither 0 nor 1), while the clock runs on. Nothing
// may crash, and an answer always fits a frame.
void tst_SimulatedCrate::anyRequestIsSafe()
{
    // Thousands of requests would flood the log; the rules are reset at the end.
    QLoggingCategory::setFilterRules(QStringLiteral("thermivex.sim.info=false"));
    const QStringList kinds = ModuleCatalogue::kinds();
    for (int i = 0; i < kinds.size(); ++i)
        QVERIFY(m_link->add(kinds.at(i), quint8(i)));
    // The seed is fixed, so a payload that causes trouble comes again in the next run.
    QRandomGenerator random(7);
    for (int round = 0; round < 3; ++round) {
        // Runs one address past the last module, so that an empty address is tried too.
        for (int address = 0; address <= kinds.size(); ++address) {
            // 256 codes with 12 payload sizes make 3072 requests per address and round.
            for (int command = 0; command < 256; ++command) {
                for (const int size : {0, 1, 2, 3, 4, 5, 8, 20, 28, 44, 64, 83}) {
                    QByteArray payload(size, Qt::Uninitialized);
                    for (char &byte : payload)
                        byte = char(random.bounded(256));
                    const std::optional<QByteArray> answer = m_link->crate.answer(
                            quint8(address), quint8(command), payload);
                    // No answer is fine for any of these; an answer that is too long for a frame
                    // is not.
                    QVERIFY(!answer || answer->size() <= Message::MaxPayloadSize);
                }
                // 7 ms per code, 1792 ms per address, so that whatever a random request has
                // started also moves on.
                m_link->nowMs += 7;
            }
        }
    }
    QLoggingCategory::setFilterRules(QString());
}

void tst_SimulatedCrate::mutedModuleIsUnplugged_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("changesRecord");
    // The casts to int are needed because the column is declared as int and the codes are
    // enumerators.
    QTest::newRow("record read") << int(SimulatedHeaterModuleM0::DataRecord) << QByteArray()
                                 << false;
    QTest::newRow("power write") << int(SimulatedHeaterModuleM0::SetDataFloat) << imageOf(2.0f)
                                 << true;
    QTest::newRow("switch on") << int(SimulatedHeaterModuleM0::CommandA) << QByteArray() << true;
    QTest::newRow("device type") << int(SimulatedModule::DeviceType) << QByteArray() << false;
}

// The same request is made twice, first muted and then not. The second time shows that it would
// have left its mark, so the unchanged record after the first means that the module really ignored
// it.
void tst_SimulatedCrate::mutedModuleIsUnplugged()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(bool, changesRecord);
    // Its neighbours at 3 and 5 are filled, to show that the mute reaches one address only.
    constexpr quint8 Heater = 4;
    QVERIFY(m_link->add(QStringLiteral("sspdm0"), Heater - 1));
    QVERIFY(m_link->add(QStringLiteral("heaterm0"), Heater));
    QVERIFY(m_link->add(QStringLiteral("tempm0"), Heater + 1));
    SimulatedCrate &crate = m_link->crate;
    // A missing answer becomes the text "none", so that it can be compared like a record.
    const auto record = [&crate] {
        return crate.answer(Heater, SimulatedHeaterModuleM0::DataRecord, {}).value_or("none");
    };
    const QByteArray before = record();

    crate.setMuted(Heater, true);
    QVERIFY(crate.isMuted(Heater));
    // Muted, not even the reads get an answer.
    QVERIFY(!crate.answer(Heater, quint8(command), payload));
    for (const quint8 neighbour : {quint8(Heater - 1), quint8(Heater + 1)}) {
        QVERIFY(!crate.isMuted(neighbour));
        QVERIFY(crate.answer(neighbour, SimulatedModule::DeviceType, {}));
    }

    crate.setMuted(Heater, false);
    // The muted request left no trace; the same request now acts.
    QCOMPARE(record(), before);
    QVERIFY(crate.answer(Heater, quint8(command), payload));
    // The reads must leave the record alone and the writes must change it.
    QCOMPARE(record() != before, changesRecord);
}

void tst_SimulatedCrate::muteIsKeptByAddress()
{
    constexpr quint8 Empty = 9;
    SimulatedCrate &crate = m_link->crate;
    // No module is there yet; the crate has to remember the mute for the bare address.
    crate.setMuted(Empty, true);
    QVERIFY(crate.isMuted(Empty));
    // A module plugged in where the address is muted starts silent.
    QVERIFY(m_link->add(QStringLiteral("tempm0"), Empty));
    QVERIFY(!crate.answer(Empty, SimulatedModule::DeviceType, {}));
    crate.setMuted(Empty, false);
    QCOMPARE(crate.answer(Empty, SimulatedModule::DeviceType, {}).value_or("none"),
             QByteArray("KM6TDM0V1"));
}

void tst_SimulatedCrate::tempM1ReadsChannels()
{
    QVERIFY(m_link->add(QStringLiteral("tempm1"), Address));
    TempDriverM1 driver;
    m_link->attach(driver, Address);
    // One call for all channels. The reads of single channels further down must fit in with it.
    QVERIFY(driver.readTemperatures());
    QVERIFY(driver.readSensorVoltages());
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        // A second after power-on the stages are still warm.
        QVERIFY2(driver.temperature(channel) > 250, qPrintable(QString::number(channel)));
        QVERIFY(driver.sensorVoltage(channel) > 0.4f && driver.sensorVoltage(channel) < 0.7f);
    }
    const float before = driver.temperature(2);
    QVERIFY(driver.readTemperature(2));
    QVERIFY(qAbs(driver.temperature(2) - before) < 1);
    QVERIFY(driver.readSensorVoltage(3));
}

void tst_SimulatedCrate::tempM1SensorCurrentActsPerChannel()
{
    QVERIFY(m_link->add(QStringLiteral("tempm1"), Address));
    TempDriverM1 driver;
    m_link->attach(driver, Address);
    // Without current a sensor shows no voltage, and the module reports a temperature of 0 for it.
    // Channel 0 keeps its current and proves that the write was for channel 1 alone.
    QVERIFY(driver.setSensorCurrent(1, 0));
    QVERIFY(driver.readSensorVoltages());
    QVERIFY(driver.readTemperatures());
    QCOMPARE(driver.sensorVoltage(1), 0.0f);
    QCOMPARE(driver.temperature(1), 0.0f);
    QVERIFY(driver.sensorVoltage(0) > 0);

    QVERIFY(driver.setSensorCurrentAll(0));
    QVERIFY(driver.readSensorVoltages());
    QCOMPARE(driver.sensorVoltage(0), 0.0f);
    // Channel 1 had been switched off on its own; the write to all channels must bring it back
    // too.
    QVERIFY(driver.setSensorCurrentAll(10e-6f));
    QVERIFY(driver.readSensorVoltage(1));
    QVERIFY(driver.sensorVoltage(1) > 0);
}

void tst_SimulatedCrate::tempM1TransfersComeBack()
{
    QVERIFY(m_link->add(QStringLiteral("tempm1"), Address));
    // One driver writes and another reads, so the values compared have been through the module and
    // are not the writer's own copies.
    TempDriverM1 writer;
    m_link->attach(writer, Address);
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        // The values differ by channel, so swapped channels show. Channel 1 gets false and 1.5,
        // channel 2 true and 3.0.
        writer.setChannelFlagValue(channel, {channel % 2 == 0, 1.5f * channel});
        writer.setChannelConstant(channel, {float(channel), 2, 3, -4});
        // Index and channel both enter the entry, so a table part put in the wrong place or
        // channel shows.
        for (int index = 0; index < TempDriverM1::TableSize; ++index)
            writer.setTableEntry(channel, index, {float(index), float(channel) + 0.5f});
    }
    QVERIFY(writer.writeChannelFlagValues());
    QVERIFY(writer.writeChannelConstants());
    QVERIFY(writer.writeChannelTables());

    TempDriverM1 reader;
    m_link->attach(reader, Address);
    QVERIFY(reader.readChannelFlagValues());
    QVERIFY(reader.readChannelConstants());
    QVERIFY(reader.readChannelTables());
    for (quint8 channel = 0; channel < TempDriverM1::ChannelCount; ++channel) {
        QCOMPARE(reader.channelFlagValue(channel).flag, writer.channelFlagValue(channel).flag);
        QCOMPARE(reader.channelFlagValue(channel).value, writer.channelFlagValue(channel).value);
        QCOMPARE(reader.channelConstant(channel), writer.channelConstant(channel));
        for (int index = 0; index < TempDriverM1::TableSize; ++index)
            QCOMPARE(reader.tableEntry(channel, index), writer.tableEntry(channel, index));
    }
}

// The mask selects the relays that are written, and the others keep their state: after = (start &
// ~mask) | (states & mask). From 0x3 with mask 0x1 and states 0x2, relay 0 is cleared, relay 1
// stays and 0x2 remains; the set bit for relay 1 in states does not count.
void tst_SimulatedCrate::tempM1RelaysFollowTheirMask_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("states");
    QTest::addColumn<int>("after");
    QTest::newRow("relay 0 set alone") << 0 << 0x1 << 0x1 << 0x1;
    QTest::newRow("relay 1 set, relay 0 kept") << 0x1 << 0x2 << 0x2 << 0x3;
    QTest::newRow("relay 0 cleared, relay 1 kept") << 0x3 << 0x1 << 0x2 << 0x2;
    QTest::newRow("both written") << 0x2 << 0x3 << 0x1 << 0x1;
    QTest::newRow("no mask, no change") << 0x2 << 0x0 << 0x1 << 0x2;
}

void tst_SimulatedCrate::tempM1RelaysFollowTheirMask()
{
    QFETCH(int, start);
    QFETCH(int, mask);
    QFETCH(int, states);
    QFETCH(int, after);
    // The relays' first state comes from the start values, so the one write under test is the only
    // one made.
    QVERIFY(m_link->add(QStringLiteral("tempm1"), Address, {{"relays", start}}));
    TempDriverM1 driver;
    m_link->attach(driver, Address);
    bool ok = false;
    driver.relaysStatus()->writeSync(cRelaysStatus(quint8(mask), quint8(states)), &ok, Tries);
    QVERIFY(ok);
    QCOMPARE(int(quint8(driver.relaysStatus()->readSync(&ok, Tries))), after);
    QVERIFY(ok);

    driver.switcherMode()->writeSync(cmd::SwitcherAuto, &ok, Tries);
    QVERIFY(ok);
    QCOMPARE(driver.switcherMode()->readSync(&ok, Tries), cmd::SwitcherAuto);
}

void tst_SimulatedCrate::relaysChangeTheTemperatures()
{
    // With no cooldown time the temperatures depend on the relays alone once the stage has
    // settled.
    auto *module = static_cast<SimulatedTempModuleM1 *>(
            m_link->add(QStringLiteral("tempm1"), Address, {{"cooldownSeconds", 0}}));
    QVERIFY(module);
    // Long settled at the base temperature.
    m_link->nowMs = 3600 * 1000;
    const double base = module->temperature(0);
    // Rounded to tenths: the base temperature is 4.2 K.
    QCOMPARE(qRound(base * 10), 42);

    // Switches both relays on: relay 0 heats the pump on channel 0, relay 1 acts on the cold head
    // on channel 1.
    QVERIFY(m_link->crate.answer(Address, SimulatedTempModuleM1::SetRelaysStatus,
                                 bytesOf({0x33})));
    // One time constant later the pump is well on its way, five later there.
    m_link->nowMs += qint64(HeatedStage::TimeConstantSeconds * 1000);
    QVERIFY(m_link->crate.answer(Address, 6, {}));
    const double warming = module->temperature(0);
    // Checked from both sides: the stage must have warmed, but it may not have gone beyond 30 K
    // above the base yet.
    QVERIFY2(warming > base + 20 && warming < base + 30, qPrintable(QString::number(warming)));
    // Six time constants in all. An exponential approach then lacks e^-6, about 0.25 % of the
    // rise, which the tolerance below allows for.
    m_link->nowMs += qint64(5 * HeatedStage::TimeConstantSeconds * 1000);
    QVERIFY(m_link->crate.answer(Address, 6, {}));
    QVERIFY(qAbs(module->temperature(0) - (base + SimulatedTempModuleM1::PumpHeaterKelvin)) < 0.5);
    QVERIFY(qAbs(module->temperature(1) - SimulatedTempModuleM1::ColdHeadTemperature) < 0.1);
    // Channels without a relay stay where they were.
    QVERIFY(qAbs(module->temperature(3) - base) < 1e-6);
}

void tst_SimulatedCrate::heaterWarmsCoupledChannel()
{
    auto *module = static_cast<SimulatedTempModuleM1 *>(
            m_link->add(QStringLiteral("tempm1"), 1, {{"cooldownSeconds", 0}}));
    QVERIFY(module);
    QVERIFY(m_link->add(QStringLiteral("heaterm0"), 4));
    // Heater at address 4, temperature module at address 1, channel 2, with a gain of 20 K/W.
    QCOMPARE(m_link->crate.couple(4, 1, 2, 20), SimulatedCrate::Coupled);
    m_link->nowMs = 3600 * 1000;
    const double base = module->temperature(2);

    HeaterDriverM0 heater;
    m_link->attach(heater, 4);
    bool ok = false;
    // Sets the power without switching the heater on; commandA does that further down.
    heater.dataFloat()->writeSync(0.5f, &ok, Tries);
    QVERIFY(ok);
    // Set, but off: nothing warms yet.
    m_link->nowMs += 30 * 1000;
    QVERIFY(qAbs(module->temperature(2) - base) < 1e-6);
    heater.commandA()->executeSync(&ok, Tries);
    QVERIFY(ok);
    m_link->nowMs += 30 * 1000;
    // 0.5 W at 20 K/W warms the channel by 10 K, and 30 s are enough to come within 0.01 K of it.
    QVERIFY(qAbs(module->temperature(2) - (base + 10)) < 0.01);
    // A channel without a coupling does not notice the heater.
    QVERIFY(qAbs(module->temperature(1) - base) < 1e-6);
}

void tst_SimulatedCrate::sspdCurrentFollowsBias_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sspdm0") << "sspdm0";
    QTest::newRow("sspdm1") << "sspdm1";
}

void tst_SimulatedCrate::sspdCurrentFollowsBias()
{
    QFETCH(QString, kind);
    QVERIFY(m_link->add(kind, Address));
    // The driver of the M0 talks to both kinds: the codes used here are the same in the two
    // modifications.
    SspdDriverM0 driver;
    m_link->attach(driver, Address);
    bool ok = false;
    driver.dataFloat0()->writeSync(12.0f, &ok, Tries);
    QVERIFY(ok);
    // Two seconds on the crate's clock let the line settle; nothing is waited for in real time.
    m_link->nowMs += 2000;
    QVERIFY(qAbs(driver.dataFloat1()->readSync(&ok, Tries) - 12.0f) < 0.01f);
    QVERIFY(ok);
    // Below the critical current the detector stays superconducting.
    QCOMPARE(driver.dataFloat2()->readSync(&ok, Tries), 0.0f);

    // Flag 1 shorts the line, as a recycle asks.
    driver.statusFlag1()->writeSync(true, &ok, Tries);
    QVERIFY(ok);
    m_link->nowMs += 2000;
    QVERIFY(qAbs(driver.dataFloat1()->readSync(&ok, Tries)) < 0.01f);

    // The short must be lifted before the higher bias can drive a current through the detector.
    driver.statusFlag1()->writeSync(false, &ok, Tries);
    driver.dataFloat0()->writeSync(30.0f, &ok, Tries);
    m_link->nowMs += 2000;
    // Above the critical current it has gone normal.
    QVERIFY(driver.dataFloat2()->readSync(&ok, Tries) > 1000);
}

void tst_SimulatedCrate::sisBiasSweepWalksTheVoltage()
{
    auto *module = static_cast<SimulatedSisBiasSourceModuleM0 *>(
            m_link->add(QStringLiteral("sisbiasm0"), Address));
    QVERIFY(module);
    SisBiasSourceDriverM0 driver;
    m_link->attach(driver, Address);
    // The sweep goes from 1 down to 0 in steps of 0.25, one step every 100 ms. The step is given
    // without a sign; start and end set the direction.
    SimulatedSisBiasSourceModuleM0::SweepParameters parameters{1, 0, 0.25f, 100, 0};
    KM6BSM0_SWEEP_PARAMS_t bytes;
    // The driver takes the parameters as raw bytes, so the layout of the module's struct is what
    // goes over the wire.
    std::memcpy(bytes.bytes.data(), &parameters, sizeof(parameters));
    bool ok = false;
    driver.sweepParams()->writeSync(bytes, &ok, Tries);
    QVERIFY(ok);
    driver.commandA()->executeSync(&ok, Tries);
    QVERIFY(ok);
    QVERIFY(module->isSweeping());

    // 250 ms hold two whole steps: 1, 0.75, 0.5. The started third step does not count yet.
    m_link->nowMs += 250;
    QCOMPARE(driver.dataFloat0()->readSync(&ok, Tries), 0.5f);
    QVERIFY(driver.dataBool()->readSync(&ok, Tries));
    // Long past the last step, the value rests at the end point and the sweep has stopped by
    // itself.
    m_link->nowMs += 10000;
    QCOMPARE(driver.dataFloat0()->readSync(&ok, Tries), 0.0f);
    QVERIFY(!module->isSweeping());
}

void tst_SimulatedCrate::recycleRunsAgainstTheCrate()
{
    using State = TemperatureRecycleInterface::TemperatureRecycleState;
    // The recycle's timers run on the real clock, and so does the crate.
    m_link.reset();
    // A new link replaces the one from init(), so this test starts with an empty crate.
    m_link = std::make_unique<CrateLink>();
    QVERIFY(m_link->open());
    // Starts with relay 1 on, the cold head's, which is the state the recycle has to return to.
    auto *temperatureModule = static_cast<SimulatedTempModuleM1 *>(
            m_link->add(QStringLiteral("tempm1"), 1, {{"relays", 2}}));
    auto *sspdM0 = static_cast<SimulatedSspdModuleM0 *>(m_link->add(QStringLiteral("sspdm0"), 2));
    // Status 0x02 is flag 1 already set, while the M0 module starts with it clear. The recycle
    // must give each detector back its own state, and with equal starts a mix-up would not show.
    auto *sspdM1 = static_cast<SimulatedSspdModuleM1 *>(
            m_link->add(QStringLiteral("sspdm1"), 3, {{"status", 0x02}}));
    QVERIFY(temperatureModule && sspdM0 && sspdM1);
    for (SimulatedModule *module : {static_cast<SimulatedModule *>(temperatureModule),
                                    static_cast<SimulatedModule *>(sspdM0),
                                    static_cast<SimulatedModule *>(sspdM1)}) {
        // An empty clock takes the place of the standing one from add().
        module->setClock({});
    }

    TempDriverM1 temperature;
    SspdDriverM0 m0;
    SspdDriverM1 m1;
    m_link->attach(temperature, 1);
    m_link->attach(m0, 2);
    m_link->attach(m1, 3);
    QList<QObject *> sspdDrivers{&m0, &m1};
    // Declared after the drivers and the list it points to, so it is destroyed before them.
    TemperatureRecycleInterface recycle(&temperature, &sspdDrivers, nullptr);
    // The first states are emitted inside startRecycle(), so the spy has to be there before the
    // call.
    QSignalSpy states(&recycle, &TemperatureRecycleInterface::stateChanged);

    recycle.startRecycle(300, 200, 300);
    // Heating: the pump's relay on, the cold head's off, every detector shorted.
    QCOMPARE(quint8(temperatureModule->relays()), quint8(0x01));
    QVERIFY(sspdM0->data().status.flag1());
    QVERIFY(sspdM1->data().status.flag1());

    // The recycle has left Idle by now, so this waits for its end and is not met at once by the
    // state before the start.
    QTRY_COMPARE_WITH_TIMEOUT(recycle.state(), State::Idle, 5000);
    QList<State> seen;
    for (const QList<QVariant> &arguments : states)
        seen.append(arguments.at(0).value<State>());
    // The whole list is compared, so a state that is skipped, repeated or out of order fails.
    QCOMPARE(seen, (QList<State>{State::StartingRecycle, State::SavingParams, State::SetupSspd,
                                 State::Heating, State::Thermalization, State::CoolingDown,
                                 State::FinishRecycling, State::Idle}));
    // The cold head's relay is on again and the pump's off, as at the start.
    QCOMPARE(quint8(temperatureModule->relays()), quint8(0x02));
    // Flag 1 back as it was before.
    QVERIFY(!sspdM0->data().status.flag1());
    QVERIFY(sspdM1->data().status.flag1());
}

QTEST_GUILESS_MAIN(tst_SimulatedCrate)
#include "tst_simulatedcrate.moc"
