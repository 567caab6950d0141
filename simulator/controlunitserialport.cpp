/*
 * Answers a serial line on behalf of a crate, reading its bytes in one of two ways. While the
 * bootloader is inactive, each byte goes to the frame decoder and a complete frame is put to the
 * crate; while it is active, the bytes are cut into requests and put to the loader. The change can
 * fall in the middle of one read, in either direction, so the bytes not yet used are handed to the
 * other reader. The one buffer in m_protocol serves both the incoming frame and the coded answer.
 */
#include "controlunitserialport.h"

#include "simulatedcrate.h"
#include "simulatorlogging.h"

#include <QByteArrayView>
#include <QSerialPort>

namespace {
// Its length also sets how many bytes m_betweenFrames keeps.
const QByteArray Init = QByteArrayLiteral("Init");
} // namespace

ControlUnitSerialPort::ControlUnitSerialPort(SimulatedCrate *crate, QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
    , m_crate(crate)
{
    connect(m_port, &QSerialPort::readyRead, this, &ControlUnitSerialPort::readBytes);
}

ControlUnitSerialPort::~ControlUnitSerialPort() = default;

void ControlUnitSerialPort::setBootloader(quint8 address, const QString &imageDirectory,
                                          const SimulatedBootloader::Faults &faults)
{
    // Calling this again destroys the earlier loader, so a pointer taken from bootloader() before
    // is no longer valid.
    m_bootloaderAddress = address;
    m_bootloader = std::make_unique<SimulatedBootloader>(address, imageDirectory);
    m_bootloader->setFaults(faults);
}

bool ControlUnitSerialPort::open(const QString &path)
{
    m_port->setPortName(path);
    // The bus's line settings; a pseudo-terminal ignores them.
    m_port->setBaudRate(500000);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    return m_port->open(QIODevice::ReadWrite);
}

QString ControlUnitSerialPort::errorString() const
{
    return m_port->errorString();
}

void ControlUnitSerialPort::readBytes()
{
    // A read may end anywhere in a frame or request; what is unfinished stays in m_protocol,
    // m_betweenFrames or m_requests until the next one.
    const QByteArray bytes = m_port->readAll();
    if (m_bootloader && m_bootloader->isActive()) {
        serveBootloader(bytes);
        return;
    }
    // Byte by byte, since any byte may complete what starts the bootloader. If "Init" and a
    // program packet arrive in one read, the change is seen at i = 3 and the bytes from index 4 on
    // go to the loader.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        takeFrameByte(bytes.at(i));
        if (m_bootloader && m_bootloader->isActive()) {
            // The rest belongs to the bootloader protocol.
            serveBootloader(bytes.mid(i + 1));
            return;
        }
    }
}

void ControlUnitSerialPort::takeFrameByte(char byte)
{
    unsigned char value = quint8(byte);
    // A start byte begins afresh even inside a frame, so a frame that was cut short is dropped and
    // does not spoil the next one.
    if (value == cAbstractZandleProtocol::StartByte) {
        m_protocol.clearBuffer();
        m_inFrame = true;
        m_betweenFrames.clear();
    }
    if (!m_inFrame) {
        // A sliding window of four bytes finds "Init" wherever it begins: "InInit" passes through
        // "InIn" and "nIni" before it matches.
        m_betweenFrames = (m_betweenFrames + byte).right(Init.size());
        if (bootloaderHears() && m_betweenFrames == Init) {
            m_betweenFrames.clear();
            enterBootloader();
            m_port->write(m_bootloader->answer(Init));
        }
        return;
    }
    m_protocol.addData(&value, 1);
    if (value != cAbstractZandleProtocol::EndByte)
        return;
    // The frame is over whether or not it decodes. One that does not is left unanswered, and the
    // bytes after it are searched for "Init" again.
    m_inFrame = false;
    if (m_protocol.encodeBuffer() != cAbstractZandleProtocol::Decoded)
        return;
    // The head packs address, command and payload length from the lowest byte up: 0x020B05 is
    // address 5, command 11 and two bytes of payload.
    const quint32 head = m_protocol.headPacket();
    // A copy, because coding the answer reuses the same buffer.
    const QByteArray payload(reinterpret_cast<const char *>(m_protocol.buffer()),
                             quint8(head >> 16));
    answerFrame(quint8(head), quint8(head >> 8), payload);
}

