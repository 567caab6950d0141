/*
 * Loads a firmware image into a module over a serial line, one request and answer at a time, and
 * reports through signals. loadFirmware() runs the whole load before it returns: runSteps() takes
 * the steps in order, and each of them talks to the device through request(), which drops old
 * input, sends and waits for the first answer byte. Two flags steer the steps: m_cancelled, which
 * is set only at a pause in waitMs(), and m_endReported, which tells runSteps() that a step has
 * already ended the load. Erasing and programming repeat as a cycle when the device gives an
 * answer that cannot be used.
 */
#include "bootloader.h"

#include "bootloaderanswer.h"
#include "commondriver.h"
#include "cueventwait.h"
#include "curs485iointerface.h"
#include "czandleprotocolpc.h"
#include "gpiomap.h"
#include "rs485transmission.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>
#include <QtEndian>

namespace {
// The next up to 128 bytes of the image as a program packet; empty when the
// image cannot be read.
QByteArray nextProgramPacket(QFile &image)
{
    // Left uninitialized because the read fills it and truncate() drops the rest: an image of 300
    // bytes gives 128, 128 and then 44 bytes.
    QByteArray data(Bootloader::PacketDataSize, Qt::Uninitialized);
    const qint64 read = image.read(data.data(), Bootloader::PacketDataSize);
    if (read < 0)
        return {};
    data.truncate(read);
    return Bootloader::programPacket(data);
}
} // namespace

// The packet is 'P', then 128 data bytes, then the checksum in bytes 129 to 132. Short data is
// padded with FillByte: 44 bytes of data fill positions 1 to 44, and 45 to 128 keep the fill.
QByteArray Bootloader::programPacket(const QByteArray &data)
{
    Q_ASSERT(data.size() <= PacketDataSize);
    QByteArray packet(PacketSize, FillByte);
    packet[0] = 'P';
    // As many bytes are replaced as are put in, so the packet keeps its size and the checksum its
    // place. The caps hold where Q_ASSERT is compiled out.
    packet.replace(1, qMin(data.size(), qsizetype(PacketDataSize)),
                   data.left(PacketDataSize));
    // Taken after the replace, which could otherwise move the buffer. The checksum covers the
    // padding as well as the data.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(packet.data() + 1);
    const quint32 checksum = cZandleProtocolPC::instance()->crc32stm32(bytes, PacketDataSize, true);
    qToLittleEndian(checksum, bytes + PacketDataSize);
    return packet;
}

Bootloader::Bootloader(QObject *parent)
    : QObject(parent)
    , m_serialPort(new QSerialPort(this))
    // In the order of Request.
    , m_answerTimeouts{2000, 2000, 100, 5000, 5000, 1000}
{}

Bootloader::~Bootloader() = default;

void Bootloader::setPortName(const QString &name)
{
    m_portName = name;
}

QString Bootloader::portName() const
{
    return m_portName;
}

void Bootloader::setWaitForDevice(bool wait)
{
    m_waitForDevice = wait;
}

bool Bootloader::waitForDevice() const
{
    return m_waitForDevice;
}

void Bootloader::setRequestsBootloaderMode(bool requests)
{
    m_requestsBootloaderMode = requests;
}

bool Bootloader::requestsBootloaderMode() const
{
    return m_requestsBootloaderMode;
}

// Needs a valid error pointer, which is written only on failure. loadFirmware() itself tests only
// that the path exists.
bool Bootloader::checkImage(const QString &path, QString *error)
{
    const QFileInfo file(path);
    // Comes before the size test, since QFileInfo gives size 0 for a missing file, which would
    // then be called empty.
    if (!file.isFile() || !file.isReadable()) {
        *error = tr("cannot read firmware file %1").arg(path);
        return false;
    }
    if (file.size() == 0) {
        *error = tr("firmware file %1 is empty: the module would be left without a program")
                         .arg(path);
        return false;
    }
    return true;
}

// A request outside the table is ignored; the cast turns a negative value into a huge one, so one
// comparison covers both ends.
void Bootloader::setAnswerTimeout(Request request, int milliseconds)
{
    if (std::size_t(request) < m_answerTimeouts.size())
        m_answerTimeouts[request] = milliseconds;
}

int Bootloader::answerTimeout(Request request) const
{
    return std::size_t(request) < m_answerTimeouts.size() ? m_answerTimeouts[request] : 0;
}

void Bootloader::setResetPointerRequests(int count)
{
    m_resetPointerRequests = count;
}

