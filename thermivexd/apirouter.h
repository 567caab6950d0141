#ifndef APIROUTER_H
#define APIROUTER_H

#include "drivertable.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// What an HTTP request to the service asks for, checked to the last byte
// before anything reaches the bus: the route, the module and the property
// or command by name, the bearer token of a request that changes the
// crate, and a value that parses as the property's. A request that fails
// any check becomes an error with the status and a message that says what
// was wrong; nothing of it is carried out.
//
//     GET  /metrics
//     GET  /api/v1/modules
//     GET  /api/v1/modules/{address}
//     GET  /api/v1/modules/{address}/properties/{name}
//     PUT  /api/v1/modules/{address}/properties/{name}     {"value": ...}
//     POST /api/v1/modules/{address}/commands/{name}
//     POST /api/v1/scan
//
// and for a temperature module with relays (modification 1):
//
//     GET    /api/v1/modules/{address}/relays
//     PUT    /api/v1/modules/{address}/relays          {"relay0": true, ...}
//     POST   /api/v1/modules/{address}/relays/off-for  {"relays": [...], "durationMs": n}
//     DELETE /api/v1/modules/{address}/relays/off-for
//     GET    /api/v1/modules/{address}/recycle
//     POST   /api/v1/modules/{address}/recycle
//            {"heatingMs": n, "thermalizationMs": n, "coolingMs": n,
//             "sspd": [{"address": n, "kind": "sspdm1"}, ...], "force": false}
//     DELETE /api/v1/modules/{address}/recycle
//
// A property is an entry of the module's table ("params") or a field of a
// record entry ("params.paramFloat0"); a record is written by its fields,
// those left out keeping their values.
class ApiRouter
{
public:
    static constexpr qsizetype MaxBodySize = 64 * 1024;
    static constexpr int RelayCount = 2;

    // A recycle as a request asks for it.
    struct RecyclePlan
    {
        struct Sspd
        {
            int address = 0;
            // "sspdm0" or "sspdm1".
            QString kind;
        };
        quint32 heatingMs = 0;
        quint32 thermalizationMs = 0;
        quint32 coolingMs = 0;
        QList<Sspd> sspd;
        // Run although an SSPD module given is not served as that kind.
        bool force = false;
    };

    struct Call
    {
        enum Action {
            Refused,
            Metrics,
            ListModules,
            ShowModule,
            Read,
            Write,
            Execute,
            Scan,
            ReadRelays,
            SwitchRelays,
            SwitchOffFor,
            StopOffFor,
            ReadRecycle,
            StartRecycle,
            AbortRecycle,
        };
        Action action = Refused;
        // For Refused: the HTTP status and what was wrong.
        int status = 0;
        QString error;
        int address = -1;
        const DriverTable::Entry *entry = nullptr;
        // A field of the entry's record; empty for the whole value.
        QString field;
        // For Write: the value as the request gave it, known to fit.
        QJsonValue value;
        // For SwitchRelays and SwitchOffFor: a bit per relay, relay0 the
        // lowest; for SwitchRelays the bits of those to be on.
        int relayMask = 0;
        int relaysOn = 0;
        quint32 durationMs = 0;
        RecyclePlan recycle;

        // Whether the call is one of the relays' or the recycle's.
        bool isOnRelays() const { return action >= ReadRelays && action <= AbortRecycle; }
    };

    // The table of the module at a bus address; null for none.
    using ModuleLookup = std::function<const DriverTable *(int address)>;
    // Whether an Authorization header's text carries the service's token.
    using TokenCheck = std::function<bool(const QByteArray &authorization)>;

    // Whether a scan of the crate is under way, which may yet find a module
    // that is not there now.
    using ScanState = std::function<bool()>;

    ApiRouter(ModuleLookup modules, TokenCheck token, ScanState scanning = {});

    Call route(const QByteArray &method, const QString &path, const QByteArray &authorization,
               const QByteArray &body) const;

    // The JSON body of a refusal.
    static QByteArray errorBody(const QString &message);
    // "relay0", "relay1".
    static QString relayName(int relay);

private:
    Call property(const QByteArray &method, int address, const QString &name,
                  const QByteArray &body) const;
    Call command(const QByteArray &method, int address, const QString &name,
                 const QByteArray &body) const;
    Call relays(const QByteArray &method, int address, const QStringList &rest,
                const QByteArray &body) const;
    Call recycle(const QByteArray &method, int address, const QByteArray &body) const;

    ModuleLookup m_modules;
    TokenCheck m_token;
    ScanState m_scanning;
};

#endif // APIROUTER_H
