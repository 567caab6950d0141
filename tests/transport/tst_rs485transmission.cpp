#include "bytesof.h"
#include "curs485iointerface.h"
#include "ptypair.h"
#include "rs485transmission.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <memory>

namespace {
constexpr int WaitMs = 5000;
}

class tst_Rs485Transmission : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeReturnsOnceTheBytesHaveLeft_data();
    void writeReturnsOnceTheBytesHaveLeft();

private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<QSerialPort> m_port;
};

void tst_Rs485Transmission::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->start(), qPrintable(m_pty->errorString()));
    m_port = std::make_unique<QSerialPort>(m_pty->path(PtyPair::A));
    m_port->setBaudRate(cuRs485IOInterface::BaudRate);
    QVERIFY(m_port->open(QIODevice::ReadWrite));
}

void tst_Rs485Transmission::cleanup()
{
    m_port.reset();
    m_pty.reset();
}

void tst_Rs485Transmission::writeReturnsOnceTheBytesHaveLeft_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("leastMs");

    QTest::newRow("pause longer than the bytes take") << 64 << 200 << 200;
    // A flush hands the kernel what fits in its buffer, some 10 KiB of a
    // pseudo-terminal's; the rest would follow from the event loop, with
    // the line back at receive. 320 ms on the wire.
    QTest::newRow("more bytes than the kernel takes at once") << 16000 << 0 << 320;
}

void tst_Rs485Transmission::writeReturnsOnceTheBytesHaveLeft()
{
    QFETCH(int, size);
    QFETCH(int, pauseMs);
    QFETCH(int, leastMs);

    const QByteArray bytes = byteRange(0, size);
    // Due at once: it may fire only when the bus is let go.
    bool served = false;
    QTimer::singleShot(0, this, [&served] { served = true; });
    QElapsedTimer clock;
    clock.start();
    const std::clock_t cpuBefore = std::clock();

    QVERIFY(Rs485Transmission::write(m_port.get(), bytes, pauseMs));

    const qint64 elapsedMs = clock.elapsed();
    const double cpuMs = double(std::clock() - cpuBefore) * 1000.0 / CLOCKS_PER_SEC;
    QCOMPARE(m_port->bytesToWrite(), 0);
    QVERIFY2(elapsedMs >= leastMs, qPrintable(QString::number(elapsedMs)));
    QVERIFY(!served);
    // A hold that polls burns about as much CPU as it lasts, one that
    // sleeps next to none.
    QVERIFY2(cpuMs < leastMs / 2.0, qPrintable(QString::number(cpuMs)));
    QCOMPARE(m_pty->read(PtyPair::B, size, WaitMs), bytes);
}

QTEST_GUILESS_MAIN(tst_Rs485Transmission)
#include "tst_rs485transmission.moc"
