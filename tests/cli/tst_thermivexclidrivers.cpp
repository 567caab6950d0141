/*
 * Runs the command-line client against fakes and compares its exit code, its output and the
 * requests that arrived with what each case expects. For the TCP cases init() starts a fresh fake
 * unit, a test gives it answers (through acknowledgeAll() where whole modules are needed), at()
 * points the client at it, and requestsAt() tells what it received. The serial cases use a
 * pseudo-terminal pair instead, with the client on end A and the module's side on end B, and a
 * file in place of the GPIO registers. Answers must be in place before the client starts. In the
 * cases here exit code 0 means done, 1 that the device, the line or the connection failed the run,
 * and 2 that the request itself was refused.
 */
#include "cliprocess.h"
#include "fakebootloader.h"
#include "fakecontrolunit.h"
#include "fakemodules.h"
#include "gpiomap.h"
#include "gpioregisterfile.h"
#include "heaterdriverm0records.h"
#include "payloadcodec.h"
#include "ptypair.h"
#include "sspddriverm1records.h"
#include "zandleframe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {
// The expected messages below spell this address out, as in "module 3" and "bus 3", and the serial
// test puts 3 in its frames, so a new value here has to be carried over to them.
constexpr quint8 Bus = 3;

// What the fake unit sees of one request.
using Request = std::pair<int, QByteArray>;

// The module's type and modification, which the client reads before a
// write to make sure the module is of the kind --driver names.
constexpr int IdentityReads[] = {6, 7};

// Has the module at Bus tell its type and modification, as the client asks
// them before a write, and before anything of the relays.
void answerIdentity(FakeControlUnit *unit, const QByteArray &type, const QByteArray &modification)
{
    // The setup goes by position: entry 0 is the code that returns the type, entry 1 the one that
    // returns the modification. Swapping the entries would swap the two texts.
    unit->setAnswer(Bus, IdentityReads[0], type);
    unit->setAnswer(Bus, IdentityReads[1], modification);
}

// A firmware image of those bytes in dir; empty when it cannot be written.
QString firmwareImage(const QTemporaryDir &dir, const QByteArray &bytes)
{
    // The name is fixed, so a second image in the same directory replaces the first. The file is
    // closed, and with that flushed, when it goes out of scope, so the bytes are there before the
    // caller starts a client on the path.
    const QString path = dir.filePath(QStringLiteral("module.bin"));
    QFile file(path);
    // A short write counts as a failure like a file that does not open. Callers check for the
    // empty path before they go on.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Gives the requests sent to one address in the order they arrived, without the identity reads.
// Tests can therefore compare the whole list with the few requests they mean, whether or not the
// client first asked the module what it is; a test about the identity reads themselves could not
// use this.
QList<Request> requestsAt(const FakeControlUnit &unit, quint8 address)
{
    QList<Request> requests;
    for (const FakeFrame &frame : unit.receivedFrames()) {
        // std::count over the two codes serves as a "contains": 0 keeps the frame, 1 drops it.
        // Command 23 is kept, for instance, and 6 is dropped.
        if (frame.address == address && !std::count(std::begin(IdentityReads),
                                                     std::end(IdentityReads), frame.command))
            requests.append({frame.command, frame.payload});
    }
    return requests;
}

// The same codes as in IdentityReads, under names for acknowledgeAll(). The two places have to
// agree, or requestsAt() would leave identity reads in its list.
constexpr quint8 DeviceTypeRead = 6;
constexpr quint8 ModificationRead = 7;

// The type and modification of the module at each bus address.
using Identities = QHash<quint8, std::pair<QByteArray, QByteArray>>;

// Answers by command code: the first byte of the relay byte's or the SSPD
// status's, or the whole answer to any other command.
using Answers = QHash<int, QByteArray>;

constexpr quint8 RelaysRead = FakeModules::RelaysRead;
constexpr quint8 SspdStatusRead = FakeModules::SspdStatusRead;

// The modules for the recycle tests: the one with the relays at Bus, an SSPD module M0 at 4 and an
// SSPD module M1 at 5. It matches the argument "4,5:m1", where an address without a suffix stands
// for modification M0.
const Identities Crate{{Bus, {"KM6TDM1", "M1"}}, {4, {"KM6SDM0V1", "M0"}}, {5, {"KM6SDM1", "M1"}}};
} // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup(), which it calls around
// each row, and the _data slots, which fill the table for the test of the same name. A new test
// has to be a private slot to be run, and its _data slot must carry its exact name.
class tst_ThermivexCliDrivers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyDriverReadsThroughItsTable_data();
    void everyDriverReadsThroughItsTable();
    void recordFieldSetReadsThenWritesTheWholeRecord();
    void writeOnlyFlagIsSentAndCannotBeRead();
    void listShowsAccessAndFields();
    void relayShowsAndSwitchesWithItsPolarity_data();
    void relayShowsAndSwitchesWithItsPolarity();
    void relaySwitchNotReadBackEndsWithOne_data();
    void relaySwitchNotReadBackEndsWithOne();
    void relayOffForComesBackOn();
    void relayOffForWhoseSwitchOffNeverTookEndsWithOne();
    void recycleRunsEveryPhase();
    void interruptedRecycleSwitchesTheRelaysBack();
    void serialLineCarriesTheSameRequests_data();
    void serialLineCarriesTheSameRequests();
    void firmwareLoadsThroughThePty_data();
    void firmwareLoadsThroughThePty();
    void missingFirmwareFileIsBadUsage();
    void firmwareLoadNamesThePortItCannotOpen();
    void clientTellsWhatHappened_data();
    void clientTellsWhatHappened();
    void refusedConnectionIsNamed();
    void serialLineRefusesWhatWouldHarm_data();
    void serialLineRefusesWhatWouldHarm();

