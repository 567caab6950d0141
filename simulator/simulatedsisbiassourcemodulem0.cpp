/*
 * Plays a bias source whose voltage either stands still or is walked by a sweep. The sweep voltage
 * is worked out from the time since the start, not added up, so it does not depend on how often
 * the module is asked. m_sweepStartMs carries the state: -1 means no sweep, and startSweep() sets
 * it to the present.
 */
#include "simulatedsisbiassourcemodulem0.h"

#include "simulatorlogging.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstring>

SimulatedSisBiasSourceModuleM0::SimulatedSisBiasSourceModuleM0(const Settings &settings,
                                                               quint32 seed)
    : SimulatedModule(simulatedIdentity(seed, QStringLiteral("KM6BSM0V0"), QStringLiteral("M0"),
                                        QStringLiteral("SIS bias source")))
{
    std::memset(static_cast<void *>(&m_data), 0, sizeof(m_data));
    m_data.dataFloat0 = settings.biasMillivolts;
    m_data.dataBool = settings.on;
    std::memcpy(m_sweepBytes.bytes.data(), &settings.sweep, sizeof(SweepParameters));

    bind(&m_data, DataRecord, NoCommand);
    // A voltage set by hand ends a sweep.
    bind(&m_data.dataFloat0, DataFloat0, SetDataFloat0, [this] { m_sweepStartMs = -1; });
    bind(&m_data.dataFloat1, 19, 20);
    // The switch has no hook, so turning the output off does not end a sweep.
    bind(&m_data.dataBool, DataBool, SetDataBool);
    bind(&m_data.dataChar, 23, 24);
    bind(&m_auxFlag, 25, 26);
    bind(&m_eeprom, 27, 28);
    bind(&m_eeprom.eepromPair0, 29, 30);
    bind(&m_eeprom.eepromPair1, 31, 32);
    bind(&m_eeprom.eepromPair2, 33, 34);
    bind(&m_eeprom.eepromPair3, 35, 36);
    bind(&m_eeprom.eepromPair4, 37, 38);
    bind(&m_eeprom.eepromFloat0, 39, 40);
    bind(&m_eeprom.eepromPair5, 41, 42);
    bind(&m_eeprom.eepromFloat1, 43, 44);
    bind(&m_eeprom.eepromFloat2, 45, 46);
    bind(&m_sweepBytes, SweepParams, SetSweepParams);
    bindCommand(CommandA, [this] { startSweep(); });
    // advance() has already run for this request, so the voltage stays at the step reached by now.
    bindCommand(CommandB, [this] {
        m_sweepStartMs = -1;
        qCDebug(lcSimulator, "Sweep stopped at %g mV", double(m_data.dataFloat0));
    });
}

void SimulatedSisBiasSourceModuleM0::startSweep()
{
    // The parameters are copied at the start; a write during a sweep takes effect only with the
    // next start.
    std::memcpy(&m_sweep, m_sweepBytes.bytes.data(), sizeof(SweepParameters));
    m_sweepStartMs = now();
    m_data.dataBool = true;
    m_data.dataFloat0 = m_sweep.startMillivolts;
    qCDebug(lcSimulator, "Sweep from %g to %g mV", double(m_sweep.startMillivolts),
            double(m_sweep.stopMillivolts));
}

void SimulatedSisBiasSourceModuleM0::advance()
{
    if (!isSweeping())
        return;
    const double start = m_sweep.startMillivolts;
    // Taken in double, so that two floats near their limits do not overflow.
    const double span = double(m_sweep.stopMillivolts) - start;
    const double step = std::abs(double(m_sweep.stepMillivolts));
    // The negated comparison catches NaN as well as zero. The sweep stays active here, holding the
    // voltage at start.
    if (!qIsFinite(span) || !qIsFinite(start) || !(step > 0) || !qIsFinite(step)) {
        m_data.dataFloat0 = m_sweep.startMillivolts;
        return;
    }
    // Rounding down keeps the walk from passing stop: from 0 to 5 in steps of 2 gives two steps
    // and ends at 4.
    const double steps = std::floor(std::abs(span) / step);
    // At least one millisecond, since the time is divided by it.
    const qint64 dwell = std::max<qint64>(m_sweep.dwellMs, 1);
    // A clock set back starts the sweep again.
    double taken = double(std::max<qint64>(now() - m_sweepStartMs, 0) / dwell);
    if (taken >= steps) {
        if (m_sweep.flags & RepeatFlag) {
            // A cycle has steps + 1 points: with two steps, the third dwell wraps to 0, back at
            // start.
            taken = std::fmod(taken, steps + 1);
        } else {
            taken = steps;
            m_sweepStartMs = -1;
        }
    }
    // The direction comes from the span, not from the sign of the step: from 5 to 0 in steps of 2
    // the voltage goes 5, 3, 1.
    m_data.dataFloat0 = toWireFloat(start + std::copysign(taken * step, span));
}
