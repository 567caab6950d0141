#ifndef JSONLINES_H
#define JSONLINES_H

#include <QByteArray>
#include <QHash>
#include <QString>

// Where each key and array element of a JSON text begins: QJsonDocument
// keeps no positions, and a message without its line is of little use in a
// file of dozens of lines. Paths are keys and indices joined by '/', as
// "modules/3/kind". The text must already have parsed.
class JsonLines
{
public:
    explicit JsonLines(const QByteArray &text);

    // The line of the path, or of the nearest enclosing path that has one.
    int line(QString path) const;

private:
    QHash<QString, int> m_lines;
};

#endif // JSONLINES_H
