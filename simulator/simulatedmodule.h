#ifndef SIMULATEDMODULE_H
#define SIMULATEDMODULE_H

#include "cudid.h"
#include "moduleidentity.h"
#include "pair_t.h"
#include "payloadcodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <type_traits>

class HeatedStage;

// A module in the simulated crate. It answers the commands every module
// shares (codes 0 to 12) and hands the others to the module kind.
//
// A module kind declares its command table on the module's own values:
// bind() ties a value (a whole record, or one field inside it) to its read
// and write codes, bindFlag() one bit of a byte to a write code, and
// bindCommand() a code without payload to an action. A field read therefore
// answers the field's bytes from the record itself and can never disagree
// with it. What the table cannot say (channel-addressed requests, chunked
// tables) a kind answers in answerModuleCommand() before the table.
//
// An answer is the payload of the frame that goes back with the request's
// address and command. A module that cannot take a request (an unknown
// code, a payload of the wrong size) stays silent, as the modules do: the
// client's answer time-out tells it. A bound write answers with the value
// now in effect.
class SimulatedModule
{
public:
    // Milliseconds since the module was powered on.
    using Clock = std::function<qint64()>;

    enum CommonCommand : quint8 {
        Init = 0,
        AuxCommand1 = 1,
        AuxCommand2 = 2,
        Udid = 5,
        DeviceType = 6,
        Modification = 7,
        HardwareVersion = 8,
        FirmwareVersion = 9,
        Description = 10,
        EnterBootloader = 11,
        WriteEeprom = 12,
    };
    static constexpr quint8 NoCommand = 255;

    explicit SimulatedModule(const ModuleIdentity &identity);
    virtual ~SimulatedModule();

    SimulatedModule(const SimulatedModule &) = delete;
    SimulatedModule &operator=(const SimulatedModule &) = delete;

    ModuleIdentity identity() const { return m_identity; }
    void setIdentity(const ModuleIdentity &identity) { m_identity = identity; }

    // Lets a test set the module's time; an empty clock restores its own.
    void setClock(const Clock &clock);

    // The thermal stage of a measuring channel that a heater can warm; null
    // where the module has no such channel.
    virtual HeatedStage *heatedStage(int channel);

    // What the module plays that its type does not say, for the start-up
    // line: "cool-down 120 s". Empty where there is nothing to say.
    virtual QString settingsText() const;

    std::optional<QByteArray> answer(quint8 command, const QByteArray &payload);
    // Moves the module's values to the present, as before an answer.
    void advanceToNow() { advance(); }

    // Writes and commands of the kind's own codes that reached the module
    // since it was made, taken or not, and frames with a payload for codes
    // the kind does not have: a check that a client never wrote to a
    // module of another kind counts on it.
    qint64 writesReceived() const { return m_writesReceived; }
    // The state a client's report can be checked against ("relays 2");
    // empty where the kind has none to show.
    virtual QString stateText() const;

protected:
    // An identity marked as simulated, its identifier drawn from the seed.
    static ModuleIdentity simulatedIdentity(quint32 seed, const QString &deviceType,
                                            const QString &modification,
                                            const QString &description);

    // A value for a float field of a record: one beyond the float's range
    // (a bias near its limit times a resistance) becomes the largest float
    // of its sign, where a plain conversion would be undefined.
    static float toWireFloat(double value);

    qint64 now() const { return m_clock(); }
    double nowSeconds() const { return double(m_clock()) / 1000.0; }

    // Counts a write that a kind's own handler takes past the bound table.
    void noteWrite() { ++m_writesReceived; }

    // Commands 0 and 12; both are acknowledged with an empty payload.
    virtual void initialise() {}
    virtual void storeEeprom() {}
    virtual void clockChanged() {}
    // Brings the module's values to the present before a request of its
    // own is answered: the physics of a kind lives here.
    virtual void advance() {}
    // Codes from 13 upward; the default answers from the bound table.
    virtual std::optional<QByteArray> answerModuleCommand(quint8 command, const QByteArray &payload);

    // A read answers the value's bytes; a write takes exactly its bytes,
    // then runs written (which may correct the value) and answers the
    // value now in effect. NoCommand leaves a direction out.
    template<typename T>
    void bind(T *value, quint8 readCommand, quint8 writeCommand,
              const std::function<void()> &written = {})
    {
        if (readCommand != NoCommand)
            m_reads[readCommand] = [value] { return PayloadCodec<T>::toBytes(*value); };
        if (writeCommand == NoCommand)
            return;
        m_writes[writeCommand] = [value,
                                  written](const QByteArray &payload) -> std::optional<QByteArray> {
            if (payload.size() != qsizetype(sizeof(T)))
                return std::nullopt;
            // In place, so that a record keeps the bytes it was sent.
            if constexpr (std::is_same_v<T, bool>)
                *value = PayloadCodec<bool>::fromBytes(payload);
            else
                PayloadCodec<T>::decodeInto(payload, *value);
            if (written)
                written();
            return PayloadCodec<T>::toBytes(*value);
        };
    }

    // A one-byte write that sets (non-zero) or clears one bit of the
    // status; it answers the flag as set.
    template<typename Status>
    void bindFlag(Status *status, int bit, quint8 writeCommand)
    {
        m_writes[writeCommand] = [status,
                                  bit](const QByteArray &payload) -> std::optional<QByteArray> {
            if (payload.size() != 1)
                return std::nullopt;
            const bool on = PayloadCodec<bool>::fromBytes(payload);
            status->setFlag(bit, on);
            return PayloadCodec<bool>::toBytes(on);
        };
    }

    // A command without payload, acknowledged with an empty one.
    void bindCommand(quint8 code, const std::function<void()> &action);

    // A table of pairs moved in chunks: the request names its chunk by
    // start and count, one byte each; a write carries the entries after
    // them and is answered with start and count. A chunk beyond the table
    // or larger than one payload gets no answer.
    static std::optional<QByteArray> readTableChunk(const pair_t<float> *table, int size,
                                                    const QByteArray &header);
    static std::optional<QByteArray> writeTableChunk(pair_t<float> *table, int size,
                                                     const QByteArray &request);

private:
    ModuleIdentity m_identity;
    QElapsedTimer m_poweredOn;
    Clock m_clock;
    std::map<quint8, std::function<QByteArray()>> m_reads;
    std::map<quint8, std::function<std::optional<QByteArray>(const QByteArray &)>> m_writes;
    qint64 m_writesReceived = 0;
};

#endif // SIMULATEDMODULE_H
