#ifndef SSPDDRIVERFIXTURE_H
#define SSPDDRIVERFIXTURE_H

#include "drivercommand.h"
#include "driverfixture.h"
#include "driverproperty.h"
#include "driverpropertywriteonly.h"
#include "payloadcodec.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <functional>
#include <memory>
#include <type_traits>

// The two SSPD drivers differ only in their tables: codes, offsets, record
// types. The checks below are written once against a driver's table, which
// each test states as SspdTable<Driver> with its codes and offsets written
// out as numbers, so that a wrong code or offset in a driver shows.

enum class SspdRecord { Data, Params, Eeprom };
Q_DECLARE_METATYPE(SspdRecord)

// Whether an acknowledged write of a field shows in its record at once.
enum class SspdWrite { Silent, Announced };

// One field property and the place in its record that it mirrors.
template<typename Driver>
struct SspdField
{
    const char *name;
    SspdRecord record;
    quint8 readCommand;
    quint8 writeCommand;
    int offset;
    SspdWrite write;
    std::function<QByteArray(const Driver &)> valueImage;
    // Writes the value whose image is given; empty for a read-only field.
    std::function<void(Driver &, const QByteArray &, bool *)> writeImage;
};

template<typename Driver, typename Property>
SspdField<Driver> sspdField(const char *name, SspdRecord record,
                            Property *(Driver::*property)() const, int readCommand,
                            int writeCommand, int offset, SspdWrite write = SspdWrite::Silent)
{
    using Value = std::decay_t<decltype(std::declval<Property &>().value())>;
    const auto valueImage = [property](const Driver &driver) {
        return imageOf((driver.*property)()->value());
    };
    std::function<void(Driver &, const QByteArray &, bool *)> writeImage;
    if constexpr (std::is_same_v<Property, DriverProperty<Value>>) {
        writeImage = [property](Driver &driver, const QByteArray &image, bool *ok) {
            (driver.*property)()->writeSync(PayloadCodec<Value>::fromBytes(image), ok, 5);
        };
    }
    return {name,   record, quint8(readCommand), quint8(writeCommand),
            offset, write,  valueImage,          writeImage};
}

// Stated by each test for its driver:
//   static constexpr int StatusOffset;                 the status byte in the live data
//   static constexpr std::array<int, 6> FlagCommands;  statusFlag1 ... statusFlag6
//   static QList<SspdField<Driver>> fields();
//   static QStringList methods();                      signature and parameter names
//   static QStringList typeNames();                    the record types of the signals and slots
template<typename Driver>
struct SspdTable;

template<typename Driver>
class SspdDriverFixture : public DriverFixture<Driver>
{
public:
    using Table = SspdTable<Driver>;
    using Data = std::decay_t<decltype(std::declval<Driver &>().data()->value())>;
    using Params = std::decay_t<decltype(std::declval<Driver &>().params()->value())>;
    using Eeprom = std::decay_t<decltype(std::declval<Driver &>().eepromConst()->value())>;
    static constexpr quint8 Address = DriverFixture<Driver>::Address;
    static constexpr int Tries = 5;

    SspdDriverFixture()
        : dataUpdated(&this->driver, &Driver::dataUpdated)
        , paramsUpdated(&this->driver, &Driver::paramsUpdated)
        , eepromConstUpdated(&this->driver, &Driver::eepromConstUpdated)
    {}

    static void addRecordRows()
    {
        QTest::addColumn<SspdRecord>("record");
        QTest::newRow("live data") << SspdRecord::Data;
        QTest::newRow("parameters") << SspdRecord::Params;
        QTest::newRow("EEPROM constants") << SspdRecord::Eeprom;
    }

    static void addFieldRows(bool writableOnly)
    {
        QTest::addColumn<int>("field");
        const auto fields = Table::fields();
        for (int i = 0; i < fields.size(); ++i) {
            const SspdField<Driver> &field = fields.at(i);
            if (writableOnly && !field.writeImage)
                continue;
            const int command = writableOnly ? field.writeCommand : field.readCommand;
            QTest::addRow("%s, command %d", field.name, command) << i;
        }
    }

    static void addFlagRows()
    {
        QTest::addColumn<int>("flag");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        for (int flag = 1; flag <= 6; ++flag) {
            const int mask = 1 << flag;
            QTest::addRow("statusFlag%d true over 0x00", flag) << flag << true << 0x00 << mask;
            QTest::addRow("statusFlag%d false over 0xFF", flag)
                    << flag << false << 0xFF << (0xFF & ~mask);
            QTest::addRow("statusFlag%d true over its own bit", flag)
                    << flag << true << mask << mask;
        }
    }