private:
    // The fake unit's module at Bus; the row's --timeout, else 200 ms.
    QStringList at(const QStringList &arguments) const
    {
        const QStringList timeout = arguments.contains(QStringLiteral("--timeout"))
                                            ? QStringList()
                                            : QStringList{"--timeout", "200"};
        return arguments
               + QStringList{"--unit", QStringLiteral("127.0.0.1:%1").arg(m_unit->port()), "--bus",
                             QString::number(Bus)}
               + timeout;
    }

    // Modules at the addresses of identities that acknowledge everything:
    // four zero bytes read as a float or a record alike, and what is written
    // to the relay byte or to an SSPD module's flag 1 is what a read gives
    // back, as a switch is checked. An address not in identities is silent.
    void acknowledgeAll(const Identities &identities, const Answers &answers = {});

    // Both are made anew for each row, so that answers and received frames do not carry over.
    // m_modules is given a plain pointer to m_unit, which therefore has to outlive it.
    std::unique_ptr<FakeControlUnit> m_unit;
    std::unique_ptr<FakeModules> m_modules;
};

// The unit has to exist before the modules that are attached to it, and it has to listen before
// at() asks for its port. A failed QVERIFY here keeps the test function from running on a unit
// that does not listen.
void tst_ThermivexCliDrivers::init()
{
    m_unit = std::make_unique<FakeControlUnit>();
    m_modules = std::make_unique<FakeModules>(m_unit.get());
    QVERIFY(m_unit->listen());
}

// The reverse of init(): the modules go first because they were built on the unit's pointer.
void tst_ThermivexCliDrivers::cleanup()
{
    m_modules.reset();
    m_unit.reset();
}

// Sets up a module for each entry in steps from the general to the particular: a default for
// whatever has no answer of its own, then the row's answers, then the identity, then the state of
// the relays or of the SSPD flag. The answers go to each address alike, so a row with two modules
// gives both the same ones.
void tst_ThermivexCliDrivers::acknowledgeAll(const Identities &identities, const Answers &answers)
{
    // Without an entry in answers this is 0, which means both relays clear or an SSPD status with
    // no flag set. An entry for one of these codes needs at least one byte, as at(0) has no
    // meaning on an empty array.
    const auto firstByte = [&answers](quint8 read) {
        return quint8(answers.value(read, QByteArray(1, '\0')).at(0));
    };
    for (auto module = identities.cbegin(); module != identities.cend(); ++module) {
        const quint8 address = module.key();
        // Four bytes because that is the size of a float; a command without an answer of its own
        // thus reads as 0 instead of going unanswered.
        m_unit->setDefaultAnswer(address, QByteArray(4, '\0'));
        for (auto answer = answers.cbegin(); answer != answers.cend(); ++answer)
            m_unit->setAnswer(address, quint8(answer.key()), answer.value());
        // Set after the row's answers, so that an entry for 6 or 7 among them does not replace the
        // identity the row names.
        m_unit->setAnswer(address, DeviceTypeRead, module->first);
        m_unit->setAnswer(address, ModificationRead, module->second);
        m_modules->setUdid(address, FakeModules::udid(address));
        // The codes of the relay byte and of the SSPD status mean other
        // things to other kinds.
        if (module->first == "KM6TDM1")
            m_modules->setRelays(address, firstByte(RelaysRead));
        else if (module->first.startsWith("KM6SD"))
            m_modules->setSspdStatus(address, firstByte(SspdStatusRead));
    }
}

