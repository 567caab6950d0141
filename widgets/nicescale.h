#ifndef NICESCALE_H
#define NICESCALE_H

// Turns a data interval into axis limits on round numbers: the limits are
// multiples of a tick spacing of 1, 2 or 5 times a power of ten, chosen so
// that about maxTicks ticks cover the interval.
class NiceScale
{
public:
    NiceScale(double minimum, double maximum);

    double niceMin() const { return m_niceMin; }
    double niceMax() const { return m_niceMax; }
    int tickCount() const { return m_tickCount; }
    double tickSpacing() const { return m_tickSpacing; }

private:
    void calculate();
    static double niceNumber(double value, bool round);

    double m_minPoint;
    double m_maxPoint;
    double m_maxTicks = 10;
    double m_tickSpacing = 0;
    int m_tickCount = 0;
    double m_range = 0;
    double m_niceMin = 0;
    double m_niceMax = 0;
};

#endif // NICESCALE_H
