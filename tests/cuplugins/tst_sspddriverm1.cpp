#include "sspddriverfixture.h"
#include "sspddriverm1.h"

#include <QTest>

#include <memory>

template<>
struct SspdTable<SspdDriverM1>
{
    static constexpr int StatusOffset = 16;
    // Bit 3 has its own command in this modification.
    static constexpr std::array<int, 6> FlagCommands{23, 24, 56, 26, 27, 28};
};

using Fixture = SspdDriverFixture<SspdDriverM1>;

// The checks live in the fixture, shared with modification 0; this class
// states the rows of modification 1 through its table.
class tst_SspdDriverM1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusFlagWriteSetsOneBit_data() { Fixture::addFlagRows(); }
    void statusFlagWriteSetsOneBit() { m_link->statusFlagWriteSetsOneBit(); }
    void flagWritesBuildOnEachOther_data() { Fixture::addFlagSequenceRows(); }
    void flagWritesBuildOnEachOther() { m_link->flagWritesBuildOnEachOther(); }
    void wireBytesStayValid_data() { Fixture::addWireBoolRows(); }
    void wireBytesStayValid() { m_link->wireBytesStayValid(); }

private:
    std::unique_ptr<Fixture> m_link;
};

void tst_SspdDriverM1::init()
{
    m_link = std::make_unique<Fixture>();
    QVERIFY(m_link->open(200));
}

void tst_SspdDriverM1::cleanup()
{
    m_link.reset();
}

QTEST_GUILESS_MAIN(tst_SspdDriverM1)
#include "tst_sspddriverm1.moc"
