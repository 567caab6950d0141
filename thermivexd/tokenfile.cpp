/*
 * Keeps the secret that requests must present. load() reads the token from its file, or has
 * create() make one when the file does not exist, and accepts() then compares request headers with
 * the token held in memory. An existing file passes only after checks on its kind, mode, owner,
 * form and the strength that bitsOf() estimates.
 */
#include "tokenfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The scheme of an Authorization header, which HTTP compares in any case.
constexpr char BearerScheme[] = "bearer";
// A token file is small; anything longer is not one.
constexpr qint64 MaxFileSize = 4096;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the file with a new token, readable by its owner alone from the
// start: no moment exists in which another user could open it.
bool create(const QString &path, QByteArray *token, QString *error)
{
    // A folder that cannot be made shows up as the failure of the open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail if anything has appeared at the path since load() found it
    // missing, so an existing file is never overwritten.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = QStringLiteral("%1: cannot be created: %2").arg(path, systemError());
        return false;
    }
    QByteArray bytes(TokenFile::TokenBytes, Qt::Uninitialized);
    // The generator fills whole 32-bit words, so TokenBytes must stay a multiple of 4: 32 bytes
    // are 8 words and give 64 hex digits.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    *token = bytes.toHex();
    const QByteArray line = *token + '\n';
    // A short write counts as a failure too, and fsync() has the token on disk before it is used.
    const bool written = ::write(descriptor, line.constData(), size_t(line.size())) == line.size()
                         && ::fsync(descriptor) == 0;
    ::close(descriptor);
    // A partial file left behind would be taken for an existing token file by the next load().
    if (!written) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, systemError());
        ::unlink(name.constData());
        return false;
    }
    return true;
}
} // namespace

bool TokenFile::load(const QString &path, QString *error)
{
    // When an existing file is refused below, the token stays empty and accepts() turns down every
    // header.
    m_token.clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: a link put in the file's place must not lend the service
    // someone else's file.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file leads to a new token; a link or a lack of permission is an error to
    // report.
    if (descriptor < 0 && errno == ENOENT)
        return create(path, &m_token, error);
    if (descriptor < 0) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(path, systemError());
        return false;
    }
    struct stat status = {};
    // One byte above the limit, so that a file too long shows as a size of 4097.
    QByteArray text(MaxFileSize + 1, Qt::Uninitialized);
    ssize_t size = -1;
    // Checks the open descriptor, not the path, so that what is examined is what is read. For
    // anything but a regular file size stays -1.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        size = ::read(descriptor, text.data(), size_t(text.size()));
    ::close(descriptor);
    if (size < 0) {
        *error = QStringLiteral("%1: cannot be read as a token file").arg(path);
        return false;
    }
    // Any bit for group or others refuses the file: 0640 fails, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("%1: others may read or change it (mode %2); allow its owner "
                                "alone (chmod 600)")
                         .arg(path)
                         .arg(status.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1: belongs to another user").arg(path);
        return false;
    }
    text.truncate(size);
    text = text.trimmed();
    // size is still the length before trimming; a blank or line break left inside the text means
    // more than one word.
    if (size > MaxFileSize || text.isEmpty() || text.contains('\n') || text.contains(' ')) {
        *error = QStringLiteral("%1: holds no token (one line of text)").arg(path);
        return false;
    }
    const int bits = bitsOf(text);
    if (bits < MinimumBits) {
        *error = QStringLiteral("%1: its token is too short to be a secret (%2 characters, about "
                                "%3 bits; at least %4 are needed: 32 hexadecimal digits or 22 "
                                "base64 characters); delete the file and the service makes a "
                                "new one")
                         .arg(path)
                         .arg(text.size())
                         .arg(bits)
                         .arg(MinimumBits);
        return false;
    }
    m_token = text;
    return true;
}

// For example, 24 base64 characters ending in "==" count as 22, or 132 bits, while 22 characters
// that are all hex digits give 88 and fall short.
int TokenFile::bitsOf(const QByteArray &token)
{
    QByteArray secret = token;
    while (secret.endsWith('='))
        secret.chop(1);
    const bool hexadecimal = std::all_of(secret.cbegin(), secret.cend(), [](char c) {
        // isxdigit() is undefined for negative values, which a plain char may hold.
        return std::isxdigit(static_cast<unsigned char>(c));
    });
    return int(secret.size()) * (hexadecimal ? 4 : 6);
}

bool TokenFile::accepts(const QByteArray &header) const
{
    const qsizetype schemeSize = qsizetype(sizeof(BearerScheme)) - 1;
    // Without the check for an empty token, "Bearer " with nothing after it would match one. The
    // size is tested before at() reads the character behind the scheme.
    if (m_token.isEmpty() || header.size() <= schemeSize || header.at(schemeSize) != ' '
        || header.left(schemeSize).toLower() != BearerScheme)
        return false;
    const QByteArray given = header.mid(schemeSize).trimmed();
    // Equal sizes also keep the index below within both texts.
    if (given.size() != m_token.size())
        return false;
    // Collects the differing bits of all characters instead of stopping at the first; only
    // identical texts leave 0.
    unsigned char difference = 0;
    for (qsizetype index = 0; index < given.size(); ++index)
        difference |= uchar(given.at(index)) ^ uchar(m_token.at(index));
    return difference == 0;
}
