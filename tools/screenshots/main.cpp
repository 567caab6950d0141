// Shows the window, initialises the control unit it finds, and saves a
// picture of each page: what a new user sees in the first minute.
//
// Usage: thermivex-screenshots OUTPUT_DIR [GRAPH_SECONDS]
// Run it where a control unit (or thermivex-sim) answers the discovery.
#include "cueventwait.h"
#include "darkpalette.h"
#include "mainwindow.h"
#include "picturefolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    PictureFolder output;
    if (!output.parse("thermivex-screenshots OUTPUT_DIR [GRAPH_SECONDS]", 20))
        return 2;

    QApplication::setWindowIcon(QIcon(QStringLiteral(":///MainIconThermivex.ico")));
    QApplication::setPalette(makeDarkPalette());

    MainWindow window;
    // Pictures of one size, whatever the screen.
    window.setWindowState(Qt::WindowNoState);
    window.resize(1000, 620);
    window.show();
    cuEventWait::sleep(500);

    auto *units = window.findChild<QComboBox *>(QStringLiteral("cbTcpIpAddress"));
    if (!units || units->count() <= 2) {
        std::fprintf(stderr, "no control unit answered the discovery\n");
        return 1;
    }
    window.findChild<QPushButton *>(QStringLiteral("pbInitialize"))->click();
    cuEventWait::sleep(300);
    bool ok = output.save(window, QStringLiteral("page-initialize.png"));

    auto *pages = window.findChild<QListWidget *>(QStringLiteral("lwActions"));
    pages->setCurrentRow(1);
    cuEventWait::sleep(2500);
    ok &= output.save(window, QStringLiteral("page-temp-driver.png"));

    pages->setCurrentRow(2);
    cuEventWait::sleep(output.seconds() * 1000);
    ok &= output.save(window, QStringLiteral("page-graphs.png"));
    return ok ? 0 : 1;
}
