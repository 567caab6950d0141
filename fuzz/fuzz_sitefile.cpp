// Site files of any bytes: reading one either succeeds without a message,
// or fails with one that names the file and a line of the text and leaves
// nothing of this text nor of the site read before it. A site that reads
// finds each of its modules by the unit and address the text gives.
#include "fuzzinput.h"
#include "sitefile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
const QString Name = QStringLiteral("fuzz.json");
// A site read before each input, so that a failed reading shows whether
// it dropped what came before.
const QByteArray Before
        = "{\"units\": [{\"unit\": \"127.0.0.1\", \"modules\": [{\"address\": 7}]}]}";
const QString BeforeUnit = QStringLiteral("127.0.0.1");
constexpr int BeforeAddress = 7;

struct Named
{
    QString unit;
    int address;
    QJsonObject module;
};

// The modules the text names in a form the reader takes, as far as they
// can be seen without it.
QList<Named> modulesOf(const QByteArray &text)
{
    QList<Named> named;
    const QJsonArray units = QJsonDocument::fromJson(text).object().value("units").toArray();
    for (const QJsonValue &unit : units) {
        const QString name = SiteFile::unitName(unit.toObject().value("unit").toString());
        if (name.isEmpty())
            continue;
        for (const QJsonValue &module : unit.toObject().value("modules").toArray()) {
            const QJsonValue address = module.toObject().value("address");
            const double number = address.toDouble(-1);
            if (address.isDouble() && number >= 0 && number <= 255 && number == std::floor(number))
                named.append({name, int(number), module.toObject()});
        }
    }
    return named;
}

// "fuzz.json:<line>: ...", the line within the text.
bool namesALine(const QString &message, const QByteArray &text)
{
    if (!message.startsWith(Name + QLatin1Char(':')))
        return false;
    const qsizetype colon = message.indexOf(QLatin1Char(':'), Name.size() + 1);
    bool ok = false;
    const int line = message.mid(Name.size() + 1, colon - Name.size() - 1).toInt(&ok);
    return colon > 0 && ok && line >= 1 && line <= text.count('\n') + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QByteArray text = input.takeRest();

    SiteFile site;
    FUZZ_CHECK(site.parse(Before, Name));
    FUZZ_CHECK(site.module(BeforeUnit, BeforeAddress));

    const bool read = site.parse(text, Name);
    const QList<Named> named = modulesOf(text);
    if (!read) {
        FUZZ_CHECK(namesALine(site.errorString(), text));
        FUZZ_CHECK(!site.module(BeforeUnit, BeforeAddress));
        for (const Named &module : named)
            FUZZ_CHECK(!site.module(module.unit, module.address));
        return 0;
    }
    FUZZ_CHECK(site.errorString().isEmpty());
    for (const Named &expected : named) {
        const SiteFile::Module *module = site.module(expected.unit, expected.address);
        FUZZ_CHECK(module);
        FUZZ_CHECK(module->address == expected.address);
        FUZZ_CHECK(module->name == expected.module.value("name").toString());
        FUZZ_CHECK(module->kind == expected.module.value("kind").toString());
        FUZZ_CHECK(module->properties.size()
                   == expected.module.value("properties").toObject().size());
        FUZZ_CHECK(module->relays.size() == expected.module.value("relays").toArray().size());
    }
    return 0;
}
