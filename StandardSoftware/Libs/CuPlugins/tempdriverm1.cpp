#include "tempdriverm1.h"

TempDriverM1::TempDriverM1(QObject *parent)
    : CommonDriver(parent)
    , m_relaysStatus(new DriverProperty<cRelaysStatus>(this, 42, 43))
    , m_switcherMode(new DriverProperty<cmd::enum_KM6TDM1_SwitcherMode>(this, 44, 45))
    , m_voltageExchange(new DriverProperty_p(this, 21, DriverProperty_p::NoCommand))
    , m_currentExchange(new DriverProperty_p(this, 20, 20))
    , m_temperatureExchange(new DriverProperty_p(this, 17, DriverProperty_p::NoCommand))
    , m_flagValueExchange(new DriverProperty_p(this, 46, 47))
    , m_constantsExchange(new DriverProperty_p(this, 26, 27))
    , m_tableExchange(new DriverProperty_p(this, 40, 41))
{}

TempDriverM1::~TempDriverM1()
{
    // The driver owns its properties; they go in the order they were made.
    delete m_relaysStatus;
    delete m_switcherMode;
    delete m_voltageExchange;
    delete m_currentExchange;
    delete m_temperatureExchange;
    delete m_flagValueExchange;
    delete m_constantsExchange;
    delete m_tableExchange;
}
