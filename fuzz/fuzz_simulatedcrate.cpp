// The simulator's request handling, without sockets: a crate with a
// module of the kind the first byte picks takes any run of requests. An
// address without a module never answers, no answer outgrows a frame, and
// no request changes what the module tells about itself. Modules in a crate
// built without a file do not act on each other, so one module at a time
// reaches every path, and each input runs several times faster than with
// the whole crate advancing on every request.
#include "fuzzinput.h"
#include "modulecatalogue.h"
#include "simulatedcrate.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <array>

namespace {
constexpr int MaxPayload = 255;
constexpr quint8 ModuleAddress = 4;
constexpr quint8 EmptyAddress = 200;
// Device type, modification, hardware and firmware versions, description
// and the unique identifier: read-only on every kind.
constexpr std::array<quint8, 6> IdentityCommands{5, 6, 7, 8, 9, 10};

QList<std::optional<QByteArray>> identity(SimulatedCrate *crate)
{
    QList<std::optional<QByteArray>> answers;
    for (const quint8 command : IdentityCommands)
        answers.append(crate->answer(ModuleAddress, command, QByteArray()));
    return answers;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The module's notes (a bootloader asked for, and so on) are for a person
    // watching the simulator; millions of them would only slow the run.
    QLoggingCategory::setFilterRules(QStringLiteral("thermivex.sim.info=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QStringList kinds = ModuleCatalogue::kinds();
    FuzzInput input(data, size);
    ModuleCatalogue::Defaults defaults;
    defaults.cooldownSeconds = 0;
    ModuleCatalogue::Fault fault;
    SimulatedCrate crate;
    FUZZ_CHECK(crate.addModule(ModuleAddress,
                               ModuleCatalogue::create(kinds.at(input.takeByte() % kinds.size()),
                                                       QJsonObject(), defaults, &fault)));
    const QList<std::optional<QByteArray>> before = identity(&crate);

    while (!input.atEnd()) {
        const bool toEmpty = input.takeByte() == 0xff;
        const quint8 address = toEmpty ? EmptyAddress : ModuleAddress;
        const quint8 command = input.takeByte();
        const QByteArray payload = input.takeSizedBytes();
        const std::optional<QByteArray> answer = crate.answer(address, command, payload);
        FUZZ_CHECK(!toEmpty || !answer);
        FUZZ_CHECK(!answer || answer->size() <= MaxPayload);
    }
    FUZZ_CHECK(identity(&crate) == before);
    return 0;
}
