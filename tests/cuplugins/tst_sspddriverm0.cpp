/*
 * Puts the status flag writes of SspdDriverM0 through three data-driven checks, each of which
 * forwards to a fixture that init() builds afresh for every row. The SspdTable specialisation
 * supplies the status offset and the flag commands as compile-time constants.
 */
#include "sspddriverfixture.h"
#include "sspddriverm0.h"

#include <QTest>

#include <memory>

template<>
struct SspdTable<SspdDriverM0>
{
    static constexpr int StatusOffset = 12;
    static constexpr std::array<int, 6> FlagCommands{23, 24, 25, 26, 27, 28};
};

using Fixture = SspdDriverFixture<SspdDriverM0>;

// The checks live in the fixture, shared with modification 1; this class
// states the rows of modification 0 through its table.
class tst_SspdDriverM0 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test calls a _data slot before init(), so m_link is still empty here and the rows must
    // come from a static function.
    void statusFlagWriteSetsOneBit_data() { Fixture::addFlagRows(); }
    void statusFlagWriteSetsOneBit() { m_link->statusFlagWriteSetsOneBit(); }
    void flagWritesBuildOnEachOther_data() { Fixture::addFlagSequenceRows(); }
    void flagWritesBuildOnEachOther() { m_link->flagWritesBuildOnEachOther(); }
    void wireBytesStayValid_data() { Fixture::addWireBoolRows(); }
    void wireBytesStayValid() { m_link->wireBytesStayValid(); }

private:
    std::unique_ptr<Fixture> m_link;
};

void tst_SspdDriverM0::init()
{
    m_link = std::make_unique<Fixture>();
    QVERIFY(m_link->open(200));
}

void tst_SspdDriverM0::cleanup()
{
    m_link.reset();
}

QTEST_GUILESS_MAIN(tst_SspdDriverM0)
#include "tst_sspddriverm0.moc"
