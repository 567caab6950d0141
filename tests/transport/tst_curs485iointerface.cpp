/*
 * Drives cuRs485IOInterface over a pseudo-terminal pair, with a file in place of the GPIO
 * registers that switch the bus direction. The interface under test sits at end A; a test reads
 * and writes end B itself or puts a second interface there. On the way out a message becomes one
 * escaped frame, sent between a switch to transmit and a switch back; on the way in bytes are
 * gathered into frames and handed on through msgReceived. Raw mode bypasses the framing. init()
 * builds terminal, registers and interface anew for each test, and cleanup() takes them down in
 * reverse.
 */
#include "bytesof.h"
#include "commondriver.h"
#include "curs485iointerface.h"
#include "directionlinewatcher.h"
#include "framerecorder.h"
#include "gpiomap.h"
#include "gpioregisterfile.h"
#include "ptypair.h"
#include "signalconnections.h"
#include "zandleframe.h"

#include <QCoreApplication>
#include <QHash>
#include <QSerialPort>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(Message)

namespace {
using Messages = QList<Message>;
using Protocol = cAbstractZandleProtocol;

// An upper limit for waits that end as soon as the data is there, so a large value costs time only
// when a test fails.
constexpr int WaitMs = 5000;
// The holds of a few writes, since a relay's latency varies.
constexpr int Repetitions = 5;

bool send(cuIOInterface &transport, const Message &message)
{
    // sendMessage() takes a pointer to writable bytes; data() on this copy detaches it, so the
    // caller's message cannot be changed. The size goes over as a quint8, so a payload must stay
    // below 256 bytes.
    QByteArray payload = message.payload;
    return transport.sendMessage(message.address, message.command, quint8(payload.size()),
                                 reinterpret_cast<quint8 *>(payload.data()));
}
} // namespace

// Received frames reach a test only while events run, so the tests wait with the QTRY macros or
// send the posted events themselves; a check right after a write would come too early.
class tst_cuRs485IOInterface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutUsablePortNothingOpens_data();
    void withoutUsablePortNothingOpens();
    void openTwiceConnectsReceivePathOnce();
    void sendPutsOneFrameOnTheWire();
    void closedPortIsLetGoUntilOpenedAgain();
    void payloadArrivesIntactAtSecondInterface_data();
    void payloadArrivesIntactAtSecondInterface();
    void receivePathDecodesTheStream_data();
    void receivePathDecodesTheStream();
    void receiverSendingLeavesPayloadForTheNext();
    void unencodableMessageIsNotSent();
    void rawAccessFollowsTheMode_data();
    void rawAccessFollowsTheMode();
    void rawModeKeepsBytesForReadAll();
    void commonDriverIdentifiesModule();
    void missingGpioDeviceFailsTheSend();
    void lineStaysAtTransmitUntilTheBytesHaveLeft_data();
    void lineStaysAtTransmitUntilTheBytesHaveLeft();

private:
    // Sends chunks from the far end, each taken by the interface at end A
    // in a read of its own.
    void deliverSeparately(const QByteArrayList &chunks);

    // Members are destroyed in reverse order of declaration, which puts the interface first, as in
    // cleanup().
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<cuRs485IOInterface> m_transport;
};

void tst_cuRs485IOInterface::closedPortIsLetGoUntilOpenedAgain()
{
    // No open() comes before this send: with the port not yet opened, sendMessage() opens it.
    const Message message{3, 7, bytesOf({1})};
    QVERIFY(send(*m_transport, message));
    QCOMPARE(m_pty->read(PtyPair::B, int(zandleFrameOf(message).size()), WaitMs),
             zandleFrameOf(message));

    // Another user (a firmware loader) may open the port now; a send does
    // not take it back by opening it again.
    m_transport->close();
    // QSerialPort opens a port for exclusive use, so this succeeds only after close() has let go
    // of it.
    QSerialPort other(m_pty->path(PtyPair::A));
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    QVERIFY(!send(*m_transport, message));
    other.close();
    // The port is free again here, and the send must still fail: what counts is the explicit
    // close, not whether the port could be opened.
    QVERIFY(!send(*m_transport, message));
    QCOMPARE(m_pty->unreadBytes(PtyPair::B), 0);

    QVERIFY(m_transport->open());
    QVERIFY(send(*m_transport, message));
    QCOMPARE(m_pty->read(PtyPair::B, int(zandleFrameOf(message).size()), WaitMs),
             zandleFrameOf(message));
}

