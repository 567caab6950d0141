#ifndef MODULEKIND_H
#define MODULEKIND_H

#include "cudid.h"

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
        // The relays its relay byte switches; none for most kinds.
        int relays = 0;
        // The entries of its table (DriverTable) whose writes change what a
        // procedure may own while it runs (ModuleClaims): those that carry
        // the relay byte, and those that carry status flag 1 of an SSPD
        // module, the line a recycle holds shorted.
        QStringList relayEntries = {};
        QStringList lineFlagEntries = {};
    };

    static const QList<Description> &all();
    // The module kinds, in the order of all().
    static QStringList names();
    // The description of the kind of that name; null for none.
    static const Description *find(const QString &name);
    // Whether a module of the kind has relays: the one rule by which every
    // tool offers relays and recycles, or refuses them before anything of
    // them is sent.
    static bool hasRelays(const QString &name);
    // The refusal of relays and recycles to the module at address, of kind.
    static QString noRelaysText(int address, const QString &name);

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
    // Why nothing is sent to the module at address, which told it is of
    // another kind than expected: in every tool's words, whether it asked
    // the module or the service that polls it.
    static QString otherKindText(int address, const Identified &found, const QString &expected);

    // What a check of a module's identity found.
    struct Check
    {
        enum Outcome {
            // The module is of the kind, and the very one, expected.
            Expected,
            // It answered as another kind or another module.
            Other,
            // It did not tell who it is.
            Unanswered,
        };
        Outcome outcome = Unanswered;
        // What the module told; unset when it did not answer.
        std::optional<Identified> identified;
        // Why nothing is to be sent to it, for the user; empty when Expected.
        QString message;
    };
    // Whether the module that driver reaches is of kind and, when udid is
    // given, the very module that had it: before a write, so that the codes
    // of one kind never reach a module of another, and again after a
    // silence, in which the module may have been replaced. Asks its type and
    // modification (identify()) and then its UDID, each in tries. Every
    // module answers the common commands: Common is expected of any module
    // and costs no question unless a UDID is expected too.
    static Check check(CommonDriver *driver, int tries, const QString &kind,
                       const std::optional<cUDID> &udid = std::nullopt);
};

#endif // MODULEKIND_H
