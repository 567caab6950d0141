#include "programcommandline.h"

#include "polljournal.h"

#include <cstdio>

ProgramCommandLine::ProgramCommandLine(const QString &program, const QString &description)
    : m_program(program)
    , m_helpOption({QStringLiteral("h"), QStringLiteral("help")},
                   QStringLiteral("Show this help and exit."))
    , m_versionOption({QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Show the version and exit."))
    , m_journalFolderOption(QStringLiteral("journal-dir"),
                            QStringLiteral("Show the folder that keeps the journal of every "
                                           "reading, and exit."))
{
    m_parser.setApplicationDescription(
            description
            + QStringLiteral("\n\nThe toolkit's own options (-platform, -style, -reverse and the "
                             "like) are accepted as well."));
    // The toolkit's options are single-dash words; read as bundles of
    // letters, "-reverse" would ask for the version.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_helpOption, m_versionOption, m_journalFolderOption});
}

void ProgramCommandLine::parse(const QStringList &arguments)
{
    // The toolkit's options are unknown to this parser; the result, false
    // for them, says nothing about ours.
    m_parser.parse(arguments);
    m_helpRequested = m_parser.isSet(m_helpOption);
    m_versionRequested = m_parser.isSet(m_versionOption);
    m_journalFolderRequested = m_parser.isSet(m_journalFolderOption);
}

void ProgramCommandLine::parse(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    parse(arguments);
}

QString ProgramCommandLine::helpText() const
{
    // Without an application object the parser does not know the program's
    // name and writes a placeholder.
    QString text = m_parser.helpText();
    text.replace(QLatin1String("<executable_name>"), m_program);
    return text;
}

QString ProgramCommandLine::versionText() const
{
    return QStringLiteral("%1 %2\n").arg(m_program, QLatin1String(THERMIVEX_VERSION));
}

bool ProgramCommandLine::answer() const
{
    QString text;
    if (m_helpRequested)
        text = helpText();
    else if (m_versionRequested)
        text = versionText();
    else if (m_journalFolderRequested)
        text = PollJournal::defaultFolder() + QLatin1Char('\n');
    else
        return false;
    std::fputs(qPrintable(text), stdout);
    return true;
}
