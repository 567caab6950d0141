#include "bootloader.h"

#include "bytesof.h"
#include "czandleprotocolpc.h"
#include "directionlinewatcher.h"
#include "fakebootloader.h"
#include "gpiomap.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "zandleframe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace {
// Answer time-out for the requests a row leaves unanswered.
constexpr int SilenceMs = 100;
// The holds of a few writes, since a relay's latency varies.
constexpr int Repetitions = 5;

// The packets of an image as the bootloader must receive them, built from
// the image alone.
QByteArrayList packetsOf(const QByteArray &image)
{
    // An image of 300 bytes gives three packets, at offsets 0, 128 and 256. An empty image never
    // enters the loop and gives none.
    QByteArrayList packets;
    for (qsizetype offset = 0; offset < image.size(); offset += 128) {
        QByteArray data = image.mid(offset, 128);
        // mid() returns fewer bytes at the end of the image, so the last packet is filled up with
        // 0xFF. With 300 bytes it holds 44 bytes of data and 84 of fill; a full packet gets an
        // empty append.
        data.append(QByteArray(128 - data.size(), '\xFF'));
        // The checksum covers all 128 bytes including the fill, so it must be taken after the
        // append.
        const quint32 checksum = cZandleProtocolPC::instance()
                                         ->crc32stm32(reinterpret_cast<const unsigned char *>(
                                                              data.constData()),
                                                      128, true);
        // qToLittleEndian() writes into raw memory, so the four bytes have to exist beforehand.
        // The packet is then 1 + 128 + 4 = 133 bytes long.
        QByteArray check(4, '\0');
        qToLittleEndian(checksum, check.data());
        packets.append('P' + data + check);
    }
    return packets;
}

QByteArray letters(char letter, int count)
{
    // A count of 0 gives an empty array, so an image without packets is expected as "FIGCD"
    // followed directly by "S".
    return QByteArray(count, letter);
}

// The signals of a load that the device answers as it should, with the
// progress values of the image.
QStringList eventsOfLoad(const QStringList &progress)
{
    // Eight events come before the progress values, at indexes 0 to 7. Several tests rely on these
    // positions: mid(7) starts at "Start programming device", and mid(0, 8) is everything up to
    // and including it. Adding or removing a step here shifts those expectations as well.
    return QStringList{"info: Opening Serial Port",
                       "info: Initialization Bootloader",
                       "info: Getting bootloader info",
                       "info: Info: Fake bootloader 1.0",
                       "info: Reset pointer to the program memory",
                       "info: Delete Old Program (it may take up to 5 seconds)",
                       "info: Ok",
                       "info: Start programming device"}
           + progress + QStringList{"info: Start Application", "finished"};
}
} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, calling init() before
// and cleanup() after each test and each data row. A slot whose name ends in _data fills the table
// for the slot of the same name without the ending. No state passes from one row to the next.
class tst_Bootloader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signalsKeepTheirOrder();
    void loadReportsEveryStepInOrder();
    void packetsCarryImageFillAndChecksum_data();
    void packetsCarryImageFillAndChecksum();
    void erredPacketIsSentAgainUnchanged();
    void fatalPacketAnswerRestartsEraseAndProgram_data();
    void fatalPacketAnswerRestartsEraseAndProgram();
    void failedStepEndsTheLoad_data();
    void failedStepEndsTheLoad();
    void failedStepLetsTheLoadGoOn_data();
    void failedStepLetsTheLoadGoOn();
    void longInfoDoesNotSpillIntoTheNextAnswer();
    void stuckDirectionLineSendsNothing();
    void waitForDeviceRepeatsInitWithoutFrame_data();
    void waitForDeviceRepeatsInitWithoutFrame();
    void boundedRepetitionGivesUp_data();
    void boundedRepetitionGivesUp();
    void cancelFromASlotStopsProgramming();
    void cancelFromATimerStopsWaitingForDevice();
    void lineStaysAtTransmitUntilTheBytesHaveLeft_data();
    void lineStaysAtTransmitUntilTheBytesHaveLeft();
    void modeRequestMayBeLeftToTheCaller();
    void unloadableImageIsRefused_data();
    void unloadableImageIsRefused();

