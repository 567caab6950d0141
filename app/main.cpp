#include "darkpalette.h"
#include "mainwindow.h"
#include "programcommandline.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // The toolkit's name of the program.
    QCoreApplication::setApplicationName(QStringLiteral("thermivex"));

    // Answered before the application object exists: that needs a display,
    // and the window would search the network.
    ProgramCommandLine commandLine(
            QStringLiteral("thermivex"),
            QStringLiteral("Finds the control units on the local network, identifies the module "
                           "at a bus address, and shows, plots and saves the temperature of a "
                           "temperature module."));
    commandLine.parse(argc, argv);
    if (commandLine.answer())
        return 0;

    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":///MainIconThermivex.ico")));
    // Installed before the window exists, so every widget is created with it.
    QApplication::setPalette(makeDarkPalette());

    MainWindow window;
    window.show();
    return QApplication::exec();
}
