#include "simulatorconnection.h"

#include "simulatorlogging.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

SimulatorConnection::SimulatorConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_writeTimer(new QTimer(this))
    , m_peerName(
              QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    m_socket->setParent(this);
    // Answers are small and each is awaited; Nagle's algorithm would hold
    // them back, and would merge the bytes of a split answer.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_clock.start();
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_writeTimer, &QTimer::timeout, this, &SimulatorConnection::writeDue);
    connect(m_socket, &QTcpSocket::readyRead, this, &SimulatorConnection::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_writeTimer->stop();
        m_queue.clear();
        emit closed();
    });
    // Bytes may have come with the connection itself.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &SimulatorConnection::readFrames);
}

SimulatorConnection::~SimulatorConnection()
{
    // Quietly: the owner is going away and wants no closed() from a child.
    m_socket->disconnect(this);
    m_socket->abort();
}

void SimulatorConnection::readFrames()
{
    m_decoder.append(m_socket->readAll());
    // The receivers may queue a close; the frames already read are still
    // answered before it, as a unit that resets after a frame would.
    const QPointer<SimulatorConnection> guard(this);
    Message frame;
    while (guard && m_decoder.takeMessage(&frame)) {
        ++m_framesReceived;
        emit frameReceived(frame);
    }
}

void SimulatorConnection::sendAnswer(const QByteArray &bytes, int delayMs, bool byteByByte)
{
    if (m_closing || bytes.isEmpty())
        return;
    const qint64 due = m_clock.nsecsElapsed() + std::max(delayMs, 0) * NanosecondsPerMs;
    if (!byteByByte) {
        enqueue({due, bytes, false});
        return;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i)
        enqueue({due + i * SplitGapMs * NanosecondsPerMs, bytes.mid(i, 1), false});
}

void SimulatorConnection::closeAfterAnswers()
{
    if (m_closing)
        return;
    enqueue({m_clock.nsecsElapsed(), {}, true});
    m_closing = true;
}

void SimulatorConnection::enqueue(Pending pending)
{
    // A queue: a later answer with a shorter delay still waits for the
    // ones before it.
    m_queuedBytes += pending.bytes.size();
    m_queue.push_back(std::move(pending));
    if (m_queuedBytes + m_socket->bytesToWrite() > MaxPendingBytes) {
        drop("does not read its answers");
        return;
    }
    writeDue();
}

void SimulatorConnection::writeDue()
{
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_queue.empty() && m_queue.front().dueNs <= now) {
        Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= pending.bytes.size();
        if (pending.close) {
            qCInfo(lcSimulator, "Closing connection from %s after %lld frames",
                   qPrintable(m_peerName), static_cast<long long>(m_framesReceived));
            m_queue.clear();
            m_queuedBytes = 0;
            // Writes what is still buffered before closing.
            m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(pending.bytes);
    }
    if (!m_queue.empty()) {
        const qint64 waitNs = std::max<qint64>(m_queue.front().dueNs - now, 0);
        m_writeTimer->start(int((waitNs + NanosecondsPerMs - 1) / NanosecondsPerMs));
    }
}

void SimulatorConnection::drop(const char *reason)
{
    qCWarning(lcSimulator, "Dropping connection from %s: it %s", qPrintable(m_peerName), reason);
    m_queue.clear();
    m_queuedBytes = 0;
    m_writeTimer->stop();
    m_closing = true;
    m_socket->abort();
}