private:
    // Returns an empty path when the file can't be written completely. Each call writes the same
    // file name, so a second image in one test replaces the first.
    QString writeImage(const QByteArray &bytes);
    // Blocks until loadFirmware() returns, so the events and requests can be compared right after
    // it.
    void load(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    // Works on m_pty through a plain pointer, so it must be destroyed before the pair.
    std::unique_ptr<FakeBootloader> m_device;
    std::unique_ptr<Bootloader> m_loader;
    // Every signal of the loader, in order.
    QStringList m_events;
};

// The device is created but not started here: a test first sets its answers and time-outs, and
// some tests need the far end of the line left alone.
void tst_Bootloader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_gpio = std::make_unique<GpioRegisterFile>();
    QVERIFY(m_gpio->isValid());
    m_device = std::make_unique<FakeBootloader>(m_pty.get());

    m_loader = std::make_unique<Bootloader>();
    // The loader gets end A by its path; the device answers at the other end, B.
    m_loader->setPortName(m_pty->path(PtyPair::A));
    Bootloader *loader = m_loader.get();
    // The loader is also the context object of these connections, so they end when cleanup()
    // destroys it. The lambdas run directly within the emit, which is why m_events shows the true
    // order of the signals.
    connect(loader, &Bootloader::loaderProgressChanged, loader,
            [this](int percent) { m_events.append(QStringLiteral("progress: %1").arg(percent)); });
    connect(loader, &Bootloader::loaderFinished, loader,
            [this] { m_events.append(QStringLiteral("finished")); });
    connect(loader, &Bootloader::restart, loader,
            [this] { m_events.append(QStringLiteral("restart")); });
    connect(loader, &Bootloader::infoLoader, loader,
            [this](const QString &text) { m_events.append(QStringLiteral("info: ") + text); });
    connect(loader, &Bootloader::errorLoader, loader,
            [this](const QString &text) { m_events.append(QStringLiteral("error: ") + text); });
    m_events.clear();
}

void tst_Bootloader::cleanup()
{
    // Users go before what they use: the loader first, since it may hold the port open, then the
    // device, and only then the pair both are connected to.
    m_loader.reset();
    m_device.reset();
    m_gpio.reset();
    m_pty.reset();
    m_dir.reset();
}

QString tst_Bootloader::writeImage(const QByteArray &bytes)
{
    const QString path = m_dir->filePath(QStringLiteral("image.bin"));
    QFile file(path);
    // A short write counts as a failure too. The data may still sit in QFile's buffer at this
    // point; the destructor of file closes and flushes it on return, before a caller can load the
    // path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void tst_Bootloader::load(const QString &path)
{
    m_events.clear();
    m_loader->loadFirmware(path);
}

void tst_Bootloader::signalsKeepTheirOrder()
{
    const QMetaObject &meta = Bootloader::staticMetaObject;
    QStringList signalList;
    // Starting at methodOffset() leaves out the signals inherited from QObject. The meta-object
    // lists signals in the order of their declaration and with normalised signatures, so a "const
    // QString &" parameter appears as "QString".
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            signalList.append(QString::fromLatin1(meta.method(i).methodSignature()));
    }
    QCOMPARE(signalList, (QStringList{"loaderProgressChanged(int)", "loaderFinished()", "restart()",
                                      "infoLoader(QString)", "errorLoader(QString)"}));
}