void tst_ThermivexCliDrivers::everyDriverReadsThroughItsTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");

    // Each member that is set has its own value, so a swapped pair would show in the output.
    // dataFloat1 is left alone and is expected as 0. The fields are printed one to a line as
    // record.field, and the status byte in hexadecimal.
    KM6SDM1_Data_t sspd;
    sspd.dataFloat0 = 1;
    sspd.dataFloat3 = 3.5f;
    sspd.dataFloat2 = -2;
    sspd.status = KM6SDM1_Status_t(0x05);
    QTest::newRow("sspd m1 record, fields in the module's order")
            << "sspdm1"
            << "data" << 16 << PayloadCodec<KM6SDM1_Data_t>::toBytes(sspd)
            << "data.dataFloat0\t1\ndata.dataFloat3\t3.5\ndata.dataFloat1\t0\n"
               "data.dataFloat2\t-2\ndata.status\t0x05";
    // The value that is a record field above is read here by its own command, 53, and printed bare
    // without a name. 0.75 and 0.25 are exact in binary, so the text has no rounding to allow for.
    QTest::newRow("sspd m1 float of its own code")
            << "sspdm1"
            << "dataFloat3" << 53 << PayloadCodec<float>::toBytes(0.75f) << "0.75";
    QTest::newRow("heater float") << "heaterm0"
                                  << "eepromFloat2" << 29 << PayloadCodec<float>::toBytes(0.25f)
                                  << "0.25";
    // The byte sent is 0xFB, which has to come out as the signed -5 and not as 251.
    QTest::newRow("heater char") << "heaterm0"
                                 << "dataChar1" << 21 << QByteArray(1, char(-5)) << "-5";
    // Forty letters 'a' are hexadecimal text for 20 bytes of 0xAA, which the client prints as 20
    // pairs with spaces between them. trimmed() takes off the space that repeated() leaves at the
    // end.
    QTest::newRow("bias source sweep bytes")
            << "sisbiasm0"
            << "sweepParams" << 47 << QByteArray::fromHex(QByteArray(40, 'a'))
            << QString("aa ").repeated(20).trimmed();
    // 0x07 rather than 0x01, so that a flag is shown to be true for a set byte other than 1.
    QTest::newRow("control line flag") << "sislinem0"
                                       << "auxFlag" << 21 << QByteArray(1, '\x07') << "true";
    QTest::newRow("temperature m1 switcher by name")
            << "tempm1"
            << "switcherMode" << 44 << QByteArray(1, '\x01') << "auto";
    // A value outside the known names is printed as its number, so that the reader still learns
    // what the module holds.
    QTest::newRow("temperature m1 switcher mode without a name")
            << "tempm1"
            << "switcherMode" << 44 << QByteArray(1, '\x07') << "7";
    QTest::newRow("common text") << "common"
                                 << "firmwareVersion" << 9 << QByteArray("2.1") << "2.1";
}

// Checks one row's property both ways: the request must carry the command code of the driver's
// table with no payload, and the answer must be decoded by that property's type. The list is
// compared whole, so a further request to the module, or a repeat, fails the test.
void tst_ThermivexCliDrivers::everyDriverReadsThroughItsTable()
{
    QFETCH(QString, kind);
    QFETCH(QString, property);
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);

    m_unit->setAnswer(Bus, quint8(command), answer);
    const CliRun run = CliRun::of(at({"get", property, "--driver", kind}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), expected);
    QCOMPARE(requestsAt(*m_unit, Bus), QList<Request>({{command, QByteArray()}}));
}

