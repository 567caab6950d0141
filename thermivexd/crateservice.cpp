/*
 * Keeps the modules found on one unit's bus, polls them and answers the HTTP API's calls on them.
 * start() opens the transport and its queue before the server listens and the first scan begins;
 * finishScan() then turns what answered into polled modules, held in m_modules by bus address.
 * Calls enter through execute(): lists and descriptions are answered from memory, while reads,
 * writes and commands wait in runForModule() for the address's turn and check there that the
 * module still stands. When the set of modules or their state changes, updateUnitUp() decides
 * whether another scan is due.
 */
#include "crateservice.h"

#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "exchangequeue.h"
#include "gpiomap.h"
#include "influxwriter.h"
#include "modulekind.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "servedmodule.h"
#include "servedrelays.h"
#include "servicelogging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The udid key is there also when the UDID is not known: its value is then null, as a default
// QJsonValue is.
QJsonObject identityJson(const CrateScan::Module &module)
{
    const ModuleIdentity &identity = module.identity;
    const std::optional<cUDID> udid = module.knownUdid();
    return {{QStringLiteral("deviceType"), identity.deviceType},
            {QStringLiteral("modification"), identity.modification},
            {QStringLiteral("hardwareVersion"), identity.hardwareVersion},
            {QStringLiteral("firmwareVersion"), identity.firmwareVersion},
            {QStringLiteral("description"), identity.description},
            {QStringLiteral("udid"), udid ? QJsonValue(udid->toString()) : QJsonValue()}};
}
} // namespace

CrateService::CrateService(const ServiceConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_metrics(config.unitName())
    , m_retryTimer(new QTimer(this))
{
    m_metrics.setUnitUp(false);
    // Single shot, because updateUnitUp() arms it anew after a scan that leaves no module up; a
    // repeating timer would run on during the scan.
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(ScanRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        // The unit may be back with modules at other addresses. Modules
        // that still do not answer stay polled: a scan of a unit that is
        // off is no reason to forget its modules and what runs on them.
        m_scanKeepsSilent = true;
        rescan();
    });
}

// The order is set by hand: left to QObject, the children would be deleted only after this class's
// members, the metrics and the transport among them, which the modules point to. The server goes
// first, since its functions look modules up in m_modules.
CrateService::~CrateService()
{
    // The modules hand their turns back and write out their journals
    // before the queue and the transport go.
    delete m_server;
    delete m_scan;
    qDeleteAll(m_modules);
    m_modules.clear();
    // The link tells it is lost as it closes, after the modules have gone.
    if (m_transport)
        disconnect(m_transport.get(), nullptr, this, nullptr);
}

// Tells through failure which kind of fault ended the start: the token and site files count as
// configuration, the link and the listening as runtime. The value means something only when false
// is returned. True says that the service listens and a scan is under way, not that a module was
// found.
bool CrateService::start(QString *error, StartFailure *failure)
{
    *failure = ConfigurationFault;
    if (!m_token.load(m_config.tokenFile, error))
        return false;
    if (!m_config.sitePath.isEmpty() && !m_site.load(m_config.sitePath)) {
        *error = m_site.errorString();
        return false;
    }
    *failure = RuntimeFault;
    if (!openLink(error))
        return false;

    // The router gets functions rather than values, because the modules and the scan's state
    // change while the server runs. For an address without a module, value() gives a null pointer
    // and so a null table. The server keeps its own copy of the router, so this local one may go.
    const ApiRouter router(
            [this](int address) -> const DriverTable * {
                ServedModule *module = m_modules.value(address);
                return module ? module->table() : nullptr;
            },
            [this](const QByteArray &authorization) { return m_token.accepts(authorization); },
            [this] { return m_scanning; });
    m_server = new ApiServer(
            router, [this] { return m_metrics.text(); },
            [this](const ApiRouter::Call &call, const ApiServer::Reply &reply) {
                execute(call, reply);
            },
            this);
    if (!m_server->listen(m_config.listenAddress, m_config.listenPort, error))
        return false;
    qCInfo(lcService, "serving %s on %s:%u", qPrintable(m_config.unitName()),
           qPrintable(m_config.listenAddress.toString()), unsigned(m_server->port()));

    // Must come before the first scan: addModule() hands each module the pointer as it is at that
    // moment.
    if (!m_config.influx.url.isEmpty()) {
        m_influx = new InfluxWriter(m_config.influx, this);
        qCInfo(lcService, "sending the readings to InfluxDB at %s, database %s",
               qPrintable(m_config.influx.url.toString()), qPrintable(m_config.influx.database));
    }

    // What answers after the link came back may be the same unit
    // restarted with other modules: each is identified again first.
    connect(m_transport.get(), &cuIOInterface::linkLost, this, [this] {
        qCWarning(lcService, "the link to %s was lost: each module is identified again when it "
                             "answers",
                  qPrintable(m_config.unitName()));
        for (ServedModule *module : std::as_const(m_modules))
            module->setIdentityDue();
    });

    // One scan object serves the whole life of the service and is started again by each rescan(),
    // so its range and tries are set only here. Until it exists, rescan() does nothing.
    m_scan = new CrateScan(m_transport.get(), this);
    m_scan->setRange(quint8(m_config.firstAddress), quint8(m_config.lastAddress));
    m_scan->setTypeTries(ScanTypeTries);
    connect(m_scan, &CrateScan::finished, this, &CrateService::finishScan);
    rescan();
    return true;
}