void tst_Bootloader::loadReportsEveryStepInOrder()
{
    // Three packets, so the progress is computed from the bytes sent including the fill: 128 * 100
    // / 300 = 42, 256 * 100 / 300 = 85 and 384 * 100 / 300 = 128, each rounded down. The closing
    // 100 comes in addition to these.
    const QByteArray image = byteRange(0x10, 300);
    m_device->start();
    load(writeImage(image));

    // The erase answer is reported as it came; the progress is not capped.
    QCOMPARE(m_events,
             eventsOfLoad({"progress: 42", "progress: 85", "progress: 128", "progress: 100"}));
    const QByteArrayList packets = packetsOf(image);
    // The full requests are compared here, not just their letters, so the contents of the mode
    // frame and the exact text "Init" are checked as well.
    QCOMPARE(m_device->requests(),
             (QByteArrayList{zandleFrameOf(Message{255, 11, {}}), "Init", "G", "C", "D"} + packets
              + QByteArrayList{"S"}));
    QVERIFY(!m_loader->serialPort()->isOpen());
    // Tested for equality, so the clear register must hold the direction mask and no other bit.
    QCOMPARE(m_gpio->value(GpioMap::OutputClear0), GpioMap::DirectionMask);
}

void tst_Bootloader::packetsCarryImageFillAndChecksum_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("progress");

    // With no packet to divide for, only the closing 100 is reported.
    QTest::newRow("empty image, no packet") << QByteArray() << QStringList{"progress: 100"};
    // One byte still costs a whole packet: 128 * 100 / 1 = 12800.
    QTest::newRow("one byte") << bytesOf({0x00}) << QStringList{"progress: 12800", "progress: 100"};
    QTest::newRow("one whole packet")
            << byteRange(0x80, 128) << QStringList{"progress: 100", "progress: 100"};
    // The second packet carries a single image byte, 0xFF, which equals the fill. Its progress is
    // 256 * 100 / 129 = 198, rounded down.
    QTest::newRow("one byte over a packet")
            << QByteArray(129, '\xFF')
            << QStringList{"progress: 99", "progress: 198", "progress: 100"};
    QTest::newRow("last packet 44 bytes")
            << byteRange(0xF0, 300)
            << QStringList{"progress: 42", "progress: 85", "progress: 128", "progress: 100"};
}

void tst_Bootloader::packetsCarryImageFillAndChecksum()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, progress);

    m_device->start();
    load(writeImage(image));

    const QByteArrayList packets = packetsOf(image);
    QByteArrayList sent = m_device->requests();
    // Keeps the program packets only. The first byte is enough to tell, since no other request
    // starts with 'P'.
    sent.removeIf([](const QByteArray &request) { return !request.startsWith('P'); });
    QCOMPARE(sent, packets);
    QStringList reported = m_events;
    reported.removeIf([](const QString &event) { return !event.startsWith("progress"); });
    QCOMPARE(reported, progress);
    // Filtering has dropped the other requests, so the kinds check that each appeared once and
    // that the packets lie between erase and start.
    QCOMPARE(m_device->kinds(), "FIGCD" + letters('P', int(packets.size())) + 'S');
    QCOMPARE(m_events.last(), QStringLiteral("finished"));
}

void tst_Bootloader::erredPacketIsSentAgainUnchanged()
{
    const QByteArray image = byteRange(0x00, 256);
    // The first and the last packet each once in error.
    m_device->setAnswers('P', {"Er", "Ok", "Er", "Ok"});
    m_device->start();
    load(writeImage(image));

    const QByteArrayList packets = packetsOf(image);
    // The first five requests are the mode frame, "Init", "G", "C" and "D". Each packet then
    // appears twice, byte for byte the same, and nothing is erased in between.
    QCOMPARE(m_device->requests().mid(5),
             (QByteArrayList{packets[0], packets[0], packets[1], packets[1], "S"}));
    // An "Er" answer brings an info message but no progress value. Progress moves only with the
    // accepted try: 50 after the first 128 of 256 bytes, then 100, then the closing 100.
    QCOMPARE(m_events.mid(7),
             (QStringList{"info: Start programming device",
                          "info: Packet error, try send packet again", "progress: 50",
                          "info: Packet error, try send packet again", "progress: 100",
                          "progress: 100", "info: Start Application", "finished"}));
}

