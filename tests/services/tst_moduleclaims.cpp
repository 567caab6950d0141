/*
 * Checks who may claim the relays and the SSPD line flag of a module through ModuleClaims. The
 * first test makes one claim, may release it or destroy its owner, and then lets a second object
 * ask, comparing what heldBy() reports with what claim() does. The second test shows where the
 * claims live: drivers that share an IO interface share one ModuleClaims, while a driver without
 * one has claims of its own.
 */
#include "moduleclaims.h"

#include "commondriver.h"
#include "cutcpsocketiointerface.h"

#include <QTest>

namespace {
constexpr quint8 Address = 3;
const QString FirstPurpose = QStringLiteral("a recycle of module 3");
const QString SecondPurpose = QStringLiteral("relay1 of module 3 off for a while");

// Who asks after the first owner has claimed.
enum Asker { Stranger, SameOwner, ChildOfOwner, ParentOfOwner };
// What happens to the first claim before the asker comes.
enum Between { Nothing, ReleaseRelay1, ReleaseEverything, OwnerDestroyed };
} // namespace

class tst_ModuleClaims : public QObject
{
    Q_OBJECT

private slots:
    void oneOwnerAtATime_data();
    void oneOwnerAtATime();
    void claimsAreKeptPerLink_data();
    void claimsAreKeptPerLink();
};

void tst_ModuleClaims::oneOwnerAtATime_data()
{
    QTest::addColumn<int>("firstParts");
    QTest::addColumn<int>("between");
    QTest::addColumn<int>("asker");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("granted");

    const int relay0 = ModuleClaims::Relay0;
    const int relay1 = ModuleClaims::Relay1;
    const int relays = ModuleClaims::Relays;
    const int line = ModuleClaims::SspdLineFlag;
    // Module 4, on which nothing is claimed; it shows that a claim is bound to an address and not
    // only to a relay bit.
    const int other = Address + 1;

    QTest::newRow("two owners, the same relay")
            << relay0 << int(Nothing) << int(Stranger) << int(Address) << relay0 << false;
    QTest::newRow("two owners, both relays against one")
            << relay0 << int(Nothing) << int(Stranger) << int(Address) << relays << false;
    QTest::newRow("two owners, the two relays of a module")
            << relay0 << int(Nothing) << int(Stranger) << int(Address) << relay1 << true;
    QTest::newRow("two owners, the same relay of two modules")
            << relay0 << int(Nothing) << int(Stranger) << other << relay0 << true;
    QTest::newRow("two owners, the relays and the SSPD line flag")
            << relays << int(Nothing) << int(Stranger) << int(Address) << line << true;
    QTest::newRow("the same owner again, for more")
            << relay0 << int(Nothing) << int(SameOwner) << int(Address) << relays << true;
    // Ownership reaches down the QObject tree but not up: the child may act within its owner's
    // claim, while the parent in the next row is refused like a stranger.
    QTest::newRow("a child acts for its owner")
            << relays << int(Nothing) << int(ChildOfOwner) << int(Address) << relay0 << true;
    QTest::newRow("a parent does not act for its child")
            << relays << int(Nothing) << int(ParentOfOwner) << int(Address) << relay0 << false;
    QTest::newRow("a part released is free")
            << relays << int(ReleaseRelay1) << int(Stranger) << int(Address) << relay1 << true;
    QTest::newRow("a part not released is still held")
            << relays << int(ReleaseRelay1) << int(Stranger) << int(Address) << relay0 << false;
    QTest::newRow("everything released")
            << relays << int(ReleaseEverything) << int(Stranger) << int(Address) << relays << true;
    QTest::newRow("owner destroyed")
            << relays << int(OwnerDestroyed) << int(Stranger) << int(Address) << relays << true;
}

