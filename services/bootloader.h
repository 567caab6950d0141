#ifndef BOOTLOADER_H
#define BOOTLOADER_H

#include "cuwaitguard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

class QSerialPort;

// Writes a firmware image (a raw *.bin file) into a crate module over the
// RS-485 bus. The module is sent into its bootloader with the common command
// to address 255; from then on the loader talks to the bootloader on its own
// serial port, in one-letter requests and two-letter answers, and switches
// the bus direction itself for every request. The image goes out in packets
// of 128 bytes, each with the packet library's checksum.
//
// loadFirmware() runs the whole load on the caller's thread and reports only
// through the signals. Waits for answer bytes block the thread; the pauses
// between requests serve events, so a window keeps painting and a slot or a
// timer may cancel() the load.
//
// Four repetitions of the protocol have no end of their own against a
// silent or broken device: the reset-pointer request, the "Init" request
// while waiting for a device, the resending of a packet the device refuses,
// and the erase-and-program cycle after a fatal programming error. Each is
// bounded here, and a load that gives up says so through errorLoader and
// ends with loaderFinished.
//
// A deleteLater() of the loader during a load waits until the load is over.
//
// On a thread of its own (a window's load), the loader is driven through
// queued calls: loadFirmware() and cancel() then run on that thread, the
// cancel at the load's next pause. The request that sends the modules into
// their bootloader goes out through the packet library, whose one instance
// belongs to the program's main thread; such a loader leaves it to that
// thread (setRequestsBootloaderMode(false), requestBootloaderMode(port)).
class Bootloader : public QObject
{
    Q_OBJECT

public:
    // The requests, for their answer time-outs.
    enum Request {
        InitRequest,
        InfoRequest,
        ResetPointerRequest,
        EraseRequest,
        ProgramRequest,
        StartRequest,
    };
    Q_ENUM(Request)

    static constexpr quint8 BroadcastAddress = 255;
    static constexpr int PacketDataSize = 128;
    // "P", the data, and the checksum.
    static constexpr int PacketSize = 1 + PacketDataSize + 4;
    static constexpr char FillByte = char(0xFF);
    static constexpr int InfoMaxSize = 128;

    // The protocol's fixed pauses.
    static constexpr int BootloaderModePauseMs = 10;
    static constexpr int RawWritePauseMs = 5;
    static constexpr int InfoPauseMs = 100;
    static constexpr int PacketAnswerPauseMs = 5;

    static constexpr int DefaultResetPointerRequests = 10;
    static constexpr int DefaultDeviceWaitMs = 60000;
    static constexpr int DefaultProgrammingCycles = 3;
    static constexpr int DefaultPacketTries = 10;

    explicit Bootloader(QObject *parent = nullptr);
    ~Bootloader() override;

    void setPortName(const QString &name);
    QString portName() const;
    void setWaitForDevice(bool wait);
    bool waitForDevice() const;
    // Whether loadFirmware() sends the bootloader request itself (unless it
    // waits for a device), or its caller did just before.
    void setRequestsBootloaderMode(bool requests);
    bool requestsBootloaderMode() const;
    QSerialPort *serialPort() const { return m_serialPort; }

    // How long a request waits for the first byte of its answer.
    void setAnswerTimeout(Request request, int milliseconds);
    int answerTimeout(Request request) const;
    // How often the reset-pointer request is sent before the load gives up.
    void setResetPointerRequests(int count);
    int resetPointerRequests() const;
    // How long "Init" is repeated while waiting for a device.
    void setDeviceWaitTimeout(int milliseconds);
    int deviceWaitTimeout() const;
    // How many erase-and-program cycles run before the load gives up.
    void setProgrammingCycles(int count);
    int programmingCycles() const;
    // How often one packet is sent while the device answers "Er" before the
    // load gives up.
    void setPacketTries(int count);
    int packetTries() const;

    void loadFirmware(const QString &path);

    // False, with a message for the user, for an image that cannot be read
    // or is empty: loading it would erase the module's program and write
    // nothing in its place. loadFirmware() does not ask; its caller does,
    // before anything is sent.
    static bool checkImage(const QString &path, QString *error);
    // The common command 11 to every module on the line of the port (bus
    // address 255): the modules restart into their bootloader.
    static void requestBootloaderMode(const QString &portName);

    // The steps of loadFirmware(), in its order.
    void requestBootloaderMode();
    bool openPort();
    bool initBootloader();
    QString requestBootloaderInfo();
    void resetAndErase();
    bool programDevice(const QString &path);
    void startApplication();

    bool rawWrite(const QByteArray &bytes);

    // "P", data (up to PacketDataSize bytes) filled up with FillByte, and the
    // packet library's checksum of those PacketDataSize bytes, least
    // significant byte first.
    static QByteArray programPacket(const QByteArray &data);
    // Serves events for the time; ends early on cancel() during a load.
    void waitMs(int milliseconds);

signals:
    void loaderProgressChanged(int percent);
    void loaderFinished();
    void restart();
    void infoLoader(const QString &text);
    void errorLoader(const QString &text);

public slots:
    // Stops the running load at its next wait; outside a load it does
    // nothing.
    void cancel();

private:
    // The steps from the mode request on; false when the load stopped early,
    // having reported why unless it was cancelled.
    bool runSteps(const QString &path);
    // Sends a request and waits for the first byte of its answer.
    bool request(const QByteArray &bytes, Request kind);
    // The error texts of a failed step, then the end of the load; nothing
    // when the step failed because the load was cancelled.
    void reportFailure(const QStringList &errors);
    // Run at every wait: a cancel asked for takes effect there.
    bool cancelledAtWait();

    QString m_portName;
    QSerialPort *m_serialPort;
    bool m_waitForDevice = false;
    bool m_requestsBootloaderMode = true;

    std::array<int, StartRequest + 1> m_answerTimeouts;
    int m_resetPointerRequests = DefaultResetPointerRequests;
    int m_deviceWaitTimeout = DefaultDeviceWaitMs;
    int m_programmingCycles = DefaultProgrammingCycles;
    int m_packetTries = DefaultPacketTries;

    // One load's course. A cancel is asked for at any time during the load
    // and takes effect at the next wait; a step that ended the load (and
    // reported so) leaves the rest of the sequence undone.
    bool m_loading = false;
    bool m_cancelRequested = false;
    bool m_cancelled = false;
    bool m_endReported = false;
    cuWaitGuard m_waits{this};
};

#endif // BOOTLOADER_H
