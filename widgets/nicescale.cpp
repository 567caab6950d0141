#include "nicescale.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace {
// The limits are whole multiples of the spacing, counted in 32-bit integers;
// a count beyond that range is clamped rather than left undefined.
int toInt(double value)
{
    if (std::isnan(value))
        return 0;
    return int(qBound<double>(std::numeric_limits<int>::min(), value,
                              std::numeric_limits<int>::max()));
}
} // namespace

NiceScale::NiceScale(double minimum, double maximum)
    : m_minPoint(minimum)
    , m_maxPoint(maximum)
{
    calculate();
}

void NiceScale::calculate()
{
    // An empty interval has no scale to round to; it keeps its own limits.
    if (!(m_maxPoint > m_minPoint) || !std::isfinite(m_maxPoint - m_minPoint)) {
        m_niceMin = m_minPoint;
        m_niceMax = m_maxPoint;
        m_tickCount = 1;
        return;
    }
    m_range = niceNumber(m_maxPoint - m_minPoint, false);
    m_tickSpacing = niceNumber(m_range / (m_maxTicks - 1), true);
    m_niceMin = toInt(std::floor(m_minPoint / m_tickSpacing)) * m_tickSpacing;
    m_niceMax = toInt(std::ceil(m_maxPoint / m_tickSpacing)) * m_tickSpacing;
    m_tickCount = toInt((m_niceMax - m_niceMin) / m_tickSpacing + 1);
}

double NiceScale::niceNumber(double value, bool round)
{
    const int exponent = toInt(std::floor(std::log(value) / std::log(10.0)));
    const double power = std::pow(10.0, exponent);
    const double fraction = value / power;
    double niceFraction;
    if (round) {
        if (fraction < 1.5)
            niceFraction = 1;
        else if (fraction < 3)
            niceFraction = 2;
        else if (fraction < 7)
            niceFraction = 5;
        else
            niceFraction = 10;
    } else {
        if (fraction <= 1)
            niceFraction = 1;
        else if (fraction <= 2)
            niceFraction = 2;
        else if (fraction <= 5)
            niceFraction = 5;
        else
            niceFraction = 10;
    }
    return niceFraction * power;
}
