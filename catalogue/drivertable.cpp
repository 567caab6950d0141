#include "drivertable.h"

#include "heaterdriverm0.h"
#include "modulekind.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"

// The entry's name is the accessor's own, spelled once.
#define ACCESSOR(driver, accessor) add(QStringLiteral(#accessor), driver->accessor())

QStringList DriverTable::kinds()
{
    return QStringList{QLatin1String(ModuleKind::Common)} + ModuleKind::names();
}

std::unique_ptr<DriverTable> DriverTable::create(const QString &kind)
{
    if (kind == QLatin1String("common"))
        return make<CommonDriver>(kind);
    if (kind == QLatin1String("tempm0"))
        return make<TempDriverM0>(kind);
    if (kind == QLatin1String("tempm1"))
        return make<TempDriverM1>(kind);
    if (kind == QLatin1String("sspdm0"))
        return make<SspdDriverM0>(kind);
    if (kind == QLatin1String("sspdm1"))
        return make<SspdDriverM1>(kind);
    if (kind == QLatin1String("heaterm0"))
        return make<HeaterDriverM0>(kind);
    if (kind == QLatin1String("sisbiasm0"))
        return make<SisBiasSourceDriverM0>(kind);
    if (kind == QLatin1String("sislinem0"))
        return make<SisControlLineDriverM0>(kind);
    return nullptr;
}

template<typename Driver>
std::unique_ptr<DriverTable> DriverTable::make(const QString &kind)
{
    auto driver = std::make_unique<Driver>();
    Driver *const typed = driver.get();
    std::unique_ptr<DriverTable> table(new DriverTable(kind, std::move(driver)));
    if constexpr (!std::is_same_v<Driver, CommonDriver>)
        table->addAccessors(static_cast<CommonDriver *>(typed));
    table->addAccessors(typed);
    return table;
}

DriverTable::DriverTable(const QString &kind, std::unique_ptr<CommonDriver> driver)
    : m_kind(kind)
    , m_driver(std::move(driver))
{}

DriverTable::~DriverTable() = default;

const DriverTable::Entry *DriverTable::entry(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

void DriverTable::add(const QString &name, DriverCommand *command)
{
    Entry entry;
    entry.name = name;
    entry.command = true;
    entry.execute = [command](int tries, bool *ok) { command->executeSync(ok, tries); };
    m_entries.append(entry);
}

void DriverTable::addAccessors(CommonDriver *driver)
{
    ACCESSOR(driver, deviceType);
    ACCESSOR(driver, modification);
    ACCESSOR(driver, hardwareVersion);
    ACCESSOR(driver, firmwareVersion);
    ACCESSOR(driver, description);
    ACCESSOR(driver, udid);
    ACCESSOR(driver, init);
    ACCESSOR(driver, auxCommand1);
    ACCESSOR(driver, auxCommand2);
    ACCESSOR(driver, enterBootloader);
    ACCESSOR(driver, writeEeprom);
}

void DriverTable::addAccessors(TempDriverM0 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, temperature);
    ACCESSOR(driver, dataFloat1);
    ACCESSOR(driver, sensorCurrent);
    ACCESSOR(driver, sensorVoltage);
    ACCESSOR(driver, dataFloat4);
    ACCESSOR(driver, dataFloat5);
    ACCESSOR(driver, connected);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromPair5);
}

void DriverTable::addAccessors(TempDriverM1 *driver)
{
    ACCESSOR(driver, relaysStatus);
    ACCESSOR(driver, switcherMode);
}

void DriverTable::addAccessors(SspdDriverM0 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, dataFloat0);
    ACCESSOR(driver, dataFloat1);
    ACCESSOR(driver, dataFloat2);
    ACCESSOR(driver, status);
    ACCESSOR(driver, statusFlag1);
    ACCESSOR(driver, statusFlag2);
    ACCESSOR(driver, statusFlag3);
    ACCESSOR(driver, statusFlag4);
    ACCESSOR(driver, statusFlag5);
    ACCESSOR(driver, statusFlag6);
    ACCESSOR(driver, params);
    ACCESSOR(driver, paramFloat0);
    ACCESSOR(driver, paramFloat1);
    ACCESSOR(driver, paramFloat2);
    ACCESSOR(driver, paramFloat3);
    ACCESSOR(driver, paramUint);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, boolSetting);
}

void DriverTable::addAccessors(SspdDriverM1 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, dataFloat0);
    ACCESSOR(driver, dataFloat3);
    ACCESSOR(driver, dataFloat1);
    ACCESSOR(driver, dataFloat2);
    ACCESSOR(driver, status);
    ACCESSOR(driver, statusFlag1);
    ACCESSOR(driver, statusFlag2);
    ACCESSOR(driver, statusFlag3);
    ACCESSOR(driver, statusFlag4);
    ACCESSOR(driver, statusFlag5);
    ACCESSOR(driver, statusFlag6);
    ACCESSOR(driver, params);
    ACCESSOR(driver, paramFloat0);
    ACCESSOR(driver, paramFloat1);
    ACCESSOR(driver, paramFloat2);
    ACCESSOR(driver, paramFloat3);
    ACCESSOR(driver, paramUint);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, boolSetting);
}

void DriverTable::addAccessors(HeaterDriverM0 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, dataFloat);
    ACCESSOR(driver, dataChar0);
    ACCESSOR(driver, dataChar1);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, eepromFloat1);
    ACCESSOR(driver, eepromFloat2);
    ACCESSOR(driver, eepromFloat3);
    ACCESSOR(driver, commandA);
    ACCESSOR(driver, commandB);
}

void DriverTable::addAccessors(SisBiasSourceDriverM0 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, dataFloat0);
    ACCESSOR(driver, dataFloat1);
    ACCESSOR(driver, dataBool);
    ACCESSOR(driver, dataChar);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromPair4);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair3);
    ACCESSOR(driver, eepromPair5);
    ACCESSOR(driver, eepromFloat1);
    ACCESSOR(driver, eepromFloat2);
    ACCESSOR(driver, auxFlag);
    ACCESSOR(driver, sweepParams);
    ACCESSOR(driver, commandA);
    ACCESSOR(driver, commandB);
}

void DriverTable::addAccessors(SisControlLineDriverM0 *driver)
{
    ACCESSOR(driver, data);
    ACCESSOR(driver, dataFloat);
    ACCESSOR(driver, dataBool);
    ACCESSOR(driver, eepromConst);
    ACCESSOR(driver, eepromPair0);
    ACCESSOR(driver, eepromPair1);
    ACCESSOR(driver, eepromPair2);
    ACCESSOR(driver, eepromFloat0);
    ACCESSOR(driver, auxFlag);
}