// A field cannot be written alone: the client reads the record with 23, changes the named fields
// and sends the whole of it with 24. Fields that were not named must come back unchanged, or
// setting one constant would wipe the others.
void tst_ThermivexCliDrivers::recordFieldSetReadsThenWritesTheWholeRecord()
{
    // Values other than zero in fields the command does not name (eepromFloat0, eepromFloat3 and
    // the first half of eepromPair1) show whether they survive. A record built from zeros instead
    // of from the read would lose them.
    KM6HT0V0_EEPROM_Const_t eeprom;
    eeprom.eepromPair1 = {5, 6};
    eeprom.eepromFloat0 = 1;
    eeprom.eepromFloat3 = 9;
    m_unit->setAnswer(Bus, 23, PayloadCodec<KM6HT0V0_EEPROM_Const_t>::toBytes(eeprom));
    // An empty payload is the acknowledgement of a write.
    m_unit->setAnswer(Bus, 24, QByteArray());
    answerIdentity(m_unit.get(), "KM6HTM0V0", "M0");

    const CliRun run = CliRun::of(at({"set", "eepromConst", "eepromFloat1=2.5",
                                      "eepromPair1.second=-1", "--driver", "heaterm0"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // The expected record is the one read plus the two changes: eepromPair1 goes from {5, 6} to
    // {5, -1} and eepromFloat1 becomes 2.5, while eepromFloat0 stays 1 and eepromFloat3 stays 9.
    KM6HT0V0_EEPROM_Const_t written = eeprom;
    written.eepromFloat1 = 2.5f;
    written.eepromPair1.second = -1;
    // Read, written whole, and read back.
    const QList<Request> requests = requestsAt(*m_unit, Bus);
    // Checked before the elements are used, since at() on a shorter list would end the program
    // instead of failing the test.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0), Request(23, QByteArray()));
    QCOMPARE(requests.at(1).first, 24);
    QCOMPARE(requests.at(2), Request(23, QByteArray()));
    // Implied by the comparison of the bytes that follows, but a failure here names the field,
    // where the bytes give just a line of hexadecimal.
    QCOMPARE(PayloadCodec<KM6HT0V0_EEPROM_Const_t>::fromBytes(requests.at(1).second).eepromFloat1,
             2.5f);
    QCOMPARE(requests.at(1).second, PayloadCodec<KM6HT0V0_EEPROM_Const_t>::toBytes(written));
}

// A flag without a read command can be set but not checked afterwards, so exactly one request is
// expected, with no read back behind it. Asking for its value is refused as bad usage, with code
// 2.
void tst_ThermivexCliDrivers::writeOnlyFlagIsSentAndCannotBeRead()
{
    m_unit->setAnswer(Bus, 56, QByteArray());
    answerIdentity(m_unit.get(), "KM6SDM1", "M1");
    const CliRun set = CliRun::of(at({"set", "statusFlag3", "on", "--driver", "sspdm1"}));
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QCOMPARE(requestsAt(*m_unit, Bus), QList<Request>({{56, QByteArray(1, '\x01')}}));

    const CliRun get = CliRun::of(at({"get", "statusFlag3", "--driver", "sspdm1"}));
    QCOMPARE(get.exitCode, 2);
    QVERIFY2(get.err.contains(QLatin1String("statusFlag3 cannot be read")), qPrintable(get.err));
}

// The listing comes from the client's own tables, so these runs are given no unit and no bus
// address. The kinds are compared in order and as a full list: a new driver has to be added here
// as well.
void tst_ThermivexCliDrivers::listShowsAccessAndFields()
{
    const CliRun kinds = CliRun::of({"list"});
    QCOMPARE(kinds.exitCode, 0);
    QCOMPARE(kinds.lines(), QStringList({"common", "tempm0", "tempm1", "sspdm0", "sspdm1",
                                         "heaterm0", "sisbiasm0", "sislinem0"}));

    const CliRun heater = CliRun::of({"list", "--driver", "heaterm0"});
    QCOMPARE(heater.exitCode, 0);
    const QStringList lines = heater.lines();
    // The types in words, as the service describes them, not in C++.
    QVERIFY(lines.contains(QStringLiteral("deviceType\tread\ttext")));
    QVERIFY(lines.contains(
            QStringLiteral("data\tread\ta record of the fields dataChar0, dataChar1, dataFloat")));
    // The range joins both ways of writing one byte: -128 to 127 signed and 0 to 255 unsigned.
    QVERIFY(lines.contains(QStringLiteral("  dataChar1\ta whole number from -128 to 255")));
    QVERIFY(lines.contains(QStringLiteral("dataFloat\tread/write\ta number")));
    QVERIFY(lines.contains(QStringLiteral("commandB\tcommand")));

    const CliRun json = CliRun::of({"list", "--driver", "sspdm0", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray entries = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // Looks the entry up by name rather than by position, so that commands added to the driver do
    // not break the test. The result is checked against end() before it is used.
    const auto params = std::find_if(entries.begin(), entries.end(), [](const QJsonValue &entry) {
        return entry[QLatin1String("name")] == QLatin1String("params");
    });
    QVERIFY(params != entries.end());
    QCOMPARE((*params)[QLatin1String("type")].toString(),
             QStringLiteral("a record of the fields paramFloat0, paramFloat1, paramFloat2, "
                            "paramFloat3, paramUint"));
}

void tst_ThermivexCliDrivers::relayShowsAndSwitchesWithItsPolarity_data()
{
    QTest::addColumn<QStringList>("arguments");
    // An empty array means that no write may be sent, just the read.
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("shown");

    // The unit answers the read with relay 0 set, relay 1 clear.
    QTest::newRow("show") << QStringList{} << QByteArray() << "relay0\ton\nrelay1\toff";
    QTest::newRow("show active low")
            << QStringList{"--active-low"} << QByteArray() << "relay0\toff\nrelay1\ton";
    // In the byte written the high four bits choose the relays and the low four give their new
    // state. 0x22 chooses relay 1 (0x20) and sets it (0x02), so the module goes from 0x01 to 0x03
    // and relay 0 keeps its state without having been read first.
    QTest::newRow("relay 1 on, relay 0 untouched")
            << QStringList{"on", "--relay", "1"} << QByteArray(1, '\x22')
            << "relay0\ton\nrelay1\ton";
    // With --active-low a clear bit is "on", so switching relay 0 off sends 0x11: chosen by 0x10,
    // set by 0x01. The polarity holds for the display of both relays, which is why relay 1, whose
    // bit is clear, shows as on.
    QTest::newRow("active-low off sets the bit")
            << QStringList{"off", "--relay", "0", "--active-low"} << QByteArray(1, '\x11')
            << "relay0\toff\nrelay1\ton";
    // 0x30 chooses both relays and leaves both state bits clear, so one write switches the two
    // together.
    QTest::newRow("both off") << QStringList{"off", "--relay", "all"} << QByteArray(1, '\x30')
                              << "relay0\toff\nrelay1\toff";
}

void tst_ThermivexCliDrivers::relayShowsAndSwitchesWithItsPolarity()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);

    acknowledgeAll({{Bus, {"KM6TDM1", "M1"}}}, {{RelaysRead, QByteArray(1, '\x01')}});
    const CliRun run = CliRun::of(at(QStringList{"relay"} + arguments));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), shown);

    // The order matters: the write comes first and the read after it, so what is shown is the
    // module's state after the switch. Plain "relay" sends the read alone.
    QList<Request> expected;
    if (!written.isEmpty())
        expected.append({43, written});
    expected.append({42, QByteArray()});
    QCOMPARE(requestsAt(*m_unit, Bus), expected);
}

void tst_ThermivexCliDrivers::relaySwitchNotReadBackEndsWithOne_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Relay 0 set, relay 1 clear, and so they stay.
    QTest::newRow("relay 1 on") << QStringList{"on", "--relay", "1"}
                                << "relay1 of module 3 did not switch on";
    // Relay 1 was off before, so it reads back as asked, and the message names relay 0.
    QTest::newRow("both off") << QStringList{"off", "--relay", "all"}
                              << "relay0 of module 3 did not switch off";
}

