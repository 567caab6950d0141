#ifndef TOKENFILE_H
#define TOKENFILE_H

#include <QByteArray>
#include <QString>

// The bearer token that requests which change the crate must carry, kept
// in a file that only the service's user may read. A missing file is
// created with a new random token; one that others may read or write is
// refused, since anyone who can read it can drive the crate.
class TokenFile
{
public:
    // Random bytes of a new token, written as twice as many hex digits.
    static constexpr int TokenBytes = 32;

    // False, with a message for the user, when the file cannot be created
    // or read, is open to others, or holds no token.
    bool load(const QString &path, QString *error);
    // Without line breaks or surrounding blanks.
    QByteArray token() const { return m_token; }

    // Whether header, the text of an Authorization header, carries the
    // token. Compared in a time that does not depend on where they differ.
    bool accepts(const QByteArray &header) const;

private:
    QByteArray m_token;
};

#endif // TOKENFILE_H
