#include "gpiomap.h"
#include "gpioregisterfile.h"

#include <QFile>
#include <QTest>

#include <cerrno>

namespace {
// The lines of /proc/self/maps that map the file, as "permissions path".
QStringList mappingsOf(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("unreadable")};
    const QStringList lines = QString::fromLocal8Bit(maps.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.endsWith(path))
            found.append(line.section(QLatin1Char(' '), 1, 1) + QLatin1Char(' ') + path);
    }
    return found;
}
} // namespace

class tst_GpioMap : public QObject
{
    Q_OBJECT

private slots:
    void setPinModeWritesOnlyItsField_data();
    void setPinModeWritesOnlyItsField();
    void directionChangesWriteTheirRegisters();
    void whileTransmittingBracketsTheWork_data();
    void whileTransmittingBracketsTheWork();
    void registersAreMappedReadWriteOnly();
    void failureReportsAndFails_data();
    void failureReportsAndFails();
    void withoutDirectionLineNothingIsMapped();
    void chooseDeviceTakesTheUsersChoice_data();
    void chooseDeviceTakesTheUsersChoice();
};

void tst_GpioMap::setPinModeWritesOnlyItsField_data()
{
    QTest::addColumn<int>("pin");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("functionSelect");
    QTest::addColumn<quint32>("expected");

    // Every register starts all ones, so a bit written by mistake shows.
    QTest::newRow("pin 24 output") << 24 << int(GpioMap::Output) << true << 0x08 << 0xFFFF9FFFu;
    QTest::newRow("pin 24 input") << 24 << int(GpioMap::Input) << true << 0x08 << 0xFFFF8FFFu;
    QTest::newRow("pin 0 output") << 0 << int(GpioMap::Output) << true << 0x00 << 0xFFFFFFF9u;
    QTest::newRow("pin 19 output") << 19 << int(GpioMap::Output) << true << 0x04 << 0xCFFFFFFFu;
    QTest::newRow("pin 39 input") << 39 << int(GpioMap::Input) << true << 0x0C << 0xC7FFFFFFu;
    QTest::newRow("another function only clears") << 24 << 4 << true << 0x08 << 0xFFFF8FFFu;
    QTest::newRow("pin 40 has no field") << 40 << int(GpioMap::Output) << false << -1 << 0u;
    QTest::newRow("negative pin") << -1 << int(GpioMap::Output) << false << -1 << 0u;
}

void tst_GpioMap::setPinModeWritesOnlyItsField()
{
    QFETCH(int, pin);
    QFETCH(int, mode);
    QFETCH(bool, result);
    QFETCH(int, functionSelect);
    QFETCH(quint32, expected);

    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    registers.fill(0xFFFFFFFF);
    {
        GpioMap map;
        QVERIFY(map.isMapped());
        QCOMPARE(map.setPinMode(pin, mode), result);
    }
    for (int offset = 0; offset + 4 <= GpioMap::MapSize; offset += 4)
        QCOMPARE(registers.value(offset), offset == functionSelect ? expected : 0xFFFFFFFFu);
}

void tst_GpioMap::directionChangesWriteTheirRegisters()
{
    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    const int functionSelect2 = 0x08;

    QVERIFY(GpioMap::setDirectionTransmit());
    QCOMPARE(registers.value(functionSelect2), 1u << 12);
    QCOMPARE(registers.value(GpioMap::OutputSet0), 0x1000000u);
    QCOMPARE(registers.value(GpioMap::OutputClear0), 0u);

    // Receiving leaves the pin's function alone.
    registers.setValue(functionSelect2, 0);
    QVERIFY(GpioMap::setDirectionReceive());
    QCOMPARE(registers.value(functionSelect2), 0u);
    QCOMPARE(registers.value(GpioMap::OutputClear0), 0x1000000u);
}

void tst_GpioMap::whileTransmittingBracketsTheWork_data()
{
    QTest::addColumn<bool>("deviceUsable");
    QTest::addColumn<bool>("workSucceeds");
    QTest::addColumn<bool>("workRuns");
    QTest::addColumn<bool>("result");

    QTest::newRow("work done") << true << true << true << true;
    QTest::newRow("work failed") << true << false << true << false;
    QTest::newRow("line stuck") << false << true << false << false;
}

void tst_GpioMap::whileTransmittingBracketsTheWork()
{
    QFETCH(bool, deviceUsable);
    QFETCH(bool, workSucceeds);
    QFETCH(bool, workRuns);
    QFETCH(bool, result);

    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    if (!deviceUsable) {
        const QByteArray report = registers.makeDeviceMissing();
        QTest::ignoreMessage(QtCriticalMsg, report.constData());
        QTest::ignoreMessage(QtCriticalMsg, report.constData());
    }

    bool ran = false;
    quint32 setDuringWork = 0;
    quint32 clearedDuringWork = ~0u;
    QCOMPARE(GpioMap::whileTransmitting([&] {
                 ran = true;
                 setDuringWork = registers.value(GpioMap::OutputSet0);
                 clearedDuringWork = registers.value(GpioMap::OutputClear0);
                 return workSucceeds;
             }),
             result);
    QCOMPARE(ran, workRuns);
    if (workRuns) {
        QCOMPARE(setDuringWork, GpioMap::DirectionMask);
        QCOMPARE(clearedDuringWork, 0u);
        // Back to receive, whatever the work did.
        QCOMPARE(registers.value(GpioMap::OutputClear0), GpioMap::DirectionMask);
    }
}