// The module acknowledges the write but keeps its relays as they were. The client must notice this
// from the read back and end with 1, since an acknowledgement alone does not prove that a relay
// moved.
void tst_ThermivexCliDrivers::relaySwitchNotReadBackEndsWithOne()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    acknowledgeAll({{Bus, {"KM6TDM1", "M1"}}}, {{RelaysRead, QByteArray(1, '\x01')}});
    m_modules->setStuck(Bus, true);
    const CliRun run = CliRun::of(at(QStringList{"relay"} + arguments));
    QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
    // The relays as the module reads them back, not as asked.
    QCOMPARE(run.out.trimmed(), QStringLiteral("relay0\ton\nrelay1\toff"));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Shows that the switch was really sent; otherwise unchanged relays would prove nothing.
    QCOMPARE(requestsAt(*m_unit, Bus).constFirst().first, int(FakeModules::RelaysWrite));
}

// The client itself has to send the switch-back, so the writes are picked out of the requests and
// their order is checked. The reads between them are left open.
void tst_ThermivexCliDrivers::relayOffForComesBackOn()
{
    acknowledgeAll({{Bus, {"KM6TDM1", "M1"}}}, {{RelaysRead, QByteArray(1, '\x03')}});
    const CliRun run = CliRun::of(at({"relay", "off-for", "150", "--relay", "0"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    QList<QByteArray> writes;
    for (const Request &request : requestsAt(*m_unit, Bus)) {
        if (request.first == 43)
            writes.append(request.second);
    }
    // Off, then on again by itself; the control's end may say on once more.
    QVERIFY(writes.size() >= 2);
    // 0x10 chooses relay 0 and clears it, 0x11 chooses it and sets it again. Neither has bit 0x20,
    // so relay 1, which was on at the start (0x03), is not touched.
    QCOMPARE(writes.at(0), QByteArray(1, '\x10'));
    QCOMPARE(writes.at(1), QByteArray(1, '\x11'));
}

void tst_ThermivexCliDrivers::relayOffForWhoseSwitchOffNeverTookEndsWithOne()
{
    // Relay 0 stays on: the switch-back reads back as asked, the switch-off
    // never did.
    acknowledgeAll({{Bus, {"KM6TDM1", "M1"}}}, {{RelaysRead, QByteArray(1, '\x03')}});
    m_modules->setStuck(Bus, true);
    const CliRun run = CliRun::of(at({"relay", "off-for", "150", "--relay", "0"}));
    QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
    QVERIFY2(run.err.contains(QStringLiteral("relay0 switch off not acknowledged: relay0 of module "
                                             "%1 did not switch (relay byte 0x03)")
                                      .arg(Bus)),
             qPrintable(run.err));
}

// Uses phases of 0.1 so that a whole cycle fits in a test, and checks the order of the states the
// client reports as well as the flag writes at the SSPD modules.
void tst_ThermivexCliDrivers::recycleRunsEveryPhase()
{
    acknowledgeAll(Crate);
    const CliRun run = CliRun::of(at({"recycle", "--sspd", "4,5:m1", "--heating", "0.1",
                                      "--thermalization", "0.1", "--cooling", "0.1"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList states;
    // Drops the first tab-separated column of the line and keeps the rest, which is the name of
    // the state.
    for (const QString &line : run.lines())
        states.append(line.section(QLatin1Char('\t'), 1));
    QCOMPARE(states, QStringList({"Starting Recycle", "Saving Params", "Setup SSPD", "Heating",
                                  "Thermalization", "Cooling Down", "Finish Recycling"}));

    // Flag 1 of each SSPD held on, then put back as it was (off: the
    // status read as zero).
    QCOMPARE(requestsAt(*m_unit, 4).count({23, QByteArray(1, '\x01')}), 1);
    QCOMPARE(requestsAt(*m_unit, 4).count({23, QByteArray(1, '\x00')}), 1);
    QCOMPARE(requestsAt(*m_unit, 5).count({23, QByteArray(1, '\x01')}), 1);
}

// Stopping the client in the middle of a cycle must not leave the crate in its heating state. The
// phases of 60 are far longer than the waits here, so the cycle cannot end by itself and pass for
// an interrupted one.
void tst_ThermivexCliDrivers::interruptedRecycleSwitchesTheRelaysBack()
{
    acknowledgeAll(Crate);
    // Run through QProcess directly, because the test has to act while the client is still
    // running.
    QProcess process;
    QByteArray out;
    connect(&process, &QProcess::readyReadStandardOutput, &process,
            [&] { out += process.readAllStandardOutput(); });
    process.start(QStringLiteral(THERMIVEX_CLI_PATH),
                  at({"recycle", "--sspd", "4", "--heating", "60", "--thermalization", "60",
                      "--cooling", "60"}));
    // Also stops waiting when the client has ended early, which the next check then reports at
    // once instead of after the full 5 seconds. The wait keeps the event loop running, which the
    // readyRead connection needs.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("Heating") || process.state() == QProcess::NotRunning,
                             5000);
    QCOMPARE(process.state(), QProcess::Running);
    // Forgets what the setup and the heating sent, so that the writes found below can have been
    // sent only after this point. Without it a write from the setup could pass for the
    // switch-back.
    m_unit->clearReceived();
    process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 5000);

    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("recycle aborted"));
    // Both relays on again (relay 1 active high, relay 0 active low), and
    // the SSPD's flag put back.
    const QList<Request> requests = requestsAt(*m_unit, Bus);
    QVERIFY(requests.contains(Request(43, QByteArray(1, '\x22'))));
    QVERIFY(requests.contains(Request(43, QByteArray(1, '\x10'))));
    QVERIFY(requestsAt(*m_unit, 4).contains(Request(23, QByteArray(1, '\x00'))));
}

void tst_ThermivexCliDrivers::serialLineCarriesTheSameRequests_data()
{
    QTest::addColumn<bool>("directionLine");

    QTest::newRow("direction line of the GPIO registers") << true;
    // An adapter that switches by itself: no register is touched.
    QTest::newRow("no direction line") << false;
}

// Plays the module by hand on end B: it waits for the client's request, compares it byte for byte
// with the expected frame and writes the answer. at() is not used, since the client talks to the
// line and not to the fake unit.
void tst_ThermivexCliDrivers::serialLineCarriesTheSameRequests()
{
    QFETCH(bool, directionLine);

    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());

    QProcess process;
    // One try and a generous timeout: the test reads one request and answers it once, so a
    // repeated request would have nobody to answer it.
    process.start(QStringLiteral(THERMIVEX_CLI_PATH),
                  {"get", "temperature", "--driver", "tempm0", "--serial", pty.path(PtyPair::A),
                   "--gpio-device", directionLine ? gpio.path() + QStringLiteral(":0") : "none",
                   "--bus", "3", "--timeout", "3000", "--tries", "1"});
    const QByteArray request = zandleFrameOf(Message{3, 17, QByteArray()});
    QCOMPARE(pty.read(PtyPair::B, int(request.size()), 5000), request);
    QVERIFY(pty.write(PtyPair::B,
                      zandleFrameOf(Message{3, 17, PayloadCodec<float>::toBytes(77.5f)})));
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("77.5"));
    // The client must have put the direction line's bit into the set register when it was given
    // the GPIO file, and must have left that register at 0 when it was told "none".
    QCOMPARE(gpio.value(GpioMap::OutputSet0), directionLine ? GpioMap::DirectionMask : 0u);
}

void tst_ThermivexCliDrivers::firmwareLoadsThroughThePty_data()
{
    QTest::addColumn<QByteArrayList>("packetAnswers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("packets");

    // The image of 300 bytes takes three packets. The last answer of a list serves for the packets
    // after it too, so a single "Ok" covers all three.
    QTest::newRow("loaded") << QByteArrayList{"Ok"} << 0 << "" << 3;
    // The second packet fails, and the erase and programming start again.
    QTest::newRow("loaded after a restart") << QByteArrayList{"Ok", "No", "Ok"} << 0 << "" << 5;
    // A failed packet starts a new cycle from the first one, so with each first packet refused,
    // three cycles are three packets.
    QTest::newRow("device refuses every packet")
            << QByteArrayList{"Xx"} << 1 << "Programming device gave up after 3 cycles" << 3;
}

// Loads an image into a fake bootloader on the far end of the line and reads the client's JSON
// events. The bootloader uses the pty, so it is declared after it and goes before it, and it has
// to be started before the client, whose run is over when CliRun::of returns.
void tst_ThermivexCliDrivers::firmwareLoadsThroughThePty()
{
    QFETCH(QByteArrayList, packetAnswers);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(int, packets);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = firmwareImage(dir, QByteArray(300, '\x5A'));
    QVERIFY(!image.isEmpty());

    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    FakeBootloader device(&pty);
    device.setAnswers('P', packetAnswers);
    device.start();

    const CliRun run = CliRun::of({"load-firmware", image, "--serial", pty.path(PtyPair::A),
                                   "--gpio-device", gpio.path() + QStringLiteral(":0"), "--json"});
    QCOMPARE(run.exitCode, exitCode);
    // A failed load has to say why: the message must be there, and no line may consist of the
    // program's name alone. What follows concerns progress and completion, so it is left to the
    // rows that succeed.
    if (exitCode != 0) {
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("thermivex-cli: \n")), qPrintable(run.err));
        return;
    }
    // A restart is progress, not an error.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QList<int> progress;
    for (const QString &line : run.lines()) {
        // With --json each line has to be an object by itself. Text that does not parse gives an
        // empty object, so isEmpty() catches both that and an object without content.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!event.isEmpty(), qPrintable(line));
        QVERIFY2(!event.contains(QLatin1String("error")), qPrintable(line));
        if (event.contains(QLatin1String("progress")))
            progress.append(event.value(QLatin1String("progress")).toInt());
    }
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.constLast(), 100);
    // Never past 100, though the loader counts the last packet's fill bytes.
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    // Two packets of the broken cycle and three of the full one make the 5 of the restart row.
    QCOMPARE(device.kinds().count('P'), packets);
    QVERIFY(run.lines().constLast().contains(QLatin1String("\"loaded\"")));
}