void tst_cuRs485IOInterface::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_gpio = std::make_unique<GpioRegisterFile>();
    QVERIFY(m_gpio->isValid());
    m_transport = std::make_unique<cuRs485IOInterface>();
    // The port is named but not opened, so each test decides whether open() or a first send opens
    // it.
    m_transport->setPortName(m_pty->path(PtyPair::A));
}

void tst_cuRs485IOInterface::cleanup()
{
    // The interface goes first, while the port and registers it uses still exist.
    m_transport.reset();
    m_gpio.reset();
    m_pty.reset();
}

void tst_cuRs485IOInterface::deliverSeparately(const QByteArrayList &chunks)
{
    for (const QByteArray &chunk : chunks) {
        QVERIFY(m_pty->write(PtyPair::B, chunk));
        // Arrival is awaited before the count is checked for 0, as a count of 0 before the bytes
        // arrive would look like a chunk already taken.
        QVERIFY(m_pty->waitForUnread(PtyPair::A, int(chunk.size()), WaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(m_pty->unreadBytes(PtyPair::A), 0, WaitMs);
        // The port has read the chunk; the queued receive path takes it
        // before the next one is written.
        QCoreApplication::sendPostedEvents();
    }
}

void tst_cuRs485IOInterface::withoutUsablePortNothingOpens_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("no port name") << false;
    QTest::newRow("port that does not exist") << true;
}

void tst_cuRs485IOInterface::withoutUsablePortNothingOpens()
{
    QFETCH(bool, named);

    m_transport->setPortName(named ? m_pty->path(PtyPair::A) + QLatin1String(".missing")
                                   : QString());
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::RawMode));
    // Without a port the mode cannot change.
    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::RawMode));

    QVERIFY(!m_transport->open());
    QVERIFY(!m_transport->write("abc"));
    QCOMPARE(m_transport->readAll(), QByteArray());
    // An untouched set register means that the failed write() did not switch the bus to transmit.
    QCOMPARE(m_gpio->value(GpioMap::OutputSet0), 0u);

    // A send that cannot open still hands the bus back.
    QVERIFY(!send(*m_transport, Message{1, 16, {}}));
    // Both registers hold the mask: the line was set to transmit and cleared again although no
    // byte went out.
    QCOMPARE(m_gpio->value(GpioMap::OutputSet0), GpioMap::DirectionMask);
    QCOMPARE(m_gpio->value(GpioMap::OutputClear0), GpioMap::DirectionMask);
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::RawMode));

    // The next open tries again.
    m_transport->setPortName(m_pty->path(PtyPair::A));
    QCOMPARE(m_transport->open(), !named);
}

