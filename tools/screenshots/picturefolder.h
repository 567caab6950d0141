#ifndef PICTUREFOLDER_H
#define PICTUREFOLDER_H

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QWidget>

#include <cstdio>

// The folder the pictures go to and how long to let a window run before
// its picture, as the command line of a picture tool gives them:
// PROGRAM OUTPUT_DIR [SECONDS].
class PictureFolder
{
public:
    // False, with a message, when the command line names no folder or the
    // folder cannot be made.
    bool parse(const char *usage, int defaultSeconds)
    {
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.size() < 2) {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
        m_folder = QDir(arguments.at(1));
        m_seconds = arguments.size() > 2 ? arguments.at(2).toInt() : defaultSeconds;
        return QDir().mkpath(m_folder.path());
    }

    int seconds() const { return m_seconds; }

    // Saves the window's picture under name and says so.
    bool save(QWidget &window, const QString &name) const
    {
        const QString path = m_folder.filePath(name);
        const bool saved = window.grab().save(path);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        return saved;
    }

private:
    QDir m_folder;
    int m_seconds = 0;
};

#endif // PICTUREFOLDER_H
