/*
 * Arbitrates module parts between owners: claim() asks heldBy() first and appends an entry only if
 * no foreign claim overlaps. Owners are weak pointers, so a destroyed owner's entry stops counting
 * at once and leaves the list with the next successful claim or any release. of() finds the list
 * again as a direct child of its home object.
 */
#include "moduleclaims.h"

#include "cuiodevice.h"
#include "cuiointerface.h"

ModuleClaims::ModuleClaims(QObject *home)
    : QObject(home)
{}

ModuleClaims *ModuleClaims::of(cuIODevice *driver)
{
    QObject *home = driver->ioInterface();
    if (!home)
        home = driver;
    if (auto *claims = home->findChild<ModuleClaims *>(QString(), Qt::FindDirectChildrenOnly))
        return claims;
    return new ModuleClaims(home);
}

bool ModuleClaims::actsFor(const QObject *asker, const QObject *owner)
{
    // The walk starts at asker itself, so an owner passes its own claims; a null asker matches no
    // owner.
    for (const QObject *object = asker; object; object = object->parent()) {
        if (object == owner)
            return true;
    }
    return false;
}

QString ModuleClaims::heldBy(quint8 address, int parts, const QObject *asker) const
{
    for (const Claim &claim : m_claims) {
        if (claim.owner && claim.address == address && (claim.parts & parts)
            && !actsFor(asker, claim.owner))
            return claim.purpose;
    }
    return {};
}

bool ModuleClaims::claim(quint8 address, int parts, QObject *owner, const QString &purpose,
                         QString *heldBy)
{
    const QString holder = this->heldBy(address, parts, owner);
    if (!holder.isEmpty()) {
        if (heldBy)
            *heldBy = holder;
        return false;
    }
    // Claims of owners gone meanwhile are void.
    m_claims.removeIf([](const Claim &claim) { return !claim.owner; });
    m_claims.append({address, parts, owner, purpose});
    return true;
}

void ModuleClaims::release(const QObject *owner, quint8 address, int parts)
{
    // Repeated claims by one owner add entries, so the bits are cleared in each match: 0x03
    // without 0x01 leaves 0x02.
    for (Claim &claim : m_claims) {
        if (claim.owner == owner && claim.address == address)
            claim.parts &= ~parts;
    }
    m_claims.removeIf([](const Claim &claim) { return !claim.owner || claim.parts == 0; });
}

void ModuleClaims::release(const QObject *owner)
{
    m_claims.removeIf([owner](const Claim &claim) { return !claim.owner || claim.owner == owner; });
}
