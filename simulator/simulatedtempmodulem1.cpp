/*
 * Simulates a four-channel thermometer whose channels share one cool-down curve and differ by the
 * offset of their own stage. On each advance the relay states become stage offsets, then a
 * measurement fills the cached temperatures and voltages, and read commands answer from those
 * caches. Write commands change the relays, currents, flag values and tables; a new current
 * triggers a measurement at once, while a relay change waits for the next advance. Command codes
 * not handled here go on to the base class.
 */
#include "simulatedtempmodulem1.h"

#include "simulatedtempmodulem0.h"
#include "simulatorlogging.h"

#include <QtMath>

#include <algorithm>
#include <cstring>

namespace {
constexpr int FloatSize = int(sizeof(float));
// The stages cannot be colder than the cold head can pump them.
constexpr double LowestTemperature = 0.3;

// Guards array indexes taken from a payload. AllChannels (255) fails this test, so code that
// accepts it has to compare for it separately.
bool isChannel(int channel)
{
    return channel >= 0 && channel < SimulatedTempModuleM1::ChannelCount;
}
} // namespace

SimulatedTempModuleM1::SimulatedTempModuleM1(const Settings &settings, quint32 seed)
    : SimulatedModule(
            simulatedIdentity(seed, QStringLiteral("KM6TDM1"), QStringLiteral("M1"),
                              QStringLiteral(
                                      "Temperature driver, four diode channels and two relays")))
    , m_cooldownSeconds(settings.cooldownSeconds)
    , m_random(seed)
    , m_relays(settings.relays)
    , m_switcherMode(settings.switcherMode)
{
    // The mask only says which relays a write addresses. Left set, it would show up in the byte
    // that RelaysStatus answers.
    m_relays.clearMask();
    m_sensorCurrents.fill(SimulatedTempModuleM0::DefaultSensorCurrent);
    for (auto &constants : m_constants)
        constants = {1, 0, 0, 0};
    for (ChannelFlagValue &flagValue : m_flagValues)
        flagValue = {true, 0};
    for (Table &table : m_tables) {
        for (int i = 0; i < TableSize; ++i)
            table[size_t(i)] = SimulatedTempModuleM0::curveTableEntry(i, TableSize);
    }
    // Bound members have no case in answerModuleCommand(); their codes reach the base class
    // through its default branch.
    bind(&m_switcherMode, SwitcherMode, SetSwitcherMode);
    bind(&m_constants, ChannelConstants, SetChannelConstants);
}

HeatedStage *SimulatedTempModuleM1::heatedStage(int channel)
{
    return isChannel(channel) ? &m_stages[size_t(channel)] : nullptr;
}

QString SimulatedTempModuleM1::settingsText() const
{
    return QStringLiteral("cool-down %1 s").arg(m_cooldownSeconds);
}

QString SimulatedTempModuleM1::stateText() const
{
    return QStringLiteral("relays %1").arg(quint8(m_relays));
}

// Brings the channel's stage up to the present before adding its offset to the shared curve. The
// channel is not checked here, so callers must pass 0 to 3.
double SimulatedTempModuleM1::temperature(int channel)
{
    const double seconds = nowSeconds();
    const double base = SimulatedTempModuleM0::cooldownTemperature(seconds, m_cooldownSeconds);
    return std::max(base + m_stages[size_t(channel)].advanceTo(seconds), LowestTemperature);
}

void SimulatedTempModuleM1::advance()
{
    // The relays act through the stages, so they take effect with the lag
    // a real stage shows.
    m_stages[0].setExtraKelvin(m_relays[0] ? PumpHeaterKelvin : 0);
    // The offset is relative to the shared curve: 0.35 - 4.2 = -3.85 K, which puts a fully cooled
    // channel 1 at 0.35 K.
    m_stages[1].setExtraKelvin(
            m_relays[1] ? ColdHeadTemperature - SimulatedTempModuleM0::BaseTemperature : 0);
    measure();
}

// Draws new noise for all four channels on every call. Reads only copy the stored arrays, so a
// temperature and a voltage read between two calls belong to the same sample.
void SimulatedTempModuleM1::measure()
{
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const double exact = temperature(channel);
        // A few millikelvin of triangular noise, a little more when warm.
        const double noise = (m_random.generateDouble() + m_random.generateDouble() - 1.0)
                             * (0.005 + 2e-4 * exact);
        // The exact value already respects the floor, but the noise can be negative, so the sum
        // needs the limit again.
        const double measured = std::max(exact + noise, LowestTemperature);
        const float current = m_sensorCurrents[size_t(channel)];
        // Without excitation the temperature reads zero, and sensorVoltage() likewise returns zero
        // for such a current.
        m_temperatures[size_t(channel)] = current > 0 ? toWireFloat(measured) : 0;
        m_voltages[size_t(channel)] = SimulatedTempModuleM0::sensorVoltage(measured, current);
    }
}

