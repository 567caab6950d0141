/*
 * Accepts TCP clients and answers their frames from one crate of modules. Each socket is wrapped
 * in a SimulatorConnection, whose frames arrive by signal in answer(); that asks the crate,
 * applies the faults and hands the bytes back to the same connection to send. The crate, the
 * faults and the random generator are shared by all clients, so what one client changes in a
 * module the others see.
 */
#include "controlunitserver.h"

#include "simulatorconnection.h"
#include "simulatorlogging.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

ControlUnitServer::ControlUnitServer(QObject *parent)
    : ControlUnitServer(nullptr, parent)
{}

// A null crate makes the server create and own one. m_ownCrate is declared before m_crate and
// therefore initialised first; in the other order m_crate would be read from a pointer not yet
// set.
ControlUnitServer::ControlUnitServer(SimulatedCrate *crate, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_ownCrate(crate ? nullptr : std::make_unique<SimulatedCrate>())
    , m_crate(crate ? crate : m_ownCrate.get())
{
    // Keeps a proxy set for the whole application from being used for the listening socket.
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &ControlUnitServer::acceptConnections);
}

ControlUnitServer::~ControlUnitServer()
{
    // The connections go first, while the modules they answer from exist.
    qDeleteAll(m_connections);
    m_connections.clear();
}

bool ControlUnitServer::addModule(quint8 address, std::unique_ptr<SimulatedModule> module)
{
    return m_crate->addModule(address, std::move(module));
}

SimulatedModule *ControlUnitServer::module(quint8 address) const
{
    return m_crate->module(address);
}

QList<quint8> ControlUnitServer::moduleAddresses() const
{
    return m_crate->moduleAddresses();
}

void ControlUnitServer::setFaults(const FaultSettings &faults)
{
    m_faults = faults;
}

// A run repeats only if the frames also arrive in the same order, because every client's faults
// draw from this one generator.
void ControlUnitServer::setSeed(quint32 seed)
{
    m_random.seed(seed);
}

bool ControlUnitServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

// Only stops new clients from being accepted; the open connections stay and are still answered.
void ControlUnitServer::close()
{
    m_server->close();
}

bool ControlUnitServer::isListening() const
{
    return m_server->isListening();
}

QString ControlUnitServer::errorString() const
{
    return m_server->errorString();
}

QHostAddress ControlUnitServer::serverAddress() const
{
    return m_server->serverAddress();
}

quint16 ControlUnitServer::serverPort() const
{
    return m_server->serverPort();
}

void ControlUnitServer::acceptConnections()
{
    // One signal may stand for several waiting clients, so all are taken until none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new SimulatorConnection(socket, this);
        m_connections.append(connection);
        qCInfo(lcSimulator, "Client %s connected (%lld open)", qPrintable(connection->peerName()),
               static_cast<long long>(m_connections.size()));
        connect(connection, &SimulatorConnection::frameReceived, this,
                [this, connection](const Message &frame) { answer(connection, frame); });
        connect(connection, &SimulatorConnection::closed, this, [this, connection] {
            // Taken off the list before the count is logged, and so that the destructor does not
            // delete it as well.
            m_connections.removeAll(connection);
            qCInfo(lcSimulator, "Client %s disconnected (%lld open)",
                   qPrintable(connection->peerName()),
                   static_cast<long long>(m_connections.size()));
            // Not at once: the connection may be inside its own signal.
            connection->deleteLater();
        });
    }
}

void ControlUnitServer::answer(SimulatorConnection *connection, const Message &frame)
{
    emit frameReceived(frame);
    qCDebug(lcSimulator, "<- %s: address %u, command %u, %lld bytes %s",
            qPrintable(connection->peerName()), frame.address, frame.command,
            static_cast<long long>(frame.payload.size()), frame.payload.toHex(' ').constData());

    // Counted whatever becomes of the answer: the fault stands for a unit
    // that resets after so many frames.
    const bool closeAfter = m_faults.disconnectEvery > 0
                            && connection->framesReceived() % m_faults.disconnectEvery == 0;
    // With the silent fault the crate is not even asked, so a command has no effect on its module
    // either.
    const std::optional<QByteArray> payload
            = m_faults.silent ? std::nullopt
                              : m_crate->answer(frame.address, frame.command, frame.payload);

    // At most one of the three branches applies. An answer that is too long is refused before any
    // random number is drawn for it.
    if (payload && payload->size() > Message::MaxPayloadSize) {
        qCWarning(lcSimulator, "Answer to command %u is too long for a frame; not sent",
                  frame.command);
    } else if (payload && chance(m_faults.dropFraction)) {
        qCDebug(lcSimulator, "Answer to command %u dropped", frame.command);
    } else if (payload) {
        const Message reply{frame.address, frame.command, *payload};
        QByteArray bytes = reply.toBytes();
        if (chance(m_faults.garbageFraction)) {
            // The bound is exclusive: a draw of 0 to 7 gives 1 to 8 bytes. The array may start
            // uninitialised because the loop fills every byte.
            QByteArray garbage(1 + int(m_random.bounded(MaxGarbageBytes)), Qt::Uninitialized);
            for (char &byte : garbage)
                byte = char(m_random.bounded(256));
            bytes.prepend(garbage);
        }
        // The upper bound is exclusive, hence the + 1: limits of 10 and 20 give 10 to 20 ms, both
        // included. If the maximum is not above the minimum, the minimum is used and nothing is
        // drawn.
        const int delay = m_faults.maxDelayMs > m_faults.minDelayMs ? int(
                                  m_random.bounded(m_faults.minDelayMs, m_faults.maxDelayMs + 1))
                                                                    : m_faults.minDelayMs;
        qCDebug(lcSimulator, "-> %s: address %u, command %u, %lld bytes %s",
                qPrintable(connection->peerName()), reply.address, reply.command,
                static_cast<long long>(reply.payload.size()), reply.payload.toHex(' ').constData());
        connection->sendAnswer(bytes, delay, m_faults.splitAnswers);
    }

    // Comes after sendAnswer(), so that the answer to this very frame is handed over first. With
    // disconnectEvery at 3, a client's third frame leads here even if it got no answer.
    if (closeAfter)
        connection->closeAfterAnswers();
}

bool ControlUnitServer::chance(double fraction)
{
    if (fraction <= 0)
        return false;
    return fraction >= 1 || m_random.generateDouble() < fraction;
}