void tst_Bootloader::fatalPacketAnswerRestartsEraseAndProgram_data()
{
    QTest::addColumn<QByteArray>("fatalAnswer");

    // Anything other than "Ok" or "Er" counts as fatal. The three rows share one list of expected
    // events, so the loader reports a wrong, a short and an absent answer alike.
    QTest::newRow("wrong answer") << QByteArray("No");
    QTest::newRow("one byte") << QByteArray("O");
    QTest::newRow("no answer") << QByteArray();
}

void tst_Bootloader::fatalPacketAnswerRestartsEraseAndProgram()
{
    QFETCH(QByteArray, fatalAnswer);

    const QByteArray image = byteRange(0x20, 200);
    m_loader->setAnswerTimeout(Bootloader::ProgramRequest, SilenceMs);
    // The 200 bytes make two packets. The first is accepted, the second gets the fatal answer, and
    // the two after the restart both get "Ok", because the last answer of the list goes on being
    // used.
    m_device->setAnswers('P', {"Ok", fatalAnswer, "Ok"});
    m_device->start();
    load(writeImage(image));

    // The restart begins again with the first packet.
    const QByteArrayList packets = packetsOf(image);
    // Skips the frame, "Init", "G" and "C". The restart goes back to "C" and "D" but not to "Init"
    // or "G", as the device is still in its bootloader.
    QCOMPARE(m_device->requests().mid(4),
             (QByteArrayList{"D", packets[0], packets[1], "C", "D", packets[0], packets[1], "S"}));
    // The restart signal comes between the message and the repeated steps, and "finished" comes
    // once, at the very end. Progress starts over at 64, which is 128 * 100 / 200.
    QCOMPARE(m_events.mid(7),
             (QStringList{"info: Start programming device", "progress: 64",
                          "error: ", "error: Fatal error. Bootloader will be start again",
                          "info: Restart bootloader", "restart",
                          "info: Reset pointer to the program memory",
                          "info: Delete Old Program (it may take up to 5 seconds)", "info: Ok",
                          "info: Start programming device", "progress: 64", "progress: 128",
                          "progress: 100", "info: Start Application", "finished"}));
}

void tst_Bootloader::failedStepEndsTheLoad_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QByteArray>("initAnswer");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("kinds");

    // "pty" is the line to the device, "file" a good image; <image> stands
    // for the path of the image.
    QTest::newRow("no port name, before the file check")
            << ""
            << "missing" << QByteArray("Ok")
            << QStringList{"error: PortName is not setted", "finished"} << QByteArray();
    QTest::newRow("missing image")
            << "pty"
            << "missing" << QByteArray("Ok")
            << QStringList{"error: Can't find file: <image>", "finished"} << QByteArray();
    // The port is opened before anything is sent, so the device sees no request at all.
    QTest::newRow("port that does not exist")
            << "missing"
            << "file" << QByteArray("Ok")
            << QStringList{"info: Opening Serial Port", "error: Error at opening serialPort: 1",
                           "finished"}
            << QByteArray();
    QTest::newRow("no answer to Init")
            << "pty"
            << "file" << QByteArray()
            << QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                           "error: No any answer from device", "finished"}
            << QByteArray("FI");
    QTest::newRow("wrong answer to Init")
            << "pty"
            << "file" << QByteArray("No")
            << QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                           "error: Wrong answer from Bootloader", "finished"}
            << QByteArray("FI");
    QTest::newRow("one byte of Ok to Init")
            << "pty"
            << "file" << QByteArray("O")
            << QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                           "error: Wrong answer from Bootloader", "finished"}
            << QByteArray("FI");
    // A directory passes the check that the path exists and fails only when it is opened. That
    // happens after the erase, so five requests have gone out by then.
    QTest::newRow("directory as image")
            << "pty"
            << "directory" << QByteArray("Ok")
            << eventsOfLoad({}).mid(0, 8) + QStringList{"error: Can't open *.bin file", "finished"}
            << QByteArray("FIGCD");
}

