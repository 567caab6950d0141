#include "heatedstage.h"

#include <cmath>

void HeatedStage::addSource(const std::function<double()> &watts, double kelvinPerWatt)
{
    m_sources.push_back({watts, kelvinPerWatt});
}

double HeatedStage::targetKelvin() const
{
    double kelvin = m_extraKelvin;
    for (const Source &source : m_sources)
        kelvin += source.watts() * source.kelvinPerWatt;
    return kelvin;
}

double HeatedStage::advanceTo(double seconds)
{
    const double step = seconds - m_seconds;
    m_seconds = seconds;
    if (!(step > 0))
        return m_offset;
    // Exact for a target held over the step: the heating changes only with
    // requests, and the crate brings every module to the present before one.
    const double target = targetKelvin();
    m_offset = target + (m_offset - target) * std::exp(-step / TimeConstantSeconds);
    return m_offset;
}