    // A step is a flag number, negative for a write of false; announced holds
    // the status byte each step must announce.
    static void addFlagSequenceRows()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QByteArray>("announced");
        QTest::newRow("two flags set") << 0x00 << QList<int>{1, 4} << bytesOf({0x02, 0x12});
        QTest::newRow("two flags cleared") << 0xFF << QList<int>{-3, -6} << bytesOf({0xF7, 0xB7});
        QTest::newRow("set, set, clear the first")
                << 0x81 << QList<int>{2, 5, -2} << bytesOf({0x85, 0xA5, 0xA1});
    }

    static void addWireBoolRows()
    {
        QTest::addColumn<int>("wireByte");
        QTest::newRow("0x00") << 0x00;
        QTest::newRow("0x01") << 0x01;
        QTest::newRow("0x0B") << 0x0B;
        QTest::newRow("0xA5") << 0xA5;
        QTest::newRow("0xFE") << 0xFE;
    }

    // An answer to a record's read command refreshes every field property of
    // that record and announces the record once, byte for byte.
    void wholeRecordRefreshesEveryField()
    {
        QFETCH(SspdRecord, record);
        const QByteArray image = pattern(recordSize(record), 0x20);
        QVERIFY(readRecord(record, image));

        QCOMPARE(spy(record).size(), 1);
        QCOMPARE(signalCount(), 1);
        QCOMPARE(heldImage(record), image.left(valueSize(record)));
        QCOMPARE(announcedImage(record), image.left(valueSize(record)));
        int mirrored = 0;
        for (const SspdField<Driver> &field : Table::fields()) {
            if (field.record != record)
                continue;
            const QByteArray value = field.valueImage(this->driver);
            QVERIFY2(value == image.mid(field.offset, value.size()), field.name);
            mirrored += int(value.size());
        }
        // Every byte but the padding has a field that mirrors it.
        QCOMPARE(mirrored, valueSize(record));
    }

    // An answer to a field's read command replaces exactly that field's bytes
    // of the record as it stands and announces the record once.
    void fieldAnswerReplacesItsBytes()
    {
        QFETCH(int, field);
        const SspdField<Driver> mirror = Table::fields().at(field);
        QVERIFY(readEveryRecord());
        const QByteArray answer = pattern(mirror.valueImage(this->driver).size(), 0x81);

        this->unit.sendToClients(FakeFrame{Address, mirror.readCommand, answer}.toBytes());
        QTRY_COMPARE(spy(mirror.record).size(), 1);

        QCOMPARE(signalCount(), 1);
        QCOMPARE(mirror.valueImage(this->driver), answer);
        QByteArray expected = m_before[int(mirror.record)];
        expected.replace(mirror.offset, answer.size(), answer);
        QCOMPARE(heldImage(mirror.record), expected.left(valueSize(mirror.record)));
        QCOMPARE(announcedImage(mirror.record), expected.left(valueSize(mirror.record)));
        QVERIFY(otherRecordsAsBefore(mirror.record));
    }

    // A write goes out on the field's write command with the value's bytes.
    // Its acknowledgement leaves the field's value alone; it changes the
    // record, and announces it, only for a field that announces its writes.
    void fieldWrite()
    {
        QFETCH(int, field);
        const SspdField<Driver> mirror = Table::fields().at(field);
        QVERIFY(readEveryRecord());
        const QByteArray before = m_before[int(mirror.record)];
        const QByteArray sent = pattern(mirror.valueImage(this->driver).size(), 0x81);
        this->unit.setAnswer(Address, mirror.writeCommand, {});

        bool ok = false;
        mirror.writeImage(this->driver, sent, &ok);
        QVERIFY(ok);

        QCOMPARE(this->unit.receivedFrames(),
                 (QList<FakeFrame>{{Address, mirror.writeCommand, sent}}));
        QCOMPARE(mirror.valueImage(this->driver), before.mid(mirror.offset, sent.size()));
        QByteArray expected = before;
        if (mirror.write == SspdWrite::Announced) {
            QCOMPARE(spy(mirror.record).size(), 1);
            expected.replace(mirror.offset, sent.size(), sent);
            QCOMPARE(announcedImage(mirror.record), expected.left(valueSize(mirror.record)));
        }
        QCOMPARE(signalCount(), mirror.write == SspdWrite::Announced ? 1 : 0);
        QCOMPARE(heldImage(mirror.record), expected.left(valueSize(mirror.record)));
        QVERIFY(otherRecordsAsBefore(mirror.record));
    }

    // A flag goes out as one byte on its own command, and its acknowledgement
    // changes that one bit of the record's status byte.
    void statusFlagWriteSetsOneBit()
    {
        QFETCH(int, flag);
        QFETCH(bool, on);
        QFETCH(int, before);
        QFETCH(int, after);
        QByteArray image = pattern(recordSize(SspdRecord::Data), 0x20);
        image[Table::StatusOffset] = char(before);
        QVERIFY(readRecord(SspdRecord::Data, image));
        clearTraffic();
        const quint8 command = quint8(Table::FlagCommands.at(flag - 1));
        this->unit.setAnswer(Address, command, {});

        bool ok = false;
        statusFlag(flag)->writeSync(on, &ok, Tries);
        QVERIFY(ok);

        QCOMPARE(this->unit.receivedFrames(), (QList<FakeFrame>{{Address, command, bytesOf({on})}}));
        QCOMPARE(dataUpdated.size(), 1);
        QCOMPARE(signalCount(), 1);
        QByteArray expected = image;
        expected[Table::StatusOffset] = char(after);
        QCOMPARE(heldImage(SspdRecord::Data), expected.left(valueSize(SspdRecord::Data)));
        QCOMPARE(announcedImage(SspdRecord::Data), expected.left(valueSize(SspdRecord::Data)));
    }

    // Flag writes with no read between them build on one another: each
    // starts from the status byte the one before it announced.
    void flagWritesBuildOnEachOther()
    {
        QFETCH(int, before);
        QFETCH(QList<int>, steps);
        QFETCH(QByteArray, announced);
        QByteArray image = pattern(recordSize(SspdRecord::Data), 0x20);
        image[Table::StatusOffset] = char(before);
        QVERIFY(readRecord(SspdRecord::Data, image));
        clearTraffic();
        for (int command : Table::FlagCommands)
            this->unit.setAnswer(Address, quint8(command), {});

        for (int i = 0; i < steps.size(); ++i) {
            const int flag = qAbs(steps.at(i));
            bool ok = false;
            statusFlag(flag)->writeSync(steps.at(i) > 0, &ok, Tries);
            QVERIFY(ok);
            QCOMPARE(dataUpdated.size(), i + 1);
            const QByteArray shown = announcedImage(SspdRecord::Data);
            QCOMPARE(quint8(shown.at(Table::StatusOffset)), quint8(announced.at(i)));
            QCOMPARE(shown.left(Table::StatusOffset), image.left(Table::StatusOffset));
        }
        QCOMPARE(this->unit.receivedFrames().size(), steps.size());
    }

    // Every bit pattern of the status byte is a status and travels unchanged,
    // with its flags readable one by one; a bool from the wire reads as 0 or 1
    // whatever byte the module sent, and no answer of boolSetting is
    // announced. Under the undefined-behaviour sanitizer a bool holding any
    // other byte stops the test.
    void wireBytesStayValid()
    {
        QFETCH(int, wireByte);
        QByteArray image = pattern(recordSize(SspdRecord::Data), 0x20);
        image[Table::StatusOffset] = char(wireByte);
        QVERIFY(readRecord(SspdRecord::Data, image));
        QVERIFY(checkStatus(this->driver.data()->value().status, wireByte));
        QVERIFY(checkStatus(this->driver.status()->value(), wireByte));
        QCOMPARE(heldImage(SspdRecord::Data), image.left(valueSize(SspdRecord::Data)));

        this->unit.setAnswer(Address, 21, bytesOf({wireByte ^ 0xFF}));
        bool ok = false;
        this->driver.status()->readSync(&ok, Tries);
        QVERIFY(ok);
        QVERIFY(checkStatus(this->driver.status()->value(), wireByte ^ 0xFF));
        QCOMPARE(quint8(announcedImage(SspdRecord::Data).at(Table::StatusOffset)),
                 quint8(wireByte ^ 0xFF));
        clearTraffic();

        const bool set = wireByte != 0;
        this->unit.setAnswer(Address, 51, bytesOf({wireByte}));
        this->unit.setAnswer(Address, 52, {});
        QCOMPARE(this->driver.boolSetting()->readSync(&ok, Tries), set);
        QVERIFY(ok);
        QCOMPARE(imageOf(this->driver.boolSetting()->value()), bytesOf({set}));
        this->driver.boolSetting()->writeSync(!set, &ok, Tries);
        QVERIFY(ok);
        QCOMPARE(this->unit.receivedFrames(),
                 (QList<FakeFrame>{{Address, 51, {}}, {Address, 52, bytesOf({!set})}}));
        QCOMPARE(this->driver.boolSetting()->value(), set);
        QCOMPARE(signalCount(), 0);
    }

    // The driver's own properties take no code of the common part: every
    // common property still receives the answers to its code.
    void commonCommandsStayRegistered()
    {
        const QStringList texts{"KM6SDM", "1", "hw 2", "fw 3", "bias source"};
        for (int i = 0; i < texts.size(); ++i)
            this->unit.setAnswer(Address, quint8(6 + i), texts.at(i).toUtf8());
        this->unit.setAnswer(Address, 5, QByteArray(12, '\x5C'));
        QVERIFY(this->driver.getDeviceInfo());
        QCOMPARE(this->driver.deviceType()->value(), texts.at(0));
        QCOMPARE(this->driver.modification()->value(), texts.at(1));
        QCOMPARE(this->driver.hardwareVersion()->value(), texts.at(2));
        QCOMPARE(this->driver.firmwareVersion()->value(), texts.at(3));
        QCOMPARE(this->driver.description()->value(), texts.at(4));
        QCOMPARE(this->driver.udid()->value().toString(),
                 QStringLiteral("5C5C-5C5C-5C5C-5C5C-5C5C-5C5C"));

        const std::array<DriverCommand *, 5> commands{this->driver.init(),
                                                      this->driver.auxCommand1(),
                                                      this->driver.auxCommand2(),
                                                      this->driver.enterBootloader(),
                                                      this->driver.writeEeprom()};
        const std::array<quint8, 5> codes{0, 1, 2, 11, 12};
        // Shared with the handlers, which live as long as the driver.
        const auto acknowledged = std::make_shared<std::array<int, 5>>();
        QByteArray frames;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            commands[i]->writeHandlers().addHandler([acknowledged, i] { ++acknowledged->at(i); });
            frames += FakeFrame{Address, codes[i], {}}.toBytes();
        }
        QSignalSpy eepromWrited(&this->driver, &Driver::eepromWrited);
        this->unit.sendToClients(frames);
        QTRY_COMPARE(*acknowledged, (std::array<int, 5>{1, 1, 1, 1, 1}));
        QCOMPARE(eepromWrited.size(), 1);
        QCOMPARE(signalCount(), 0);
    }

    // Signals 0 to 2, then the private slots 3 to 6, with their parameter
    // names; every record type is known by its name, so records can be
    // queued.
    void metaObjectListsSignalsThenSlots()
    {
        const QMetaObject &meta = Driver::staticMetaObject;
        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            const bool signal = i - meta.methodOffset() < 3;
            QCOMPARE(method.methodType(), signal ? QMetaMethod::Signal : QMetaMethod::Slot);
            QCOMPARE(method.access(), signal ? QMetaMethod::Public : QMetaMethod::Private);
            methods.append(QString::fromLatin1(method.methodSignature()) + QLatin1Char(' ')
                           + QString::fromLatin1(method.parameterNames().join(',')));
        }
        QCOMPARE(methods, Table::methods());

        for (const QString &name : Table::typeNames())
            QVERIFY2(QMetaType::fromName(name.toLatin1()).isValid(), qPrintable(name));

        QByteArray queued;
        QObject::connect(
                &this->driver, &Driver::dataUpdated, &this->unit,
                [&queued](const Data &data) { queued = imageOf(data); }, Qt::QueuedConnection);
        const QByteArray image = pattern(recordSize(SspdRecord::Data), 0x20);
        QVERIFY(readRecord(SspdRecord::Data, image));
        QTRY_COMPARE(queued.left(valueSize(SspdRecord::Data)),
                     image.left(valueSize(SspdRecord::Data)));
    }

    QSignalSpy dataUpdated;
    QSignalSpy paramsUpdated;
    QSignalSpy eepromConstUpdated;

