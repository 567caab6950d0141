#ifndef GPIOMAP_H
#define GPIOMAP_H

#include <QString>
#include <QtGlobal>

#include <functional>

// The GPIO registers of a Broadcom BCM283x, mapped from the device that
// exposes them (/dev/gpiomem). Pin 24 switches the RS-485 transceiver: high
// transmits, low receives.
//
// An object holds one mapping for its lifetime. The direction changes map
// and unmap anew on every call, so no mapping outlives a change of the line
// and nothing stays locked in memory between writes.
//
// Failures (a device that cannot be opened, mapped, closed or unmapped, or a
// plain file too short for the register block) are reported on the
// thermivex.gpio logging category with the system's error description and
// make the operation return false. They do not end the process: its window
// may hold unsaved measurements.
//
// An RS-485 adapter that switches its direction by itself (most USB ones
// do) has no line to drive: after setNoDirectionLine() the direction
// changes succeed without touching any device.
//
// The device setting is the process's one, and a lock guards it: a firmware
// load switches the line from a thread of its own while the window's
// thread may choose the device for its next link.
class GpioMap
{
public:
    enum PinMode {
        Input = 0,
        Output = 1,
    };

    static constexpr char DefaultDevicePath[] = "/dev/gpiomem";
    // The device choice of an adapter that switches its direction by itself.
    static constexpr char NoDirectionLine[] = "none";
    // The physical base of the GPIO block on the BCM2837.
    static constexpr qint64 DefaultDeviceOffset = 0x3F200000;
    static constexpr qsizetype MapSize = 180;
    static constexpr int DirectionPin = 24;
    static constexpr quint32 DirectionMask = quint32(1) << DirectionPin;

    // Register offsets in bytes from the start of the mapping.
    static constexpr int FunctionSelect0 = 0x00;
    static constexpr int OutputSet0 = 0x1C;
    static constexpr int OutputClear0 = 0x28;

    // Maps the registers of the device that setDevice() names.
    GpioMap();
    ~GpioMap();
    GpioMap(const GpioMap &) = delete;
    GpioMap &operator=(const GpioMap &) = delete;

    bool isMapped() const { return m_mapping != nullptr; }
    // Why the last mapping or unmapping failed, as it was reported.
    QString errorString() const { return m_error; }

    // Pins 0 to 39 only. The pin's 3-bit function field is cleared (input);
    // for Output it is then set to 001. No other function is ever written,
    // so an alternate function of another pin is never disturbed.
    bool setPinMode(int pin, int mode);
    // Drive the pins of the mask high, respectively low.
    bool setOutputs(quint32 mask);
    bool clearOutputs(quint32 mask);
    bool unmap();

    static bool setDirectionTransmit();
    static bool setDirectionReceive();
    // Runs work with the line at transmit, and only when it switched there;
    // true when the line switched both ways and work succeeded.
    static bool whileTransmitting(const std::function<bool()> &work);

    // The device and the offset of the register block in it, for every
    // mapping made afterwards in this process. A plain file of at least
    // offset + MapSize bytes stands in for the device where there is none.
    static void setDevice(const QString &path, qint64 offset);
    // Until the next setDevice(), there is no line to switch.
    static void setNoDirectionLine();
    static bool hasDirectionLine();
    // Maps the registers once, as a direction change would, so that a
    // program can name a device it cannot use before it sends anything.
    // True when there is no line to switch.
    static bool checkDevice(QString *error);
    // A user's choice of the direction line: NoDirectionLine, a device with
    // the offset of the register block in it, or empty for the device set
    // before. Then checkDevice(): a line that cannot switch would leave
    // every request unanswered, which reads as a silent module.
    static bool chooseDevice(const QString &choice, qint64 offset, QString *error);

private:
    volatile quint32 *registerAt(int offset) const;
    void fail(const QString &text);

    void *m_mapping = nullptr;
    QString m_error;
};

#endif // GPIOMAP_H
