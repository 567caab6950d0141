#ifndef PROGRAMCOMMANDLINE_H
#define PROGRAMCOMMANDLINE_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// A window program's own command line: --help, --version and --journal-dir,
// answered on the terminal before the application object exists, so that
// none needs a display, builds the window or searches the network. Every other argument
// belongs to the toolkit (-platform, -style, ...) and is left to it; an
// unknown one is no error here.
class ProgramCommandLine
{
public:
    // description: what the program does, for the help.
    ProgramCommandLine(const QString &program, const QString &description);

    // An option of the program's own, to be read with value() after
    // parse().
    void addOption(const QCommandLineOption &option) { m_parser.addOption(option); }
    void parse(const QStringList &arguments);
    // As main() has them, before an application object exists.
    void parse(int argc, char *argv[]);
    QString value(const QCommandLineOption &option) const { return m_parser.value(option); }

    bool helpRequested() const { return m_helpRequested; }
    bool versionRequested() const { return m_versionRequested; }
    bool journalFolderRequested() const { return m_journalFolderRequested; }
    QString helpText() const;
    QString versionText() const;
    // Writes what was asked (the help, the version, the journal's folder)
    // on standard output; false when nothing was, and the program goes on.
    bool answer() const;

private:
    const QString m_program;
    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_journalFolderOption;
    bool m_helpRequested = false;
    bool m_versionRequested = false;
    bool m_journalFolderRequested = false;
};

#endif // PROGRAMCOMMANDLINE_H
