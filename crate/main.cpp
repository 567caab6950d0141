#include "cratewindow.h"
#include "darkpalette.h"
#include "programcommandline.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // Answered before the application object exists: that needs a display,
    // and the window would search the network.
    ProgramCommandLine commandLine(
            QStringLiteral("thermivex-crate"),
            QStringLiteral("Finds the modules of a control unit's crate, over TCP or an RS-485 "
                           "line, and shows every one of them: its live values, polled on a "
                           "schedule of its own, with trends and a journal, its settings to read "
                           "and write, and its commands."));
    const QCommandLineOption unitOption(
            QStringLiteral("unit"),
            QStringLiteral("Connect to the control unit at <address> over TCP and scan its crate "
                           "at once."),
            QStringLiteral("address"));
    commandLine.addOption(unitOption);
    commandLine.parse(argc, argv);
    if (commandLine.answer())
        return 0;

    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/thermivex-crate.png")));
    // Installed before the window exists, so every widget is created with it.
    QApplication::setPalette(makeDarkPalette());

    CrateWindow window;
    window.resize(1280, 860);
    window.show();
    if (const QString unit = commandLine.value(unitOption); !unit.isEmpty())
        window.connectToUnit(unit);
    return QApplication::exec();
}
