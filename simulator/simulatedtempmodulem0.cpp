#include "simulatedtempmodulem0.h"

#include "payloadcodec.h"
#include "simulatorlogging.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {
struct FieldPlace
{
    quint8 readCommand;
    qsizetype offset;
    qsizetype size;
};

// A field read answers with the field's bytes cut from the record's wire
// image, so it can never disagree with the whole record.
const FieldPlace DataFields[] = {
        {SimulatedTempModuleM0::Temperature, offsetof(KM6TDM0V1_Data_t, temperature), sizeof(float)},
        {SimulatedTempModuleM0::DataFloat1, offsetof(KM6TDM0V1_Data_t, dataFloat1), sizeof(float)},
        {SimulatedTempModuleM0::SensorCurrent, offsetof(KM6TDM0V1_Data_t, sensorCurrent),
         sizeof(float)},
        {SimulatedTempModuleM0::SensorVoltage, offsetof(KM6TDM0V1_Data_t, sensorVoltage),
         sizeof(float)},
        {SimulatedTempModuleM0::DataFloat4, offsetof(KM6TDM0V1_Data_t, dataFloat4), sizeof(float)},
        {SimulatedTempModuleM0::DataFloat5, offsetof(KM6TDM0V1_Data_t, dataFloat5), sizeof(float)},
        {SimulatedTempModuleM0::Connected, offsetof(KM6TDM0V1_Data_t, connected), sizeof(bool)},
};

const qsizetype EepromPairOffsets[] = {
        offsetof(KM6TDM0V1_EEPROM_Const_t, pair0), offsetof(KM6TDM0V1_EEPROM_Const_t, pair1),
        offsetof(KM6TDM0V1_EEPROM_Const_t, pair2), offsetof(KM6TDM0V1_EEPROM_Const_t, pair3),
        offsetof(KM6TDM0V1_EEPROM_Const_t, pair4), offsetof(KM6TDM0V1_EEPROM_Const_t, pair5),
};
constexpr qsizetype PairSize = sizeof(pair_t<float>);

// Forward voltage of a silicon diode sensor at 10 uA: a typical curve,
// rounded. The voltage rises slowly as the sensor cools to about 30 K,
// steeply through the knee near 24 K, and slowly again below.
struct CurvePoint
{
    double temperature;
    double voltage;
};
const CurvePoint DiodeCurve[] = {
        {1.4, 1.70}, {4.2, 1.58}, {10, 1.42},  {20, 1.25},  {24, 1.16},  {30, 1.11},  {50, 1.07},
        {77, 1.02},  {100, 0.97}, {150, 0.87}, {200, 0.76}, {250, 0.65}, {300, 0.54}, {325, 0.48},
};
constexpr double CurveCurrent = 10e-6;
// Boltzmann constant over the elementary charge, V/K: a diode's voltage
// moves by kT/q per e-fold of its current.
constexpr double ThermalVoltagePerKelvin = 8.617e-5;

double curveVoltage(double temperature)
{
    const auto upper = std::upper_bound(std::begin(DiodeCurve), std::end(DiodeCurve), temperature,
                                        [](double t, const CurvePoint &p) {
                                            return t < p.temperature;
                                        });
    // Beyond either end the nearest segment is extended.
    const CurvePoint *high = upper == std::begin(DiodeCurve) ? upper + 1
                             : upper == std::end(DiodeCurve) ? upper - 1
                                                             : upper;
    const CurvePoint *low = high - 1;
    const double slope = (high->voltage - low->voltage) / (high->temperature - low->temperature);
    return low->voltage + slope * (temperature - low->temperature);
}

double timeConstant(double cooldownSeconds)
{
    return cooldownSeconds
           / std::log(
                   (SimulatedTempModuleM0::RoomTemperature - SimulatedTempModuleM0::BaseTemperature)
                   / SimulatedTempModuleM0::SettledWithin);
}

// A readout's noise: a few millikelvin near base, a little more when warm.
double noiseHalfWidth(double temperature)
{
    return 0.005 + 2e-4 * temperature;
}
} // namespace

