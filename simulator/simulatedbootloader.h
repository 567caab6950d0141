#ifndef SIMULATEDBOOTLOADER_H
#define SIMULATEDBOOTLOADER_H

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

// A module's firmware bootloader: answers the loader's requests one at a
// time and keeps the image the program packets carry.
//
//     "Init" -> "Ok"   "G" -> its info text   "C", "D" -> "Ok", image emptied
//     "P" packet -> "Ok" when its checksum holds, else "Er"
//     "S" -> "Ok", the image is written to a new file and the module runs on
//
// An image is written to imageDirectory as image-ADDRESS-N.bin, N the first
// number not yet taken. The fill of the last packet (0xFF) is not part of
// it: erased flash reads 0xFF, so an image that itself ends in 0xFF bytes
// leaves the same flash behind without them.
//
// An image names its firmware version in text anywhere inside it: the bytes
// after the marker "thermivex-firmware-version=" up to the first NUL, line
// end or the image's end, cut to what one answer of the bus carries. Once
// the loader has started it, the module runs that version; an image without
// the marker says nothing, and the module keeps the version it had.
//
// Faults act on packets by their number in the image, from 1, each once: a
// packet in errorPackets is answered "Er" the first time it comes, one in
// silentPackets gets no answer the first time.
class SimulatedBootloader
{
public:
    struct Faults
    {
        QSet<int> errorPackets;
        QSet<int> silentPackets;

        // "error packets 2, 5; silent packets 3", or "none".
        QString toString() const;
    };

    static constexpr char FirmwareVersionMarker[] = "thermivex-firmware-version=";

    SimulatedBootloader(quint8 address, const QString &imageDirectory);

    // The firmware version an image names; none without the marker.
    static std::optional<QString> firmwareVersionIn(const QByteArray &image);

    void setFaults(const Faults &faults) { m_faults = faults; }
    QString info() const;

    // Whether the module sits in its bootloader: from enter() (or "Init")
    // to the answer to "S".
    bool isActive() const { return m_active; }
    void enter();

    // The answer to one request; empty for none.
    QByteArray answer(const QByteArray &request);

    // The file the last image went to, empty before any.
    QString lastImagePath() const { return m_lastImagePath; }
    // The image received since the last erase, without the fill of its last
    // packet: what the application runs once started.
    QByteArray receivedImage() const;

private:
    QByteArray program(const QByteArray &packet);
    void writeImage();

    quint8 m_address;
    QString m_directory;
    Faults m_faults;
    QSet<int> m_errorsPlayed;
    QSet<int> m_silencesPlayed;
    bool m_active = false;
    QByteArray m_image;
    QString m_lastImagePath;
};

#endif // SIMULATEDBOOTLOADER_H
