/*
 * Binds the identity texts, the UDID and the payload-free commands to their codes, and reads the
 * identity in one blocking pass. Each property registers itself with the base driver while it is
 * constructed, and from then on answers reach it by command code. getDeviceInfo() fills the
 * identity properties over the bus; identity() afterwards copies what they hold and causes no
 * traffic.
 */
#include "commondriver.h"

CommonDriver::CommonDriver(QObject *parent)
    : AbstractDriver(parent)
    , m_deviceType(new DriverPropertyReadOnly<QString>(this, 6))
    , m_modification(new DriverPropertyReadOnly<QString>(this, 7))
    , m_hardwareVersion(new DriverPropertyReadOnly<QString>(this, 8))
    , m_firmwareVersion(new DriverPropertyReadOnly<QString>(this, 9))
    , m_description(new DriverPropertyReadOnly<QString>(this, 10))
    , m_udid(new DriverPropertyReadOnly<cUDID>(this, 5))
    , m_init(new DriverCommand(this, 0))
    , m_auxCommand1(new DriverCommand(this, 1))
    , m_auxCommand2(new DriverCommand(this, 2))
    , m_enterBootloader(new DriverCommand(this, 11))
    , m_writeEeprom(new DriverCommand(this, 12))
{
    // Unsolicited acknowledgements announce themselves as well.
    m_writeEeprom->writeHandlers().addHandler([this] { emit eepromWrited(); });
}

CommonDriver::~CommonDriver()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_deviceType;
    delete m_modification;
    delete m_hardwareVersion;
    delete m_firmwareVersion;
    delete m_description;
    delete m_udid;
    delete m_init;
    delete m_auxCommand1;
    delete m_auxCommand2;
    delete m_enterBootloader;
    delete m_writeEeprom;
}

bool CommonDriver::getDeviceInfo()
{
    // One try each: a missing module is reported after a single time-out.
    bool ok = false;
    // Stops at the first text without an answer. The properties after it keep their earlier
    // values, so after a false result identity() may mix new and old data.
    for (DriverPropertyReadOnly<QString> *text :
         {m_deviceType, m_modification, m_hardwareVersion, m_firmwareVersion, m_description}) {
        text->readSync(&ok, 1);
        if (!ok)
            return false;
    }
    m_udid->readSync(&ok, 1);
    return ok;
}

ModuleIdentity CommonDriver::identity() const
{
    return {m_deviceType->value(),      m_modification->value(), m_hardwareVersion->value(),
            m_firmwareVersion->value(), m_description->value(),  m_udid->value()};
}
