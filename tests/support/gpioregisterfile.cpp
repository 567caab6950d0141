#include "gpioregisterfile.h"

#include "gpiomap.h"

#include <QFile>

#include <cerrno>

GpioRegisterFile::GpioRegisterFile()
{
    m_valid = m_file.open() && m_file.write(QByteArray(GpioMap::MapSize, '\0')) == GpioMap::MapSize
              && m_file.flush();
    m_file.close();
    GpioMap::setDevice(m_file.fileName(), 0);
}

GpioRegisterFile::~GpioRegisterFile()
{
    GpioMap::setDevice(QLatin1String(GpioMap::DefaultDevicePath), GpioMap::DefaultDeviceOffset);
}

QByteArray GpioRegisterFile::makeDeviceMissing()
{
    const QString device = path() + QLatin1String(".missing");
    GpioMap::setDevice(device, 0);
    return QStringLiteral("can't open %1: %2").arg(device, qt_error_string(ENOENT)).toLocal8Bit();
}

// Registers hold words in the host's byte order, as the mapping shows them.
// Each access opens the file anew: a buffered reader could show bytes from
// before the last mapping wrote.
quint32 GpioRegisterFile::value(int offset)
{
    QFile file(path());
    quint32 word = 0;
    if (file.open(QIODevice::ReadOnly) && file.seek(offset))
        file.read(reinterpret_cast<char *>(&word), sizeof word);
    return word;
}

void GpioRegisterFile::setValue(int offset, quint32 value)
{
    QFile file(path());
    if (file.open(QIODevice::ReadWrite) && file.seek(offset))
        file.write(reinterpret_cast<const char *>(&value), sizeof value);
}

void GpioRegisterFile::fill(quint32 value)
{
    for (int offset = 0; offset + int(sizeof value) <= GpioMap::MapSize; offset += sizeof value)
        setValue(offset, value);
}
