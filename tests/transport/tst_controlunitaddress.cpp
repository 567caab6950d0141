/*
 * Checks how ControlUnitAddress turns typed text into something a connection can use: one function
 * strips padding zeros from a dotted address, one turns text into a QHostAddress, one separates
 * host from port. The three are tested apart, without a network or shared state, from tables of
 * text and wanted result. Text that is no address gives a null QHostAddress, and text that cannot
 * be split gives false.
 */
#include "controlunitaddress.h"

#include <QTest>

class tst_ControlUnitAddress : public QObject
{
    Q_OBJECT

private slots:
    void normalized_data();
    void normalized();
    void parseAddress_data();
    void parseAddress();
    void splitHostAndPort_data();
    void splitHostAndPort();
};

void tst_ControlUnitAddress::normalized_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default manual address") << "127.000.000.001"
                                            << "127.0.0.1";
    // Zeros are stripped from the second part on: 001, 002 and 003 become 1, 2 and 3, while 010
    // stays.
    QTest::newRow("first part keeps its zeros") << "010.001.002.003"
                                                << "010.1.2.3";
    // A part made of zeros keeps one, so 000 becomes 0 and the part does not end up empty.
    QTest::newRow("zero last part") << "192.168.001.000"
                                    << "192.168.1.0";
    QTest::newRow("zeros already single") << "10.0.0.0"
                                          << "10.0.0.0";
    QTest::newRow("leading zeros") << "192.168.001.010"
                                   << "192.168.1.10";
    QTest::newRow("zero inside a part stays") << "10.100.20.105"
                                              << "10.100.20.105";
    QTest::newRow("plain address") << "127.0.0.1"
                                   << "127.0.0.1";
}

void tst_ControlUnitAddress::normalized()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ControlUnitAddress::normalized(text), expected);
}

void tst_ControlUnitAddress::parseAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QHostAddress>("expected");

    QTest::newRow("dotted quad") << "127.0.0.1" << QHostAddress(QStringLiteral("127.0.0.1"));
    // 010 has to mean 10. Read as octal, as some address parsers do, it would be 8.
    QTest::newRow("leading zeros read as decimal")
            << "010.1.2.3" << QHostAddress(QStringLiteral("10.1.2.3"));
    // An address of zeros is still an IPv4 address and differs from the null QHostAddress that
    // marks a failure.
    QTest::newRow("all zero") << "0.0.0.0" << QHostAddress(QStringLiteral("0.0.0.0"));
    QTest::newRow("broadcast") << "255.255.255.255"
                               << QHostAddress(QStringLiteral("255.255.255.255"));
    QTest::newRow("part above 255 is no address") << "192.168.1.300" << QHostAddress();
    QTest::newRow("negative part is no address") << "10.-1.0.1" << QHostAddress();
    QTest::newRow("empty part") << "10..0.1" << QHostAddress();
    QTest::newRow("letters") << "a.b.c.d" << QHostAddress();
    // The wanted value comes from the QHostAddress constructor itself, so this row asks for Qt's
    // own reading of the text.
    QTest::newRow("three parts go to the toolkit")
            << "127.0.1" << QHostAddress(QStringLiteral("127.0.1"));
    QTest::newRow("IPv6") << "::1" << QHostAddress(QHostAddress::LocalHostIPv6);
    QTest::newRow("empty text") << "" << QHostAddress();
    QTest::newRow("host name") << "unit.local" << QHostAddress();
}

void tst_ControlUnitAddress::parseAddress()
{
    QFETCH(QString, text);
    QFETCH(QHostAddress, expected);
    QCOMPARE(ControlUnitAddress::parseAddress(text), expected);
}

void tst_ControlUnitAddress::splitHostAndPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("splits");
    QTest::addColumn<QString>("host");
    // "-" for no port at all, as against an empty one.
    QTest::addColumn<QString>("port");

    QTest::newRow("host") << "10.0.0.7" << true << "10.0.0.7"
                          << "-";
    QTest::newRow("host and port") << "10.0.0.7:9000" << true << "10.0.0.7"
                                   << "9000";
    QTest::newRow("empty port") << "10.0.0.7:" << true << "10.0.0.7"
                                << "";
    // Several colons without brackets mean an IPv6 address, so its last group is not taken for a
    // port.
    QTest::newRow("bare IPv6") << "fe80::1" << true << "fe80::1"
                               << "-";
    QTest::newRow("bracketed IPv6") << "[::1]" << true << "::1"
                                    << "-";
    QTest::newRow("bracketed IPv6 and port") << "[::1]:9876" << true << "::1"
                                             << "9876";
    QTest::newRow("bracket left open") << "[::1" << false << ""
                                       << "-";
    QTest::newRow("something after the bracket") << "[::1]x" << false << ""
                                                 << "-";
}

void tst_ControlUnitAddress::splitHostAndPort()
{
    QFETCH(QString, text);
    QFETCH(bool, splits);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QString splitHost;
    std::optional<QString> splitPort = QStringLiteral("left over");
    QCOMPARE(ControlUnitAddress::splitHostAndPort(text, &splitHost, &splitPort), splits);
    // After a refused text the outputs are not checked, so the host and port cells of those rows
    // have no meaning.
    if (!splits)
        return;
    QCOMPARE(splitHost, host);
    QCOMPARE(splitPort.value_or(QStringLiteral("-")), port);
}

QTEST_APPLESS_MAIN(tst_ControlUnitAddress)
#include "tst_controlunitaddress.moc"