void tst_cuRs485IOInterface::openTwiceConnectsReceivePathOnce()
{
    QVERIFY(m_transport->open());
    QVERIFY(m_transport->open());
    QCOMPARE(m_transport->mode(), int(cuIOInterfaceImpl::MessageMode));
    // A second connection would run the receive path twice for the same bytes. Raw mode drops the
    // connection and message mode makes it again.
    QCOMPARE(incomingConnectionCount(m_transport.get(), "QSerialPort"), 1);

    m_transport->setMode(cuIOInterfaceImpl::RawMode);
    QCOMPARE(incomingConnectionCount(m_transport.get(), "QSerialPort"), 0);
    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    QCOMPARE(incomingConnectionCount(m_transport.get(), "QSerialPort"), 1);

    FrameRecorder recorder(m_transport.get());
    const Message message{4, 16, bytesOf({1, 2})};
    QVERIFY(m_pty->write(PtyPair::B, zandleFrameOf(message)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames, Messages{message}, WaitMs);
}

void tst_cuRs485IOInterface::sendPutsOneFrameOnTheWire()
{
    // Address, command and two of the payload bytes are marker values, so the wire shows escaping
    // in each of these places.
    const Message message{0xF9, 0xFA, bytesOf({0xFB, 0x00, 0xFA, 0x7F})};
    QVERIFY(send(*m_transport, message));

    const QByteArray expected = zandleFrameOf(message);
    const QByteArray wire = m_pty->read(PtyPair::B, int(expected.size()), WaitMs);
    QCOMPARE(wire, expected);
    QCOMPARE(quint8(wire.front()), Protocol::StartByte);
    QCOMPARE(quint8(wire.back()), Protocol::EndByte);
    const QByteArray inside = wire.mid(1, wire.size() - 2);
    QVERIFY(!inside.contains(char(Protocol::StartByte)));
    QVERIFY(!inside.contains(char(Protocol::EndByte)));

    // Pin 24 an output, driven high for the frame and low after it.
    QCOMPARE((m_gpio->value(0x08) >> 12) & 7, 1u);
    // The check before this one relies on three function bits a pin and ten pins a register: pin
    // 24 is number 4 in the register at 0x08, so its bits start at 4 * 3 = 12, and the value 1
    // means output.
    QCOMPARE(m_gpio->value(GpioMap::OutputSet0), GpioMap::DirectionMask);
    QCOMPARE(m_gpio->value(GpioMap::OutputClear0), GpioMap::DirectionMask);
}

void tst_cuRs485IOInterface::payloadArrivesIntactAtSecondInterface_data()
{
    QTest::addColumn<Messages>("messages");

    // 120 bytes from 0x00, 120 from 0x78 and 16 from 0xF0 cover the 256 values, more than one
    // payload can hold.
    QTest::newRow("every byte value") << Messages{{1, 20, byteRange(0x00, 120)},
                                                  {2, 21, byteRange(0x78, 120)},
                                                  {3, 22, byteRange(0xF0, 16)}};
    QTest::newRow("largest payload, every byte escaped")
            << Messages{{0xF9, 0xFB, QByteArray(Protocol::MaxPayloadSize, '\xFA')}};
    QTest::newRow("no payload") << Messages{{0, 16, {}}};
}

void tst_cuRs485IOInterface::payloadArrivesIntactAtSecondInterface()
{
    QFETCH(Messages, messages);

    cuRs485IOInterface receiver;
    receiver.setPortName(m_pty->path(PtyPair::B));
    QVERIFY(receiver.open());
    FrameRecorder recorder(&receiver);

    for (const Message &message : std::as_const(messages))
        QVERIFY(send(*m_transport, message));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames.size(), messages.size(), WaitMs);
    QCOMPARE(recorder.frames, messages);
}

void tst_cuRs485IOInterface::receivePathDecodesTheStream_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<Messages>("expected");

    const Message data{3, 16, byteRange(0xF0, 16)};
    const Message empty{5, 2, {}};
    const QByteArray dataFrame = zandleFrameOf(data);
    const QByteArray emptyFrame = zandleFrameOf(empty);
    QByteArray corrupted = dataFrame;
    // The frame starts F9 03 10 10 F0 F1, so index 5 is the second payload byte. F1 becomes F0,
    // still a plain byte, and just the check value gives the damage away.
    corrupted[5] = char(corrupted[5] ^ 0x01);

    QTest::newRow("two frames in one read")
            << QByteArrayList{dataFrame + emptyFrame} << Messages{data, empty};
    // The cuts fall after the header and after F8, so the last chunk starts with the escape byte
    // of the F9 that follows.
    QTest::newRow("frame split across reads")
            << QByteArrayList{dataFrame.left(4), dataFrame.mid(4, 9), dataFrame.mid(13)}
            << Messages{data};
    // Ten bytes of the first frame are left without an end; the F9 of the second starts over, and
    // the first is lost.
    QTest::newRow("start byte mid-stream restarts the frame")
            << QByteArrayList{dataFrame.left(10), emptyFrame} << Messages{empty};
    QTest::newRow("corrupted frame is dropped")
            << QByteArrayList{corrupted + emptyFrame} << Messages{empty};
    // The stray 01 FA 02 before the frame and the lone end byte after it must not yield a message.
    QTest::newRow("bytes outside a frame are dropped")
            << QByteArrayList{bytesOf({0x01, 0xFA, 0x02}) + dataFrame, bytesOf({0xFA})}
            << Messages{data};
}

