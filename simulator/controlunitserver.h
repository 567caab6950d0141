#ifndef CONTROLUNITSERVER_H
#define CONTROLUNITSERVER_H

#include "faultsettings.h"
#include "message.h"
#include "simulatedcrate.h"
#include "simulatedmodule.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>

#include <memory>

class QTcpServer;
class SimulatorConnection;

// The simulated control unit on its command port: a crate of modules at bus
// addresses (its own, or one shared with other ways into the unit), served
// to any number of clients at once. Every client has its
// own stream; all of them talk to the same modules, as on a real crate.
//
// A frame to an address where no module sits goes unanswered, as on the
// bus. Faults, when set, act on the answers.
class ControlUnitServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 9876;
    // Random bytes put before an answer by the garbage fault.
    static constexpr int MaxGarbageBytes = 8;

    explicit ControlUnitServer(QObject *parent = nullptr);
    // Serves a crate that outlives the server.
    explicit ControlUnitServer(SimulatedCrate *crate, QObject *parent = nullptr);
    ~ControlUnitServer() override;

    SimulatedCrate *crate() const { return m_crate; }
    // False when the address is taken.
    bool addModule(quint8 address, std::unique_ptr<SimulatedModule> module);
    SimulatedModule *module(quint8 address) const;
    QList<quint8> moduleAddresses() const;

    void setFaults(const FaultSettings &faults);
    FaultSettings faults() const { return m_faults; }
    // Seeds the faults' random choices, so that a run can be repeated.
    void setSeed(quint32 seed);

    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = DefaultPort);
    void close();
    bool isListening() const;
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int connectionCount() const { return int(m_connections.size()); }

signals:
    void frameReceived(const Message &frame);

private:
    void acceptConnections();
    void answer(SimulatorConnection *connection, const Message &frame);
    bool chance(double fraction);

    QTcpServer *m_server;
    std::unique_ptr<SimulatedCrate> m_ownCrate;
    SimulatedCrate *m_crate;
    QList<SimulatorConnection *> m_connections;
    FaultSettings m_faults;
    QRandomGenerator m_random;
};

#endif // CONTROLUNITSERVER_H
