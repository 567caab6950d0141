#include "sspddriverfixture.h"
#include "sspddriverm0.h"

#include <QTest>

#include <memory>

template<>
struct SspdTable<SspdDriverM0>
{
    static constexpr int StatusOffset = 12;
    static constexpr std::array<int, 6> FlagCommands{23, 24, 25, 26, 27, 28};

    static QList<SspdField<SspdDriverM0>> fields()
    {
        using D = SspdDriverM0;
        constexpr int None = DriverProperty_p::NoCommand;
        constexpr SspdRecord Data = SspdRecord::Data;
        constexpr SspdRecord Params = SspdRecord::Params;
        constexpr SspdRecord Eeprom = SspdRecord::Eeprom;
        return {
                sspdField("dataFloat0", Data, &D::dataFloat0, 17, 18, 0),
                sspdField("dataFloat1", Data, &D::dataFloat1, 19, None, 4),
                sspdField("dataFloat2", Data, &D::dataFloat2, 20, None, 8),
                sspdField("status", Data, &D::status, 21, 22, 12, SspdWrite::Announced),
                sspdField("paramFloat0", Params, &D::paramFloat0, 31, 32, 0),
                sspdField("paramFloat1", Params, &D::paramFloat1, 33, 34, 4),
                sspdField("paramFloat2", Params, &D::paramFloat2, 35, 36, 8),
                sspdField("paramFloat3", Params, &D::paramFloat3, 37, 38, 12),
                sspdField("paramUint", Params, &D::paramUint, 39, 40, 16),
                sspdField("eepromPair0", Eeprom, &D::eepromPair0, 43, 44, 0),
                sspdField("eepromPair1", Eeprom, &D::eepromPair1, 45, 46, 8),
                sspdField("eepromPair2", Eeprom, &D::eepromPair2, 47, 48, 16),
                sspdField("eepromPair3", Eeprom, &D::eepromPair3, 49, 50, 24),
        };
    }

    static QStringList methods()
    {
        return {"dataUpdated(KM6SDM0V1_Data_t) data",
                "paramsUpdated(KM6SDM0V1_Param_t) params",
                "eepromConstUpdated(KM6SDM0V1_EEPROM_Const_t) eeprom",
                "updateData(KM6SDM0V1_Data_t) data",
                "updateStatus(KM6SDM0_Status_t) status",
                "updateParams(KM6SDM0V1_Param_t) params",
                "updateEEPROM(KM6SDM0V1_EEPROM_Const_t) eeprom"};
    }

    static QStringList typeNames()
    {
        return {"KM6SDM0V1_Data_t", "KM6SDM0_Status_t", "KM6SDM0V1_Param_t",
                "KM6SDM0V1_EEPROM_Const_t"};
    }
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

    void wholeRecordRefreshesEveryField_data() { Fixture::addRecordRows(); }
    void wholeRecordRefreshesEveryField() { m_link->wholeRecordRefreshesEveryField(); }
    void fieldAnswerReplacesItsBytes_data() { Fixture::addFieldRows(false); }
    void fieldAnswerReplacesItsBytes() { m_link->fieldAnswerReplacesItsBytes(); }
    void fieldWrite_data() { Fixture::addFieldRows(true); }
    void fieldWrite() { m_link->fieldWrite(); }
    void statusFlagWriteSetsOneBit_data() { Fixture::addFlagRows(); }
    void statusFlagWriteSetsOneBit() { m_link->statusFlagWriteSetsOneBit(); }
    void flagWritesBuildOnEachOther_data() { Fixture::addFlagSequenceRows(); }
    void flagWritesBuildOnEachOther() { m_link->flagWritesBuildOnEachOther(); }
    void wireBytesStayValid_data() { Fixture::addWireBoolRows(); }
    void wireBytesStayValid() { m_link->wireBytesStayValid(); }
    void commonCommandsStayRegistered() { m_link->commonCommandsStayRegistered(); }
    void metaObjectListsSignalsThenSlots() { m_link->metaObjectListsSignalsThenSlots(); }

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