SimulatedTempModuleM0::SimulatedTempModuleM0(double cooldownSeconds, quint32 seed)
    : SimulatedModule(simulatedIdentity(seed, QStringLiteral("KM6TDM0V1"), QStringLiteral("M0"),
                                        QStringLiteral("Temperature driver, diode sensor")))
    , m_cooldownSeconds(cooldownSeconds)
    , m_random(seed)
{
    // The padding bytes of the live-data record go on the wire; they are
    // zero, not whatever the memory held.
    std::memset(static_cast<void *>(&m_data), 0, sizeof(m_data));

    // Gain and offset for each of the six constants the module keeps.
    const pair_t<float> unity{1.0f, 0.0f};
    m_eepromConst = {unity, unity, unity, unity, unity, unity};
    m_storedEepromConst = m_eepromConst;

    for (int i = 0; i < TableSize; ++i)
        m_table[size_t(i)] = curveTableEntry(i, TableSize);
}

pair_t<float> SimulatedTempModuleM0::curveTableEntry(int index, int size)
{
    const double temperature = 1.5 * std::pow(300 / 1.5, double(index) / (size - 1));
    return {float(temperature), float(curveVoltage(temperature))};
}

void SimulatedTempModuleM0::clockChanged()
{
    m_sampleIndex = -1;
}

void SimulatedTempModuleM0::advance()
{
    measure();
}

HeatedStage *SimulatedTempModuleM0::heatedStage(int channel)
{
    return channel == 0 ? &m_stage : nullptr;
}

QString SimulatedTempModuleM0::settingsText() const
{
    return QStringLiteral("cool-down %1 s").arg(m_cooldownSeconds);
}

double SimulatedTempModuleM0::cooldownTemperature(double seconds, double cooldownSeconds)
{
    if (!(cooldownSeconds > 0))
        return BaseTemperature;
    // Newton-like approach to the base temperature: the stage loses heat in
    // proportion to its distance from base. Within cooldownSeconds it comes
    // within SettledWithin of it.
    const double t = std::max(seconds, 0.0);
    return BaseTemperature
           + (RoomTemperature - BaseTemperature) * std::exp(-t / timeConstant(cooldownSeconds));
}

double SimulatedTempModuleM0::cooldownRate(double seconds, double cooldownSeconds)
{
    if (!(cooldownSeconds > 0))
        return 0;
    const double tau = timeConstant(cooldownSeconds);
    return -(cooldownTemperature(seconds, cooldownSeconds) - BaseTemperature) / tau;
}

float SimulatedTempModuleM0::sensorVoltage(double temperature, float current)
{
    if (!(current > 0) || !qIsFinite(temperature))
        return 0;
    const double voltage = curveVoltage(temperature)
                           + ThermalVoltagePerKelvin * temperature
                                     * std::log(double(current) / CurveCurrent);
    return float(std::clamp(voltage, 0.0, 5.0));
}

void SimulatedTempModuleM0::measure()
{
    const qint64 index = std::max<qint64>(now(), 0) / SampleIntervalMs;
    if (index == m_sampleIndex)
        return;
    m_sampleIndex = index;
    m_sampleSeconds = double(index) * SampleIntervalMs / 1000.0;
    const double temperature = cooldownTemperature(m_sampleSeconds, m_cooldownSeconds)
                               + m_stage.advanceTo(m_sampleSeconds);
    // Triangular noise: bounded, and small deviations are the common ones.
    const double noise = (m_random.generateDouble() + m_random.generateDouble() - 1.0)
                         * noiseHalfWidth(temperature);
    m_measuredTemperature = temperature + noise;
}

KM6TDM0V1_Data_t SimulatedTempModuleM0::data()
{
    updateData();
    return m_data;
}

QByteArray SimulatedTempModuleM0::dataBytes()
{
    updateData();
    // Taken from the member, whose padding is known to be zero; a copy of
    // the record need not keep its padding.
    return PayloadCodec<KM6TDM0V1_Data_t>::toBytes(m_data);
}

