#ifndef CRATESCAN_H
#define CRATESCAN_H

#include "moduleidentity.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class CommonDriver;
class QTimer;
class cuIOInterface;

// Finds out what is in a crate: asks every bus address of a range for its
// identity and tells, for each address that answers, the module's identity
// and the kind of driver it needs.
//
// The scan never blocks: each request is sent asynchronously and its answer
// or its time-out moves the scan on, so a window keeps painting and a silent
// address costs one short time-out. The addresses are asked one after the
// other, a request at a time, as a half-duplex bus requires. An address that
// does not answer its type (asked typeTries() times, once by default) counts
// as empty. A module that leaves a later
// question unanswered is asked it again, up to IdentityTries times, since
// one answer lost on a noisy line would otherwise leave its identity half
// known (a UDID of zeros, taken later for another module's); one that still
// does not answer keeps what it told.
class CrateScan : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultFirstAddress = 0;
    static constexpr int DefaultLastAddress = 31;
    static constexpr int DefaultAnswerTimeoutMs = 150;
    static constexpr int IdentityTries = 3;

    // What one address of the range told.
    struct Module
    {
        quint8 address = 0;
        bool answered = false;
        // A name of ModuleKind::names(), or ModuleKind::Common.
        QString kind;
        // As far as the module answered.
        ModuleIdentity identity;
        bool udidAnswered = false;

        // The module's UDID, when it told it.
        std::optional<cUDID> knownUdid() const
        {
            return udidAnswered ? std::optional<cUDID>(identity.udid) : std::nullopt;
        }
        // Another scan's answer at the address is this module: the same
        // kind, and the same UDID unless either scan did not hear it.
        bool isSameAs(const Module &other) const
        {
            return kind == other.kind
                   && (!udidAnswered || !other.udidAnswered || identity.udid == other.identity.udid);
        }
    };

    explicit CrateScan(cuIOInterface *transport, QObject *parent = nullptr);
    ~CrateScan() override;

    // The addresses first to last, both included.
    void setRange(quint8 first, quint8 last);
    void setAnswerTimeout(int milliseconds);
    int answerTimeout() const { return m_answerTimeoutMs; }
    // How often an address is asked its type before it counts as empty. A
    // program that no person watches asks more than once: a module whose
    // one answer was lost would otherwise go unserved until the next scan.
    void setTypeTries(int tries);
    int typeTries() const { return m_typeTries; }

    bool isRunning() const { return m_running; }
    // Every address asked so far, in order, the empty ones included.
    const QList<Module> &results() const { return m_results; }

public slots:
    void start();
    // Ends the scan at once; finished() follows.
    void cancel();

signals:
    // done of total addresses asked.
    void progress(int done, int total);
    void moduleFound(const CrateScan::Module &module);
    void finished();

private:
    enum Step {
        DeviceType,
        Modification,
        HardwareVersion,
        FirmwareVersion,
        Description,
        Udid,
        StepCount,
    };

    void askAddress(int address);
    void ask(Step step);
    void answered(Step step);
    void timedOut();
    void nextAddress();
    void finish();

    std::unique_ptr<CommonDriver> m_driver;
    QTimer *m_answerTimer;
    int m_first = DefaultFirstAddress;
    int m_last = DefaultLastAddress;
    int m_answerTimeoutMs = DefaultAnswerTimeoutMs;
    int m_typeTries = 1;
    bool m_running = false;
    int m_address = 0;
    Step m_step = DeviceType;
    int m_tries = 0;
    Module m_module;
    QList<Module> m_results;
};

Q_DECLARE_METATYPE(CrateScan::Module)

#endif // CRATESCAN_H