// The image is good and no direction line is asked for, so the port is the one thing left that can
// fail. Its path lies in a fresh temporary directory, where no such file exists.
void tst_ThermivexCliDrivers::firmwareLoadNamesThePortItCannotOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = firmwareImage(dir, QByteArray(300, '\x5A'));
    QVERIFY(!image.isEmpty());
    const QString port = dir.filePath(QStringLiteral("ttyMissing"));

    const CliRun run = CliRun::of({"load-firmware", image, "--serial", port, "--gpio-device",
                                   QLatin1String(GpioMap::NoDirectionLine)});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("thermivex-cli: cannot open serial port %1: No such "
                                             "file or directory")
                                      .arg(port)),
             qPrintable(run.err));
}

// A firmware file that cannot be read counts as a wrong argument, hence code 2, where a port that
// cannot be opened gives 1.
void tst_ThermivexCliDrivers::missingFirmwareFileIsBadUsage()
{
    const CliRun run = CliRun::of(
            {"load-firmware", "/nonexistent/module.bin", "--serial", "/dev/null"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("cannot read firmware file /nonexistent/module.bin")),
             qPrintable(run.err));
}

// Each row is one run against the modules in identities. An empty out or err demands that the
// stream is empty, "*" leaves the output unchecked, err is otherwise a part of the message, and
// notSent lists the command codes that must not have reached the unit at whatever address.
void tst_ThermivexCliDrivers::clientTellsWhatHappened_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Identities>("identities");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QList<int>>("notSent");

    const Identities heater{{Bus, {"KM6HTM0V0", "M0"}}};
    const Identities crate{{Bus, {"KM6TDM1", "M1"}}, {4, {"KM6HTM0V0", "M0"}}};
    // Brings its own --timeout, so at() does not add the default, and a silent module is given up
    // sooner.
    const QStringList recycle{"recycle", "--heating", "0.1", "--thermalization", "0.1", "--cooling",
                              "0.1",     "--timeout", "100"};
    // The heater's dataFloat reads with 17 and writes with 18; the relays
    // write with 43, the SSPD flag 1 with 23.
    QTest::newRow("value the module holds, and the difference")
            << QStringList{"set", "dataFloat", "50", "--driver", "heaterm0", "--json"} << heater
            << Answers{{17, PayloadCodec<float>::toBytes(10)}} << 0 << "{\"dataFloat\":10}"
            << "thermivex-cli: module holds 10 (asked 50)" << QList<int>{};
    // The leading minus must be taken as part of the value and not as the start of an option.
    QTest::newRow("negative value")
            << QStringList{"set", "dataFloat", "-3", "--driver", "heaterm0"} << heater
            << Answers{{17, PayloadCodec<float>::toBytes(-3)}} << 0 << ""
            << "" << QList<int>{};
    QTest::newRow("not a number") << QStringList{"set", "dataFloat", "nan", "--driver", "heaterm0"}
                                  << heater << Answers{} << 2 << ""
                                  << "dataFloat: invalid value 'nan' (expected a finite number)"
                                  << QList<int>{18};
    QTest::newRow("minus infinity")
            << QStringList{"set", "dataFloat", "-inf", "--driver", "heaterm0"} << heater
            << Answers{} << 2 << ""
            << "expected a finite number" << QList<int>{18};
    // No module is set up at 9. The recycle has to find this out before it switches a relay (43)
    // or holds a flag (23), as the crate would otherwise be left halfway into a cycle.
    QTest::newRow("recycle with a silent SSPD module")
            << recycle + QStringList{"--sspd", "9"} << crate << Answers{} << 1 << ""
            << "no answer from the SSPD module at bus 9" << QList<int>{43, 23};
    // Address 4 answers, but as a heater. An answer alone is not enough, then: the identity has to
    // match the kind the recycle will write to.
    QTest::newRow("recycle with a heater for an SSPD module")
            << recycle + QStringList{"--sspd", "4"} << crate << Answers{} << 1 << ""
            << "the module at bus 4 is KM6HTM0V0 M0 (heaterm0), not an SSPD bias module M0"
            << QList<int>{43, 23};
    QTest::newRow("recycle with an SSPD module of the other modification")
            << recycle + QStringList{"--sspd", "5:m1"}
            << Identities{{Bus, {"KM6TDM1", "M1"}}, {5, {"KM6SDM0V1", "M0"}}} << Answers{} << 1
            << ""
            << "(sspdm0), not an SSPD bias module M1" << QList<int>{43, 23};
    // Run anyway, but not reported as done: the flag was never held nor
    // put back.
    QTest::newRow("recycle forced past a silent SSPD module")
            << recycle + QStringList{"--sspd", "9", "--force"} << crate << Answers{} << 1 << "*"
            << "flag 1 of SSPD module 9 not put back: module 9 did not answer" << QList<int>{};

    // Without --driver the module's identity names the kind.
    const Identities temperature{{Bus, {"KM6TDM0V1", "M0"}}};
    QTest::newRow("kind from the module's identity")
            << QStringList{"get", "dataFloat"} << heater
            << Answers{{17, PayloadCodec<float>::toBytes(2.5f)}} << 0 << "2.5" << ""
            << QList<int>{};
    // An unknown type is no failure: the common commands still work, with a remark on the error
    // stream beside the answer.
    QTest::newRow("a type of no known kind: the common commands")
            << QStringList{"get", "deviceType"} << Identities{{Bus, {"XYZ1", "M0"}}} << Answers{}
            << 0 << "XYZ1" << "module type 'XYZ1' is of no kind the catalogue knows"
            << QList<int>{};
    // With no identity to go by there is no telling which table applies, so the read of dataFloat
    // (17) must not be sent on a guess.
    QTest::newRow("a silent module without --driver")
            << QStringList{"get", "dataFloat"} << Identities{} << Answers{} << 1 << ""
            << "no answer from the module at bus 3" << QList<int>{17};
    // A --driver the module contradicts writes nothing unless forced.
    QTest::newRow("write with another module's driver")
            << QStringList{"set", "dataFloat", "1", "--driver", "heaterm0"} << temperature
            << Answers{} << 1 << ""
            << "the module at bus 3 is KM6TDM0V1 M0 (tempm0), not heaterm0: nothing sent"
            << QList<int>{18};
    // A command without a value is held back in the same way as a write; 13 is the code of
    // commandA.
    QTest::newRow("command with another module's driver")
            << QStringList{"run", "commandA", "--driver", "heaterm0"} << temperature << Answers{}
            << 1 << "" << "not heaterm0: nothing sent" << QList<int>{13};
    QTest::newRow("write forced with another module's driver")
            << QStringList{"set", "dataFloat", "1", "--driver", "heaterm0", "--force", "--json"}
            << temperature << Answers{{17, PayloadCodec<float>::toBytes(1)}} << 0
            << "{\"dataFloat\":1}" << "" << QList<int>{};
    // A read changes nothing in the module, so the driver named is used as it is and no remark is
    // expected.
    QTest::newRow("read with another module's driver is believed")
            << QStringList{"get", "dataFloat", "--driver", "heaterm0"} << temperature
            << Answers{{17, PayloadCodec<float>::toBytes(4.5f)}} << 0 << "4.5" << ""
            << QList<int>{};
}

