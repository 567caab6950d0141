#ifndef SITEFILE_H
#define SITEFILE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What a lab calls the modules of its control units: a JSON object that
// names, per control unit and bus address, the module, its properties (with
// their unit and number format) and its relays (with their active level).
//
//     {
//         "units": [
//             {
//                 "unit": "192.168.10.20",
//                 "modules": [
//                     {
//                         "address": 1,
//                         "name": "Sorption cooler",
//                         "kind": "tempm1",
//                         "properties": {
//                             "temperature": {"name": "Stage temperature", "unit": "K",
//                                             "decimals": 3}
//                         },
//                         "relays": [
//                             {"name": "Pump heat switch", "activeLevel": "low"},
//                             {"name": "Pump heater", "activeLevel": "high"}
//                         ]
//                     },
//                     {
//                         "address": 3,
//                         "name": "SSPD A",
//                         "properties": {
//                             "data.dataFloat0": {"name": "Bias current", "unit": "µA"}
//                         }
//                     }
//                 ]
//             }
//         ]
//     }
//
// A unit is named as unitName() takes it. A module needs its address
// (0 to 255, once per unit); everything else may be left out. "kind" is
// one of DriverTable::kinds(). A property is named by its entry in the
// module's DriverTable ("temperature"), or a field of a record entry by the
// entry and the field's path ("data.dataFloat0"); without a kind, the name
// must be one of some kind. "decimals" is 0 to MaxDecimals. "relays" lists
// relay 0 and relay 1, in that order; "activeLevel" is "high" or "low".
//
// Every key is checked, so a misspelt one is a fault rather than a setting
// silently lost. The first fault ends the reading with a message that names
// the file, the line and the fault, as "site.json:7: unknown key "nmae" in
// a module ...", and leaves the site empty.
class SiteFile
{
public:
    static constexpr int MaxDecimals = 9;
    static constexpr int RelayCount = 2;

    struct Property
    {
        QString name;
        QString unit;
        // -1: as few digits as show the value exactly.
        int decimals = -1;
    };

    struct Relay
    {
        QString name;
        // True when the relay is on at the high level; unset when the site
        // does not say.
        std::optional<bool> activeLevel;
    };

    struct Module
    {
        int address = -1;
        QString name;
        // Empty when the site does not say.
        QString kind;
        // By the names the site file gives them: "temperature",
        // "data.dataFloat0".
        QHash<QString, Property> properties;
        // Relay 0 first; as many as the site describes.
        QList<Relay> relays;

        // The relay's active level; unset when the site does not say.
        std::optional<bool> relayLevel(int index) const
        {
            return index >= 0 && index < relays.size() ? relays.at(index).activeLevel
                                                       : std::nullopt;
        }
    };

    // The site file a program reads when it is given none: the one that
    // $THERMIVEX_SITE names, else thermivex/site.json in the user's
    // configuration folder when it exists; empty for none.
    static QString defaultPath();

    // False, with errorString(), when the file cannot be read or holds a
    // fault.
    bool load(const QString &path);
    // As load(), from text; name stands for the file in messages.
    bool parse(const QByteArray &text, const QString &name);
    QString errorString() const { return m_error; }

    // Null when the site says nothing of that module. unit may be named in
    // any form unitName() takes.
    const Module *module(const QString &unit, int address) const;

    // The one form of a control unit's name, so that names compare:
    // "192.168.10.20:9876" for "192.168.10.20", "[::1]:9876" for "::1" (the
    // address as QHostAddress writes it, the port by default the control
    // unit's own), a serial port's absolute path as it is. Empty, with a
    // message in error, for text that is none of these; host names are
    // refused, since a site file must not depend on a name server.
    static QString unitName(const QString &text, QString *error = nullptr);

private:
    QString m_error;
    // By unit name, then by bus address.
    QHash<QString, QHash<int, Module>> m_units;
};

#endif // SITEFILE_H