private:
    // Bytes first, first + 1, ...: no two fields alike, and with first below
    // 0x7F or above 0x80 no float among them is a NaN, whose bits a copy
    // need not keep.
    static QByteArray pattern(qsizetype size, int first)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(first + i);
        return bytes;
    }

    static int recordSize(SspdRecord record)
    {
        switch (record) {
        case SspdRecord::Data:
            return int(sizeof(Data));
        case SspdRecord::Params:
            return int(sizeof(Params));
        case SspdRecord::Eeprom:
            return int(sizeof(Eeprom));
        }
        return 0;
    }

    // The bytes before the padding. A record property keeps its padding as
    // the module sent it, but a record handed out by value need not carry
    // it: the 16 bytes of a live-data record of modification 0 come back in
    // registers, padding left behind.
    static int valueSize(SspdRecord record)
    {
        return record == SspdRecord::Data ? Table::StatusOffset + 1 : recordSize(record);
    }

    static quint8 readCommand(SspdRecord record)
    {
        return record == SspdRecord::Data ? 16 : record == SspdRecord::Params ? 29 : 41;
    }

    template<typename Status>
    static bool checkStatus(const Status &status, int byte)
    {
        const std::array<bool, 8> flags{status.flag0(), status.flag1(), status.flag2(),
                                        status.flag3(), status.flag4(), status.flag5(),
                                        status.flag6(), status.flag7()};
        for (int bit = 0; bit < 8; ++bit) {
            if (flags[bit] != bool(byte >> bit & 1)
                || imageOf(flags[bit]) != bytesOf({byte >> bit & 1}))
                return false;
        }
        return status.byte() == byte;
    }

    QSignalSpy &spy(SspdRecord record)
    {
        return record == SspdRecord::Data     ? dataUpdated
               : record == SspdRecord::Params ? paramsUpdated
                                              : eepromConstUpdated;
    }

    int signalCount() const
    {
        return int(dataUpdated.size() + paramsUpdated.size() + eepromConstUpdated.size());
    }

    // The record a property holds, up to its padding.
    QByteArray heldImage(SspdRecord record) const
    {
        switch (record) {
        case SspdRecord::Data:
            return imageOf(this->driver.data()->value()).left(valueSize(record));
        case SspdRecord::Params:
            return imageOf(this->driver.params()->value()).left(valueSize(record));
        case SspdRecord::Eeprom:
            return imageOf(this->driver.eepromConst()->value()).left(valueSize(record));
        }
        return {};
    }

    // The last record the signal carried, up to its padding.
    QByteArray announcedImage(SspdRecord record)
    {
        const QVariant value = spy(record).last().first();
        return QByteArray(static_cast<const char *>(value.constData()), valueSize(record));
    }

    DriverPropertyWriteOnly<bool> *statusFlag(int flag) const
    {
        const std::array<DriverPropertyWriteOnly<bool> *, 6> flags{this->driver.statusFlag1(),
                                                                   this->driver.statusFlag2(),
                                                                   this->driver.statusFlag3(),
                                                                   this->driver.statusFlag4(),
                                                                   this->driver.statusFlag5(),
                                                                   this->driver.statusFlag6()};
        return flags.at(std::size_t(flag - 1));
    }

    bool readRecord(SspdRecord record, const QByteArray &image)
    {
        this->unit.setAnswer(Address, readCommand(record), image);
        bool ok = false;
        switch (record) {
        case SspdRecord::Data:
            this->driver.data()->readSync(&ok, Tries);
            break;
        case SspdRecord::Params:
            this->driver.params()->readSync(&ok, Tries);
            break;
        case SspdRecord::Eeprom:
            this->driver.eepromConst()->readSync(&ok, Tries);
            break;
        }
        return ok;
    }

    // Reads the three records, each a pattern of its own, and forgets the
    // traffic that took.
    bool readEveryRecord()
    {
        for (SspdRecord record : {SspdRecord::Data, SspdRecord::Params, SspdRecord::Eeprom}) {
            m_before[int(record)] = pattern(recordSize(record), 0x20 + int(record));
            if (!readRecord(record, m_before[int(record)]))
                return false;
        }
        clearTraffic();
        return true;
    }

    bool otherRecordsAsBefore(SspdRecord changed) const
    {
        for (SspdRecord record : {SspdRecord::Data, SspdRecord::Params, SspdRecord::Eeprom}) {
            if (record != changed
                && heldImage(record) != m_before[int(record)].left(valueSize(record)))
                return false;
        }
        return true;
    }

    void clearTraffic()
    {
        this->unit.clearReceived();
        dataUpdated.clear();
        paramsUpdated.clear();
        eepromConstUpdated.clear();
    }

    std::array<QByteArray, 3> m_before;
};

#endif // SSPDDRIVERFIXTURE_H
