// Shows the crate window against a whole crate and saves pictures of it:
// the temperature module of four channels with its trend, and the settings
// of a bias driver.
//
// Usage: thermivex-crate-screenshots OUTPUT_DIR [TREND_SECONDS]
// Run it where thermivex-sim serves a crate on 127.0.0.1; a site file named
// by $THERMIVEX_SITE gives the modules their names.
#include "cratewindow.h"
#include "cueventwait.h"
#include "darkpalette.h"
#include "modulepage.h"
#include "picturefolder.h"
#include "settingsform.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>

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
    return ok ? 0 : 1;
}
