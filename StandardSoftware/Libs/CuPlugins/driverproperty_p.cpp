#include "driverproperty_p.h"

#include "abstractdriver.h"

DriverProperty_p::DriverProperty_p(AbstractDriver *driver, quint8 readCommand, quint8 writeCommand)
    : m_driver(driver)
    , m_readCommand(readCommand)
    , m_writeCommand(writeCommand)
{
    if (m_driver)
        m_driver->addProperty(this);
}

DriverProperty_p::~DriverProperty_p() = default;

HandlerMap &DriverProperty_p::readHandlers()
{
    return m_readHandlers;
}

HandlerMap &DriverProperty_p::writeHandlers()
{
    return m_writeHandlers;
}

void DriverProperty_p::setReadCommand(quint8 command)
{
    m_readCommand = command;
}

void DriverProperty_p::setWriteCommand(quint8 command)
{
    m_writeCommand = command;
}

void DriverProperty_p::setRawValue(const QByteArray &bytes)
{
    m_rawValue = bytes;
}

void DriverProperty_p::send(quint8 command, const QByteArray &payload)
{
    // Kept before sending: a transport may deliver the acknowledgement from
    // within its send, and the write handlers then read what was sent.
    m_rawSent = payload;
    if (m_driver)
        m_driver->sendCommand(command, payload);
}

QByteArray DriverProperty_p::request(quint8 command, const QByteArray &payload, bool *ok, int tries)
{
    bool answered = false;
    if (m_driver)
        m_driver->waitUntilAnswered();
    // Every attempt sends the same message again; any message from the
    // module's address ends an attempt, so the answer of an earlier attempt
    // arriving late is taken for the answer of the current one.
    while (m_driver && tries > 0 && !answered) {
        send(command, payload);
        --tries;
        answered = m_driver->waitForAnswer();
    }
    if (ok)
        *ok = answered;
    return m_rawValue;
}

QByteArray DriverProperty_p::requestRead(const QByteArray &payload, bool *ok, int tries)
{
    // Any message from the module's address ends a wait, also one with
    // another command; emptied first, the value cannot pass off an earlier
    // answer as this one's.
    m_rawValue.clear();
    return request(m_readCommand, payload, ok, tries);
}
