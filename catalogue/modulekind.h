#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CommonDriver;

// The kinds of module the library drives, by the one name every program
// gives them ("tempm0" for TempDriverM0), the model their records carry,
// and a title for people.
//
// A module tells its kind through its identity: its type begins with the
// model ("KM6TDM0V1" is a KM6TDM0), and where a type leaves the model's
// modification out, the modification it reports ("M1") completes it. A
// type that no kind takes gets the commands every module answers, under
// the name "common".
class ModuleKind
{
public:
    // The commands every module answers, and nothing else.
    static constexpr char Common[] = "common";

    struct Description
    {
        QString name;
        // "KM6TDM0": the family ("KM6TD") and the modification ("M0").
        QString model;
        QString title;
    };

    static const QList<Description> &all();
    // The module kinds, in the order of all().
    static QStringList names();
    // The description of the kind of that name; null for none.
    static const Description *find(const QString &name);

    // The kind a module of that type and modification needs: a name of
    // names(), or Common when no kind takes the type.
    static QString fromIdentity(const QString &deviceType, const QString &modification);

    // What a module's type and modification say of it.
    struct Identified
    {
        QString type;
        QString modification;
        QString kind;
    };
    // Asks the module that driver reaches for its type, then its
    // modification, each in tries; unset as soon as one goes unanswered, so
    // that a missing module costs a single round of time-outs.
    static std::optional<Identified> identify(CommonDriver *driver, int tries);
};

#endif // MODULEKIND_H