void tst_cuRs485IOInterface::receivePathDecodesTheStream()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(Messages, expected);

    QVERIFY(m_transport->open());
    FrameRecorder recorder(m_transport.get());
    deliverSeparately(chunks);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames.size(), expected.size(), WaitMs);
    // A frame decoded twice would show up late.
    const Message marker{9, 9, {}};
    // The marker message goes last, so a frame that came out twice would stand before it or raise
    // the count.
    deliverSeparately({zandleFrameOf(marker)});
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames.size(), expected.size() + 1, WaitMs);
    QCOMPARE(recorder.frames, expected + Messages{marker});
}

void tst_cuRs485IOInterface::receiverSendingLeavesPayloadForTheNext()
{
    QVERIFY(m_transport->open());
    // The first receiver answers at once, as a driver's handler may.
    connect(m_transport.get(), &cuIOInterface::msgReceived, m_transport.get(),
            [this](quint8 address, quint8 command, quint8, quint8 *) {
                if (command == 16)
                    send(*m_transport, Message{address, 17, QByteArray(40, '\x33')});
            });
    // Slots run in the order of connection, so the recorder, made after the answering handler, is
    // called second. It must still see the 28 bytes received although 40 other bytes were encoded
    // and sent in between.
    FrameRecorder recorder(m_transport.get());

    const Message data{3, 16, byteRange(0x10, 28)};
    QVERIFY(m_pty->write(PtyPair::B, zandleFrameOf(data)));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames, Messages{data}, WaitMs);
    const QByteArray answer = zandleFrameOf(Message{3, 17, QByteArray(40, '\x33')});
    QCOMPARE(m_pty->read(PtyPair::B, int(answer.size()), WaitMs), answer);
}

void tst_cuRs485IOInterface::unencodableMessageIsNotSent()
{
    QVERIFY(m_transport->open());
    QVERIFY(!send(*m_transport, Message{1, 20, QByteArray(Protocol::MaxPayloadSize + 1, 'x')}));
    QCOMPARE(m_gpio->value(GpioMap::OutputClear0), GpioMap::DirectionMask);

    // Nothing went out before the next frame.
    const Message next{1, 21, {}};
    QVERIFY(send(*m_transport, next));
    const QByteArray frame = zandleFrameOf(next);
    QCOMPARE(m_pty->read(PtyPair::B, int(frame.size()), WaitMs), frame);
}

void tst_cuRs485IOInterface::rawAccessFollowsTheMode_data()
{
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("modeAfter");

    // A write before any open opens the port, which switches to messages;
    // the bytes still go out raw.
    QTest::newRow("never opened") << false << int(cuIOInterfaceImpl::RawMode) << true
                                  << int(cuIOInterfaceImpl::MessageMode);
    QTest::newRow("raw mode") << true << int(cuIOInterfaceImpl::RawMode) << true
                              << int(cuIOInterfaceImpl::RawMode);
    QTest::newRow("message mode refuses") << true << int(cuIOInterfaceImpl::MessageMode) << false
                                          << int(cuIOInterfaceImpl::MessageMode);
}

