#include "darkpalette.h"
#include "mainwindow.h"
#include "polljournal.h"
#include "programcommandline.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Names the program's data folder, which holds the journal.
    QCoreApplication::setApplicationName(QStringLiteral("thermivex"));

    // Answered before the application object exists: that needs a display,
    // and the window would search the network.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    ProgramCommandLine commandLine;
    commandLine.parse(arguments);
    if (commandLine.helpRequested() || commandLine.versionRequested()) {
        const QString text = commandLine.helpRequested() ? commandLine.helpText()
                                                         : commandLine.versionText();
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (commandLine.journalFolderRequested()) {
        std::fputs(qPrintable(PollJournal::defaultFolder() + QLatin1Char('\n')), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":///MainIconThermivex.ico")));
    // Installed before the window exists, so every widget is created with it.
    QApplication::setPalette(makeDarkPalette());

    MainWindow window;
    window.show();
    return QApplication::exec();
}
