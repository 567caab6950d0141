// Shows the window, initialises the control unit it finds, and saves a
// picture of each page: what a new user sees in the first minute.
//
// Usage: thermivex-screenshots OUTPUT_DIR [GRAPH_SECONDS]
// Run it where a control unit (or thermivex-sim) answers the discovery.
#include "cueventwait.h"
#include "darkpalette.h"
#include "mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>

namespace {
bool save(QWidget &window, const QString &path)
{
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: thermivex-screenshots OUTPUT_DIR [GRAPH_SECONDS]\n");
        return 2;
    }
    const QDir output(arguments.at(1));
    const int graphSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 20;
    if (!QDir().mkpath(output.path()))
        return 1;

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
    bool ok = save(window, output.filePath(QStringLiteral("page-initialize.png")));

    auto *pages = window.findChild<QListWidget *>(QStringLiteral("lwActions"));
    pages->setCurrentRow(1);
    cuEventWait::sleep(2500);
    ok &= save(window, output.filePath(QStringLiteral("page-temp-driver.png")));

    pages->setCurrentRow(2);
    cuEventWait::sleep(graphSeconds * 1000);
    ok &= save(window, output.filePath(QStringLiteral("page-graphs.png")));
    return ok ? 0 : 1;
}
