// Shows the crate window against a whole crate and saves pictures of it:
// the temperature module of four channels with its trend, the settings of a
// bias driver, and the temperature module's relays, recycle and
// calibration tables at work, and a firmware load into the heater over the
// serial line that $THERMIVEX_FIRMWARE_PORT names, if it is set.
//
// Usage: thermivex-crate-screenshots OUTPUT_DIR [TREND_SECONDS]
// Run it where thermivex-sim serves a crate on 127.0.0.1; a site file named
// by $THERMIVEX_SITE gives the modules their names.
#include "channeltablepanel.h"
#include "firmwarepanel.h"
#include "cratewindow.h"
#include "cueventwait.h"
#include "darkpalette.h"
#include "modulepage.h"
#include "picturefolder.h"
#include "recyclepanel.h"
#include "relaypanel.h"
#include "settingsform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {
// Says yes to the question that the next call opens.
void answerYes()
{
    QTimer::singleShot(300, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
}

void showTab(ModulePage *page, QWidget *tab)
{
    page->findChild<QTabWidget *>()->setCurrentWidget(tab);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    PictureFolder output;
    if (!output.parse("thermivex-crate-screenshots OUTPUT_DIR [TREND_SECONDS]", 20))
        return 2;

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/thermivex-crate.png")));
    QApplication::setPalette(makeDarkPalette());

    CrateWindow window;
    window.resize(1280, 860);
    window.show();
    QSignalSpy scanned(&window, &CrateWindow::scanFinished);
    window.connectToUnit(QStringLiteral("127.0.0.1"));
    if (!scanned.wait(20000) || window.pages().isEmpty()) {
        std::fprintf(stderr, "no crate answered on 127.0.0.1\n");
        return 1;
    }

    QTreeWidget *tree = window.moduleTree();
    tree->setCurrentItem(tree->topLevelItem(1));
    cuEventWait::sleep(output.seconds() * 1000);
    bool ok = output.save(window, QStringLiteral("crate-trends.png"));

    ModulePage *bias = window.page(2);
    if (!bias)
        return 1;
    tree->setCurrentItem(tree->topLevelItem(2));
    bias->findChild<QTabWidget *>()->setCurrentWidget(bias->settings());
    QSignalSpy read(bias->settings(), &SettingsForm::finished);
    bias->settings()->read();
    read.wait(10000);
    cuEventWait::sleep(500);
    ok &= output.save(window, QStringLiteral("crate-settings.png"));

    ModulePage *cooler = window.page(1);
    if (!cooler || !cooler->relays())
        return 1;
    tree->setCurrentItem(tree->topLevelItem(1));
    RelayPanel *relays = cooler->relays();
    showTab(cooler, relays);
    relays->offForBox(1)->setValue(600);
    relays->switchOffFor(1);
    cuEventWait::sleep(3000);
    ok &= output.save(window, QStringLiteral("crate-relays.png"));
    relays->stopTiming(1);
    cuEventWait::sleep(1000);

    RecyclePanel *recycle = cooler->recycle();
    showTab(cooler, recycle);
    recycle->setSspdTicked(2, true);
    recycle->setSspdTicked(3, true);
    recycle->setTime(TemperatureRecycleInterface::Heating, 1, RecyclePanel::Minutes);
    recycle->setTime(TemperatureRecycleInterface::Thermalization, 2, RecyclePanel::Minutes);
    recycle->setTime(TemperatureRecycleInterface::CoolingDown, 1, RecyclePanel::Minutes);
    answerYes();
    recycle->start();
    cuEventWait::sleep(12000);
    ok &= output.save(window, QStringLiteral("crate-recycle.png"));
    recycle->abort();
    cuEventWait::sleep(1000);

    ChannelTablePanel *tables = cooler->tables();
    showTab(cooler, tables);
    QSignalSpy transferred(tables, &ChannelTablePanel::transferFinished);
    tables->read();
    transferred.wait(20000);
    cuEventWait::sleep(500);
    ok &= output.save(window, QStringLiteral("crate-tables.png"));

    const QString firmwarePort = qEnvironmentVariable("THERMIVEX_FIRMWARE_PORT");
    if (firmwarePort.isEmpty())
        return ok ? 0 : 1;
    QTemporaryDir images;
    const QString image = images.filePath(QStringLiteral("heater-1.1.bin"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    QByteArray bytes(24 * 1024, char(0x5A));
    const QByteArray version = QByteArray("thermivex-firmware-version=1.1") + '\0';
    bytes.replace(4096, version.size(), version);
    file.write(bytes);
    file.close();
    tree->setCurrentItem(tree->topLevelItem(4));
    window.showFirmwarePanel();
    FirmwarePanel *firmware = window.firmwarePanel();
    firmware->resize(760, 520);
    firmware->setImagePath(image);
    firmware->setSerialPort(firmwarePort);
    firmware->setGpioDevice(QStringLiteral("none"));
    QSignalSpy loaded(firmware, &FirmwarePanel::loadEnded);
    answerYes();
    firmware->load();
    loaded.wait(60000);
    // The rescan of the heater's address.
    scanned.wait(10000);
    cuEventWait::sleep(500);
    ok &= output.save(*firmware, QStringLiteral("crate-firmware.png"));
    return ok ? 0 : 1;
}