quint16 CrateService::port() const
{
    return m_server ? m_server->port() : 0;
}

// Chooses the transport and, with it, how the queue shares the bus: by address through a unit, as
// a whole on a serial line. rescan() and finishScan() ask the queue for this choice, so a new kind
// of link must set both together.
bool CrateService::openLink(QString *error)
{
    if (m_config.hasUnit()) {
        // Connected on the first request, and again after the unit has
        // gone: a unit that is off at the start is found once it is on.
        auto tcp = std::make_unique<cuTcpSocketIOInterface>();
        tcp->setHostAddress(m_config.unitAddress);
        tcp->setPort(m_config.unitPort);
        m_transport = std::move(tcp);
        m_queue = new ExchangeQueue(ExchangeQueue::PerAddress, this);
        return true;
    }
    QString reason;
    if (!GpioMap::chooseDevice(m_config.gpioDevice, GpioMap::DefaultDeviceOffset, &reason)) {
        *error = QStringLiteral("cannot switch the RS-485 direction line: %1").arg(reason);
        return false;
    }
    // Stays local until the port is open: on failure it is destroyed on return, and neither
    // m_transport nor m_queue has been set.
    auto rs485 = std::make_unique<cuRs485IOInterface>();
    rs485->setPortName(m_config.serialPort);
    if (!rs485->open()) {
        *error = QStringLiteral("cannot open serial port %1").arg(m_config.serialPort);
        return false;
    }
    m_transport = std::move(rs485);
    // A half-duplex line carries one exchange at a time.
    m_queue = new ExchangeQueue(ExchangeQueue::WholeLine, this);
    return true;
}

void CrateService::rescan()
{
    // A request during a scan starts no second one. Its reply, already in m_scanReplies, is
    // answered when the running scan ends.
    if (m_scanning || !m_scan)
        return;
    m_scanning = true;
    m_retryTimer->stop();
    // The scan has the line to itself.
    for (ServedModule *module : std::as_const(m_modules))
        module->poller()->stop();
    // A stopped poll may still wait for its answer. On a line that takes
    // turns as a whole, the scan starts in a turn of its own, after it, and
    // keeps the turn to its end; elsewhere its requests meet no other
    // request to the address they go to.
    if (m_queue->sharing() == ExchangeQueue::WholeLine)
        m_queue->take(0, m_scan, [scan = m_scan] { scan->start(); });
    else
        m_scan->start();
}