void tst_ThermivexCliDrivers::clientTellsWhatHappened()
{
    QFETCH(QStringList, arguments);
    QFETCH(Identities, identities);
    QFETCH(Answers, answers);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QList<int>, notSent);

    acknowledgeAll(identities, answers);
    const CliRun run = CliRun::of(at(arguments));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    if (out != QLatin1String("*"))
        QCOMPARE(run.out.trimmed(), out);
    if (err.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // Goes through the frames of all addresses, unlike requestsAt(), because a recycle could write
    // to the wrong module as well as to the one at Bus.
    for (const FakeFrame &frame : m_unit->receivedFrames())
        QVERIFY2(!notSent.contains(frame.command), qPrintable(QString::number(frame.command)));
}

void tst_ThermivexCliDrivers::refusedConnectionIsNamed()
{
    // A port that was just free refuses.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The port has to be taken before close(), as a server that no longer listens reports 0.
    const QString unit = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    const CliRun run = CliRun::of(
            {"get", "temperature", "--driver", "tempm0", "--unit", unit, "--bus", "0"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("cannot connect to %1: Connection refused").arg(unit)),
             qPrintable(run.err));
    // A connection that was refused must not be reported as a silent module, which would send the
    // user to the wrong end of the fault.
    QVERIFY2(!run.err.contains(QLatin1String("no answer")), qPrintable(run.err));
}

