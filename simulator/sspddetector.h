#ifndef SSPDDETECTOR_H
#define SSPDDETECTOR_H

// A superconducting single-photon detector on its bias line: the current
// through it follows the bias set with a short lag, a shorted line carries
// none, and a current above the critical one drives the detector normal, so
// that a voltage appears across it. Dark counts rise steeply as the current
// nears the critical one. Units: microamperes, millivolts, counts per second.
class SspdDetector
{
public:
    static constexpr double LagSeconds = 0.2;
    static constexpr double NormalResistanceKiloohm = 500;
    static constexpr double DefaultCriticalMicroamps = 20;

    // Moves to the time given (seconds since power-on) with the bias held
    // since the last step.
    void advanceTo(double seconds, double biasMicroamps, bool shorted, double criticalMicroamps);

    double currentMicroamps() const { return m_current; }
    double voltageMillivolts() const;
    double countRate() const;

private:
    double m_current = 0;
    double m_critical = DefaultCriticalMicroamps;
    double m_seconds = 0;
};

#endif // SSPDDETECTOR_H
