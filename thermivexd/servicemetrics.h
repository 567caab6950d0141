#ifndef SERVICEMETRICS_H
#define SERVICEMETRICS_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template<typename T>
class Family;
} // namespace prometheus

// What the service tells Prometheus, in its text format: every live
// numeric value of every module with its limit where one is set, whether
// each module and the unit answer, the poll errors, the time of the last
// good reading and how long the answers take. Each series carries the
// unit, the module's bus address, kind and name, and a value's property
// (its name in the module's table, "data.temperature"), so that an alert
// can name what it is about.
class ServiceMetrics
{
public:
    // The series of one module; they go when it does.
    class Module
    {
    public:
        // value: an index into the names addModule() was given.
        void setValue(int value, double number);
        void setUp(bool up);
        void addPollErrors(int count);
        void setLastReading(qint64 msecsSinceEpoch);
        void observeAnswerTime(double seconds);
        // Switches and flags written that the module has not acknowledged.
        void setPending(int count);

    private:
        friend class ServiceMetrics;
        prometheus::Gauge *m_up = nullptr;
        prometheus::Counter *m_pollErrors = nullptr;
        prometheus::Gauge *m_lastReading = nullptr;
        prometheus::Histogram *m_answerTime = nullptr;
        prometheus::Gauge *m_pending = nullptr;
        // Null for a value that is no number.
        QList<prometheus::Gauge *> m_values;
        QList<prometheus::Gauge *> m_limits;
    };

    explicit ServiceMetrics(const QString &unit);
    ~ServiceMetrics();
    ServiceMetrics(const ServiceMetrics &) = delete;
    ServiceMetrics &operator=(const ServiceMetrics &) = delete;

    // properties: the module's live values by their names in its table,
    // an empty name for one that is no number; limits by the same names.
    Module *addModule(int address, const QString &kind, const QString &name,
                      const QStringList &properties, const QHash<QString, double> &limits);
    void removeModule(Module *module);
    void setUnitUp(bool up);

    // Every series in the Prometheus text format.
    QByteArray text() const;

private:
    template<typename Metric>
    Metric *hold(Metric *metric);
    template<typename Metric>
    void release(prometheus::Family<Metric> &family, Metric *metric);

    std::shared_ptr<prometheus::Registry> m_registry;
    const QString m_unit;
    prometheus::Family<prometheus::Gauge> &m_values;
    prometheus::Family<prometheus::Gauge> &m_limits;
    prometheus::Family<prometheus::Gauge> &m_moduleUp;
    prometheus::Gauge &m_unitUp;
    prometheus::Family<prometheus::Counter> &m_pollErrors;
    prometheus::Family<prometheus::Gauge> &m_lastReading;
    prometheus::Family<prometheus::Histogram> &m_answerTime;
    prometheus::Family<prometheus::Gauge> &m_pending;
    std::vector<std::unique_ptr<Module>> m_modules;
    // A family gives the series of a set of labels once: a module that
    // replaced another at its bus address, with its kind and name, gets the
    // series the other still holds. Each series goes from its family only
    // with the last module that holds it.
    std::unordered_map<const void *, int> m_holders;
};

#endif // SERVICEMETRICS_H
