/*
 * Checks how cUDID turns its bytes into text: six groups of four upper-case hexadecimal digits, in
 * byte order, joined by hyphens.
 */
#include "cudid.h"

#include <QTest>

class tst_cUDID : public QObject
{
    Q_OBJECT

private slots:
    void textForm_data();
    void textForm();
};

void tst_cUDID::textForm_data()
{
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<QString>("text");

    // An empty list selects the default constructor in the test instead of passing bytes.
    QTest::newRow("default is all zero")
            << QList<int>{} << QStringLiteral("0000-0000-0000-0000-0000-0000");
    QTest::newRow("upper-case digits, bytes in order")
            << QList<int>{0x0A, 0x1B, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
            << QStringLiteral("0A1B-2CFF-FFFF-FFFF-FFFF-FFFF");
    QTest::newRow("twelve times AB")
            << QList<int>(12, 0xAB) << QStringLiteral("ABAB-ABAB-ABAB-ABAB-ABAB-ABAB");
    QTest::newRow("leading zeros kept")
            << QList<int>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x20, 0x30}
            << QStringLiteral("0102-0304-0506-0708-0910-2030");
}

void tst_cUDID::textForm()
{
    QFETCH(QList<int>, bytes);
    QFETCH(QString, text);

    // Zeroed first, so that the default row also has the right bytes to compare with. The loop
    // does not check the array's size, so a row must not list more than twelve.
    cUDID::Bytes raw{};
    for (int i = 0; i < bytes.size(); ++i)
        raw[size_t(i)] = quint8(bytes[i]);
    const cUDID udid = bytes.isEmpty() ? cUDID() : cUDID(raw);

    QCOMPARE(udid.toString(), text);
    // 24 digits and 5 hyphens.
    QCOMPARE(udid.toString().size(), 29);
    QCOMPARE(udid.bytes(), raw);
}

QTEST_GUILESS_MAIN(tst_cUDID)
#include "tst_cudid.moc"
