// Requests of any method, path, token and body to the service, whose crate
// holds a module of every kind: each is either refused with a status of the
// client's faults and a JSON body that says why, or accepted as a call that
// names a module the crate has and an entry its table has, that changes the
// crate only with the right token and, for a write, carries a value that
// fits the property; the relays and the recycle only of a module that has
// relays, with relays, times and SSPD modules that the service can use.
#include "apirouter.h"
#include "durationbound.h"
#include "fuzzinput.h"
#include "tempdriverm1.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace {
const QByteArray Token = "Bearer 5eed";
const QByteArray Methods[] = {"GET", "PUT", "POST", "DELETE", "HEAD", "PATCH", "OPTIONS"};

// One module of each kind, at the addresses 0 to 7, made once.
const std::vector<std::unique_ptr<DriverTable>> &crate()
{
    static const std::vector<std::unique_ptr<DriverTable>> tables = [] {
        std::vector<std::unique_ptr<DriverTable>> made;
        for (const QString &kind : DriverTable::kinds())
            made.push_back(DriverTable::create(kind));
        return made;
    }();
    return tables;
}

const DriverTable *moduleAt(int address)
{
    return address >= 0 && address < int(crate().size()) ? crate().at(address).get() : nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QByteArray method = Methods[input.takeByte() % std::size(Methods)];
    const QString path = QString::fromUtf8(input.takeSizedBytes());
    const QByteArray authorization = input.takeSizedBytes();
    const QByteArray body = input.takeRest();

    const ApiRouter router(moduleAt, [](const QByteArray &given) { return given == Token; });
    const ApiRouter::Call call = router.route(method, path, authorization, body);

    if (call.action == ApiRouter::Call::Refused) {
        FUZZ_CHECK(call.status >= 400 && call.status < 500);
        FUZZ_CHECK(!call.error.isEmpty());
        const QJsonDocument answer = QJsonDocument::fromJson(ApiRouter::errorBody(call.error));
        FUZZ_CHECK(answer.object().value(QLatin1String("error")).toString() == call.error);
        return 0;
    }
    FUZZ_CHECK(call.status == 0 && call.error.isEmpty());
    FUZZ_CHECK(body.size() <= ApiRouter::MaxBodySize);
    if (method != "GET" && method != "HEAD")
        FUZZ_CHECK(authorization == Token);

    switch (call.action) {
    case ApiRouter::Call::Metrics:
    case ApiRouter::Call::ListModules:
        FUZZ_CHECK(method == "GET" || method == "HEAD");
        break;
    case ApiRouter::Call::ShowModule:
        FUZZ_CHECK(moduleAt(call.address));
        break;
    case ApiRouter::Call::Scan:
        FUZZ_CHECK(method == "POST");
        break;
    case ApiRouter::Call::Read:
    case ApiRouter::Call::Write:
    case ApiRouter::Call::Execute: {
        const DriverTable *table = moduleAt(call.address);
        FUZZ_CHECK(table);
        FUZZ_CHECK(call.entry && table->entry(call.entry->name) == call.entry);
        FUZZ_CHECK(call.field.isEmpty() || call.entry->layout.field(call.field));
        if (call.action == ApiRouter::Call::Read)
            FUZZ_CHECK(call.entry->readable && !call.entry->command);
        if (call.action == ApiRouter::Call::Execute)
            FUZZ_CHECK(call.entry->isOfferedCommand() && method == "POST");
        if (call.action == ApiRouter::Call::Write) {
            FUZZ_CHECK(call.entry->writable && method == "PUT");
            // The value the service will write fits, as the router said.
            QByteArray image = call.entry->layout.zeroImage();
            QString error;
            const ValueLayout::Field *field = call.field.isEmpty()
                                                      ? nullptr
                                                      : call.entry->layout.field(call.field);
            FUZZ_CHECK(call.entry->assign(field, call.value, &image, &error));
            FUZZ_CHECK(image.size() == call.entry->layout.zeroImage().size());
        }
        break;
    }
    default: {
        FUZZ_CHECK(call.isOnRelays());
        const DriverTable *table = moduleAt(call.address);
        FUZZ_CHECK(table && qobject_cast<TempDriverM1 *>(table->driver()));
        const int allRelays = (1 << ApiRouter::RelayCount) - 1;
        if (call.action == ApiRouter::Call::ReadRelays
            || call.action == ApiRouter::Call::ReadRecycle)
            FUZZ_CHECK(method == "GET" || method == "HEAD");
        if (call.action == ApiRouter::Call::StopOffFor
            || call.action == ApiRouter::Call::AbortRecycle)
            FUZZ_CHECK(method == "DELETE");
        if (call.action == ApiRouter::Call::SwitchRelays)
            FUZZ_CHECK(method == "PUT" && call.relayMask > 0 && call.relayMask <= allRelays
                       && (call.relaysOn & ~call.relayMask) == 0);
        if (call.action == ApiRouter::Call::SwitchOffFor)
            FUZZ_CHECK(method == "POST" && call.relayMask > 0 && call.relayMask <= allRelays
                       && call.durationMs >= 1 && call.durationMs <= DurationBound::MaxMs);
        if (call.action == ApiRouter::Call::StartRecycle) {
            const ApiRouter::RecyclePlan &plan = call.recycle;
            FUZZ_CHECK(method == "POST");
            for (const quint32 time : {plan.heatingMs, plan.thermalizationMs, plan.coolingMs})
                FUZZ_CHECK(time <= DurationBound::MaxMs);
            QList<int> addresses;
            for (const ApiRouter::RecyclePlan::Sspd &sspd : plan.sspd) {
                FUZZ_CHECK(sspd.address >= 0 && sspd.address <= 255);
                FUZZ_CHECK(sspd.kind == QLatin1String("sspdm0")
                           || sspd.kind == QLatin1String("sspdm1"));
                FUZZ_CHECK(!addresses.contains(sspd.address));
                addresses.append(sspd.address);
            }
        }
        break;
    }
    }
    return 0;
}
