#ifndef SIMULATEDTEMPMODULEM1_H
#define SIMULATEDTEMPMODULEM1_H

#include "crelaysstatus.h"
#include "heatedstage.h"
#include "pair_t.h"
#include "simulatedmodule.h"
#include "tempdriverm1records.h"

#include <QRandomGenerator>

#include <array>

// The temperature module, modification 1: four diode sensors on the stages
// of a sorption cryostat that cools down from room temperature, two relays
// and a channel switcher.
//
// The relays act on the stages: relay 0 switches the sorption pump's heater,
// which warms channel 0 by PumpHeaterKelvin; relay 1 closes the heat switch
// of the cold head, which takes channel 1 down to ColdHeadTemperature. A
// recycle therefore shows in the readings. Heaters coupled to a channel warm
// it as well.
//
// Channel-addressed reads (17, 21) and the current write (20) take a channel
// byte, 0 to 3 or 255 for all four. A relay write (43) sets the relays its
// mask names and answers with the relay states; the other writes answer with
// what they stored, the table write with its channel, start and count.
class SimulatedTempModuleM1 : public SimulatedModule
{
public:
    enum Command : quint8 {
        Temperatures = 17,
        SetSensorCurrent = 20,
        SensorVoltages = 21,
        ChannelConstants = 26,
        SetChannelConstants = 27,
        ChannelTable = 40,
        SetChannelTable = 41,
        RelaysStatus = 42,
        SetRelaysStatus = 43,
        SwitcherMode = 44,
        SetSwitcherMode = 45,
        ChannelFlagValues = 46,
        SetChannelFlagValues = 47,
    };

    static constexpr int ChannelCount = 4;
    static constexpr quint8 AllChannels = 255;
    static constexpr int TableSize = 100;
    static constexpr double PumpHeaterKelvin = 36;
    static constexpr double ColdHeadTemperature = 0.35;
    // On the wire a flag and its value have no gap between them.
    static constexpr int FlagValueWireSize = 1 + int(sizeof(float));

    struct Settings
    {
        double cooldownSeconds = 300;
        cRelaysStatus relays;
        quint8 switcherMode = cmd::SwitcherManual;
    };

    explicit SimulatedTempModuleM1(const Settings &settings, quint32 seed = 1);

    HeatedStage *heatedStage(int channel) override;
    QString settingsText() const override;
    QString stateText() const override;

    cRelaysStatus relays() const { return m_relays; }
    // The noise-free temperature of a channel now.
    double temperature(int channel);

protected:
    void advance() override;
    std::optional<QByteArray> answerModuleCommand(quint8 command,
                                                  const QByteArray &payload) override;

private:
    using Floats = std::array<float, ChannelCount>;
    using Table = std::array<pair_t<float>, TableSize>;

    std::optional<QByteArray> channelFloats(const QByteArray &payload, const Floats &values) const;
    std::optional<QByteArray> setSensorCurrent(const QByteArray &payload);
    std::optional<QByteArray> setRelays(const QByteArray &payload);
    QByteArray flagValueBytes() const;
    std::optional<QByteArray> setFlagValues(const QByteArray &payload);
    void measure();

    double m_cooldownSeconds;
    QRandomGenerator m_random;
    cRelaysStatus m_relays;
    quint8 m_switcherMode;
    std::array<HeatedStage, ChannelCount> m_stages;
    Floats m_temperatures{};
    Floats m_voltages{};
    Floats m_sensorCurrents{};
    std::array<ChannelFlagValue, ChannelCount> m_flagValues{};
    std::array<std::array<float, 4>, ChannelCount> m_constants{};
    std::array<Table, ChannelCount> m_tables{};
};

#endif // SIMULATEDTEMPMODULEM1_H
