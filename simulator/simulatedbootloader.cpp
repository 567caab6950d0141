/*
 * Plays a module's bootloader and collects the firmware image sent to it. answer() picks the
 * action by the first byte of a request: entering, clearing the image, taking a packet, or writing
 * the image to a file and leaving. Packets that pass their checksum are appended in order of
 * arrival, and the length of the image so far tells the number of the next one. Planned faults
 * refer to these numbers.
 */
#include "simulatedbootloader.h"

#include "bootloaderrequestreader.h"
#include "cabstractzandleprotocol.h"
#include "czandleprotocolpc.h"
#include "simulatorlogging.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {
const QByteArray Ok = QByteArrayLiteral("Ok");
const QByteArray Error = QByteArrayLiteral("Er");
constexpr char Fill = char(0xFF);
} // namespace

// Sorted because a QSet has no fixed order, so equal faults give equal text in the log.
QString SimulatedBootloader::Faults::toString() const
{
    const auto listOf = [](const QSet<int> &packets) {
        QList<int> sorted(packets.cbegin(), packets.cend());
        std::sort(sorted.begin(), sorted.end());
        QStringList numbers;
        for (int packet : std::as_const(sorted))
            numbers.append(QString::number(packet));
        return numbers.join(QStringLiteral(", "));
    };
    QStringList parts;
    if (!errorPackets.isEmpty())
        parts.append(QStringLiteral("error packets ") + listOf(errorPackets));
    if (!silentPackets.isEmpty())
        parts.append(QStringLiteral("silent packets ") + listOf(silentPackets));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral("; "));
}

SimulatedBootloader::SimulatedBootloader(quint8 address, const QString &imageDirectory)
    : m_address(address)
    , m_directory(imageDirectory)
{}

// Gives nullopt when the marker is absent, but an empty text when an end character follows it
// directly.
std::optional<QString> SimulatedBootloader::firmwareVersionIn(const QByteArray &image)
{
    const QByteArrayView marker(FirmwareVersionMarker);
    const qsizetype at = image.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    QByteArray text = image.mid(at + marker.size(), cAbstractZandleProtocol::MaxPayloadSize);
    // Each pass cuts what the one before left, so the earliest end character wins: "1.2\r\n"
    // becomes "1.2\r" and then "1.2".
    for (const char end : {'\0', '\n', '\r'}) {
        if (const qsizetype found = text.indexOf(end); found >= 0)
            text.truncate(found);
    }
    // The cut may have split a character; its remains are no part of the
    // version, and their replacement would not fit the answer.
    QString version = QString::fromUtf8(text);
    while (version.toUtf8().size() > cAbstractZandleProtocol::MaxPayloadSize)
        version.chop(1);
    return version;
}

QString SimulatedBootloader::info() const
{
    return QStringLiteral("thermivex-sim bootloader 1.0 at bus address %1").arg(m_address);
}

void SimulatedBootloader::enter()
{
    if (!m_active)
        qCInfo(lcSimulator, "Module at bus address %u enters its bootloader", m_address);
    m_active = true;
}

// An empty result stands for no answer. Any request starting with "I" enters the bootloader, but
// only the exact "Init" is answered.
QByteArray SimulatedBootloader::answer(const QByteArray &request)
{
    if (request.isEmpty())
        return {};
    switch (request.front()) {
    case 'I':
        enter();
        return request == "Init" ? Ok : QByteArray();
    case 'G':
        return info().toUtf8();
    case 'C':
    case 'D':
        // Also restarts the packet numbers at 1, since they follow from the image size.
        m_image.clear();
        return Ok;
    case BootloaderRequestReader::Packet:
        return program(request);
    case 'S':
        writeImage();
        m_active = false;
        return Ok;
    default:
        return {};
    }
}

// Expects a whole packet: a type byte, PacketDataSize bytes of data and a four-byte little-endian
// checksum over the data.
QByteArray SimulatedBootloader::program(const QByteArray &packet)
{
    // With two packets stored this is number 3. A packet that is refused or left unanswered is not
    // stored, so its repeat gets the same number; the sets of played faults let that repeat
    // through. A number in both fault sets is first met with silence, then with an error, and then
    // taken.
    const int number = int(m_image.size() / BootloaderRequestReader::PacketDataSize) + 1;
    if (m_faults.silentPackets.contains(number) && !m_silencesPlayed.contains(number)) {
        m_silencesPlayed.insert(number);
        qCInfo(lcSimulator, "Bootloader fault: packet %d not answered", number);
        return {};
    }
    if (m_faults.errorPackets.contains(number) && !m_errorsPlayed.contains(number)) {
        m_errorsPlayed.insert(number);
        qCInfo(lcSimulator, "Bootloader fault: packet %d answered \"Er\"", number);
        return Error;
    }
    const QByteArray data = packet.mid(1, BootloaderRequestReader::PacketDataSize);
    const quint32 checksum = cZandleProtocolPC::instance()
                                     ->crc32stm32(reinterpret_cast<const unsigned char *>(
                                                          data.constData()),
                                                  BootloaderRequestReader::PacketDataSize, true);
    if (qFromLittleEndian<quint32>(packet.constData() + 1 + data.size()) != checksum) {
        qCWarning(lcSimulator, "Bootloader: packet %d fails its checksum", number);
        return Error;
    }
    m_image += data;
    return Ok;
}

QByteArray SimulatedBootloader::receivedImage() const
{
    QByteArray image = m_image;
    // Only the last packet can hold padding, so trimming stops at its start. With three packets
    // stored, at least the first two remain whole, even where they end in 0xFF.
    const qsizetype lastBlock = qMax<qsizetype>(image.size()
                                                        - BootloaderRequestReader::PacketDataSize,
                                                0);
    while (image.size() > lastBlock && image.endsWith(Fill))
        image.chop(1);
    return image;
}

void SimulatedBootloader::writeImage()
{
    const QByteArray image = receivedImage();

    const QDir directory(m_directory);
    QString path;
    // Takes the first free number, so earlier images are kept: with image-5-1.bin and
    // image-5-2.bin present, address 5 gets image-5-3.bin.
    for (int n = 1;; ++n) {
        path = directory.filePath(QStringLiteral("image-%1-%2.bin").arg(m_address).arg(n));
        if (!QFile::exists(path))
            break;
    }
    QFile file(path);
    // NewOnly makes the open fail if the file has appeared since the test above, instead of
    // overwriting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(image) != image.size()) {
        qCWarning(lcSimulator, "Cannot write the received image to %s: %s", qPrintable(path),
                  qPrintable(file.errorString()));
        return;
    }
    m_lastImagePath = path;
    qCInfo(lcSimulator, "Image of %lld bytes for bus address %u written to %s",
           static_cast<long long>(image.size()), m_address, qPrintable(path));
}
