/*
 * Keeps a Prometheus registry and turns the outcome of the polls into series in it. The
 * constructor registers the families, addModule() adds the series of one module and hands back a
 * Module whose setters write straight into them, and text() serializes whatever the registry then
 * holds. Modules with equal labels share their series, so hold() and release() count the holders
 * of each. The Module objects are owned here: a pointer from addModule() ends with removeModule()
 * or with the ServiceMetrics itself.
 */
#include "servicemetrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>

namespace {
// From a millisecond on the loopback to the answer time-out of a slow
// line.
const prometheus::Histogram::BucketBoundaries answerTimeBuckets = {0.001, 0.0025, 0.005, 0.01,
                                                                   0.025, 0.05,   0.1,   0.25,
                                                                   0.5,   1};
} // namespace

// QList::value() gives null for an index out of range, just as the list holds null for a value
// that is no number; both are passed over.
void ServiceMetrics::Module::setValue(int value, double number)
{
    if (prometheus::Gauge *gauge = m_values.value(value))
        gauge->Set(number);
}

void ServiceMetrics::Module::setUp(bool up)
{
    m_up->Set(up ? 1 : 0);
}

// A counter only grows: count is what came on top since the last call, not a total.
void ServiceMetrics::Module::addPollErrors(int count)
{
    m_pollErrors->Increment(count);
}

// Prometheus counts time in seconds. Dividing as a double keeps the milliseconds: 1500 becomes
// 1.5.
void ServiceMetrics::Module::setLastReading(qint64 msecsSinceEpoch)
{
    m_lastReading->Set(double(msecsSinceEpoch) / 1000);
}

// Takes seconds, as the bucket bounds do: an answer after 0.003 falls into the bucket up to 0.005.
void ServiceMetrics::Module::observeAnswerTime(double seconds)
{
    m_answerTime->Observe(seconds);
}

void ServiceMetrics::Module::setPending(int count)
{
    m_pending->Set(count);
}

// The families are references to objects that the registry owns, so m_registry has to stay
// declared ahead of them. The unit's gauge is the one series made here, with the unit as its only
// label, and reads 0 until setUnitUp() says otherwise; the other families stay empty until
// addModule().
ServiceMetrics::ServiceMetrics(const QString &unit)
    : m_registry(std::make_shared<prometheus::Registry>())
    , m_unit(unit)
    , m_values(prometheus::BuildGauge()
                       .Name("thermivex_value")
                       .Help("A live value of a module, as its last poll read it; NaN when the "
                             "poll did not read it")
                       .Register(*m_registry))
    , m_limits(prometheus::BuildGauge()
                       .Name("thermivex_value_limit")
                       .Help("The configured upper limit of a live value")
                       .Register(*m_registry))
    , m_moduleUp(prometheus::BuildGauge()
                         .Name("thermivex_module_up")
                         .Help("Whether the module answered its last poll (1) or not (0)")
                         .Register(*m_registry))
    , m_unitUp(prometheus::BuildGauge()
                       .Name("thermivex_unit_up")
                       .Help("Whether the control unit is reached and a module of it answers")
                       .Register(*m_registry)
                       .Add({{"unit", unit.toStdString()}}))
    , m_pollErrors(prometheus::BuildCounter()
                           .Name("thermivex_poll_errors_total")
                           .Help("Polls of a module that went unanswered, whole or in part")
                           .Register(*m_registry))
    , m_lastReading(prometheus::BuildGauge()
                            .Name("thermivex_last_reading_timestamp_seconds")
                            .Help("When the module last answered a poll, in seconds since the "
                                  "epoch")
                            .Register(*m_registry))
    , m_answerTime(prometheus::BuildHistogram()
                           .Name("thermivex_answer_latency_seconds")
                           .Help("Time from a poll's request to the module's answer")
                           .Register(*m_registry))
    , m_pending(prometheus::BuildGauge()
                        .Name("thermivex_pending_writes")
                        .Help("Relay switches and SSPD flags written to the module that it has "
                              "not acknowledged yet; they are tried again")
                        .Register(*m_registry))
{}

ServiceMetrics::~ServiceMetrics() = default;

// Counts one more holder of the series and passes it through, so that it can wrap a family's
// Add(). The address serves as the key because gauges, counters and histograms share the one map;
// a new entry starts from 0.
template<typename Metric>
Metric *ServiceMetrics::hold(Metric *metric)
{
    ++m_holders[metric];
    return metric;
}

