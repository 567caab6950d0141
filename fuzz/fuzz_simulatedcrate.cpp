// The simulator's request handling, without sockets: a crate with every
// module kind takes any run of requests. An address without a module never
// answers, no answer outgrows a frame, and no request changes what a module
// tells about itself.
#include "fuzzinput.h"
#include "modulecatalogue.h"
#include "simulatedcrate.h"

#include <QJsonObject>

#include <array>

namespace {
constexpr int MaxPayload = 255;
constexpr quint8 EmptyAddress = 200;
// Device type, modification, hardware and firmware versions, description
// and the unique identifier: read-only on every kind.
constexpr std::array<quint8, 6> IdentityCommands{5, 6, 7, 8, 9, 10};

struct Crate
{
    SimulatedCrate crate;
    QList<quint8> addresses;
};

void fill(Crate *crate)
{
    ModuleCatalogue::Defaults defaults;
    defaults.cooldownSeconds = 0;
    quint8 address = 0;
    for (const QString &kind : ModuleCatalogue::kinds()) {
        ModuleCatalogue::Fault fault;
        std::unique_ptr<SimulatedModule> module =
                ModuleCatalogue::create(kind, QJsonObject(), defaults, &fault);
        FUZZ_CHECK(module);
        FUZZ_CHECK(crate->crate.addModule(address, std::move(module)));
        crate->addresses.append(address);
        ++address;
    }
}

QList<std::optional<QByteArray>> identities(Crate *crate)
{
    QList<std::optional<QByteArray>> answers;
    for (const quint8 address : crate->addresses) {
        for (const quint8 command : IdentityCommands)
            answers.append(crate->crate.answer(address, command, QByteArray()));
    }
    return answers;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    Crate crate;
    fill(&crate);
    const QList<std::optional<QByteArray>> before = identities(&crate);

    while (!input.atEnd()) {
        const quint8 choice = input.takeByte();
        const bool toEmpty = choice == 0xff;
        const quint8 address = toEmpty ? EmptyAddress
                                       : crate.addresses.at(choice % crate.addresses.size());
        const quint8 command = input.takeByte();
        const QByteArray payload = input.takeSizedBytes();
        const std::optional<QByteArray> answer = crate.crate.answer(address, command, payload);
        FUZZ_CHECK(!toEmpty || !answer);
        FUZZ_CHECK(!answer || answer->size() <= MaxPayload);
    }
    FUZZ_CHECK(identities(&crate) == before);
    return 0;
}