// Compares the scan's result with the modules polled so far, then restarts, retires or adds
// modules. rescan() has stopped all their pollers, so each module that stays must be started again
// here.
void CrateService::finishScan()
{
    // Cleared before anything else: updateUnitUp() arms no timer while it is set, and the module
    // list sent to those who asked for the scan reports it.
    m_scanning = false;
    // Holds for one scan only. The retry timer sets it; a scan asked for through the API leaves it
    // unset and so drops the modules that no longer answer.
    const bool keepSilent = std::exchange(m_scanKeepsSilent, false);
    // Gives back the turn that rescan() took under address 0. Without this, the pollers started
    // below would wait for the line for ever.
    if (m_queue->sharing() == ExchangeQueue::WholeLine)
        m_queue->release(0);

    // By address, what is still to be matched; what the loop below leaves in it is new. Say 3, 5
    // and 7 were polled, and now 3 answers as before, 5 as another module, and 9 for the first
    // time: 3 is taken out and polled on, 5 and 7 are retired, then 5 and 9 are added. After a
    // retry's scan, 7 would be kept.
    QMap<int, CrateScan::Module> found;
    for (const CrateScan::Module &module : m_scan->results()) {
        if (module.answered)
            found.insert(module.address, module);
    }
    // Modules polled before: still there, replaced by another, or gone.
    for (auto it = m_modules.begin(); it != m_modules.end();) {
        ServedModule *module = it.value();
        const auto now = found.constFind(it.key());
        if (now != found.constEnd() && now->isSameAs(module->found())) {
            found.erase(now);
            module->poller()->start();
            ++it;
            continue;
        }
        // Only silence is forgiven: a module that another one has replaced is retired after a
        // retry's scan too. The one kept must be identified before requests reach it, since it did
        // not prove in this scan who it is.
        if (now == found.constEnd() && keepSilent) {
            module->setIdentityDue();
            module->poller()->start();
            ++it;
            continue;
        }
        qCInfo(lcService, "module at bus address %d %s", it.key(),
               now == found.constEnd() ? "is gone" : "was replaced");
        // Retired rather than deleted here, because a request may be waiting for its turn with
        // this module: runForModule() checks for both a retired and a deleted one.
        module->retire();
        it = m_modules.erase(it);
    }
    // Runs after the old modules have been retired, so that no address has two modules polled at
    // once.
    for (const CrateScan::Module &module : std::as_const(found))
        addModule(module);
    if (m_modules.isEmpty())
        qCWarning(lcService, "no module answers on %s; scanning again in %d s",
                  qPrintable(m_config.unitName()), ScanRetryMs / 1000);
    updateUnitUp();
    // The list is emptied before the first reply is called, so that a scan asked for meanwhile
    // keeps its reply for its own end. The replies come last, to show the modules as this scan
    // left them.
    const QList<ApiServer::Reply> replies = std::exchange(m_scanReplies, {});
    for (const ApiServer::Reply &reply : replies)
        reply(200, moduleList());
    emit scanFinished();
}

// Makes a polled module of a scan result. One whose settings switch polling off, or whose kind has
// no driver table, is passed over and so appears in no list. Without settings of its own a module
// is polled with the service's defaults.
void CrateService::addModule(const CrateScan::Module &found)
{
    const ServiceConfig::Module *settings = m_config.module(found.address);
    if (settings && !settings->poll)
        return;
    auto table = DriverTable::create(found.kind);
    if (!table)
        return;
    // The driver and the site's data are set up while the table is still owned here: the move into
    // ServedModule below leaves this pointer null.
    table->driver()->setIOInterface(m_transport.get());
    table->driver()->setAddress(found.address);
    table->driver()->setAnswerTimeout(m_config.answerTimeoutMs);
    if (const SiteFile::Module *site = m_site.module(m_config.unitName(), found.address))
        table->setSite(*site);

    const ModuleIdentity &identity = found.identity;
    const JournalModule journalled{m_config.unitName(),
                                   found.address,
                                   {identity.deviceType, identity.modification,
                                    identity.hardwareVersion, identity.firmwareVersion,
                                    identity.description},
                                   identity.udid.toString()};
    ServedModule::Outlets outlets;
    outlets.queue = m_queue;
    outlets.metrics = &m_metrics;
    outlets.influx = m_influx;
    outlets.journalFolder = m_config.journalDir;
    auto *module = new ServedModule(found, std::move(table), outlets,
                                    settings ? settings->limits : QHash<QString, double>(),
                                    journalled, this);
    // An interval of 0 or less means that the module has none of its own: with 1000 ms for the
    // service, a module set to 250 is polled every 250 ms and one set to 0 every 1000 ms.
    module->poller()->setInterval(settings && settings->intervalMs > 0 ? settings->intervalMs
                                                                       : m_config.intervalMs);
    module->poller()->setAnswerTimeout(m_config.answerTimeoutMs);
    // The captured pointer cannot outlast its module: Qt drops the connection when either the
    // sender or the context object is destroyed.
    connect(module, &ServedModule::replaced, this, [this, module](const CrateScan::Module &now) {
        replaceModule(module, now);
    });
    connect(module, &ServedModule::upChanged, this, [this, module](bool up) {
        if (up)
            qCInfo(lcService, "module %s at bus address %d answers", qPrintable(module->name()),
                   module->found().address);
        else
            qCWarning(lcService, "module %s at bus address %d does not answer",
                      qPrintable(module->name()), module->found().address);
        updateUnitUp();
    });
    // Inserted before polling starts, because updateUnitUp() counts only what is in the map: a
    // module reporting itself up any earlier would leave the unit down.
    m_modules.insert(found.address, module);
    qCInfo(lcService, "polling %s (%s) at bus address %d", qPrintable(module->name()),
           qPrintable(found.kind), found.address);
    module->poller()->start();
}

