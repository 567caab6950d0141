/*
 * Opens the transport the parsed options choose, a TCP connection when they name a unit and
 * otherwise a serial port, and lends it to drivers. open() comes first: it stores the transport
 * only when opening did not fail outright. bind() then hands a driver a raw pointer to it, so the
 * link must outlive the driver's use of it, as the options, held by reference, must outlive the
 * link.
 */
#include "controlunitlink.h"

#include "abstractdriver.h"
#include "controlunitaddress.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "gpiomap.h"

#include <QAbstractSocket>

ControlUnitLink::ControlUnitLink(const CliCommandLine::Values &values)
    : m_values(values)
{}

// Defaulted here and not in the header, where cuIOInterfaceImpl is only declared: unique_ptr needs
// the complete type to delete it.
ControlUnitLink::~ControlUnitLink() = default;

bool ControlUnitLink::open(QString *error)
{
    if (m_values.hasUnit) {
        auto tcp = std::make_unique<cuTcpSocketIOInterface>();
        tcp->setHostAddress(m_values.unitAddress);
        tcp->setPort(m_values.unitPort);
        // A unit that refuses or cannot be reached is named as such, not
        // taken for a silent module. One that is only slow to accept is
        // still being connected to, and the first request waits for it.
        if (!tcp->open() && tcp->socketError() != QAbstractSocket::SocketTimeoutError) {
            *error = QStringLiteral("cannot connect to %1: %2")
                             .arg(description(), tcp->errorString());
            return false;
        }
        m_transport = std::move(tcp);
        return true;
    }
    // Settled before the port is opened, so an unusable line fails without touching the port.
    if (!prepareDirectionLine(m_values, error))
        return false;
    auto rs485 = std::make_unique<cuRs485IOInterface>();
    rs485->setPortName(m_values.serialPort);
    if (!rs485->open()) {
        *error = QStringLiteral("cannot open serial port %1").arg(m_values.serialPort);
        return false;
    }
    m_transport = std::move(rs485);
    return true;
}

bool ControlUnitLink::prepareDirectionLine(const CliCommandLine::Values &values, QString *error)
{
    QString reason;
    if (GpioMap::chooseDevice(values.gpioDevice, values.gpioOffset, &reason))
        return true;
    *error = QStringLiteral("cannot switch the RS-485 direction line: %1 (--gpio-device %2 for "
                            "an adapter that switches by itself)")
                     .arg(reason, QLatin1String(GpioMap::NoDirectionLine));
    return false;
}

// Needs a successful open() before it; otherwise the driver is given a null interface.
void ControlUnitLink::bind(AbstractDriver *driver, quint8 address) const
{
    driver->setIOInterface(m_transport.get());
    driver->setAddress(address);
    driver->setAnswerTimeout(m_values.timeoutMs);
}

QString ControlUnitLink::description() const
{
    // A service URL wins over both the unit and the serial port.
    if (!m_values.serviceUrl.isEmpty())
        return m_values.serviceUrl.toString();
    if (!m_values.hasUnit)
        return m_values.serialPort;
    return ControlUnitAddress::withPort(m_values.unitAddress, m_values.unitPort);
}
