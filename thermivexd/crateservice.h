#ifndef CRATESERVICE_H
#define CRATESERVICE_H

#include "apiserver.h"
#include "cratescan.h"
#include "serviceconfig.h"
#include "servicemetrics.h"
#include "sitefile.h"
#include "tokenfile.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>

class ExchangeQueue;
class InfluxWriter;
class QTimer;
class ServedModule;
class cuIOInterfaceImpl;

// The service as a whole: owns the link to one control unit, scans it at
// the start and on request, polls and journals every module it finds and
// answers the HTTP requests of Prometheus and of scripts. A script's
// exchanges and the polls take turns on the link's one queue, so they never
// interleave on the bus.
class CrateService : public QObject
{
    Q_OBJECT

public:
    enum StartFailure {
        // A file the settings name holds a fault: the token's, the site's.
        ConfigurationFault,
        // The link or the listening address cannot be had.
        RuntimeFault,
    };

    // While no module answers, the crate is scanned again this often.
    static constexpr int ScanRetryMs = 10000;
    // Nobody watches the scan: a module whose answer to its type was lost
    // on a noisy line would go unserved until a scan is asked for.
    static constexpr int ScanTypeTries = 2;
    // Tries of the exchanges that requests ask for.
    static constexpr int RequestTries = 2;

    explicit CrateService(const ServiceConfig &config, QObject *parent = nullptr);
    ~CrateService() override;

    // Reads the token and the site, opens the link, listens and starts the
    // first scan. False, with a message for the user and what failed.
    bool start(QString *error, StartFailure *failure);
    quint16 port() const;
    const ServiceConfig &config() const { return m_config; }
    QList<ServedModule *> modules() const { return m_modules.values(); }
    bool isScanning() const { return m_scanning; }

public slots:
    void rescan();
    // Ends what runs on the crate's relays before the service goes; serves
    // events while the modules answer.
    void stop();

signals:
    void scanFinished();

private:
    bool openLink(QString *error);
    void finishScan();
    void addModule(const CrateScan::Module &found);
    // Another module answers where module was: it goes, now comes.
    void replaceModule(ServedModule *module, const CrateScan::Module &now);
    void updateUnitUp();
    void execute(const ApiRouter::Call &call, const ApiServer::Reply &reply);
    // Whether a module still stands after a wait; answers the request when
    // it does not.
    using Stands = std::function<bool()>;
    // Runs work for the module at address in its turn of the queue, while
    // it stands.
    void runForModule(int address, const ApiServer::Reply &reply,
                      const std::function<void(ServedModule *, const Stands &)> &work);
    void executeOnBus(const ApiRouter::Call &call, const ApiServer::Reply &reply);
    void executeOnRelays(const ApiRouter::Call &call, const ApiServer::Reply &reply);
    void startRecycle(const ApiRouter::Call &call, const ApiServer::Reply &reply);
    QJsonObject describe(const ServedModule *module, bool withTable) const;
    QByteArray moduleList() const;

    const ServiceConfig m_config;
    SiteFile m_site;
    TokenFile m_token;
    ServiceMetrics m_metrics;
    std::unique_ptr<cuIOInterfaceImpl> m_transport;
    ExchangeQueue *m_queue = nullptr;
    CrateScan *m_scan = nullptr;
    QTimer *m_retryTimer;
    ApiServer *m_server = nullptr;
    InfluxWriter *m_influx = nullptr;
    QMap<int, ServedModule *> m_modules;
    bool m_scanning = false;
    // The scan keeps the modules that did not answer it.
    bool m_scanKeepsSilent = false;
    bool m_stopping = false;
    // Requests for a scan, answered when it ends.
    QList<ApiServer::Reply> m_scanReplies;
};

#endif // CRATESERVICE_H
