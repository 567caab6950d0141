#ifndef SERVEDCRATEWINDOW_H
#define SERVEDCRATEWINDOW_H

#include "cratesettings.h"
#include "cratewindow.h"
#include "cutcpsocketiointerface.h"
#include "drivertable.h"
#include "modulepage.h"
#include "modulepoller.h"
#include "servingsimulator.h"
#include "sitefile.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

// The example crate served by the simulator on loopback, with its site file,
// in a crate window that has scanned it and polls every module fast.
class ServedCrateWindow
{
public:
    static constexpr int WaitMs = 15000;
    static constexpr int FastPoll = 150;
    static constexpr int ScanAnswerTimeoutMs = 500;

    bool startSimulator()
    {
        QStandardPaths::setTestModeEnabled(true);
        return simulator.start({QStringLiteral("--crate"),
                                QStringLiteral(THERMIVEX_EXAMPLES_DIR "/full-crate.json"),
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--control")},
                               QProcess::SeparateChannels);
    }

    bool openWindow()
    {
        CrateSettings().clear();
        window = std::make_unique<CrateWindow>();
        SiteFile site;
        if (!site.load(QStringLiteral(THERMIVEX_EXAMPLES_DIR "/site.json")))
            return false;
        window->setSite(site);
        window->setJournalFolder(journals.path());
        // Seven modules and a silent address on each side of them.
        window->setScanRange(0, 8);
        // Time for an answer on a machine busy with sanitized builds: a
        // module that answers late must not pass for gone.
        window->setScanAnswerTimeout(ScanAnswerTimeoutMs);
        window->show();
        QSignalSpy scanned(window.get(), &CrateWindow::scanFinished);
        window->connectToUnit(QStringLiteral("127.0.0.1"));
        if (!scanned.wait(WaitMs))
            return false;
        for (ModulePage *page : window->pages())
            page->poller()->setInterval(FastPoll);
        return true;
    }

    // A driver of its own on a link of its own.
    template<typename Use>
    auto directly(const QString &kind, quint8 address, Use use)
    {
        cuTcpSocketIOInterface link;
        link.setHostAddress(QHostAddress::LocalHost);
        link.setPort(cuTcpSocketIOInterface::DefaultPort);
        const std::unique_ptr<DriverTable> table = DriverTable::create(kind);
        table->driver()->setIOInterface(&link);
        table->driver()->setAddress(address);
        return use(*table);
    }

    // What the module holds, whatever the window shows.
    QByteArray readDirectly(const QString &kind, quint8 address, const QString &entry)
    {
        return directly(kind, address, [&entry](const DriverTable &table) {
            bool ok = false;
            const QByteArray image = table.entry(entry)->read(3, &ok);
            return ok ? image : QByteArray();
        });
    }

    // As another program would write it; true once acknowledged.
    bool writeDirectly(const QString &kind, quint8 address, const QString &entry,
                       const QByteArray &image)
    {
        return directly(kind, address, [&entry, &image](const DriverTable &table) {
            bool ok = false;
            table.entry(entry)->write(image, 3, &ok);
            return ok;
        });
    }

    ServingSimulator simulator{QStringLiteral(THERMIVEX_SIM_PATH)};
    QTemporaryDir journals;
    std::unique_ptr<CrateWindow> window;
};

#endif // SERVEDCRATEWINDOW_H
