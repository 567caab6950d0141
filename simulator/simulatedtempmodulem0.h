#ifndef SIMULATEDTEMPMODULEM0_H
#define SIMULATEDTEMPMODULEM0_H

#include "heatedstage.h"
#include "pair_t.h"
#include "simulatedmodule.h"
#include "tempdriverm0records.h"

#include <QRandomGenerator>

#include <array>

// The temperature module, modification 0, with a diode sensor on a cryostat
// that cools down from room temperature once the module is powered on.
//
// The module measures every SampleIntervalMs; a read answers from the last
// measurement, so the whole record and its fields read within one interval
// agree. What the sensor's connection and current do shows at once: the
// connected flag and the current are settings, not measurements.
//
// Heaters coupled to the sensor's stage warm it above the cool-down curve.
//
// Write commands answer with the value now in effect (the current after
// clamping, the new flag, the stored constants), except the table write,
// which answers with its start and count.
class SimulatedTempModuleM0 : public SimulatedModule
{
public:
    enum Command : quint8 {
        Data = 16,
        Temperature = 17,
        DataFloat1 = 18,
        SensorCurrent = 19,
        SetSensorCurrent = 20,
        SensorVoltage = 21,
        DataFloat4 = 22,
        DataFloat5 = 23,
        Connected = 24,
        SetConnected = 25,
        EepromConst = 26,
        SetEepromConst = 27,
        // Pair n is read with 28 + 2n and written with 29 + 2n.
        EepromPair0 = 28,
        SetEepromPair5 = 39,
        TempTable = 40,
        SetTempTable = 41,
    };

    static constexpr int TableSize = 100;
    // A chunk's entries must fit one payload.
    static constexpr int MaxChunkEntries = 255 / int(sizeof(pair_t<float>));

    // A real cryostat takes hours; five minutes show the whole curve in the
    // window's graph without making a demonstration wait.
    static constexpr double DefaultCooldownSeconds = 300;
    static constexpr double RoomTemperature = 295;
    // A pulse-tube or helium-bath stage.
    static constexpr double BaseTemperature = 4.2;
    // The cool-down counts as done when the temperature is this close to
    // BaseTemperature; it fixes the time constant of the approach.
    static constexpr double SettledWithin = 0.1;
    // The usual excitation of a silicon diode sensor.
    static constexpr float DefaultSensorCurrent = 10e-6f;
    static constexpr float MaxSensorCurrent = 1e-3f;
    static constexpr int SampleIntervalMs = 100;

    explicit SimulatedTempModuleM0(double cooldownSeconds = DefaultCooldownSeconds,
                                   quint32 seed = 1);

    HeatedStage *heatedStage(int channel) override;
    QString settingsText() const override;

    KM6TDM0V1_Data_t data();
    KM6TDM0V1_EEPROM_Const_t eepromConst() const { return m_eepromConst; }
    // What command 12 last stored.
    KM6TDM0V1_EEPROM_Const_t storedEepromConst() const { return m_storedEepromConst; }
    pair_t<float> tableEntry(int index) const { return m_table.at(size_t(index)); }

    // The model, noise-free. cooldownSeconds of 0 or less gives the base
    // temperature at once; an infinite one keeps the stage warm.
    static double cooldownTemperature(double seconds, double cooldownSeconds);
    static double cooldownRate(double seconds, double cooldownSeconds);
    static float sensorVoltage(double temperature, float current);
    // Entry index of a table of size entries holding the sensor's curve,
    // (temperature in K, voltage in V), at temperatures spaced evenly on a
    // logarithmic scale from 1.5 K to 300 K, denser where the curve bends.
    static pair_t<float> curveTableEntry(int index, int size);

protected:
    void initialise() override;
    void clockChanged() override;
    void advance() override;
    void storeEeprom() override;
    std::optional<QByteArray> answerModuleCommand(quint8 command,
                                                  const QByteArray &payload) override;

private:
    void measure();
    void updateData();
    QByteArray dataBytes();

    double m_cooldownSeconds;
    QRandomGenerator m_random;
    HeatedStage m_stage;
    qint64 m_sampleIndex = -1;
    double m_sampleSeconds = 0;
    double m_measuredTemperature = 0;
    bool m_connected = true;
    float m_sensorCurrent = DefaultSensorCurrent;
    KM6TDM0V1_Data_t m_data;
    KM6TDM0V1_EEPROM_Const_t m_eepromConst;
    KM6TDM0V1_EEPROM_Const_t m_storedEepromConst;
    std::array<pair_t<float>, TableSize> m_table;
};

#endif // SIMULATEDTEMPMODULEM0_H