std::optional<QByteArray> SimulatedTempModuleM1::answerModuleCommand(quint8 command,
                                                                     const QByteArray &payload)
{
    // The write is noted before its payload is checked, so a write that is then refused counts
    // too.
    switch (command) {
    case SetSensorCurrent:
    case SetRelaysStatus:
    case SetChannelFlagValues:
    case SetChannelTable:
        noteWrite();
        break;
    default:
        break;
    }

    switch (command) {
    case Temperatures:
        return channelFloats(payload, m_temperatures);
    case SensorVoltages:
        return channelFloats(payload, m_voltages);
    case SetSensorCurrent:
        return setSensorCurrent(payload);
    case RelaysStatus:
        if (!payload.isEmpty())
            return std::nullopt;
        return PayloadCodec<quint8>::toBytes(quint8(m_relays));
    case SetRelaysStatus:
        return setRelays(payload);
    case ChannelFlagValues:
        if (!payload.isEmpty())
            return std::nullopt;
        return flagValueBytes();
    case SetChannelFlagValues:
        return setFlagValues(payload);
    case ChannelTable:
        if (payload.isEmpty() || !isChannel(quint8(payload.at(0))))
            return std::nullopt;
        // The first byte selects the table; the chunk helper gets only the rest and needs to know
        // nothing of channels.
        return readTableChunk(m_tables[size_t(quint8(payload.at(0)))].data(), TableSize,
                              payload.mid(1));
    case SetChannelTable: {
        if (payload.isEmpty() || !isChannel(quint8(payload.at(0))))
            return std::nullopt;
        const std::optional<QByteArray> header
                = writeTableChunk(m_tables[size_t(quint8(payload.at(0)))].data(), TableSize,
                                  payload.mid(1));
        if (!header)
            return std::nullopt;
        // Puts the channel byte back in front of the helper's answer.
        return payload.left(1) + *header;
    }
    default:
        return SimulatedModule::answerModuleCommand(command, payload);
    }
}

std::optional<QByteArray> SimulatedTempModuleM1::channelFloats(const QByteArray &payload,
                                                               const Floats &values) const
{
    if (payload.size() != 1)
        return std::nullopt;
    const quint8 channel = quint8(payload.at(0));
    // Tested before isChannel(), which would refuse 255. This answer carries four floats (16
    // bytes), a single channel's only one (4 bytes).
    if (channel == AllChannels)
        return PayloadCodec<Floats>::toBytes(values);
    if (!isChannel(channel))
        return std::nullopt;
    return PayloadCodec<float>::toBytes(values[channel]);
}

std::optional<QByteArray> SimulatedTempModuleM1::setSensorCurrent(const QByteArray &payload)
{
    if (payload.size() != 1 + FloatSize)
        return std::nullopt;
    const quint8 channel = quint8(payload.at(0));
    if (!isChannel(channel) && channel != AllChannels)
        return std::nullopt;
    const float requested = PayloadCodec<float>::fromBytes(payload.mid(1));
    // As on modification 0: NaN or infinity leaves the current as it was.
    for (int i = 0; i < ChannelCount; ++i) {
        if ((channel == AllChannels || channel == i) && qIsFinite(requested)) {
            // A request of 0.002 A is stored as 0.001 A, and a negative one as 0.
            m_sensorCurrents[size_t(i)] = std::clamp(requested, 0.0f,
                                                     SimulatedTempModuleM0::MaxSensorCurrent);
        }
    }
    // Measures again so that the new current shows in the next read instead of after the next
    // advance().
    measure();
    // For AllChannels, channel 0 stands for the rest: after a finite request the four currents are
    // equal.
    const int shown = channel == AllChannels ? 0 : channel;
    return payload.left(1) + PayloadCodec<float>::toBytes(m_sensorCurrents[size_t(shown)]);
}

std::optional<QByteArray> SimulatedTempModuleM1::setRelays(const QByteArray &payload)
{
    if (payload.size() != 1)
        return std::nullopt;
    const cRelaysStatus request(quint8(payload.at(0)));
    // Starts from the present states so that unnamed relays keep theirs. With both relays on (3),
    // a request of 0x21 names only relay 1 and has its state bit clear, so the result is 1; the
    // set bit of relay 0 is ignored.
    quint8 states = quint8(m_relays);
    for (int relay = 0; relay < cRelaysStatus::RelayCount; ++relay) {
        // Only the relays the mask names follow the write.
        if (quint8(request) & (0x10 << relay))
            states = quint8(request[relay] ? states | (1 << relay) : states & ~(1 << relay));
    }
    // Only the state changes here; the stages learn of it in the next advance().
    m_relays = cRelaysStatus(states);
    qCDebug(lcSimulator, "Relays now %u", unsigned(states));
    return PayloadCodec<quint8>::toBytes(states);
}

QByteArray SimulatedTempModuleM1::flagValueBytes() const
{
    QByteArray bytes;
    // Joined field by field, so padding inside the struct cannot reach the wire: 4 channels of 5
    // bytes give 20.
    for (const ChannelFlagValue &flagValue : m_flagValues)
        bytes += PayloadCodec<bool>::toBytes(flagValue.flag)
                 + PayloadCodec<float>::toBytes(flagValue.value);
    return bytes;
}

std::optional<QByteArray> SimulatedTempModuleM1::setFlagValues(const QByteArray &payload)
{
    // The write covers all four channels or none; a payload of another length changes nothing.
    if (payload.size() != ChannelCount * FlagValueWireSize)
        return std::nullopt;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        // Channel 2, for example, has its flag at byte 10 and its value in bytes 11 to 14.
        const int at = channel * FlagValueWireSize;
        m_flagValues[size_t(channel)] = {PayloadCodec<bool>::fromBytes(payload.mid(at, 1)),
                                         PayloadCodec<float>::fromBytes(
                                                 payload.mid(at + 1, FloatSize))};
    }
    return flagValueBytes();
}
