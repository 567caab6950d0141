#ifndef MODULECLAIMS_H
#define MODULECLAIMS_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class cuIODevice;

// Who drives what of a module now: the relays of a temperature module
// (modification 1), switched off for a while or run by a recycle, and
// status flag 1 of an SSPD module, whose line a recycle holds shorted. One
// owner at a time: a second recycle, a relay switched off for a while in
// the middle of a recycle's heating, or a plain write of the relay byte or
// of the SSPD status while a procedure owns them would undo what the owner
// counts on.
//
// The claims on the modules of a link live with the link object, so that
// every relay control, sequencer and tool that reaches a module through
// that link meets the same claims; a driver bound to no link keeps those on
// its module itself. An owner's descendants act for it (the relay controls
// of a recycle drive the relays it claimed). Claims go with their owner's
// release(), or with the owner itself.
class ModuleClaims : public QObject
{
    Q_OBJECT

public:
    enum Part {
        Relay0 = 0x01,
        Relay1 = 0x02,
        Relays = Relay0 | Relay1,
        // Status flag 1 of an SSPD module.
        SspdLineFlag = 0x100,
    };

    // The claims on the modules that driver's link reaches; made on first
    // use.
    static ModuleClaims *of(cuIODevice *driver);

    // Claims the parts (a combination of Part) of the module at address
    // for owner, named for people by purpose ("a recycle of module 1").
    // False, with the purpose of a claim that holds one of them in
    // *heldBy, when another owner holds any of them; the owner's own claims
    // are taken again.
    bool claim(quint8 address, int parts, QObject *owner, const QString &purpose,
               QString *heldBy = nullptr);
    // Gives up parts of what owner claimed of the module.
    void release(const QObject *owner, quint8 address, int parts);
    // Gives up everything owner claimed.
    void release(const QObject *owner);

    // The purpose of a claim on any of the parts by another owner than
    // asker (and those it acts for); empty when asker may drive them.
    QString heldBy(quint8 address, int parts, const QObject *asker = nullptr) const;

private:
    struct Claim
    {
        quint8 address;
        int parts;
        QPointer<QObject> owner;
        QString purpose;
    };

    explicit ModuleClaims(QObject *home);
    static bool actsFor(const QObject *asker, const QObject *owner);

    QList<Claim> m_claims;
};

#endif // MODULECLAIMS_H
