/*
 * Answers requests in two layers: the common codes from the identity and the virtual hooks, the
 * others from two tables of functions that the module kind fills through the bind calls. Before
 * one of the kind's own codes is answered, advance() brings its values to the present. An empty
 * optional means silence, while an empty payload is an acknowledgement, and handlers must keep the
 * two apart. The chunk helpers serve kinds that answer table requests themselves.
 */
#include "simulatedmodule.h"

#include "simulatorlogging.h"

#include <QRandomGenerator>

#include <limits>

namespace {
// With a pair of 8 bytes, a chunk holds at most 255 / 8 = 31 entries, 248 bytes.
constexpr qsizetype PairSize = sizeof(pair_t<float>);
// A chunk's entries must fit one payload.
constexpr int MaxChunkEntries = 255 / int(PairSize);
} // namespace

SimulatedModule::SimulatedModule(const ModuleIdentity &identity)
    : m_identity(identity)
{
    // The timer must run before the clock is first read. The clock captures this, which holds
    // because a module cannot be copied.
    m_poweredOn.start();
    m_clock = [this] { return m_poweredOn.elapsed(); };
}

SimulatedModule::~SimulatedModule() = default;

ModuleIdentity SimulatedModule::simulatedIdentity(quint32 seed, const QString &deviceType,
                                                  const QString &modification,
                                                  const QString &description)
{
    // The generated bytes depend on the seed alone, so the same seed gives the same identifier on
    // every run, whatever the device type.
    QRandomGenerator random(seed);
    // "TVXS" marks a simulated module; the rest tells apart modules built
    // with other seeds.
    cUDID::Bytes bytes{'T', 'V', 'X', 'S'};
    for (size_t i = 4; i < bytes.size(); ++i)
        bytes[i] = quint8(random.bounded(256));
    return {deviceType,
            modification,
            QStringLiteral("1.0"),
            QStringLiteral("1.0-sim"),
            description + QStringLiteral(" (simulated by thermivex-sim)"),
            cUDID(bytes)};
}

void SimulatedModule::setClock(const Clock &clock)
{
    // The clock is replaced before the hook runs, so an override of clockChanged() can already
    // call now() on the new time.
    m_clock = clock ? clock : Clock([this] { return m_poweredOn.elapsed(); });
    clockChanged();
}

float SimulatedModule::toWireFloat(double value)
{
    // The outer bounds let infinity through to the plain conversion, which keeps it infinite; NaN
    // fails both tests and stays NaN. A value of 1e39 becomes the largest float, about 3.4e38.
    constexpr double Largest = double(std::numeric_limits<float>::max());
    if (value > Largest && value <= std::numeric_limits<double>::max())
        return std::numeric_limits<float>::max();
    if (value < -Largest && value >= -std::numeric_limits<double>::max())
        return -std::numeric_limits<float>::max();
    return float(value);
}

HeatedStage *SimulatedModule::heatedStage(int)
{
    return nullptr;
}

QString SimulatedModule::settingsText() const
{
    return {};
}

QString SimulatedModule::stateText() const
{
    return {};
}

void SimulatedModule::bindCommand(quint8 code, const std::function<void()> &action)
{
    // Commands share the table of writes, so writesReceived() counts them too, even one refused
    // here for carrying a payload.
    m_writes[code] = [action](const QByteArray &payload) -> std::optional<QByteArray> {
        if (!payload.isEmpty())
            return std::nullopt;
        action();
        return QByteArray();
    };
}

std::optional<QByteArray> SimulatedModule::answer(quint8 command, const QByteArray &payload)
{
    // The common codes ignore their payload and do not advance the module.
    switch (command) {
    case Init:
        initialise();
        return QByteArray();
    case AuxCommand1:
    case AuxCommand2:
        // The modules accept them; nothing in the program gives them a
        // meaning, so neither does the simulation.
        return QByteArray();
    case Udid:
        return PayloadCodec<cUDID>::toBytes(m_identity.udid);
    case DeviceType:
        return PayloadCodec<QString>::toBytes(m_identity.deviceType);
    case Modification:
        return PayloadCodec<QString>::toBytes(m_identity.modification);
    case HardwareVersion:
        return PayloadCodec<QString>::toBytes(m_identity.hardwareVersion);
    case FirmwareVersion:
        return PayloadCodec<QString>::toBytes(m_identity.firmwareVersion);
    case Description:
        return PayloadCodec<QString>::toBytes(m_identity.description);
    case EnterBootloader:
        // Over TCP there is no loader to enter, so the module acknowledges
        // and runs on; the serial side plays the loader where asked to.
        qCInfo(lcSimulator, "Bootloader requested; the module keeps running");
        return QByteArray();
    case WriteEeprom:
        storeEeprom();
        return QByteArray();
    default:
        break;
    }
    // Catches the common codes without a case, 3 and 4, so that they never reach the module kind.
    if (command <= WriteEeprom)
        return std::nullopt;
    // Time that has passed is played with the old values before a write changes them.
    advance();
    return answerModuleCommand(command, payload);
}

std::optional<QByteArray> SimulatedModule::answerModuleCommand(quint8 command,
                                                               const QByteArray &payload)
{
    // A code bound both ways is taken as a write when it carries bytes.
    const auto write = m_writes.find(command);
    // A code bound only for reading refuses a payload and does not count it as a write: 19 of the
    // SSPD module, sent with four bytes, gets silence.
    const auto read = m_reads.find(command);
    if (read != m_reads.end() && (payload.isEmpty() || write == m_writes.end()))
        return payload.isEmpty() ? std::optional<QByteArray>(read->second()) : std::nullopt;
    if (write != m_writes.end()) {
        // Counted before the handler judges the payload, so refused writes are included.
        ++m_writesReceived;
        return write->second(payload);
    }
    if (read == m_reads.end() && !payload.isEmpty())
        ++m_writesReceived;
    return std::nullopt;
}

std::optional<QByteArray> SimulatedModule::readTableChunk(const pair_t<float> *table, int size,
                                                          const QByteArray &header)
{
    if (header.size() != 2)
        return std::nullopt;
    // Without the cast, a start of 200 would turn negative where char is signed.
    const int start = quint8(header.at(0));
    const int count = quint8(header.at(1));
    // The sum is taken in int and cannot wrap: 250 + 10 is 260, not 4. A count of zero passes and
    // answers an empty payload.
    if (count > MaxChunkEntries || start + count > size)
        return std::nullopt;
    QByteArray entries;
    entries.reserve(count * PairSize);
    for (int i = start; i < start + count; ++i)
        entries.append(PayloadCodec<pair_t<float>>::toBytes(table[i]));
    return entries;
}

std::optional<QByteArray> SimulatedModule::writeTableChunk(pair_t<float> *table, int size,
                                                           const QByteArray &request)
{
    if (request.size() < 2)
        return std::nullopt;
    const int start = quint8(request.at(0));
    const int count = quint8(request.at(1));
    // Everything is checked before the first entry is stored, so a refused chunk leaves the table
    // as it was. Three pairs of 8 bytes need exactly 2 + 24 = 26 bytes.
    if (start + count > size || request.size() != 2 + count * PairSize)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        table[start + i] = PayloadCodec<pair_t<float>>::fromBytes(
                request.mid(2 + i * PairSize, PairSize));
    }
    return request.left(2);
}