void tst_Bootloader::failedStepEndsTheLoad()
{
    QFETCH(QString, port);
    QFETCH(QString, image);
    QFETCH(QByteArray, initAnswer);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, kinds);

    // For "pty" the name set in init() stays. An empty column clears the name, and "missing" gives
    // a path next to the real port that doesn't exist.
    if (port != QLatin1String("pty"))
        m_loader->setPortName(port.isEmpty() ? QString() : m_pty->path(PtyPair::A) + ".missing");
    QString path = m_dir->filePath(QStringLiteral("missing.bin"));
    if (image == QLatin1String("file"))
        path = writeImage(byteRange(0, 10));
    else if (image == QLatin1String("directory"))
        path = m_dir->path();
    // Shortens the wait in the row without an answer; the other rows don't get as far as this
    // time-out.
    m_loader->setAnswerTimeout(Bootloader::InitRequest, SilenceMs);
    m_device->setAnswers('I', {initAnswer});
    m_device->start();

    load(path);

    // The path lies in a temporary directory and differs from run to run, so the table can't
    // contain it.
    events.replaceInStrings(QStringLiteral("<image>"), path);
    QCOMPARE(m_events, events);
    QCOMPARE(m_device->kinds(), kinds);
    QVERIFY(!m_loader->serialPort()->isOpen());
    // Neither the line nor the direction is touched before the checks pass.
    if (events.first().startsWith("error"))
        QCOMPARE(m_gpio->value(GpioMap::OutputSet0), 0u);
}

void tst_Bootloader::failedStepLetsTheLoadGoOn_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QStringList>("replacement");

    // The events of a good load, with the last one that equals replaced
    // giving way to replacement.
    QTest::newRow("no answer to the info request")
            << int(Bootloader::InfoRequest) << QByteArray() << "info: Info: Fake bootloader 1.0"
            << QStringList{"error: No any answer from device", "finished", "info: Info: "};
    QTest::newRow("wrong answer to the erase request")
            << int(Bootloader::EraseRequest) << QByteArray("No") << "info: Ok"
            << QStringList{"info: No", "error: ", "error: Error! Wrong answer from Bootloaser",
                           "finished"};
    QTest::newRow("no answer to the erase request")
            << int(Bootloader::EraseRequest) << QByteArray() << "info: Ok"
            << QStringList{"error: ", "error: Error! No any answer from Bootloader", "finished"};
    QTest::newRow("no answer to the start request")
            << int(Bootloader::StartRequest) << QByteArray() << "finished"
            << QStringList{"error: No any answer from Bootloader", "finished", "finished"};
    QTest::newRow("wrong answer to the start request")
            << int(Bootloader::StartRequest) << QByteArray("Er") << "finished"
            << QStringList{"error: Wrong answer from Bootloader", "finished", "finished"};
}

void tst_Bootloader::failedStepLetsTheLoadGoOn()
{
    QFETCH(int, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, replaced);
    QFETCH(QStringList, replacement);

    const auto kind = Bootloader::Request(request);
    m_loader->setAnswerTimeout(kind, SilenceMs);
    // Ties the loader's request kinds, used to set the time-out, to the letters under which the
    // device looks up its answers. A new row with another kind needs an entry here, or value()
    // returns a zero character.
    const QHash<int, char> letter{{Bootloader::InfoRequest, 'G'},
                                  {Bootloader::EraseRequest, 'D'},
                                  {Bootloader::StartRequest, 'S'}};
    m_device->setAnswers(letter.value(request), {answer});
    m_device->start();

    // An empty image keeps programming out of the picture, so the kinds are "FIGCDS" in every row.
    load(writeImage({}));

    QStringList events = eventsOfLoad({"progress: 100"});
    const qsizetype at = events.lastIndexOf(replaced);
    // Cuts out the one event at that position and puts the replacement there. For the info
    // request, index 3 gives way to three events, so the 11 events of a good load become 13.
    events = events.mid(0, at) + replacement + events.mid(at + 1);
    QCOMPARE(m_events, events);
    QCOMPARE(m_device->kinds(), "FIGCDS");
    QVERIFY(!m_loader->serialPort()->isOpen());
}

