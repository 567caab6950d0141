#include "controlunitlink.h"

#include "abstractdriver.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "gpiomap.h"

#include <QAbstractSocket>

ControlUnitLink::ControlUnitLink(const CliCommandLine::Values &values)
    : m_values(values)
{}

ControlUnitLink::~ControlUnitLink() = default;

bool ControlUnitLink::open(QString *error)
{
    if (m_values.hasUnit) {
        auto tcp = std::make_unique<cuTcpSocketIOInterface>();
        tcp->setHostAddress(m_values.unitAddress);
        tcp->setPort(m_values.unitPort);
        m_transport = std::move(tcp);
        return true;
    }
    if (!m_values.gpioDevice.isEmpty())
        GpioMap::setDevice(m_values.gpioDevice, m_values.gpioOffset);
    auto rs485 = std::make_unique<cuRs485IOInterface>();
    rs485->setPortName(m_values.serialPort);
    if (!rs485->open()) {
        *error = QStringLiteral("cannot open serial port %1").arg(m_values.serialPort);
        return false;
    }
    m_transport = std::move(rs485);
    return true;
}

void ControlUnitLink::bind(AbstractDriver *driver, quint8 address) const
{
    driver->setIOInterface(m_transport.get());
    driver->setAddress(address);
    driver->setAnswerTimeout(m_values.timeoutMs);
}

QString ControlUnitLink::description() const
{
    if (!m_values.hasUnit)
        return m_values.serialPort;
    const QString host = m_values.unitAddress.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(m_values.unitAddress.toString())
                                 : m_values.unitAddress.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_values.unitPort);
}
