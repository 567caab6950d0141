#ifndef SSPDDRIVERFIXTURE_H
#define SSPDDRIVERFIXTURE_H

#include "driverpropertywriteonly.h"
#include "moduledrivertables.h"

#include <QTest>

#include <array>

// The two SSPD drivers differ in their tables only. What every module driver
// shares (records, fields, slots, common codes) is checked for both in
// tst_recordmirroring; the checks below are the SSPD modules' own, the
// status byte and the six switches that each write one bit of it, written
// once against a driver's table. Each test states its part of the table as
// SspdTable<Driver>:
//   static constexpr int StatusOffset;                 the status byte in the live data
//   static constexpr std::array<int, 6> FlagCommands;  statusFlag1 ... statusFlag6
template<typename Driver>
struct SspdTable;

template<typename Driver>
class SspdDriverFixture : public ModuleDriverFixture
{
public:
    using Table = SspdTable<Driver>;
    // The live-data record, first in the table.
    static constexpr int Data = 0;

    SspdDriverFixture()
        : ModuleDriverFixture(moduleDriverTable<Driver>())
    {}

    Driver &sspd() const { return static_cast<Driver &>(*driver); }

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

    // A flag goes out as one byte on its own command, and its acknowledgement
    // changes that one bit of the record's status byte.
    void statusFlagWriteSetsOneBit()
    {
        QFETCH(int, flag);
        QFETCH(bool, on);
        QFETCH(int, before);
        QFETCH(int, after);
        QByteArray image = pattern(table.records.at(Data).size, 0x20);
        image[Table::StatusOffset] = char(before);
        QVERIFY(readRecord(Data, image));
        clearTraffic();
        const quint8 command = quint8(Table::FlagCommands.at(flag - 1));
        unit.setAnswer(Address, command, {});

        bool ok = false;
        statusFlag(flag)->writeSync(on, &ok, Tries);
        QVERIFY(ok);

        QCOMPARE(unit.receivedFrames(), (QList<FakeFrame>{{Address, command, bytesOf({on})}}));
        QCOMPARE(spy(Data).size(), 1);
        QCOMPARE(signalCount(), 1);
        QByteArray expected = image;
        expected[Table::StatusOffset] = char(after);
        QCOMPARE(held(Data), masked(Data, expected));
        QCOMPARE(announced(Data), masked(Data, expected));
    }

    // Flag writes with no read between them build on one another: each
    // starts from the status byte the one before it announced.
    void flagWritesBuildOnEachOther()
    {
        QFETCH(int, before);
        QFETCH(QList<int>, steps);
        QFETCH(QByteArray, announced);
        QByteArray image = pattern(table.records.at(Data).size, 0x20);
        image[Table::StatusOffset] = char(before);
        QVERIFY(readRecord(Data, image));
        clearTraffic();
        for (int command : Table::FlagCommands)
            unit.setAnswer(Address, quint8(command), {});

        for (int i = 0; i < steps.size(); ++i) {
            const int flag = qAbs(steps.at(i));
            bool ok = false;
            statusFlag(flag)->writeSync(steps.at(i) > 0, &ok, Tries);
            QVERIFY(ok);
            QCOMPARE(spy(Data).size(), i + 1);
            const QByteArray shown = this->announced(Data);
            QCOMPARE(quint8(shown.at(Table::StatusOffset)), quint8(announced.at(i)));
            QCOMPARE(shown.left(Table::StatusOffset), image.left(Table::StatusOffset));
        }
        QCOMPARE(unit.receivedFrames().size(), steps.size());
    }

    // Every bit pattern of the status byte is a status and travels unchanged,
    // with its flags readable one by one; a bool from the wire reads as 0 or 1
    // whatever byte the module sent, and no answer of boolSetting is
    // announced. Under the undefined-behaviour sanitizer a bool holding any
    // other byte stops the test.
    void wireBytesStayValid()
    {
        QFETCH(int, wireByte);
        QByteArray image = pattern(table.records.at(Data).size, 0x20);
        image[Table::StatusOffset] = char(wireByte);
        QVERIFY(readRecord(Data, image));
        QVERIFY(checkStatus(sspd().data()->value().status, wireByte));
        QVERIFY(checkStatus(sspd().status()->value(), wireByte));
        QCOMPARE(held(Data), masked(Data, image));

        unit.setAnswer(Address, 21, bytesOf({wireByte ^ 0xFF}));
        bool ok = false;
        sspd().status()->readSync(&ok, Tries);
        QVERIFY(ok);
        QVERIFY(checkStatus(sspd().status()->value(), wireByte ^ 0xFF));
        QCOMPARE(quint8(announced(Data).at(Table::StatusOffset)), quint8(wireByte ^ 0xFF));
        clearTraffic();

        const bool set = wireByte != 0;
        unit.setAnswer(Address, 51, bytesOf({wireByte}));
        unit.setAnswer(Address, 52, {});
        QCOMPARE(sspd().boolSetting()->readSync(&ok, Tries), set);
        QVERIFY(ok);
        QCOMPARE(imageOf(sspd().boolSetting()->value()), bytesOf({set}));
        sspd().boolSetting()->writeSync(!set, &ok, Tries);
        QVERIFY(ok);
        QCOMPARE(unit.receivedFrames(),
                 (QList<FakeFrame>{{Address, 51, {}}, {Address, 52, bytesOf({!set})}}));
        QCOMPARE(sspd().boolSetting()->value(), set);
        QCOMPARE(signalCount(), 0);
    }

private:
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

    DriverPropertyWriteOnly<bool> *statusFlag(int flag) const
    {
        const std::array<DriverPropertyWriteOnly<bool> *, 6> flags{sspd().statusFlag1(),
                                                                   sspd().statusFlag2(),
                                                                   sspd().statusFlag3(),
                                                                   sspd().statusFlag4(),
                                                                   sspd().statusFlag5(),
                                                                   sspd().statusFlag6()};
        return flags.at(std::size_t(flag - 1));
    }
};

#endif // SSPDDRIVERFIXTURE_H