void tst_Bootloader::longInfoDoesNotSpillIntoTheNextAnswer()
{
    // More than the 128 bytes the info step reads.
    const QByteArray info = QByteArray(100, 'a') + QByteArray(100, 'b');
    m_device->setAnswers('G', {info});
    m_device->start();

    load(writeImage({}));

    // The first 128 of the 200 bytes are shown: 100 times 'a' and 28 times 'b'. The other 72 must
    // be discarded before the answer to "C" is read, or they would be taken for that answer.
    QVERIFY(m_events.contains(QStringLiteral("info: Info: ") + info.left(128)));
    QCOMPARE(m_device->kinds(), "FIGCDS");
    QCOMPARE(m_events.last(), QStringLiteral("finished"));
    QVERIFY(!m_events.join('\n').contains("error"));
}

void tst_Bootloader::stuckDirectionLineSendsNothing()
{
    // From here on the direction line can't be switched, and each attempt logs this text.
    // ignoreMessage() swallows one message per call and fails the test when an expected one
    // doesn't come, so the four calls also check the number of attempts.
    const QByteArray report = m_gpio->makeDeviceMissing();
    // Each of the frame to address 255 and "Init": once for the switch to
    // transmit, once for the way back.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtCriticalMsg, report.constData());
    m_loader->setAnswerTimeout(Bootloader::InitRequest, SilenceMs);
    m_device->start();

    load(writeImage({}));

    QCOMPARE(m_events, (QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                                    "error: No any answer from device", "finished"}));
    // Checked in addition to kinds(), so that bytes which reached the far end without the device
    // having read them would show up too.
    QCOMPARE(m_pty->unreadBytes(PtyPair::B), 0);
    QCOMPARE(m_device->kinds(), QByteArray());
}

void tst_Bootloader::waitForDeviceRepeatsInitWithoutFrame_data()
{
    QTest::addColumn<QByteArrayList>("initAnswers");

    QTest::newRow("silent twice") << QByteArrayList{"", "", "Ok"};
    QTest::newRow("wrong twice") << QByteArrayList{"No", "O", "Ok"};
}

void tst_Bootloader::waitForDeviceRepeatsInitWithoutFrame()
{
    QFETCH(QByteArrayList, initAnswers);

    m_loader->setWaitForDevice(true);
    m_loader->setAnswerTimeout(Bootloader::InitRequest, SilenceMs);
    m_device->setAnswers('I', initAnswers);
    m_device->start();

    QElapsedTimer clock;
    clock.start();
    load(writeImage({}));

    // No frame to address 255: the device is to be connected by hand.
    QCOMPARE(m_device->kinds(), "IIIGCDS");
    // The request to connect the device appears once, although "Init" went out three times, and
    // failed tries leave no error events.
    QCOMPARE(m_events.mid(0, 4),
             (QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                          "info: Please connect device to the ControlUnit",
                          "info: Getting bootloader info"}));
    QCOMPARE(m_events.last(), QStringLiteral("finished"));
    QCOMPARE(m_events.count(QStringLiteral("finished")), 1);
    // Two unanswered requests must each last their full time-out, so at least 200 ms pass. Wrong
    // answers arrive at once, so the other row has no such lower limit.
    if (initAnswers.first().isEmpty())
        QVERIFY(clock.elapsed() >= 2 * SilenceMs);
}

void tst_Bootloader::boundedRepetitionGivesUp_data()
{
    QTest::addColumn<bool>("waitForDevice");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("error");

    // The kinds column is a regular expression. Here it is "FIG" and exactly ten "C"; with
    // "(CDP){3}" a cycle is reset, erase and one packet, run three times.
    QTest::newRow("reset pointer never acknowledged")
            << false << int('C') << QByteArray("No") << "FIG" + QString(10, 'C')
            << "Reset pointer to the program memory gave up after 10 requests";
    // With 100 ms per "Init" and 300 ms in all, at least three requests fit. The upper number
    // depends on timing and is left open.
    QTest::newRow("device never connected") << true << int('I') << QByteArray() << "I{3,}"
                                            << "Waiting for the device gave up after 0.3 s";
    QTest::newRow("every packet fatal") << false << int('P') << QByteArray("No") << "FIG(CDP){3}"
                                        << "Programming device gave up after 3 cycles";
    QTest::newRow("first packet refused for ever")
            << false << int('P') << QByteArray("Er") << "FIGCD" + QString(10, 'P')
            << "Programming packet 1 failed after 10 tries";
}

