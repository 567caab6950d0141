#ifndef GPIOREGISTERFILE_H
#define GPIOREGISTERFILE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

// A plain file of zeros that stands in for the GPIO device while the object
// lives: GpioMap maps it at offset 0, and the test reads back what was
// written to the registers.
class GpioRegisterFile
{
public:
    GpioRegisterFile();
    // Points GpioMap back at the real device.
    ~GpioRegisterFile();
    GpioRegisterFile(const GpioRegisterFile &) = delete;
    GpioRegisterFile &operator=(const GpioRegisterFile &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_file.fileName(); }

    // Points GpioMap at a device beside the file that does not exist, and
    // returns the line it logs for every mapping that fails there.
    QByteArray makeDeviceMissing();

    quint32 value(int offset);
    void setValue(int offset, quint32 value);
    void fill(quint32 value);

private:
    QTemporaryFile m_file;
    bool m_valid = false;
};

#endif // GPIOREGISTERFILE_H
