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
    // The secret a token must hold at the least, as guessing goes.
    static constexpr int MinimumBits = 128;

    // False, with a message for the user, when the file cannot be created
    // or read, is open to others, or holds no token, or one too short to
    // be a secret.
    bool load(const QString &path, QString *error);
    // The bits of secret a token of that text holds at the most: a file
    // does not tell how its token was made, so each character counts as
    // much as the densest usual encoding it fits: 4 bits in hexadecimal
    // (openssl rand -hex), 6 in anything else (base64, as openssl rand
    // -base64 writes it, its padding not counted). 128 bits are 32 hex
    // digits or 22 base64 characters.
    static int bitsOf(const QByteArray &token);
    // Without line breaks or surrounding blanks.
    QByteArray token() const { return m_token; }

    // Whether header, the text of an Authorization header, carries the
    // token: "Bearer TOKEN", the scheme in any case. Compared in a time that
    // does not depend on where they differ.
    bool accepts(const QByteArray &header) const;

private:
    QByteArray m_token;
};

#endif // TOKENFILE_H