// Swaps one module without a scan, once it has noticed that another one answers at its address.
void CrateService::replaceModule(ServedModule *module, const CrateScan::Module &now)
{
    const int address = module->found().address;
    qCInfo(lcService, "module at bus address %d was replaced", address);
    module->retire();
    // The address may already belong to a later module, which must stay. The entry is removed
    // rather than overwritten, because addModule() may add nothing in its place.
    if (m_modules.value(address) == module)
        m_modules.remove(address);
    addModule(now);
    updateUnitUp();
}

// The unit is up when at least one module is, so one without modules is down. A timer already
// running is left alone, or repeated calls would keep putting the scan off. During a scan nothing
// is armed: finishScan() calls this again. After stop() no new retry is armed.
void CrateService::updateUnitUp()
{
    const bool up = std::any_of(m_modules.cbegin(), m_modules.cend(),
                                [](const ServedModule *module) { return module->isUp(); });
    m_metrics.setUnitUp(up);
    // Scanned again every ScanRetryMs while no module answers.
    if (up)
        m_retryTimer->stop();
    else if (!m_scanning && !m_retryTimer->isActive() && !m_stopping)
        m_retryTimer->start();
}

QJsonObject CrateService::describe(const ServedModule *module, bool withTable) const
{
    const DriverTable *table = module->table();
    const ModuleKind::Description *kind = ModuleKind::find(table->kind());
    QJsonObject object{{QStringLiteral("address"), module->found().address},
                       {QStringLiteral("kind"), table->kind()},
                       {QStringLiteral("title"), kind ? kind->title : table->kind()},
                       {QStringLiteral("name"), module->name()},
                       {QStringLiteral("up"), module->isUp()},
                       {QStringLiteral("identity"), identityJson(module->found())}};
    if (!withTable)
        return object;
    QJsonArray properties;
    QJsonArray commands;
    for (const DriverTable::Entry &entry : table->entries()) {
        // Commands are listed by name alone, and those not offered are left out of both lists.
        if (entry.command) {
            if (entry.isOfferedCommand())
                commands.append(entry.name);
            continue;
        }
        properties.append(entry.description());
    }
    object.insert(QStringLiteral("properties"), properties);
    object.insert(QStringLiteral("commands"), commands);
    return object;
}

QByteArray CrateService::moduleList() const
{
    QJsonArray modules;
    for (const ServedModule *module : m_modules)
        modules.append(describe(module, false));
    return json({{QStringLiteral("unit"), m_config.unitName()},
                 {QStringLiteral("scanning"), m_scanning},
                 {QStringLiteral("modules"), modules}});
}

void CrateService::execute(const ApiRouter::Call &call, const ApiServer::Reply &reply)
{
    switch (call.action) {
    case ApiRouter::Call::ListModules:
        reply(200, moduleList());
        return;
    case ApiRouter::Call::ShowModule:
        // describe() takes no null module: this counts on the router having found the address's
        // table through the function that start() gave it.
        reply(200, json(describe(m_modules.value(call.address), true)));
        return;
    case ApiRouter::Call::Scan:
        // A scan may retire a module that a recycle or a relay's timing
        // drives, which would leave the SSPD flags held.
        for (const ServedModule *module : std::as_const(m_modules)) {
            if (module->relays() && module->relays()->isBusy()) {
                reply(409, ApiRouter::errorBody(
                                   QStringLiteral("module %1 runs a recycle or a relay's timing: "
                                                  "scan once it has ended")
                                           .arg(module->found().address)));
                return;
            }
        }
        qCInfo(lcService, "scan asked for");
        // Stored before rescan(), so that the request is answered also when it joins a scan
        // already running.
        m_scanReplies.append(reply);
        rescan();
        return;
    case ApiRouter::Call::Read:
    case ApiRouter::Call::Write:
    case ApiRouter::Call::Execute:
        executeOnBus(call, reply);
        return;
    default:
        if (call.isOnRelays()) {
            executeOnRelays(call, reply);
            return;
        }
        break;
    }
    reply(500, ApiRouter::errorBody(QStringLiteral("not handled")));
}