void tst_ThermivexCliDrivers::serialLineRefusesWhatWouldHarm_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<qint64>("gpioFileSize");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");

    const QStringList get{"get", "temperature", "--driver", "tempm0",  "--bus",
                          "3",   "--timeout",   "100",      "--tries", "1"};
    // The %1 stays open here, because the path of the GPIO file is known only once the test has
    // created it.
    const QString tooShort = QStringLiteral("cannot switch the RS-485 direction line: %1 holds 10 "
                                            "bytes, too few for the GPIO registers");
    // The GPIO file has its full size in this row, so the empty image is the one reason to refuse.
    // It is refused as bad usage, with code 2, before the erase that would precede programming.
    QTest::newRow("empty firmware image")
            << QStringList{"load-firmware"} << QByteArray() << qint64(GpioMap::MapSize) << 2
            << "is empty: the module would be left without a program";
    QTest::newRow("GPIO file shorter than the registers")
            << get << QByteArray() << qint64(10) << 1 << tooShort;
    QTest::newRow("GPIO file shorter than the registers, firmware load")
            << QStringList{"load-firmware"} << QByteArray(300, 'x') << qint64(10) << 1 << tooShort;
}

// Gives the client a line that works and one thing that does not, and checks that it refuses
// before a byte is sent. The far end of the pty is the witness for that.
void tst_ThermivexCliDrivers::serialLineRefusesWhatWouldHarm()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, image);
    QFETCH(qint64, gpioFileSize);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the firmware rows need a file; its path goes right behind the command, before the
    // options are added.
    if (arguments.constFirst() == QLatin1String("load-firmware")) {
        const QString path = firmwareImage(dir, image);
        QVERIFY(!path.isEmpty());
        arguments.append(path);
    }
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    // Cuts the valid register file down to the row's size; 10 bytes are too few to be mapped as
    // registers.
    QVERIFY(QFile::resize(gpio.path(), gpioFileSize));

    const CliRun run = CliRun::of(
            arguments + QStringList{"--serial", pty.path(PtyPair::A), "--gpio-device", gpio.path()});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.err.contains(err.arg(gpio.path())), qPrintable(run.err));
    // Nothing went out on the line.
    QCOMPARE(pty.read(PtyPair::B, 1, 200), QByteArray());
}

// The class is declared in this .cpp, so the code that moc makes for its Q_OBJECT has to be
// included here, after the class, for the test to link.
QTEST_MAIN(tst_ThermivexCliDrivers)
#include "tst_thermivexclidrivers.moc"