int Bootloader::resetPointerRequests() const
{
    return m_resetPointerRequests;
}

// The limit is looked at after a failed Init, so one request goes out even with a limit of 0.
void Bootloader::setDeviceWaitTimeout(int milliseconds)
{
    m_deviceWaitTimeout = milliseconds;
}

int Bootloader::deviceWaitTimeout() const
{
    return m_deviceWaitTimeout;
}

// The first cycle counts, and the limit is tested after a failed one, so at least one cycle runs.
void Bootloader::setProgrammingCycles(int count)
{
    m_programmingCycles = count;
}

int Bootloader::programmingCycles() const
{
    return m_programmingCycles;
}

// The first sending counts as a try. With 0, programDevice() gives up before it sends anything.
void Bootloader::setPacketTries(int count)
{
    m_packetTries = count;
}

int Bootloader::packetTries() const
{
    return m_packetTries;
}

// Only leaves a request, which the next waitMs() picks up; without a load under way it has no
// effect.
void Bootloader::cancel()
{
    if (m_loading)
        m_cancelRequested = true;
}

// Once set, m_cancelled stays set until loadFirmware() resets it, so the steps after a cancelled
// pause all see it.
bool Bootloader::cancelledAtWait()
{
    m_cancelled = m_cancelled || m_cancelRequested;
    return m_cancelled;
}

// Silent after a cancel, because loadFirmware() then reports the cancel itself. Otherwise each
// entry is one errorLoader(), an empty string included.
void Bootloader::reportFailure(const QStringList &errors)
{
    if (m_cancelled)
        return;
    for (const QString &error : errors)
        emit errorLoader(error);
    emit loaderFinished();
}

void Bootloader::loadFirmware(const QString &path)
{
    if (m_portName.isEmpty()) {
        emit errorLoader(tr("PortName is not setted"));
        emit loaderFinished();
        return;
    }
    if (!QFileInfo::exists(path)) {
        emit errorLoader(tr("Can't find file: %1").arg(path));
        emit loaderFinished();
        return;
    }

    // The load serves events at every pause: a deleteLater() of this loader
    // from a slot meanwhile waits until it is over.
    const cuWaitGuard::Scope scope(m_waits);
    m_loading = true;
    m_cancelRequested = false;
    m_cancelled = false;
    m_endReported = false;
    const bool completed = runSteps(path);
    if (m_serialPort->isOpen())
        m_serialPort->close();
    // Kept in a local because the flags are reset before the signals go out: a slot that starts
    // another load must not have its flags overwritten afterwards.
    const bool cancelled = m_cancelled;
    // A cancel that comes after the last wait finds the load over.
    m_loading = false;
    m_cancelRequested = false;
    m_cancelled = false;

    // Tested before completed, since a cancel during startApplication() still lets runSteps()
    // return true. When neither holds, the step that failed has already sent its signals.
    if (cancelled) {
        emit errorLoader(tr("Firmware loading cancelled"));
        emit loaderFinished();
    } else if (completed) {
        emit loaderFinished();
    }
}

// True means that the image was programmed and the start was requested, not that the device
// confirmed the start.
bool Bootloader::runSteps(const QString &path)
{
    if (!m_waitForDevice && m_requestsBootloaderMode)
        requestBootloaderMode();
    waitMs(BootloaderModePauseMs);
    if (m_cancelled || !openPort() || !initBootloader())
        return false;

    // A failed info step has reported, and the load goes on without it.
    const QString info = requestBootloaderInfo();
    if (m_cancelled)
        return false;
    emit infoLoader(QStringLiteral("Info: ") + info);

    for (int cycle = 1;; ++cycle) {
        // A failed erase has reported; programming runs all the same and
        // meets the device's state in its answers.
        resetAndErase();
        if (m_cancelled || m_endReported)
            return false;
        // False with neither flag set is the one result that leads to another cycle. With a limit
        // of 3, the third such result ends the load.
        if (programDevice(path))
            break;
        if (m_cancelled || m_endReported)
            return false;
        if (cycle >= m_programmingCycles) {
            emit errorLoader(tr("Programming device gave up after %1 cycles").arg(cycle));
            emit loaderFinished();
            return false;
        }
    }

    startApplication();
    return true;
}

void Bootloader::requestBootloaderMode()
{
    requestBootloaderMode(m_portName);
}

