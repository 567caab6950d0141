#ifndef JSONCHECKER_H
#define JSONCHECKER_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Checks a JSON file that people write by hand, key by key, and reports the
// first fault with the file's name and the line it is on, as
// "site.json:7: unknown key "nmae" in a module ...". Every key is checked,
// so that a misspelt one is a fault rather than a setting silently lost.
//
// A reader of one kind of file derives from it and reports each fault
// through fail(), with the path of the value at fault ("modules/3/kind").
class JsonChecker
{
public:
    virtual ~JsonChecker();

    // Parses text, which name stands for in messages, and hands the
    // document to read. False, with errorString(), at a syntax fault or
    // when read fails.
    bool check(const QByteArray &text, const QString &name,
               const std::function<bool(const QJsonDocument &)> &read);
    QString errorString() const { return m_error; }

    // A value as a message shows it: what it is rather than how it was
    // written where that is too long to repeat.
    static QString shown(const QJsonValue &value);
    // The whole number value holds, from minimum to maximum; nullopt for
    // any other value.
    static std::optional<int> wholeNumber(const QJsonValue &value, int minimum, int maximum);

protected:
    // Always false, for "return fail(...)".
    bool fail(const QString &path, const QString &text);
    // False, naming the first other key and those expected, when object
    // has a key not in known; where says what the object is ("in a
    // module").
    bool onlyKnownKeys(const QJsonObject &object, const QString &path, const QStringList &known,
                       const QString &where);
    // The text of the object's key into value; true and value as it was
    // when the key is missing.
    bool text(const QJsonObject &object, const QString &path, const QString &key, QString *value);

private:
    QString m_faultPath;
    QString m_faultText;
    QString m_error;
};

#endif // JSONCHECKER_H