// Runs work in the address's turn, and only with a module that still stands and whose identity is
// settled; in the other cases the reply has been given here. Once called, work must reply itself.
// After each wait on the bus whose result it uses, it should ask stands() again: false means that
// the 404 is already sent, so it must return without a second reply.
void CrateService::runForModule(int address, const ApiServer::Reply &reply,
                                const std::function<void(ServedModule *, const Stands &)> &work)
{
    const QPointer<ServedModule> module = m_modules.value(address);
    // In the module's turn, after the poll's read in flight, if any; the
    // service itself is the context, so that every request is answered,
    // also for a module that goes meanwhile.
    m_queue->run(quint8(address), this, [module, address, reply, work] {
        // A rescan may retire the module before its turn, or while a wait
        // of the request runs; its table lives until then, but what is
        // read from it must not go to the module that takes its place.
        const Stands stands = [&] {
            // A deleted module reads as null through the QPointer; a retired one may still exist,
            // so both are checked.
            if (module && !module->isRetired())
                return true;
            reply(404,
                  ApiRouter::errorBody(QStringLiteral("no module at bus address %1").arg(address)));
            return false;
        };
        if (!stands())
            return;
        // After a silence or a lost link the address may hold another
        // module: nothing goes to it through this one's description.
        if (module->isIdentityDue()) {
            int status = 0;
            QString message;
            if (!module->identifyAgain(&status, &message)) {
                reply(status, ApiRouter::errorBody(message));
                return;
            }
            if (!stands())
                return;
        }
        work(module, stands);
    });
}

void CrateService::executeOnBus(const ApiRouter::Call &call, const ApiServer::Reply &reply)
{
    // The name in logs, errors and answers: field b of entry a is written a.b, a whole entry just
    // a.
    const QString name = call.field.isEmpty() ? call.entry->name
                                              : call.entry->name + QLatin1Char('.') + call.field;
    if (call.action != ApiRouter::Call::Read)
        qCInfo(lcService, "%s %s of module %d",
               call.action == ApiRouter::Call::Write ? "writing" : "running", qPrintable(name),
               call.address);
    runForModule(call.address, reply, [call, name, reply](ServedModule *module, const Stands &stands) {
        const auto noAnswer = [&] {
            // Silent now, it may be another module when it answers again.
            if (!module->isRetired())
                module->setIdentityDue();
            reply(504, ApiRouter::errorBody(
                               QStringLiteral("module %1 did not answer").arg(call.address)));
        };
        // The entry points into the table the router looked at. It is compared as a pointer, not
        // by name, because another module of the same kind has the same names in a table of its
        // own.
        if (module->table()->entry(call.entry->name) != call.entry) {
            reply(404, ApiRouter::errorBody(
                               QStringLiteral("no module at bus address %1").arg(call.address)));
            return;
        }
        const DriverTable::Entry *entry = call.entry;
        // Null stands for the whole value in the calls below.
        const ValueLayout::Field *field = call.field.isEmpty() ? nullptr
                                                               : entry->layout.field(call.field);
        // A recycle or a relay's timing owns what this would change.
        if (call.action != ApiRouter::Call::Read) {
            // Asked within the turn, since a recycle or a timing may have begun while the request
            // waited.
            if (const QString holder = module->table()->heldBy(*entry); !holder.isEmpty()) {
                reply(409, ApiRouter::errorBody(QStringLiteral("%1 of module %2 is driven by %3: "
                                                               "nothing written")
                                                        .arg(name)
                                                        .arg(call.address)
                                                        .arg(holder)));
                return;
            }
        }
        bool answered = false;
        if (call.action == ApiRouter::Call::Execute) {
            entry->execute(RequestTries, &answered);
            if (!answered)
                return noAnswer();
            // The module answered, so the command counts as done even if it was retired meanwhile;
            // only the event is left out then.
            if (!module->isRetired())
                module->noteEvent(QStringLiteral("Command: %1").arg(name));
            reply(200,
                  json({{QStringLiteral("command"), entry->name}, {QStringLiteral("done"), true}}));
            return;
        }

        // Reads the whole value: a field of it, and a record written by
        // some of its fields, start from what the module has.
        QByteArray image;
        // The read and the write that builds on it share one turn, so no other queued request to
        // this address can change the rest of the record between them.
        if (call.action == ApiRouter::Call::Read || entry->writeKeepsRest(field)) {
            image = entry->read(RequestTries, &answered);
            if (!stands())
                return;
            if (!answered)
                return noAnswer();
        } else {
            // This write sets the whole value, so nothing of the old one is needed and the read is
            // saved.
            image = entry->layout.zeroImage();
        }
        if (call.action == ApiRouter::Call::Write) {
            QString error;
            // A value that does not fit is refused here, before anything has gone to the module.
            if (!entry->assign(field, call.value, &image, &error)) {
                reply(400, ApiRouter::errorBody(
                                   QStringLiteral("invalid value for \"%1\": %2").arg(name, error)));
                return;
            }
            entry->write(image, RequestTries, &answered);
            if (!answered)
                return noAnswer();
            // QJsonDocument holds only an object or an array, so the value is wrapped in an array
            // and the brackets are cut off again: 5 becomes [5], then [5 without its last
            // character, then 5.
            if (!module->isRetired())
                module->noteEvent(QStringLiteral("Written: %1 = %2")
                                          .arg(name,
                                               QString::fromUtf8(QJsonDocument(QJsonArray{
                                                                         entry->json(field, image)})
                                                                         .toJson(QJsonDocument::Compact)
                                                                         .chopped(1)
                                                                         .mid(1))));
        }
        // After a write this is the value held in the image that was sent, not one read back from
        // the module.
        reply(200, json({{QStringLiteral("property"), name},
                         {QStringLiteral("value"), entry->json(field, image)}}));
    });
}