void ControlUnitSerialPort::answerFrame(quint8 address, quint8 command, const QByteArray &payload)
{
    qCDebug(lcSimulator, "<- serial: address %u, command %u, %lld bytes %s", address, command,
            static_cast<long long>(payload.size()), payload.toHex(' ').constData());
    const bool toBootloader = bootloaderHears() && command == EnterBootloaderCommand
                              && payload.isEmpty()
                              && (address == m_bootloaderAddress || address == BroadcastAddress);
    // A broadcast is heard by every module and answered by none; the module
    // that goes into its bootloader acknowledges first.
    std::optional<QByteArray> answer;
    // An empty array is an answer without payload, while no value means silence; the two must not
    // be confused.
    if (toBootloader)
        answer = address == BroadcastAddress ? std::nullopt : std::optional<QByteArray>(QByteArray());
    else if (address != BroadcastAddress)
        answer = m_crate->answer(address, command, payload);
    if (answer) {
        // The size is tested before it is narrowed to quint8, which would turn 300 bytes into a
        // length of 44.
        if (answer->size() > cAbstractZandleProtocol::MaxPayloadSize
            || !m_protocol.codeData(address, command, quint8(answer->size()),
                                    reinterpret_cast<const unsigned char *>(answer->constData()))) {
            qCWarning(lcSimulator, "Answer to command %u is too long for a frame; not sent",
                      command);
        } else {
            const char *frame = reinterpret_cast<const char *>(m_protocol.buffer());
            // The coded frame ends at its first end byte, which is sent too: found at index 9, it
            // makes ten bytes.
            const qsizetype size = QByteArrayView(frame, cAbstractZandleProtocol::MaxFrameSize)
                                           .indexOf(char(cAbstractZandleProtocol::EndByte))
                                   + 1;
            m_port->write(frame, size);
        }
    }
    if (toBootloader)
        enterBootloader();
}

bool ControlUnitSerialPort::bootloaderHears() const
{
    // A muted module is unplugged: it cannot be told to enter its loader,
    // and its address goes unanswered like any other.
    return m_bootloader && !m_crate->isMuted(m_bootloaderAddress);
}

// Requests left over from an earlier stay in the loader are thrown away, or they would be taken as
// the beginning of the first new one.
void ControlUnitSerialPort::enterBootloader()
{
    m_bootloader->enter();
    m_inFrame = false;
    m_requests.takePending();
}

void ControlUnitSerialPort::serveBootloader(const QByteArray &bytes)
{
    m_requests.append(bytes);
    QByteArray request;
    // The loader's state is tested before a request is taken, so that bytes following the one that
    // starts the application stay pending for the frame decoder.
    while (m_bootloader->isActive() && m_requests.takeRequest(&request)) {
        // Frames on the bus are not for a module in its bootloader.
        if (request.front() == BootloaderRequestReader::FrameStart)
            continue;
        // Remembered because a path that differs after the answer is the sign that this request
        // wrote an image.
        const QString imageBefore = m_bootloader->lastImagePath();
        const QByteArray answer = m_bootloader->answer(request);
        if (!answer.isEmpty())
            m_port->write(answer);
        if (m_bootloader->lastImagePath() != imageBefore)
            emit imageWritten(m_bootloader->lastImagePath());
        if (!m_bootloader->isActive())
            startApplication();
    }
    if (!m_bootloader->isActive()) {
        // The application runs again and reads frames.
        const QByteArray rest = m_requests.takePending();
        for (const char byte : rest)
            takeFrameByte(byte);
    }
}

// Gives the module the firmware version found in the received image. Without a module at the
// address, or a version in the image, the identity stays as it was.
void ControlUnitSerialPort::startApplication()
{
    SimulatedModule *module = m_crate->module(m_bootloaderAddress);
    const std::optional<QString> version = SimulatedBootloader::firmwareVersionIn(
            m_bootloader->receivedImage());
    if (!module || !version)
        return;
    // The identity is changed in a copy, so everything but the version is kept.
    ModuleIdentity identity = module->identity();
    identity.firmwareVersion = *version;
    module->setIdentity(identity);
    qCInfo(lcSimulator, "Module at bus address %u now runs firmware %s", m_bootloaderAddress,
           qPrintable(*version));
}
