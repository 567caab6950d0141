/*
 * Turns the sockets Qt has accepted into guarded ones when the next is asked for, passing over
 * those beyond the bound. The counts of open and of refusing connections rise here and fall when
 * the guard is destroyed, so both depend on that signal.
 */
#include "guardedtcpserver.h"

#include "servicelogging.h"

#include <QTcpSocket>
#include <QTimer>

GuardedTcpServer::GuardedTcpServer(const ConnectionGuard::Limits &limits, int maxConnections,
                                   QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_maxConnections(maxConnections)
    , m_burst(new QTimer(this))
{
    m_burst->setSingleShot(true);
    m_burst->setInterval(BurstQuietMs);
    connect(m_burst, &QTimer::timeout, this, [this] {
        qCInfo(lcService, "refused %d connections beyond the %d open", m_refusedInBurst,
               m_maxConnections);
        m_refusedInBurst = 0;
    });
}

QTcpSocket *GuardedTcpServer::nextPendingConnection()
{
    while (QTcpSocket *socket = QTcpServer::nextPendingConnection()) {
        // After the bound is lowered, connections already open stay; new ones are refused until
        // enough have ended.
        if (m_open >= m_maxConnections) {
            refuse(socket);
            continue;
        }
        // The guard lives as long as its socket, whoever ends it.
        ++m_open;
        connect(new ConnectionGuard(socket, m_limits), &QObject::destroyed, this,
                [this] { --m_open; });
        return socket;
    }
    return nullptr;
}

void GuardedTcpServer::refuse(QTcpSocket *socket)
{
    if (!m_burst->isActive())
        qCWarning(lcService, "%d connections are open, the most the service takes: refusing more",
                  m_maxConnections);
    ++m_refusedInBurst;
    // Each refusal restarts the wait, so the summary comes only after a quiet BurstQuietMs. The
    // warning above must test isActive() before this start, or it would never be logged.
    m_burst->start();
    if (m_refusing >= m_maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_refusing;
    auto *guard = new ConnectionGuard(socket, m_limits);
    connect(guard, &QObject::destroyed, this, [this] { --m_refusing; });
    guard->refuse(503, QStringLiteral("the service has %1 connections open, the most it takes")
                               .arg(m_maxConnections));
}