void SimulatedTempModuleM0::updateData()
{
    measure();
    // Without a connected, excited sensor there is nothing to measure: the
    // floats read zero rather than a stale value.
    const bool reading = m_connected && m_sensorCurrent > 0;
    const float voltage = reading ? sensorVoltage(m_measuredTemperature, m_sensorCurrent) : 0;
    const float current = m_connected ? m_sensorCurrent : 0;
    m_data.temperature = reading ? toWireFloat(m_measuredTemperature) : 0;
    // The floats the program leaves uninterpreted carry values derived from
    // the others: the sensor's resistance (ohm), the cool-down rate (K/s)
    // and the power dissipated in the sensor (W).
    m_data.dataFloat1 = reading ? voltage / m_sensorCurrent : 0;
    m_data.sensorCurrent = current;
    m_data.sensorVoltage = voltage;
    m_data.dataFloat4 = reading ? float(cooldownRate(m_sampleSeconds, m_cooldownSeconds)) : 0;
    m_data.dataFloat5 = voltage * current;
    m_data.connected = m_connected;
}

void SimulatedTempModuleM0::initialise()
{
    // Initialisation readies the measurement; it does not warm the cryostat
    // up, so the cool-down goes on.
    m_connected = true;
    m_sensorCurrent = DefaultSensorCurrent;
}

void SimulatedTempModuleM0::storeEeprom()
{
    m_storedEepromConst = m_eepromConst;
}

std::optional<QByteArray> SimulatedTempModuleM0::answerModuleCommand(quint8 command,
                                                                     const QByteArray &payload)
{
    switch (command) {
    case SetSensorCurrent:
    case SetConnected:
    case SetEepromConst:
    case SetTempTable:
        noteWrite();
        break;
    default:
        break;
    }

    switch (command) {
    case Data:
        return dataBytes();
    case SetSensorCurrent: {
        if (payload.size() != qsizetype(sizeof(float)))
            return std::nullopt;
        const float requested = PayloadCodec<float>::fromBytes(payload);
        // A current source cannot be set to NaN or infinity; such a request
        // leaves the current as it was.
        if (qIsFinite(requested))
            m_sensorCurrent = std::clamp(requested, 0.0f, MaxSensorCurrent);
        return PayloadCodec<float>::toBytes(m_sensorCurrent);
    }
    case SetConnected:
        if (payload.size() != qsizetype(sizeof(bool)))
            return std::nullopt;
        m_connected = PayloadCodec<bool>::fromBytes(payload);
        qCDebug(lcSimulator, "Sensor %s", m_connected ? "connected" : "disconnected");
        return PayloadCodec<bool>::toBytes(m_connected);
    case EepromConst:
        return PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(m_eepromConst);
    case SetEepromConst:
        if (payload.size() != qsizetype(sizeof(KM6TDM0V1_EEPROM_Const_t)))
            return std::nullopt;
        m_eepromConst = PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::fromBytes(payload);
        return PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(m_eepromConst);
    case TempTable:
        return readTableChunk(m_table.data(), TableSize, payload);
    case SetTempTable:
        return writeTableChunk(m_table.data(), TableSize, payload);
    default:
        break;
    }

    for (const FieldPlace &field : DataFields) {
        if (command == field.readCommand)
            return dataBytes().mid(field.offset, field.size);
    }

    if (command >= EepromPair0 && command <= SetEepromPair5) {
        const qsizetype offset = EepromPairOffsets[(command - EepromPair0) / 2];
        QByteArray record = PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::toBytes(m_eepromConst);
        const bool isWrite = (command - EepromPair0) % 2 == 1;
        if (isWrite) {
            if (payload.size() != PairSize)
                return std::nullopt;
            record.replace(offset, PairSize, payload);
            m_eepromConst = PayloadCodec<KM6TDM0V1_EEPROM_Const_t>::fromBytes(record);
        }
        return record.mid(offset, PairSize);
    }
    return std::nullopt;
}
