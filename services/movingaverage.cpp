#include "movingaverage.h"

MovingAverage::MovingAverage(uint32_t windowSize)
    : m_windowSize(windowSize)
{}

void MovingAverage::setWindowSize(uint32_t size)
{
    m_windowSize = size;
}

void MovingAverage::clear()
{
    m_values.clear();
    m_averages.clear();
    m_sum = 0;
    m_trend = 0;
}

double MovingAverage::add(double x)
{
    m_sum += x;
    m_values.append(x);
    // A loop, not a single step: after the window was made smaller, the
    // values beyond it go at once.
    while (qsizetype(m_windowSize) < m_values.size())
        m_sum -= m_values.takeFirst();
    const double mean = average();

    if (m_values.size() > qsizetype(m_windowSize / 2)) {
        m_averages.append(mean);
        while (qsizetype(m_windowSize) < m_averages.size())
            m_averages.removeFirst();
        if (!m_averages.isEmpty())
            m_trend = m_averages.last() - m_averages.first();
    }
    return mean;
}

double MovingAverage::average() const
{
    return m_values.isEmpty() ? 0 : m_sum / double(m_values.size());
}