void tst_cuRs485IOInterface::rawAccessFollowsTheMode()
{
    QFETCH(bool, opened);
    QFETCH(int, mode);
    QFETCH(bool, written);
    QFETCH(int, modeAfter);

    if (opened)
        QVERIFY(m_transport->open());
    // On a port that was not opened this sets the mode it already has.
    m_transport->setMode(mode);

    // F9 and FA are among the bytes to show that a raw write does not escape them.
    const QByteArray bytes = bytesOf({'I', 'n', 'i', 't', 0xF9, 0xFA});
    QCOMPARE(m_transport->write(bytes), written);
    QCOMPARE(m_transport->mode(), modeAfter);
    if (written) {
        QCOMPARE(m_pty->read(PtyPair::B, int(bytes.size()), WaitMs), bytes);
        QCOMPARE(m_gpio->value(GpioMap::OutputClear0), GpioMap::DirectionMask);
    } else {
        QCOMPARE(m_transport->readAll(), QByteArray());
        QCOMPARE(m_gpio->value(GpioMap::OutputSet0), 0u);
    }
}

void tst_cuRs485IOInterface::rawModeKeepsBytesForReadAll()
{
    QVERIFY(m_transport->open());
    m_transport->setMode(cuIOInterfaceImpl::RawMode);
    FrameRecorder recorder(m_transport.get());

    const QByteArray frame = zandleFrameOf(Message{2, 16, bytesOf({0x4F, 0x6B})});
    QVERIFY(m_pty->write(PtyPair::B, frame));
    QByteArray received;
    // The macro evaluates its expression again and again, so each round adds what readAll() has
    // newly taken; the frame may come in several reads.
    QTRY_VERIFY_WITH_TIMEOUT((received += m_transport->readAll()).size() >= frame.size(), WaitMs);
    QCOMPARE(received, frame);
    // The bytes form a valid frame, yet no message may be reported in raw mode.
    QVERIFY(recorder.frames.isEmpty());

    // Back in message mode, frames are decoded again.
    m_transport->setMode(cuIOInterfaceImpl::MessageMode);
    QVERIFY(m_pty->write(PtyPair::B, frame));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.frames.size(), 1, WaitMs);
    QCOMPARE(recorder.frames.first(), (Message{2, 16, bytesOf({0x4F, 0x6B})}));
}

void tst_cuRs485IOInterface::commonDriverIdentifiesModule()
{
    // The module at bus address 7, played by a second interface at the far
    // end of the line.
    cuRs485IOInterface module;
    module.setPortName(m_pty->path(PtyPair::B));
    QVERIFY(module.open());
    // Keys are the commands the driver asks with, values the payloads of the answers. The text for
    // 10 is UTF-8, where C3 A9 is one letter, as the wanted description shows.
    const QHash<int, QByteArray> answers{{6, "KM6TDM0"},
                                         {7, "M0"},
                                         {8, "HW 1.2"},
                                         {9, "FW 3.4"},
                                         {10, "t\xC3\xA9st"},
                                         {5, bytesOf({0x0A, 0x1B, 0x2C, 1, 2, 3, 4, 5, 6, 7, 8, 9})}};
    QList<int> requests;
    connect(&module, &cuIOInterface::msgReceived, &module,
            [&](quint8 address, quint8 command, quint8, quint8 *) {
                requests.append(command);
                // This handler runs in the same thread as the driver, so getDeviceInfo() has to
                // run events while it waits for the answer.
                if (address == 7 && answers.contains(command))
                    send(module, Message{7, command, answers.value(command)});
            });

    CommonDriver driver;
    driver.setIOInterface(m_transport.get());
    driver.setAddress(7);
    driver.setAnswerTimeout(2000);
    QVERIFY(driver.getDeviceInfo());

    QCOMPARE(requests, (QList<int>{6, 7, 8, 9, 10, 5}));
    QCOMPARE(driver.deviceType()->value(), QStringLiteral("KM6TDM0"));
    QCOMPARE(driver.description()->value(), QStringLiteral("t\u00E9st"));
    // The 12 bytes print as hex, two to a group: 0A 1B gives 0A1B, 2C 01 gives 2C01, through to 08
    // 09.
    QCOMPARE(driver.udid()->value().toString(), QStringLiteral("0A1B-2C01-0203-0405-0607-0809"));
}