void tst_Bootloader::boundedRepetitionGivesUp()
{
    QFETCH(bool, waitForDevice);
    QFETCH(int, kind);
    QFETCH(QByteArray, answer);
    QFETCH(QString, kinds);
    QFETCH(QString, error);

    m_loader->setWaitForDevice(waitForDevice);
    m_loader->setAnswerTimeout(Bootloader::InitRequest, SilenceMs);
    m_loader->setDeviceWaitTimeout(3 * SilenceMs);
    m_device->setAnswers(char(kind), {answer});
    m_device->start();

    // Ten bytes make a single packet, so one 'P' in the pattern stands for one try.
    load(writeImage(byteRange(0, 10)));

    // anchoredPattern() makes the expression match the whole string. Without it, surplus requests
    // before or after the expected ones would go unnoticed.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(kinds));
    QVERIFY2(expected.match(QString::fromLatin1(m_device->kinds())).hasMatch(),
             m_device->kinds().constData());
    QCOMPARE(m_events.mid(m_events.size() - 2),
             (QStringList{QStringLiteral("error: ") + error, "finished"}));
    QCOMPARE(m_events.count(QStringLiteral("finished")), 1);
    QVERIFY(!m_loader->serialPort()->isOpen());
}

void tst_Bootloader::cancelFromASlotStopsProgramming()
{
    const QString image = writeImage(byteRange(0, 300));
    m_device->start();
    // Forgotten: no load runs yet.
    m_loader->cancel();

    // The slot runs within the emit, while loadFirmware() is still on the stack. The lambda from
    // init() was connected earlier and so runs first, which puts "progress: 42" into m_events
    // before the cancel takes effect.
    const QMetaObject::Connection canceller = connect(m_loader.get(),
                                                      &Bootloader::loaderProgressChanged,
                                                      m_loader.get(), &Bootloader::cancel);
    load(image);
    // Without this, the first progress value of the second load would cancel that one too.
    disconnect(canceller);

    QCOMPARE(m_device->kinds(), "FIGCDP");
    QCOMPARE(m_events.mid(7), (QStringList{"info: Start programming device", "progress: 42",
                                           "error: Firmware loading cancelled", "finished"}));
    QVERIFY(!m_loader->serialPort()->isOpen());

    // The next load runs through.
    load(image);
    // Compares the end only, since the device's record still starts with the requests of the
    // cancelled load. m_events was cleared by load(), so its single "finished" belongs to the
    // second one.
    QVERIFY(m_device->kinds().endsWith("FIGCDPPPS"));
    QCOMPARE(m_events.last(), QStringLiteral("finished"));
    QCOMPARE(m_events.count(QStringLiteral("finished")), 1);
}

void tst_Bootloader::cancelFromATimerStopsWaitingForDevice()
{
    m_loader->setWaitForDevice(true);
    m_loader->setAnswerTimeout(Bootloader::InitRequest, SilenceMs);
    m_device->setAnswers('I', {""});
    m_device->start();
    // The timer fires in a pause between two "Init".
    QTimer::singleShot(2 * SilenceMs + SilenceMs / 2, m_loader.get(), &Bootloader::cancel);

    QElapsedTimer clock;
    clock.start();
    load(writeImage({}));

    // A generous limit of one second: it shows that the cancel ended the wait, without depending
    // on exact timing.
    QVERIFY(clock.elapsed() < 10 * SilenceMs);
    QVERIFY(QRegularExpression(QStringLiteral("^I{2,}$"))
                    .match(QString::fromLatin1(m_device->kinds()))
                    .hasMatch());
    QCOMPARE(m_events, (QStringList{"info: Opening Serial Port", "info: Initialization Bootloader",
                                    "info: Please connect device to the ControlUnit",
                                    "error: Firmware loading cancelled", "finished"}));
    QVERIFY(!m_loader->serialPort()->isOpen());
}