void Bootloader::requestBootloaderMode(const QString &portName)
{
    CommonDriver driver;
    driver.setAddress(BroadcastAddress);
    // Declared after the driver, so gone before it: the port is closed again
    // before the loader opens it for itself.
    cuRs485IOInterface transport;
    transport.setPortName(portName);
    driver.setIOInterface(&transport);
    // No module answers a broadcast; it restarts into its bootloader.
    driver.enterBootloader()->executeAsync();
}

bool Bootloader::openPort()
{
    emit infoLoader(QStringLiteral("Opening Serial Port"));
    QCoreApplication::processEvents();
    m_serialPort->setPortName(m_portName);
    m_serialPort->setBaudRate(cuRs485IOInterface::BaudRate, QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    // The settings above are made before opening; QSerialPort keeps them and applies them when it
    // opens.
    if (m_serialPort->isOpen() || m_serialPort->open(QIODevice::ReadWrite))
        return true;
    reportFailure({tr("Error at opening serialPort: %1").arg(int(m_serialPort->error()))});
    return false;
}

// Without m_waitForDevice a single request decides. With it, Init is repeated until the device
// confirms, the load is cancelled or the time is up.
bool Bootloader::initBootloader()
{
    emit infoLoader(QStringLiteral("Initialization Bootloader"));
    if (m_waitForDevice)
        emit infoLoader(QStringLiteral("Please connect device to the ControlUnit"));
    QCoreApplication::processEvents();

    QElapsedTimer waiting;
    waiting.start();
    for (;;) {
        const bool answered = request("Init", InitRequest);
        if (m_cancelled)
            return false;
        if (!answered && !m_waitForDevice) {
            reportFailure({tr("No any answer from device")});
            return false;
        }
        if (BootloaderAnswer::isOk(m_serialPort->read(2)))
            return true;
        if (!m_waitForDevice) {
            reportFailure({tr("Wrong answer from Bootloader")});
            return false;
        }
        // Tested between requests, so the limit can be overrun by one answer timeout: with 2000 ms
        // per silent Init and a limit of 5000 ms, it gives up after the third, past 6000 ms.
        if (waiting.elapsed() >= m_deviceWaitTimeout) {
            reportFailure({tr("Waiting for the device gave up after %1 s")
                                   .arg(m_deviceWaitTimeout / 1000.0)});
            return false;
        }
    }
}

// An empty result stands for a failure or a cancel; the caller tells them apart by m_cancelled.
QString Bootloader::requestBootloaderInfo()
{
    emit infoLoader(QStringLiteral("Getting bootloader info"));
    QCoreApplication::processEvents();
    if (!request("G", InfoRequest)) {
        reportFailure({tr("No any answer from device")});
        return {};
    }
    // The text comes in a burst of its own length; the pause lets it all in.
    waitMs(InfoPauseMs);
    if (m_cancelled)
        return {};
    const QByteArray info = m_serialPort->read(InfoMaxSize);
    if (info.isEmpty()) {
        reportFailure({tr("Wrong answer from Bootloader")});
        return {};
    }
    return QString::fromUtf8(info);
}

// Only giving up on the pointer reset sets m_endReported and so ends the load; a failed erase does
// not.
void Bootloader::resetAndErase()
{
    emit infoLoader(QStringLiteral("Reset pointer to the program memory"));
    QCoreApplication::processEvents();
    for (int sent = 1;; ++sent) {
        // The result is not needed: silence and a wrong answer both fail the check below and count
        // as one request.
        request("C", ResetPointerRequest);
        if (m_cancelled)
            return;
        if (BootloaderAnswer::isOk(m_serialPort->read(2)))
            break;
        if (sent >= m_resetPointerRequests) {
            m_endReported = true;
            reportFailure(
                    {tr("Reset pointer to the program memory gave up after %1 requests").arg(sent)});
            return;
        }
    }

    emit infoLoader(QStringLiteral("Delete Old Program (it may take up to 5 seconds)"));
    QCoreApplication::processEvents();
    if (!request("D", EraseRequest)) {
        reportFailure({QString(), tr("Error! No any answer from Bootloader")});
        return;
    }
    const QByteArray answer = m_serialPort->read(2);
    emit infoLoader(QString::fromUtf8(answer));
    if (!BootloaderAnswer::isOk(answer))
        reportFailure({QString(), tr("Error! Wrong answer from Bootloaser")});
}

// Opens the image anew in each cycle, so programming restarts at its first byte. A false return
// with m_endReported set ends the load; without it, and without a cancel, another cycle may
// follow.
bool Bootloader::programDevice(const QString &path)
{
    QCoreApplication::processEvents();
    emit infoLoader(QStringLiteral("Start programming device"));
    QFile image(path);
    if (!image.open(QIODevice::ReadOnly)) {
        m_endReported = true;
        reportFailure({tr("Can't open *.bin file")});
        return false;
    }

    const qint64 imageSize = image.size();
    qint64 acknowledged = 0;
    QByteArray packet;
    // An erred packet goes out again even when it was the image's last: the
    // end of the file is reached, but not the end of the programming.
    bool resend = false;
    int packetNumber = 0;
    int tries = 0;
    while (resend || !image.atEnd()) {
        QCoreApplication::processEvents();
        if (!resend) {
            packet = nextProgramPacket(image);
            ++packetNumber;
            tries = 0;
        }
        // A device that refuses a packet every time (a bad flash page, a
        // checksum it computes otherwise) would have it resent for ever.
        if (tries == m_packetTries) {
            m_endReported = true;
            reportFailure(
                    {tr("Programming packet %1 failed after %2 tries").arg(packetNumber).arg(tries)});
            return false;
        }
        // With a limit of 3, a packet refused three times is caught at the top of the fourth pass,
        // before it is sent again.
        ++tries;
        QByteArray answer;
        if (!packet.isEmpty() && request(packet, ProgramRequest)) {
            // request() returns at the first byte, and the answer is read as two; the pause gives
            // the second time to arrive.
            waitMs(PacketAnswerPauseMs);
            answer = m_serialPort->read(2);
        }
        // Must precede the judging of the answer: a cancelled request leaves it empty, which says
        // nothing about the device.
        if (m_cancelled)
            return false;

        const BootloaderAnswer::PacketAnswer meaning = BootloaderAnswer::ofPacket(answer);
        if (meaning == BootloaderAnswer::PacketRefused) {
            emit infoLoader(QStringLiteral("Packet error, try send packet again"));
            resend = true;
        } else if (meaning == BootloaderAnswer::PacketAccepted) {
            // Counts whole packets: an image of 300 bytes reports 42, 85 and 128 percent, and the
            // 100 after the loop settles it. An empty image never gets here, so the division has
            // no zero.
            acknowledged += PacketDataSize;
            // Not capped: the last packet counts its fill bytes too.
            emit loaderProgressChanged(int(acknowledged * 100.0 / imageSize));
            resend = false;
        } else {
            image.close();
            emit errorLoader(QString());
            emit errorLoader(tr("Fatal error. Bootloader will be start again"));
            emit infoLoader(tr("Restart bootloader"));
            emit restart();
            return false;
        }
    }
    emit loaderProgressChanged(100);
    return true;
}

void Bootloader::startApplication()
{
    emit infoLoader(QStringLiteral("Start Application"));
    QCoreApplication::processEvents();
    if (!request("S", StartRequest)) {
        reportFailure({tr("No any answer from Bootloader")});
        return;
    }
    if (!BootloaderAnswer::isOk(m_serialPort->read(2)))
        reportFailure({tr("Wrong answer from Bootloader")});
}

// True means only that some byte has arrived; the caller reads and judges it. False means silence
// or a cancel.
bool Bootloader::request(const QByteArray &bytes, Request kind)
{
    // Bytes left from an earlier answer, one that came late or ran longer
    // than its read, would pass for this request's answer.
    m_serialPort->clear(QSerialPort::Input);
    rawWrite(bytes);
    // A cancel during the pause before the write means nothing was sent, so waiting would only use
    // up the timeout.
    if (m_cancelled)
        return false;
    // Bytes already buffered are looked for first, because waitForReadyRead() waits for new ones
    // and could time out with the answer at hand.
    return m_serialPort->bytesAvailable() > 0
           || m_serialPort->waitForReadyRead(m_answerTimeouts[kind]);
}

bool Bootloader::rawWrite(const QByteArray &bytes)
{
    return GpioMap::whileTransmitting([this, &bytes] {
        waitMs(RawWritePauseMs);
        if (m_cancelled)
            return false;
        // No pause after the flush: the line is held only while the bytes
        // leave the port.
        return Rs485Transmission::write(m_serialPort, bytes, 0);
    });
}

// The pauses of a load go through here, as this is where a cancel is noticed. The wait watches
// m_cancelRequested, since m_cancelled changes only after it.
void Bootloader::waitMs(int milliseconds)
{
    cuEventWait::until([this] { return m_cancelRequested; }, milliseconds);
    cancelledAtWait();
}
