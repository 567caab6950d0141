#ifndef CONTROLUNITSERIALPORT_H
#define CONTROLUNITSERIALPORT_H

#include "bootloaderrequestreader.h"
#include "simulatedbootloader.h"
#include "simulatorzandleprotocol.h"

#include <QObject>
#include <QString>

#include <memory>

class QSerialPort;
class SimulatedCrate;

// The simulated control unit on its RS-485 side: frames of the packet
// library on a serial device (or one end of a pseudo-terminal pair), asked
// of the same crate as the TCP side. A frame to an address where no module
// sits goes unanswered; so does a frame to the broadcast address 255.
//
// One module may play its firmware bootloader (setBootloader): the common
// command that enters it (11), sent to the module's address or to 255, or
// an "Init" on the line (a device that was just connected starts in its
// bootloader), hands the line to the bootloader protocol until the loader
// starts the application again. The module then runs the firmware version
// the image names (see SimulatedBootloader), so that a scan tells the load
// from the module's answers. While the crate mutes that module, none of
// these reach it.
class ControlUnitSerialPort : public QObject
{
    Q_OBJECT

public:
    static constexpr quint8 BroadcastAddress = 255;
    static constexpr quint8 EnterBootloaderCommand = 11;

    explicit ControlUnitSerialPort(SimulatedCrate *crate, QObject *parent = nullptr);
    ~ControlUnitSerialPort() override;

    void setBootloader(quint8 address, const QString &imageDirectory,
                       const SimulatedBootloader::Faults &faults = {});
    // Null when no module plays a bootloader.
    SimulatedBootloader *bootloader() const { return m_bootloader.get(); }

    bool open(const QString &path);
    QString errorString() const;

signals:
    void imageWritten(const QString &path);

private:
    void readBytes();
    void takeFrameByte(char byte);
    void answerFrame(quint8 address, quint8 command, const QByteArray &payload);
    void serveBootloader(const QByteArray &bytes);
    bool bootloaderHears() const;
    void enterBootloader();
    void startApplication();

    QSerialPort *m_port;
    SimulatedCrate *m_crate;
    SimulatorZandleProtocol m_protocol;
    std::unique_ptr<SimulatedBootloader> m_bootloader;
    quint8 m_bootloaderAddress = 0;
    BootloaderRequestReader m_requests;
    bool m_inFrame = false;
    // The last bytes seen between frames, where an "Init" may come.
    QByteArray m_betweenFrames;
};

#endif // CONTROLUNITSERIALPORT_H
