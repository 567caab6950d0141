#ifndef PROGRAMCOMMANDLINE_H
#define PROGRAMCOMMANDLINE_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The program's own command line: --help and --version, answered on the
// terminal before the application object exists, so that neither needs a
// display, builds the window or searches the network. Every other argument
// belongs to the toolkit (-platform, -style, ...) and is left to it; an
// unknown one is no error here.
class ProgramCommandLine
{
public:
    ProgramCommandLine();

    void parse(const QStringList &arguments);

    bool helpRequested() const { return m_helpRequested; }
    bool versionRequested() const { return m_versionRequested; }
    QString helpText() const;
    QString versionText() const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    bool m_helpRequested = false;
    bool m_versionRequested = false;
};

#endif // PROGRAMCOMMANDLINE_H
