/*
 * Checks how TokenFile reads, judges and makes a token, and which header values it accepts. The
 * functions ending in _data supply rows to the tests of the same name. For each row init() makes a
 * new directory, file() writes a token into it where one is needed, and load() reads it from
 * there.
 */
#include "tokenfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// 32 hexadecimal digits of 4 bits each are 128 bits, just the least that is accepted; one digit
// less falls below it.
const QByteArray Secret = "0123456789abcdef0123456789abcdef";
} // namespace

// The service's token: the file it is kept in, and the header that carries
// it.
class tst_TokenFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no token file is left
    // over from the row before.
    void init();
    void headerCarriesTheToken_data();
    void headerCarriesTheToken();
    void tokenHoldsEnoughSecret_data();
    void tokenHoldsEnoughSecret();
    void madeTokenHoldsEnoughSecret();

private:
    // A token file of text, readable by its owner alone.
    QString file(const QByteArray &text);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_TokenFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_TokenFile::file(const QByteArray &text)
{
    const QString path = m_dir->filePath(QStringLiteral("token"));
    QFile file(path);
    // The expected count is one more than the text because of the newline. An empty path tells the
    // caller that the file could not be written.
    if (!file.open(QIODevice::WriteOnly) || file.write(text + '\n') != text.size() + 1)
        return QString();
    file.close();
    // A token file open to others is refused, so the default mode could make load() fail for a
    // reason the test is not about.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

void tst_TokenFile::headerCarriesTheToken_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("as the client sends it") << "Bearer " + Secret << true;
    // HTTP compares the scheme in any case.
    QTest::newRow("scheme in lower case") << "bearer " + Secret << true;
    QTest::newRow("scheme in upper case") << "BEARER " + Secret << true;
    QTest::newRow("blanks after the scheme") << "Bearer   " + Secret << true;
    QTest::newRow("no blank after the scheme") << "Bearer" + Secret << false;
    QTest::newRow("another scheme") << "Basic " + Secret << false;
    QTest::newRow("token alone") << Secret << false;
    // Only the scheme may change its case; the token has to match exactly.
    QTest::newRow("token in another case") << "Bearer " + Secret.toUpper() << false;
    QTest::newRow("token cut short") << "Bearer " + Secret.chopped(1) << false;
}

void tst_TokenFile::headerCarriesTheToken()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);

    TokenFile token;
    QString error;
    QVERIFY2(token.load(file(Secret), &error), qPrintable(error));
    QCOMPARE(token.accepts(header), accepted);
}

void tst_TokenFile::tokenHoldsEnoughSecret_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");

    QTest::newRow("one character") << QByteArray("x") << false;
    QTest::newRow("31 hexadecimal digits") << Secret.chopped(1) << false;
    QTest::newRow("32 hexadecimal digits") << Secret << true;
    // A base64 character carries 6 bits: 21 give 126, just short of 128, and 22 give 132.
    QTest::newRow("21 base64 characters") << QByteArray("aB3+/aB3+/aB3+/aB3+/a") << false;
    QTest::newRow("22 base64 characters") << QByteArray("aB3+/aB3+/aB3+/aB3+/aB") << true;
    // Padding holds no secret.
    QTest::newRow("21 base64 characters and padding")
            << QByteArray("aB3+/aB3+/aB3+/aB3+/a==") << false;
}

void tst_TokenFile::tokenHoldsEnoughSecret()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);

    const QString path = file(text);
    TokenFile token;
    QString error;
    QCOMPARE(token.load(path, &error), taken);
    // The token is the text alone, without the newline that file() adds.
    if (taken)
        QCOMPARE(token.token(), text);
    else
        QVERIFY2(error.startsWith(path + QStringLiteral(": its token is too short to be a secret"))
                         && error.contains(QLatin1String("at least 128")),
                 qPrintable(error));
}

void tst_TokenFile::madeTokenHoldsEnoughSecret()
{
    // Neither the directory nor the file exists yet, so load() has to make both.
    const QString path = m_dir->filePath(QStringLiteral("made/token"));
    TokenFile made;
    QString error;
    QVERIFY2(made.load(path, &error), qPrintable(error));
    QVERIFY(TokenFile::bitsOf(made.token()) >= TokenFile::MinimumBits);
    // And read again on the next start.
    TokenFile again;
    QVERIFY2(again.load(path, &error), qPrintable(error));
    QCOMPARE(again.token(), made.token());
}

// Nothing here needs an event loop, so no application object is made.
QTEST_APPLESS_MAIN(tst_TokenFile)
#include "tst_tokenfile.moc"
