#include "sspddetector.h"

#include <algorithm>
#include <cmath>

void SspdDetector::advanceTo(double seconds, double biasMicroamps, bool shorted,
                             double criticalMicroamps)
{
    const double step = seconds - m_seconds;
    m_seconds = seconds;
    m_critical = criticalMicroamps;
    const double target = shorted || !std::isfinite(biasMicroamps) ? 0 : biasMicroamps;
    if (step > 0)
        m_current = target + (m_current - target) * std::exp(-step / LagSeconds);
    else if (step < 0)
        m_current = target;
}

double SspdDetector::voltageMillivolts() const
{
    // Kiloohm times microampere is millivolt.
    return std::abs(m_current) > m_critical ? m_current * NormalResistanceKiloohm : 0;
}

double SspdDetector::countRate() const
{
    if (!(m_critical > 0))
        return 0;
    const double share = std::clamp(std::abs(m_current) / m_critical, 0.0, 1.0);
    // About one count per second at 80 % of the critical current, a
    // hundred thousand at the critical current itself.
    return std::exp(57.5 * (share - 0.8));
}
