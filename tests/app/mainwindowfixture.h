#ifndef MAINWINDOWFIXTURE_H
#define MAINWINDOWFIXTURE_H

#include "discoveryresponder.h"
#include "fakecontrolunit.h"
#include "mainwindow.h"
#include "privatenetwork.h"

#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// The main window against a fake control unit on this host: the unit serves
// the frame protocol on port 9876 and answers the discovery from the test
// address of the private network namespace, so the address box lists it as
// "127.0.0.1". Needs the namespace of scripts/netns-run.sh.
class MainWindowFixture
{
public:
    static constexpr quint8 ModuleAddress = 0;

    static QSettings settings()
    {
        return QSettings(QStringLiteral("Tarnvel"), QStringLiteral("Oxbellow"));
    }

    bool start()
    {
        QStandardPaths::setTestModeEnabled(true);
        settings().clear();
        if (!unit.listen(QHostAddress::Any, 9876) || !responder.listen())
            return false;
        DiscoveryAnswer thisHost;
        thisHost.from = privateNetworkHost();
        responder.setAnswers({thisHost});
        QTest::ignoreMessage(QtDebugMsg, "MainWindow::MainWindow");
        window = std::make_unique<MainWindow>();
        return true;
    }

    void answerIdentity(const QString &type = QStringLiteral("KM6TDM0"),
                        quint8 address = ModuleAddress)
    {
        unit.setAnswer(address, 6, type.toUtf8());
        unit.setAnswer(address, 7, QByteArray("M0"));
        unit.setAnswer(address, 8, QByteArray("1.2"));
        unit.setAnswer(address, 9, QByteArray("3.4.5"));
        unit.setAnswer(address, 10, QByteArray("Temperature driver"));
        unit.setAnswer(address, 5, QByteArray::fromHex("0a1b2cffffffffffffffffff"));
        unit.setAnswer(address, 0, QByteArray());
    }

    template<typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    void pressInitialize() { child<QPushButton>("pbInitialize")->click(); }

    FakeControlUnit unit;
    DiscoveryResponder responder;
    std::unique_ptr<MainWindow> window;
};

#endif // MAINWINDOWFIXTURE_H