// Gives up one hold. With two holders the count falls from 2 to 1 and the series stays; from 1 to
// 0 it leaves the family, which destroys the metric, so no pointer to it may be used afterwards.
// Null stands for a property without a gauge or a limit.
template<typename Metric>
void ServiceMetrics::release(prometheus::Family<Metric> &family, Metric *metric)
{
    if (!metric)
        return;
    const auto holders = m_holders.find(metric);
    if (holders == m_holders.end() || --holders->second > 0)
        return;
    m_holders.erase(holders);
    family.Remove(metric);
}

// Every property appends one entry to both lists, null where there is no series, so that an index
// into properties is also the index setValue() takes: with an empty second name, the third value
// is still at index 2.
ServiceMetrics::Module *ServiceMetrics::addModule(int address, const QString &kind,
                                                  const QString &name,
                                                  const QStringList &properties,
                                                  const QHash<QString, double> &limits)
{
    const prometheus::Labels labels = {{"unit", m_unit.toStdString()},
                                       {"address", std::to_string(address)},
                                       {"kind", kind.toStdString()},
                                       {"module", name.toStdString()}};
    auto module = std::make_unique<Module>();
    module->m_up = hold(&m_moduleUp.Add(labels));
    module->m_pollErrors = hold(&m_pollErrors.Add(labels));
    module->m_lastReading = hold(&m_lastReading.Add(labels));
    module->m_answerTime = hold(&m_answerTime.Add(labels, answerTimeBuckets));
    module->m_pending = hold(&m_pending.Add(labels));
    for (const QString &property : properties) {
        prometheus::Gauge *value = nullptr;
        prometheus::Gauge *limit = nullptr;
        if (!property.isEmpty()) {
            // The value and its limit get identical labels, so that an alert expression can match
            // one with the other.
            prometheus::Labels valueLabels = labels;
            valueLabels.emplace("property", property.toStdString());
            // A gauge starts at 0, which would pass for a real reading, hence the NaN.
            value = hold(&m_values.Add(valueLabels));
            // Nothing read yet.
            value->Set(std::numeric_limits<double>::quiet_NaN());
            // Limits are looked up from the properties, so one set for a name the module does not
            // have makes no series.
            const auto found = limits.constFind(property);
            if (found != limits.constEnd()) {
                limit = hold(&m_limits.Add(valueLabels));
                limit->Set(*found);
            }
        }
        module->m_values.append(value);
        module->m_limits.append(limit);
    }
    m_modules.push_back(std::move(module));
    // The vector may move its unique_ptrs as it grows, but the Module they point to stays where it
    // is.
    return m_modules.back().get();
}

// Looks the pointer up before using it, so null or a module not in the list changes nothing. If a
// replacement with the same labels was added first, the shared series live on through its hold.
void ServiceMetrics::removeModule(Module *module)
{
    const auto found = std::find_if(m_modules.begin(), m_modules.end(),
                                    [module](const auto &each) { return each.get() == module; });
    if (found == m_modules.end())
        return;
    release(m_moduleUp, module->m_up);
    release(m_pollErrors, module->m_pollErrors);
    release(m_lastReading, module->m_lastReading);
    release(m_answerTime, module->m_answerTime);
    release(m_pending, module->m_pending);
    for (prometheus::Gauge *value : std::as_const(module->m_values))
        release(m_values, value);
    for (prometheus::Gauge *limit : std::as_const(module->m_limits))
        release(m_limits, limit);
    // Comes last, since it deletes the Module whose pointers the releases above read.
    m_modules.erase(found);
}

void ServiceMetrics::setUnitUp(bool up)
{
    m_unitUp.Set(up ? 1 : 0);
}

QByteArray ServiceMetrics::text() const
{
    const std::string serialized = prometheus::TextSerializer().Serialize(m_registry->Collect());
    QByteArray text(serialized.data(), qsizetype(serialized.size()));
    // prometheus-cpp writes a value that is not a number as "Nan"; the text
    // format spells it "NaN". A sample's value ends its line (no time
    // stamps are written), and comments keep what they say.
    const QByteArray written = " Nan\n";
    // Both spellings are equally long, so replacing in place shifts nothing and the search can go
    // on from the next character.
    for (qsizetype at = text.indexOf(written); at >= 0; at = text.indexOf(written, at + 1)) {
        // On the first line lastIndexOf() finds nothing and gives -1, which makes the line start
        // 0.
        const qsizetype lineStart = text.lastIndexOf('\n', at) + 1;
        if (text.at(lineStart) != '#')
            text.replace(at, written.size(), " NaN\n");
    }
    return text;
}
