#ifndef HEATEDSTAGE_H
#define HEATEDSTAGE_H

#include <functional>
#include <vector>

// How far a measuring channel's stage lies above (or below) the temperature
// the cryostat alone would give it: heaters coupled to it, and what a relay
// switches on it, pull it towards a new level, which the stage reaches with
// a first-order lag of TimeConstantSeconds. The stage knows no clock; its
// module moves it to the present before every measurement.
class HeatedStage
{
public:
    // Fast enough to see a heater act within a few seconds in the demo.
    static constexpr double TimeConstantSeconds = 3;

    // Heating in watts, read at each step, and what one watt raises the
    // stage by once settled.
    void addSource(const std::function<double()> &watts, double kelvinPerWatt);
    // A fixed offset besides the sources, e.g. from a relay.
    void setExtraKelvin(double kelvin) { m_extraKelvin = kelvin; }

    // The settled offset for the present heating.
    double targetKelvin() const;
    // Moves to the time given (seconds since the module was powered on) and
    // returns the offset there. Time running backwards (a new clock) starts
    // the lag afresh from there.
    double advanceTo(double seconds);
    double offsetKelvin() const { return m_offset; }

private:
    struct Source
    {
        std::function<double()> watts;
        double kelvinPerWatt;
    };

    std::vector<Source> m_sources;
    double m_extraKelvin = 0;
    double m_offset = 0;
    double m_seconds = 0;
};

#endif // HEATEDSTAGE_H
