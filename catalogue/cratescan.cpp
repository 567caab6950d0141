/*
 * Walks a range of bus addresses with one driver that is given each address in turn, and collects
 * what the modules tell of themselves. ask() sends one request and starts the timer; then either
 * answered() or timedOut() picks the next question, the same one again or the next address.
 * nextAddress() files the result and goes on until finish() ends the run. m_step and m_tries say
 * which request is in flight and how often it was sent, and m_running is checked wherever a late
 * event could arrive after the end.
 */
#include "cratescan.h"

#include "commondriver.h"
#include "modulekind.h"

#include <QTimer>

CrateScan::CrateScan(cuIOInterface *transport, QObject *parent)
    : QObject(parent)
    , m_driver(std::make_unique<CommonDriver>())
    , m_answerTimer(new QTimer(this))
{
    m_driver->setIOInterface(transport);
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, &CrateScan::timedOut);
    // Each answer moves the scan on, but only the answer to the request in
    // flight: a late one of an earlier request (the driver hears every
    // message of the address it has now) changes nothing.
    const auto onAnswer = [this](Step step) { return [this, step] { answered(step); }; };
    // The handlers are added once and serve every address, since the driver is given a new address
    // and not replaced.
    m_driver->deviceType()->readHandlers().addHandler(onAnswer(DeviceType));
    m_driver->modification()->readHandlers().addHandler(onAnswer(Modification));
    m_driver->hardwareVersion()->readHandlers().addHandler(onAnswer(HardwareVersion));
    m_driver->firmwareVersion()->readHandlers().addHandler(onAnswer(FirmwareVersion));
    m_driver->description()->readHandlers().addHandler(onAnswer(Description));
    m_driver->udid()->readHandlers().addHandler(onAnswer(Udid));
}

// Defined here, where CommonDriver is a complete type, as the unique_ptr needs to delete it.
CrateScan::~CrateScan() = default;

void CrateScan::setRange(quint8 first, quint8 last)
{
    m_first = qMin(first, last);
    m_last = qMax(first, last);
}

void CrateScan::setAnswerTimeout(int milliseconds)
{
    m_answerTimeoutMs = qMax(milliseconds, 1);
}

void CrateScan::setTypeTries(int tries)
{
    m_typeTries = qMax(tries, 1);
}

void CrateScan::start()
{
    if (m_running)
        return;
    m_running = true;
    m_results.clear();
    askAddress(m_first);
}

void CrateScan::cancel()
{
    if (m_running)
        finish();
}

void CrateScan::askAddress(int address)
{
    m_address = address;
    m_module = Module();
    m_module.address = quint8(address);
    m_driver->setAddress(quint8(address));
    // StepCount is no question, so ask() sees a new step and counts from 1. Otherwise an address
    // after a silent one would start with the tries of its predecessor, as both stand at
    // DeviceType.
    m_step = StepCount;
    ask(DeviceType);
}

void CrateScan::ask(Step step)
{
    m_tries = step == m_step ? m_tries + 1 : 1;
    m_step = step;
    // Started before the request goes out, so that an answer always finds the timer it has to
    // stop.
    m_answerTimer->start(m_answerTimeoutMs);
    switch (step) {
    case DeviceType:
        m_driver->deviceType()->readAsync();
        break;
    case Modification:
        m_driver->modification()->readAsync();
        break;
    case HardwareVersion:
        m_driver->hardwareVersion()->readAsync();
        break;
    case FirmwareVersion:
        m_driver->firmwareVersion()->readAsync();
        break;
    case Description:
        m_driver->description()->readAsync();
        break;
    case Udid:
        m_driver->udid()->readAsync();
        break;
    case StepCount:
        break;
    }
}

void CrateScan::answered(Step step)
{
    if (!m_running || step != m_step)
        return;
    m_answerTimer->stop();
    if (step == DeviceType)
        m_module.answered = true;
    // Each answer fills its own field; the others keep what they had.
    const ModuleIdentity answers = m_driver->identity();
    ModuleIdentity &identity = m_module.identity;
    switch (step) {
    case DeviceType:
        identity.deviceType = answers.deviceType;
        break;
    case Modification:
        identity.modification = answers.modification;
        break;
    case HardwareVersion:
        identity.hardwareVersion = answers.hardwareVersion;
        break;
    case FirmwareVersion:
        identity.firmwareVersion = answers.firmwareVersion;
        break;
    case Description:
        identity.description = answers.description;
        break;
    case Udid:
        identity.udid = answers.udid;
        m_module.udidAnswered = true;
        break;
    case StepCount:
        break;
    }
    // Asked from the answer's own delivery: the next request goes out once
    // the transport has finished with this one.
    const Step next = Step(step + 1);
    // With this as the context, the call is dropped if the scan is deleted first.
    QTimer::singleShot(0, this, [this, next] {
        if (!m_running)
            return;
        if (next == StepCount)
            nextAddress();
        else
            ask(next);
    });
}

void CrateScan::timedOut()
{
    if (!m_running)
        return;
    // With IdentityTries at 3, the third silence on a later question ends the address, and the
    // questions after it are not asked.
    if (m_tries < (m_module.answered ? IdentityTries : m_typeTries))
        ask(m_step);
    else
        nextAddress();
}

void CrateScan::nextAddress()
{
    if (m_module.answered)
        m_module.kind = ModuleKind::fromIdentity(m_module.identity.deviceType,
                                                 m_module.identity.modification);
    m_results.append(m_module);
    const int total = m_last - m_first + 1;
    emit progress(int(m_results.size()), total);
    if (m_module.answered)
        emit moduleFound(m_module);
    // A slot of either signal may have called cancel(), which has already emitted finished();
    // going on would ask another address after the end.
    if (!m_running)
        return;
    if (m_address >= m_last) {
        finish();
        return;
    }
    askAddress(m_address + 1);
}

void CrateScan::finish()
{
    m_answerTimer->stop();
    // Cleared before the signal, so that a slot of finished() can call start() again.
    m_running = false;
    emit finished();
}
