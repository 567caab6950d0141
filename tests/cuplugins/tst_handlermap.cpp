/*
 * Checks that HandlerMap hands out keys from 1 upwards and runs its handlers in the order they
 * were added, including one that a handler adds during the run.
 */
#include "handlermap.h"

#include <QTest>

class tst_HandlerMap : public QObject
{
    Q_OBJECT

private slots:
    void keysStartAtOneInRegistrationOrder();
    void runsHandlersInRegistrationOrder();
};

void tst_HandlerMap::keysStartAtOneInRegistrationOrder()
{
    HandlerMap map;
    QCOMPARE(map.lastKey(), 0);
    QCOMPARE(map.addHandler([] {}), 1);
    QCOMPARE(map.addHandler([] {}), 2);
    QCOMPARE(map.lastKey(), 2);
    QCOMPARE(map.count(), 2);
}

void tst_HandlerMap::runsHandlersInRegistrationOrder()
{
    HandlerMap map;
    QList<int> order;
    for (int i = 1; i <= 12; ++i)
        map.addHandler([&order, i] { order.append(i); });
    // One that registers another while the map runs: the new one runs last.
    map.addHandler([&] {
        order.append(13);
        if (map.count() == 13)
            map.addHandler([&order] { order.append(14); });
    });

    map.run();
    QList<int> expected;
    for (int i = 1; i <= 14; ++i)
        expected.append(i);
    QCOMPARE(order, expected);

    // The second run starts with 14 handlers, so the count test in the thirteenth fails and
    // nothing more is added; the same 14 numbers come out again.
    order.clear();
    map.run();
    QCOMPARE(order, expected);
}

QTEST_GUILESS_MAIN(tst_HandlerMap)
#include "tst_handlermap.moc"
