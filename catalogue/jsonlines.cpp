/*
 * Maps the path of each value in a JSON text to the line it begins on, for messages about a
 * document already parsed. The constructor walks the text once, going down through objects and
 * arrays and filling the map as it goes; line() then only looks paths up. The walk keeps one
 * position and one line count, which its methods move forward together.
 */
#include "jsonlines.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// One pass over the text; it only needs to find where values begin, since
// the document's own reader has already checked the syntax.
class Walk
{
public:
    Walk(const QByteArray &text, QHash<QString, int> *lines)
        : m_text(text)
        , m_lines(lines)
    {
        value(QString());
    }

private:
    bool at(char c) const { return m_pos < m_text.size() && m_text.at(m_pos) == c; }

    void skipSpace()
    {
        while (m_pos < m_text.size() && QChar::isSpace(uchar(m_text.at(m_pos)))) {
            if (m_text.at(m_pos) == '\n')
                ++m_line;
            ++m_pos;
        }
    }

    QString string()
    {
        const qsizetype start = m_pos++;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. JSON allows no raw line break in a string, so no line is counted here.
        while (m_pos < m_text.size() && !at('"'))
            m_pos += at('\\') ? 2 : 1;
        ++m_pos;
        // The document's own reader undoes the escapes.
        const QByteArray quoted = '[' + m_text.mid(start, m_pos - start) + ']';
        return QJsonDocument::fromJson(quoted).array().at(0).toString();
    }

    // Array elements go by their index from 0: {"modules": [{"kind": 1}]} stores "modules",
    // "modules/0" and "modules/0/kind". The outermost value gets no entry.
    void value(const QString &path)
    {
        skipSpace();
        const QString prefix = path.isEmpty() ? path : path + QLatin1Char('/');
        if (at('{') || at('[')) {
            const bool object = at('{');
            ++m_pos;
            for (int index = 0;; ++index) {
                skipSpace();
                // Not past the end, even of a text that did not parse.
                if (at('}') || at(']') || m_pos >= m_text.size())
                    break;
                // Taken before the key is read, so a member begins at its key even when its value
                // stands lines below.
                const int line = m_line;
                QString key = QString::number(index);
                if (object) {
                    key = string();
                    skipSpace();
                    ++m_pos; // the colon
                }
                m_lines->insert(prefix + key, line);
                value(prefix + key);
                skipSpace();
                if (at(','))
                    ++m_pos;
            }
            ++m_pos;
        } else if (at('"')) {
            string();
        } else {
            while (m_pos < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text.at(m_pos)))
                ++m_pos;
        }
    }

    const QByteArray &m_text;
    QHash<QString, int> *m_lines;
    qsizetype m_pos = 0;
    int m_line = 1;
};
} // namespace

JsonLines::JsonLines(const QByteArray &text)
{
    Walk(text, &m_lines);
}

int JsonLines::line(QString path) const
{
    while (!path.isEmpty()) {
        const auto found = m_lines.constFind(path);
        if (found != m_lines.constEnd())
            return *found;
        path.truncate(qMax(path.lastIndexOf(QLatin1Char('/')), 0));
    }
    return 1;
}
