#ifndef SIMULATEDBOOTLOADER_H
#define SIMULATEDBOOTLOADER_H

#include <QByteArray>
#include <QSet>
#include <QString>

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

    SimulatedBootloader(quint8 address, const QString &imageDirectory);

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