// heldBy() is asked first and claim() second with the same arguments, so each row proves that the
// question and the claim agree. In both, the holder's purpose is the answer when the asker is
// refused.
void tst_ModuleClaims::oneOwnerAtATime()
{
    QFETCH(int, firstParts);
    QFETCH(int, between);
    QFETCH(int, asker);
    QFETCH(int, address);
    QFETCH(int, parts);
    QFETCH(bool, granted);

    CommonDriver driver;
    driver.setAddress(Address);
    ModuleClaims *const claims = ModuleClaims::of(&driver);
    QObject parent;
    // On the heap so that one row can delete it while the test runs; in the other rows the parent
    // deletes it.
    auto *owner = new QObject(&parent);
    auto *child = new QObject(owner);
    QObject stranger;
    QVERIFY(claims->claim(Address, firstParts, owner, FirstPurpose));
    QVERIFY(claims->heldBy(Address, firstParts, owner).isEmpty());
    QCOMPARE(claims->heldBy(Address, firstParts, &stranger), FirstPurpose);

    switch (between) {
    case ReleaseRelay1:
        claims->release(owner, Address, ModuleClaims::Relay1);
        break;
    case ReleaseEverything:
        claims->release(owner);
        break;
    case OwnerDestroyed:
        // Deleting the owner deletes its child as well, so both pointers are cleared. The row that
        // comes here asks as the stranger, so neither null pointer is used as an asker.
        delete owner;
        owner = nullptr;
        child = nullptr;
        break;
    default:
        break;
    }
    // In the order of the Asker values, which are used as indexes: Stranger is 0 and ParentOfOwner
    // is 3. A new Asker needs its entry at the same place.
    QObject *const askers[] = {&stranger, owner, child, &parent};
    QObject *const asking = askers[asker];

    QCOMPARE(claims->heldBy(quint8(address), parts, asking), granted ? QString() : FirstPurpose);
    // A marker text: a granted claim must leave the out parameter untouched, which an empty string
    // could not show.
    QString heldBy = QStringLiteral("not filled");
    QCOMPARE(claims->claim(quint8(address), parts, asking, SecondPurpose, &heldBy), granted);
    QCOMPARE(heldBy, granted ? QStringLiteral("not filled") : FirstPurpose);

    // A claim granted holds against everyone else; one refused takes
    // nothing, and the first claim stands.
    QObject late;
    // For a granted claim only some holder is asked for, not which one: where the owner claimed
    // relay0 first and then both relays, the two claims carry different purposes.
    const QString holder = claims->heldBy(quint8(address), parts, &late);
    if (granted)
        QVERIFY(!holder.isEmpty());
    else
        QCOMPARE(holder, FirstPurpose);
}

void tst_ModuleClaims::claimsAreKeptPerLink_data()
{
    QTest::addColumn<int>("firstLink");
    QTest::addColumn<int>("secondLink");
    QTest::addColumn<bool>("shared");

    // -1: no link.
    QTest::newRow("two drivers on one link") << 0 << 0 << true;
    QTest::newRow("drivers on two links") << 0 << 1 << false;
    QTest::newRow("a driver on a link and one without") << 0 << -1 << false;
    QTest::newRow("two drivers without a link") << -1 << -1 << false;
}

void tst_ModuleClaims::claimsAreKeptPerLink()
{
    QFETCH(int, firstLink);
    QFETCH(int, secondLink);
    QFETCH(bool, shared);

    // Never connected: the links only carry the claims.
    cuTcpSocketIOInterface links[2];
    // Declared after the links, so the drivers are destroyed before the links they point to.
    CommonDriver first;
    CommonDriver second;
    for (const auto &[driver, link] :
         {std::pair{&first, firstLink}, std::pair{&second, secondLink}}) {
        driver->setAddress(Address);
        if (link >= 0)
            driver->setIOInterface(&links[link]);
    }
    QObject firstOwner;
    QObject secondOwner;

    QCOMPARE(ModuleClaims::of(&first), ModuleClaims::of(&first));
    QVERIFY(ModuleClaims::of(&first)->claim(Address, ModuleClaims::Relays, &firstOwner,
                                            FirstPurpose));
    QCOMPARE(ModuleClaims::of(&second)->heldBy(Address, ModuleClaims::Relay0, &secondOwner),
             shared ? FirstPurpose : QString());
    // On a shared link the first owner's claim on both relays covers Relay0, so this is refused;
    // on separate links the same address 3 means another module and the claim is granted.
    QCOMPARE(ModuleClaims::of(&second)->claim(Address, ModuleClaims::Relay0, &secondOwner,
                                              SecondPurpose),
             !shared);
    QCOMPARE(ModuleClaims::of(&first) == ModuleClaims::of(&second), shared);
}

QTEST_GUILESS_MAIN(tst_ModuleClaims)
#include "tst_moduleclaims.moc"
