#include "darkpalette.h"
#include "mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":///MainIconThermivex.ico")));
    // Installed before the window exists, so every widget is created with it.
    QApplication::setPalette(makeDarkPalette());

    MainWindow window;
    window.show();
    return QApplication::exec();
}