void CrateService::executeOnRelays(const ApiRouter::Call &call, const ApiServer::Reply &reply)
{
    ServedModule *module = m_modules.value(call.address);
    // A module without relays gets the same answer as an address without a module.
    if (!module || !module->relays()) {
        reply(404, ApiRouter::errorBody(
                           QStringLiteral("no module at bus address %1").arg(call.address)));
        return;
    }
    // Nothing new starts on the relays once stop() has ended what ran.
    if (m_stopping && call.action != ApiRouter::Call::ReadRelays
        && call.action != ApiRouter::Call::ReadRecycle) {
        reply(503, ApiRouter::errorBody(QStringLiteral("the service is stopping")));
        return;
    }
    const auto answer = [reply](const ServedRelays::Outcome &outcome) {
        reply(outcome.status, json(outcome.body));
    };
    // Refused before anything waits on the module, a silent one included.
    if (call.action == ApiRouter::Call::SwitchRelays || call.action == ApiRouter::Call::SwitchOffFor) {
        if (const QString busy = module->relays()->busyReason(call.relayMask); !busy.isEmpty()) {
            reply(409, ApiRouter::errorBody(busy));
            return;
        }
    }
    // The status and the abort are answered outside the module's turn, so that neither waits
    // behind other exchanges. The start of a recycle checks its plan first and then takes its turn
    // itself.
    switch (call.action) {
    case ApiRouter::Call::ReadRecycle:
        answer(module->relays()->recycleStatus());
        return;
    case ApiRouter::Call::AbortRecycle:
        answer(module->relays()->abortRecycle());
        return;
    case ApiRouter::Call::StartRecycle:
        startRecycle(call, reply);
        return;
    default:
        break;
    }
    runForModule(call.address, reply, [call, answer](ServedModule *module, const Stands &) {
        // Taken anew from the module handed in, because the pointer looked up before the turn may
        // be gone by now.
        ServedRelays *relays = module->relays();
        switch (call.action) {
        case ApiRouter::Call::ReadRelays:
            answer(relays->read());
            return;
        case ApiRouter::Call::SwitchRelays:
            answer(relays->switchRelays(call.relayMask, call.relaysOn));
            return;
        case ApiRouter::Call::SwitchOffFor:
            answer(relays->switchOffFor(call.relayMask, call.durationMs));
            return;
        // Ending a timed switch-off is the one relay action left: the recycle's three have
        // returned above.
        default:
            answer(relays->stopOffFor());
            return;
        }
    });
}

