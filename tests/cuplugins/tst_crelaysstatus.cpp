/*
 * Pins the layout of the single byte behind cRelaysStatus: the mask sits in the upper four bits
 * and the states of relays 0 and 1 in the two lowest. The tests build the byte from its parts,
 * read states back, clear the mask, change one relay and pass the byte through PayloadCodec. Each
 * works on local values, so there is no shared state and no order to keep.
 */
#include "bytesof.h"
#include "crelaysstatus.h"
#include "payloadcodec.h"

#include <QTest>

class tst_cRelaysStatus : public QObject
{
    Q_OBJECT

private slots:
    void byteFromMaskAndStates_data();
    void byteFromMaskAndStates();
    void relayStatesAreTheLowBits_data();
    void relayStatesAreTheLowBits();
    void clearMaskKeepsStates_data();
    void clearMaskKeepsStates();
    void rawByteRoundTrip();
    void setValueSetsStateAndMask_data();
    void setValueSetsStateAndMask();
};

void tst_cRelaysStatus::byteFromMaskAndStates_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("states");
    QTest::addColumn<int>("byte");

    // The mask moves up four bits and the states stay below: 2 << 4 | 1 gives 0x21.
    QTest::newRow("relay 1 concerned, relay 0 set") << 2 << 1 << 0x21;
    QTest::newRow("both concerned, both set") << 3 << 3 << 0x33;
    QTest::newRow("relay 0 concerned, none set") << 1 << 0 << 0x10;
    QTest::newRow("no mask") << 0 << 2 << 0x02;
    // Only the low four bits of the mask survive: 0x12 becomes 2, which gives the same 0x21 as the
    // first row.
    QTest::newRow("mask beyond the nibble is cut") << 0x12 << 1 << 0x21;
}

void tst_cRelaysStatus::byteFromMaskAndStates()
{
    QFETCH(int, mask);
    QFETCH(int, states);
    QFETCH(int, byte);

    // Converted to int so that a failure prints numbers and both sides have the type QCOMPARE
    // requires.
    QCOMPARE(int(cRelaysStatus(uint8_t(mask), uint8_t(states))), byte);
}

void tst_cRelaysStatus::relayStatesAreTheLowBits_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("relay0");
    QTest::addColumn<bool>("relay1");

    QTest::newRow("0x21") << 0x21 << true << false;
    QTest::newRow("0x02") << 0x02 << false << true;
    QTest::newRow("0x03") << 0x03 << true << true;
    // All four mask bits are set, yet both relays must read as off, so a mask bit must not leak
    // into operator[].
    QTest::newRow("mask bits are no states") << 0xF0 << false << false;
    QTest::newRow("bits 2 and 3 are no states") << 0x0C << false << false;
}

void tst_cRelaysStatus::relayStatesAreTheLowBits()
{
    QFETCH(int, byte);
    QFETCH(bool, relay0);
    QFETCH(bool, relay1);

    const cRelaysStatus status(static_cast<uint8_t>(byte));
    QCOMPARE(status[0], relay0);
    QCOMPARE(status[1], relay1);
}

void tst_cRelaysStatus::clearMaskKeepsStates_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("cleared");

    QTest::newRow("full mask, both set") << 0xF3 << 0x03;
    QTest::newRow("relay 1 concerned, relay 0 set") << 0x21 << 0x01;
    // Clearing touches the upper half only: 0x5C loses 0x50 and keeps 0x0C, although those bits
    // belong to neither relay.
    QTest::newRow("bits 2 and 3 stay") << 0x5C << 0x0C;
}

void tst_cRelaysStatus::clearMaskKeepsStates()
{
    QFETCH(int, byte);
    QFETCH(int, cleared);

    cRelaysStatus status(static_cast<uint8_t>(byte));
    status.clearMask();
    QCOMPARE(int(status), cleared);
}

void tst_cRelaysStatus::rawByteRoundTrip()
{
    QCOMPARE(int(cRelaysStatus()), 0);
    // Covers every possible byte, so the class may not normalise or drop bits it has no use for.
    for (int byte = 0; byte < 256; ++byte) {
        const cRelaysStatus status(static_cast<uint8_t>(byte));
        QCOMPARE(int(status), byte);
        // The property's wire form is this one byte.
        QCOMPARE(PayloadCodec<cRelaysStatus>::toBytes(status), bytesOf({byte}));
        // The second byte, 0x5A, must be ignored: decoding takes the first byte of a longer
        // payload.
        QCOMPARE(int(PayloadCodec<cRelaysStatus>::fromBytes(bytesOf({byte, 0x5A}))), byte);
    }
}

void tst_cRelaysStatus::setValueSetsStateAndMask_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("value");
    QTest::addColumn<int>("after");

    QTest::newRow("set relay 0") << 0x00 << 0 << true << 0x11;
    QTest::newRow("set relay 1") << 0x00 << 1 << true << 0x22;
    // Bit 0 is cleared, leaving 0x02, and the mask bit 0x10 is added, giving 0x12. Switching a
    // relay off needs its mask bit just as switching it on does.
    QTest::newRow("clear relay 0, relay 1 stays set") << 0x03 << 0 << false << 0x12;
    // Mask bits add up over calls: 0x13 loses state bit 0x02 and gains 0x20, while 0x10 from
    // before stays, giving 0x31. Several relays can so be changed in one byte.
    QTest::newRow("clear relay 1, relay 0's mask bit stays") << 0x13 << 1 << false << 0x31;
    QTest::newRow("set a set relay") << 0x11 << 0 << true << 0x11;
    QTest::newRow("bits 2 and 3 stay") << 0x0C << 1 << true << 0x2E;
    // Relay 0 is already off, so only its mask bit is added: 0xC0 becomes 0xD0.
    QTest::newRow("upper mask bits stay") << 0xC0 << 0 << false << 0xD0;
}

// A write of the byte applies only to the relays in its mask, so setting a
// state without naming the relay there would be lost on the module.
void tst_cRelaysStatus::setValueSetsStateAndMask()
{
    QFETCH(int, before);
    QFETCH(int, index);
    QFETCH(bool, value);
    QFETCH(int, after);

    cRelaysStatus status(static_cast<uint8_t>(before));
    status.setValue(uint8_t(index), value);
    QCOMPARE(int(status), after);
    QCOMPARE(status[index], value);
}

QTEST_GUILESS_MAIN(tst_cRelaysStatus)
#include "tst_crelaysstatus.moc"