void tst_cuRs485IOInterface::missingGpioDeviceFailsTheSend()
{
    QVERIFY(m_transport->open());
    // The port is open before the device goes, so the failure comes from the direction switch and
    // not from opening.
    const QByteArray report = m_gpio->makeDeviceMissing();

    // Once for the switch to transmit, once for the way back.
    QTest::ignoreMessage(QtCriticalMsg, report.constData());
    // An announcement covers one message, so two failed switches need two.
    QTest::ignoreMessage(QtCriticalMsg, report.constData());
    QVERIFY(!send(*m_transport, Message{1, 16, {}}));

    m_transport->setMode(cuIOInterfaceImpl::RawMode);
    QTest::ignoreMessage(QtCriticalMsg, report.constData());
    QTest::ignoreMessage(QtCriticalMsg, report.constData());
    QVERIFY(!m_transport->write("G"));

    // Nothing reached the line while its direction could not be switched.
    QCOMPARE(m_pty->read(PtyPair::B, 1, 200), QByteArray());
}

void tst_cuRs485IOInterface::lineStaysAtTransmitUntilTheBytesHaveLeft_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Message>("message");
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("short frame, the pause after the flush is longer")
            << int(cuIOInterfaceImpl::MessageMode) << Message{1, 16, bytesOf({0x01, 0x02})}
            << cuRs485IOInterface::SendSettleMs;
    // 83 bytes that all travel escaped make a frame of 175 bytes, 3.5 ms on
    // the wire.
    QByteArray escaped;
    // The values cycle through F9, FA and FB and take 83 * 2 = 166 bytes; start, address, command,
    // length, four unescaped check bytes and end add 9 to make 175.
    for (int i = 0; i < 83; ++i)
        escaped.append(char(Protocol::StartByte + i % 3));
    QTest::newRow("long frame, the bytes take longer than the pause")
            << int(cuIOInterfaceImpl::MessageMode) << Message{1, 20, escaped}
            << cuRs485IOInterface::SendSettleMs;
    // In raw mode the payload goes out as it is.
    QTest::newRow("raw write") << int(cuIOInterfaceImpl::RawMode)
                               << Message{0, 0, bytesOf({'I', 'n', 'i', 't', 0xF9, 0xFA})}
                               << cuRs485IOInterface::RawWriteSettleMs;
}

void tst_cuRs485IOInterface::lineStaysAtTransmitUntilTheBytesHaveLeft()
{
    QFETCH(int, mode);
    QFETCH(Message, message);
    QFETCH(int, pauseMs);

    QVERIFY(m_transport->open());
    m_transport->setMode(mode);
    const bool raw = mode == cuIOInterfaceImpl::RawMode;
    const QByteArray wire = raw ? message.payload : zandleFrameOf(message);
    DirectionLineWatcher line(*m_gpio, m_pty.get());
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));

    DirectionLineWatcher::Holds holds;
    const bool measured = line.measure(
            [&] { return raw ? m_transport->write(message.payload) : send(*m_transport, message); },
            wire, Repetitions, &holds);
    QVERIFY2(measured, qPrintable(line.errorString()));

    // The first byte reached the far end a relay's latency after it left,
    // so only the longest hold shows the whole of it.
    const qint64 least = DirectionLineWatcher::leastHold(wire.size(), pauseMs);
    // The lower bound looks at the longest hold, as switching back too early would keep even that
    // one short. The upper bound looks at the shortest, since a single slow run proves nothing
    // while a delay in all five does.
    QVERIFY2(holds.longest >= least - DirectionLineWatcher::LookToleranceUs, holds.text);
    QVERIFY2(holds.shortest <= least + DirectionLineWatcher::PromptUs, holds.text);
}

QTEST_GUILESS_MAIN(tst_cuRs485IOInterface)
#include "tst_curs485iointerface.moc"
