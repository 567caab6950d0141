#ifndef MOVINGAVERAGE_H
#define MOVINGAVERAGE_H

#include <QList>

#include <cstdint>

// The mean of the last windowSize values of a series, and its trend: how
// much that mean has moved over the last windowSize values once the window
// is more than half full.
class MovingAverage
{
public:
    explicit MovingAverage(uint32_t windowSize = 10);

    uint32_t windowSize() const { return m_windowSize; }
    void setWindowSize(uint32_t size);
    void clear();

    // Takes the next value of the series and returns the mean of the window.
    double add(double x);
    // 0 while the window is empty.
    double average() const;
    double trend() const { return m_trend; }

private:
    uint32_t m_windowSize;
    QList<double> m_values;
    QList<double> m_averages;
    double m_sum = 0;
    double m_trend = 0;
};

#endif // MOVINGAVERAGE_H
