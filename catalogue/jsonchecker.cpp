/*
 * Runs a reader over a parsed JSON text and turns a failure into one message with name and line.
 * The reader's checks report through fail(), which only stores a path and a text; check() then has
 * JsonLines find the line of that path, so lines are worked out only after a fault. A reader has
 * to return at the first false, since a later fail() replaces the fault stored before.
 */
#include "jsonchecker.h"

#include "jsonlines.h"

#include <QJsonParseError>

#include <cmath>

JsonChecker::~JsonChecker() = default;

bool JsonChecker::check(const QByteArray &text, const QString &name,
                        const std::function<bool(const QJsonDocument &)> &read)
{
    m_error.clear();
    m_faultPath.clear();
    m_faultText.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    int line = 0;
    QString fault;
    if (parseError.error != QJsonParseError::NoError) {
        line = int(text.left(parseError.offset).count('\n')) + 1;
        fault = QStringLiteral("JSON syntax error: ") + parseError.errorString();
    } else if (!read(document)) {
        line = JsonLines(text).line(m_faultPath);
        fault = m_faultText;
    } else {
        return true;
    }
    // One arg() call fills all three places at once, so a "%1" within the name or the fault stays
    // as it is.
    m_error = QStringLiteral("%1:%2: %3").arg(name, QString::number(line), fault);
    return false;
}

QString JsonChecker::shown(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::String:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // Null and undefined both end here.
    default:
        return QStringLiteral("null");
    }
}

std::optional<int> JsonChecker::wholeNumber(const QJsonValue &value, int minimum, int maximum)
{
    const double number = value.toDouble();
    if (!value.isDouble() || number < minimum || number > maximum || number != std::floor(number))
        return std::nullopt;
    return int(number);
}

bool JsonChecker::fail(const QString &path, const QString &text)
{
    m_faultPath = path;
    m_faultText = text;
    return false;
}

bool JsonChecker::onlyKnownKeys(const QJsonObject &object, const QString &path,
                                const QStringList &known, const QString &where)
{
    const QString prefix = path.isEmpty() ? path : path + QLatin1Char('/');
    // The object iterates in key order, not file order: of two unknown keys, the one that sorts
    // first is named.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (known.contains(it.key()))
            continue;
        QStringList quoted;
        for (const QString &key : known)
            quoted.append(QLatin1Char('"') + key + QLatin1Char('"'));
        // Three keys read as "a", "b" or "c"; a lone key joined that way would begin with a stray
        // "or".
        const QString expected = quoted.size() == 1
                                         ? quoted.constFirst()
                                         : quoted.mid(0, quoted.size() - 1).join(QLatin1String(", "))
                                                   + QLatin1String(" or ") + quoted.constLast();
        return fail(prefix + it.key(),
                    QStringLiteral("unknown key \"%1\"%2 (expected %3)")
                            .arg(it.key(), where.isEmpty() ? where : QLatin1Char(' ') + where,
                                 expected));
    }
    return true;
}

bool JsonChecker::text(const QJsonObject &object, const QString &path, const QString &key,
                       QString *value)
{
    const QJsonValue found = object.value(key);
    // A missing key is undefined; a null written out is not, and fails below as no text.
    if (found.isUndefined())
        return true;
    if (!found.isString())
        return fail(path + QLatin1Char('/') + key,
                    QStringLiteral("invalid value for \"%1\": %2 (expected text)")
                            .arg(key, shown(found)));
    *value = found.toString();
    return true;
}