void tst_GpioMap::registersAreMappedReadWriteOnly()
{
    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    {
        GpioMap map;
        QCOMPARE(mappingsOf(registers.path()),
                 QStringList{QStringLiteral("rw-s ") + registers.path()});
        QVERIFY(map.unmap());
        QCOMPARE(mappingsOf(registers.path()), QStringList());
        QVERIFY(!map.setOutputs(1));
    }
    // No mapping outlives a direction change.
    QVERIFY(GpioMap::setDirectionTransmit());
    QVERIFY(GpioMap::setDirectionReceive());
    QCOMPARE(mappingsOf(registers.path()), QStringList());
}

void tst_GpioMap::failureReportsAndFails_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");

    const qint64 whole = GpioMap::MapSize;
    QTest::newRow("missing device")
            << false << whole << qint64(0) << QStringLiteral("can't open %1") << ENOENT;
    // The kernel maps only whole pages.
    QTest::newRow("offset inside a page")
            << true << qint64(4096) << qint64(4) << QStringLiteral("mmap error") << EINVAL;
    // Mapped, the missing part would fault at the first register access.
    const QString tooShort = QStringLiteral("%1 holds %2 bytes, too few for the GPIO registers "
                                            "(180 bytes at offset %3)");
    QTest::newRow("file shorter than the block")
            << true << qint64(0) << qint64(0) << tooShort.arg(QStringLiteral("%1"), "0", "0") << 0;
    QTest::newRow("offset past the file's end")
            << true << whole << qint64(4096) << tooShort.arg(QStringLiteral("%1"), "180", "4096")
            << 0;
}

void tst_GpioMap::failureReportsAndFails()
{
    QFETCH(bool, existing);
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(QString, text);
    QFETCH(int, error);

    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    QVERIFY(QFile::resize(registers.path(), size));
    const QString path = existing ? registers.path() : registers.path() + QLatin1String(".missing");
    GpioMap::setDevice(path, offset);
    QString report = text.arg(path);
    if (error != 0)
        report += QLatin1String(": ") + qt_error_string(error);

    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    QVERIFY(!GpioMap::setDirectionTransmit());
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    QVERIFY(!GpioMap::setDirectionReceive());
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    GpioMap map;
    QVERIFY(!map.isMapped());
    QVERIFY(!map.setPinMode(24, GpioMap::Output));
    QVERIFY(!map.clearOutputs(1));
    QCOMPARE(map.errorString(), report);
    QCOMPARE(registers.value(GpioMap::OutputClear0), 0u);

    // A program can ask before it sends anything.
    QString checked;
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    QVERIFY(!GpioMap::checkDevice(&checked));
    QCOMPARE(checked, report);
}

void tst_GpioMap::withoutDirectionLineNothingIsMapped()
{
    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    registers.makeDeviceMissing();
    GpioMap::setNoDirectionLine();
    QVERIFY(!GpioMap::hasDirectionLine());

    bool ran = false;
    QVERIFY(GpioMap::whileTransmitting([&ran] { return ran = true; }));
    QVERIFY(ran);
    QString error;
    QVERIFY(GpioMap::checkDevice(&error));
    QVERIFY(error.isEmpty());
    QCOMPARE(mappingsOf(registers.path()), QStringList());

    // Naming a device brings the line back.
    GpioMap::setDevice(registers.path(), 0);
    QVERIFY(GpioMap::hasDirectionLine());
    QVERIFY(GpioMap::setDirectionTransmit());
    QCOMPARE(registers.value(GpioMap::OutputSet0), GpioMap::DirectionMask);
}

void tst_GpioMap::chooseDeviceTakesTheUsersChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<bool>("lineSwitched");

    QTest::newRow("none") << QString::fromLatin1(GpioMap::NoDirectionLine) << true << false;
    QTest::newRow("a device") << QStringLiteral("<registers>") << true << true;
    QTest::newRow("a missing device") << QStringLiteral("<registers>.missing") << false << false;
    // The registers file was named before.
    QTest::newRow("nothing, the device set before") << QString() << true << true;
}

void tst_GpioMap::chooseDeviceTakesTheUsersChoice()
{
    QFETCH(QString, choice);
    QFETCH(bool, usable);
    QFETCH(bool, lineSwitched);

    GpioRegisterFile registers;
    QVERIFY(registers.isValid());
    choice.replace(QLatin1String("<registers>"), registers.path());
    const QString report = QStringLiteral("can't open %1: %2").arg(choice, qt_error_string(ENOENT));
    if (!usable)
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));

    QString error;
    QCOMPARE(GpioMap::chooseDevice(choice, 0, &error), usable);
    QCOMPARE(error, usable ? QString() : report);
    if (!usable)
        return;
    QVERIFY(GpioMap::setDirectionTransmit());
    QCOMPARE(registers.value(GpioMap::OutputSet0), lineSwitched ? GpioMap::DirectionMask : 0u);
}

QTEST_APPLESS_MAIN(tst_GpioMap)
#include "tst_gpiomap.moc"
