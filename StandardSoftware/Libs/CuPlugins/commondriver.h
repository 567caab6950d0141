#ifndef COMMONDRIVER_H
#define COMMONDRIVER_H

#include "abstractdriver.h"
#include "cudid.h"
#include "drivercommand.h"
#include "driverpropertyreadonly.h"
#include "moduleidentity.h"

#include <QString>

// The commands every module answers: its identity and a few commands
// without payload. Every module driver builds on it, and it identifies a
// module on its own before the specific driver is chosen.
//
// The common part claims codes 0 to 12; module drivers use codes from 13 on,
// so none of their properties displaces a common one.
class CommonDriver : public AbstractDriver
{
    Q_OBJECT

public:
    explicit CommonDriver(QObject *parent = nullptr);
    ~CommonDriver() override;

    DriverPropertyReadOnly<QString> *deviceType() const { return m_deviceType; }
    DriverPropertyReadOnly<QString> *modification() const { return m_modification; }
    DriverPropertyReadOnly<QString> *hardwareVersion() const { return m_hardwareVersion; }
    DriverPropertyReadOnly<QString> *firmwareVersion() const { return m_firmwareVersion; }
    DriverPropertyReadOnly<QString> *description() const { return m_description; }
    DriverPropertyReadOnly<cUDID> *udid() const { return m_udid; }
    DriverCommand *init() const { return m_init; }
    DriverCommand *auxCommand1() const { return m_auxCommand1; }
    DriverCommand *auxCommand2() const { return m_auxCommand2; }
    DriverCommand *enterBootloader() const { return m_enterBootloader; }
    DriverCommand *writeEeprom() const { return m_writeEeprom; }

    bool getDeviceInfo();
    // What the identity properties hold now, as the last reads left them.
    ModuleIdentity identity() const;

signals:
    void eepromWrited();

private:
    DriverPropertyReadOnly<QString> *m_deviceType;
    DriverPropertyReadOnly<QString> *m_modification;
    DriverPropertyReadOnly<QString> *m_hardwareVersion;
    DriverPropertyReadOnly<QString> *m_firmwareVersion;
    DriverPropertyReadOnly<QString> *m_description;
    DriverPropertyReadOnly<cUDID> *m_udid;
    DriverCommand *m_init;
    DriverCommand *m_auxCommand1;
    DriverCommand *m_auxCommand2;
    DriverCommand *m_enterBootloader;
    DriverCommand *m_writeEeprom;
};

#endif // COMMONDRIVER_H
