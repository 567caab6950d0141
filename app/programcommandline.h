#ifndef PROGRAMCOMMANDLINE_H
#define PROGRAMCOMMANDLINE_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The program's own command line: --help, --version and --journal-dir,
// answered on the terminal before the application object exists, so that
// none needs a display, builds the window or searches the network. Every other argument
// belongs to the toolkit (-platform, -style, ...) and is left to it; an
// unknown one is no error here.
class ProgramCommandLine
{
public:
    ProgramCommandLine();

    void parse(const QStringList &arguments);

    bool helpRequested() const { return m_helpRequested; }
    bool versionRequested() const { return m_versionRequested; }
    bool journalFolderRequested() const { return m_journalFolderRequested; }
    QString helpText() const;
    QString versionText() const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_journalFolderOption;
    bool m_helpRequested = false;
    bool m_versionRequested = false;
    bool m_journalFolderRequested = false;
};

#endif // PROGRAMCOMMANDLINE_H