void tst_Bootloader::lineStaysAtTransmitUntilTheBytesHaveLeft_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // 133 bytes, 2.66 ms on the wire.
    QTest::newRow("program packet") << Bootloader::programPacket(byteRange(0x00, 128));
    // No pause follows the flush: the line is back at receive at once.
    QTest::newRow("one-letter request") << QByteArray("G");
}

void tst_Bootloader::lineStaysAtTransmitUntilTheBytesHaveLeft()
{
    QFETCH(QByteArray, bytes);

    // The device stays silent and leaves end B to the watch.
    QVERIFY(m_loader->openPort());
    DirectionLineWatcher line(*m_gpio, m_pty.get());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));

    DirectionLineWatcher::Holds holds;
    // The watcher calls the lambda for each repetition and gets the same bytes to recognise them
    // at the far end.
    const bool measured = line.measure([&] { return m_loader->rawWrite(bytes); }, bytes,
                                       Repetitions, &holds);
    QVERIFY2(measured, qPrintable(line.errorString()));

    // The first byte reached the far end a relay's latency after it left,
    // so only the longest hold shows the whole of it.
    const qint64 least = DirectionLineWatcher::leastHold(bytes.size(), 0);
    QVERIFY2(holds.longest >= least - DirectionLineWatcher::LookToleranceUs, holds.text);
    // The upper limit applies to the shortest hold, so a single repetition that ran long does not
    // fail the row.
    QVERIFY2(holds.shortest <= least + DirectionLineWatcher::PromptUs, holds.text);
}

void tst_Bootloader::modeRequestMayBeLeftToTheCaller()
{
    const QByteArray image = byteRange(0x10, 300);
    m_device->start();
    // As a loader on a thread of its own has it sent from the main thread.
    Bootloader::requestBootloaderMode(m_pty->path(PtyPair::A));
    m_loader->setRequestsBootloaderMode(false);
    load(writeImage(image));

    QCOMPARE(m_events,
             eventsOfLoad({"progress: 42", "progress: 85", "progress: 128", "progress: 100"}));
    // One request to enter the bootloader, the caller's.
    QCOMPARE(m_device->kinds(), "FIGCDPPPS");
    QCOMPARE(m_device->requests().constFirst(), zandleFrameOf(Message{255, 11, {}}));
}

void tst_Bootloader::unloadableImageIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::newRow("loadable") << "image.bin" << byteRange(0, 1) << QString();
    QTest::newRow("empty") << "image.bin" << QByteArray()
                           << "firmware file %1 is empty: the module would be left without a "
                              "program";
    // The file written by the test is image.bin in every row, so this name points at nothing, and
    // "." is the temporary directory itself.
    QTest::newRow("missing") << "missing.bin" << QByteArray() << "cannot read firmware file %1";
    QTest::newRow("a directory") << "." << QByteArray() << "cannot read firmware file %1";
}

void tst_Bootloader::unloadableImageIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    QVERIFY(!writeImage(bytes).isEmpty());
    const QString path = m_dir->filePath(name);
    QString reason;
    // An empty error column marks the row in which the image must be accepted. The reason must
    // then stay empty; otherwise it has to name the full path, which takes the place of %1.
    QCOMPARE(Bootloader::checkImage(path, &reason), error.isEmpty());
    QCOMPARE(reason, error.isEmpty() ? QString() : error.arg(path));
}

// Creates a QCoreApplication, which the timers and the serial port need for their events, without
// requiring a display. The moc file has to be included below because the class with Q_OBJECT is
// defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_Bootloader)
#include "tst_bootloader.moc"