// Collects one driver for each SSPD module of the plan, then starts the recycle in the turn of the
// relay module. A polled module lends its own driver if it answers or the start is forced; a
// missing one is reached through a table made just for this recycle, and only when forced.
void CrateService::startRecycle(const ApiRouter::Call &call, const ApiServer::Reply &reply)
{
    const auto refuse = [&reply](int status, const QString &message) {
        reply(status, ApiRouter::errorBody(message));
    };
    if (m_scanning)
        return refuse(503, QStringLiteral("the crate is being scanned: start the recycle once "
                                          "the scan has ended"));
    const ApiRouter::RecyclePlan &plan = call.recycle;
    QList<QPointer<QObject>> drivers;
    // Shared, because a std::function must be copyable and a vector of unique_ptr is not. The copy
    // in the queued function keeps these tables, and so their drivers, until the turn comes.
    auto tables = std::make_shared<std::vector<std::unique_ptr<DriverTable>>>();
    const QString notStarted = QStringLiteral("recycle not started (\"force\": true runs it "
                                              "anyway)");
    for (const ApiRouter::RecyclePlan::Sspd &sspd : plan.sspd) {
        const ServedModule *module = m_modules.value(sspd.address);
        const QString kindTitle = ModuleKind::find(sspd.kind)->title;
        if (module && module->table()->kind() == sspd.kind && (module->isUp() || plan.force)) {
            drivers.append(module->table()->driver());
            continue;
        }
        // Two drivers of one module would take each other's answers.
        if (module && module->table()->kind() != sspd.kind)
            return refuse(409, QStringLiteral("the module at bus %1 is %2 (%3), not an %4: "
                                              "recycle not started")
                                       .arg(sspd.address)
                                       .arg(module->name(), module->table()->kind(), kindTitle));
        // What gets here is a module of the right kind that is silent, or no module at all.
        if (!plan.force)
            return refuse(409, module ? QStringLiteral("the SSPD module at bus %1 does not "
                                                       "answer: %2")
                                                .arg(sspd.address)
                                                .arg(notStarted)
                                      : QStringLiteral("no SSPD module at bus %1: %2")
                                                .arg(sspd.address)
                                                .arg(notStarted));
        // Only a forced start at an address without a module gets this far, so the new driver
        // shares its address with no polled one. It is set up as addModule() does it.
        tables->push_back(DriverTable::create(sspd.kind));
        // Stays valid as the vector grows: that moves the unique_ptrs, not the tables they own.
        DriverTable *table = tables->back().get();
        table->driver()->setIOInterface(m_transport.get());
        table->driver()->setAddress(quint8(sspd.address));
        table->driver()->setAnswerTimeout(m_config.answerTimeoutMs);
        drivers.append(table->driver());
    }
    qCInfo(lcService, "recycle of module %d asked for", call.address);
    runForModule(call.address, reply,
                 [plan, drivers, tables, reply](ServedModule *module, const Stands &) {
                     // A module polled before the turn may have gone
                     // meanwhile: the recycle would not hold its flag.
                     QList<QObject *> present;
                     // Index i fits both lists, because each round of the loop above added exactly
                     // one driver or ended the request.
                     for (qsizetype i = 0; i < drivers.size(); ++i) {
                         if (!drivers.at(i)) {
                             reply(409, ApiRouter::errorBody(
                                                QStringLiteral("the SSPD module at bus %1 has "
                                                               "gone: recycle not started")
                                                        .arg(plan.sspd.at(i).address)));
                             return;
                         }
                         present.append(drivers.at(i));
                     }
                     // The tables are handed on, since the recycle may need their drivers after
                     // this function has returned. relays() is not null here: executeOnRelays()
                     // checked it for this module.
                     const ServedRelays::Outcome outcome
                             = module->relays()->startRecycle(plan, present, std::move(*tables));
                     reply(outcome.status, json(outcome.body));
                 });
}

void CrateService::stop()
{
    // Set before anything is ended, so that executeOnRelays() refuses new work on the relays while
    // the loop runs; reading them stays possible.
    m_stopping = true;
    // What runs on the relays ends as it would when aborted: a recycle's
    // SSPD flags are put back, not left held by a service that is gone.
    for (const QPointer<ServedModule> &module :
         QList<QPointer<ServedModule>>(m_modules.cbegin(), m_modules.cend())) {
        // The loop runs over a copy made of guarded pointers: m_modules may change while finish()
        // runs, and a module deleted meanwhile reads as null and is skipped.
        if (module && module->relays())
            module->relays()->finish();
    }
}
