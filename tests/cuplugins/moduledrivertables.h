/*
 * Sets down, in one full template specialisation per driver class, the codes, sizes, byte offsets,
 * slots and signatures that tests compare a driver with. Each specialisation starts from the table
 * moduleDriver<D>() returns, fills its lists by assignment and returns it by value. Fields and
 * record slots refer to their record by its position in the records list, which ties the order of
 * that list to the local enum. moduleDriverTables() gathers the tables into one list, while
 * SspdDriverFixture asks for the table of its own driver directly.
 */
#ifndef MODULEDRIVERTABLES_H
#define MODULEDRIVERTABLES_H

#include "heaterdriverm0.h"
#include "moduledriverfixture.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm0.h"

// The command table of every module driver of the library that mirrors
// records, as the module's documentation gives it: properties in the order
// the driver makes them, codes and offsets as numbers.
template<typename Driver>
ModuleDriverTable moduleDriverTable();

namespace ModuleDriverTableNames {
// Takes the place of a code where a record or field has none, as in the live-data records, which
// have a read code and no write code. It is the drivers' own constant, so the tables follow if its
// value changes.
constexpr int None = DriverProperty_p::NoCommand;
} // namespace ModuleDriverTableNames

// A full specialisation is an ordinary function rather than a template, so it needs inline:
// without it, two source files including this header would each define it and the link would fail.
// The primary template has no body, so asking for a driver type without a specialisation compiles
// but does not link.
template<>
inline ModuleDriverTable moduleDriverTable<TempDriverM0>()
{
    using D = TempDriverM0;
    using namespace ModuleDriverTableNames;
    // Positions in table.records, passed as the record of the fields and slots below. A record
    // inserted there must be inserted here at the same place, or the fields would be matched to
    // another record's bytes.
    enum { Data, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("TempDriverM0");
    // After the member come the read code, the write code and the size in bytes. The data record
    // also names a span that no field covers, as offset and length: connected takes byte 24, and
    // 25 with length 3 means bytes 25 to 27, which ends at the size of 28.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 28, &D::dataUpdated, 25, 3),
            mirroredRecord("eepromConst", &D::eepromConst, 26, 27, 48, &D::eepromConstUpdated),
    };
    // The last number is the field's offset in its record, and the two before it are its read and
    // write codes. Offsets add up from the widths: six pairs of 8 bytes put eepromPair5 at 5 * 8 =
    // 40, and 40 + 8 gives the record size of 48.
    table.fields = {
            mirroredField("temperature", Data, &D::temperature, 17, None, 0),
            mirroredField("dataFloat1", Data, &D::dataFloat1, 18, None, 4),
            mirroredField("sensorCurrent", Data, &D::sensorCurrent, 19, 20, 8),
            mirroredField("sensorVoltage", Data, &D::sensorVoltage, 21, None, 12),
            mirroredField("dataFloat4", Data, &D::dataFloat4, 22, None, 16),
            mirroredField("dataFloat5", Data, &D::dataFloat5, 23, None, 20),
            mirroredField("connected", Data, &D::connected, 24, 25, 24),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 28, 29, 0),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 30, 31, 8),
            mirroredField("eepromPair2", Eeprom, &D::eepromPair2, 32, 33, 16),
            mirroredField("eepromPair3", Eeprom, &D::eepromPair3, 34, 35, 24),
            mirroredField("eepromPair4", Eeprom, &D::eepromPair4, 36, 37, 32),
            mirroredField("eepromPair5", Eeprom, &D::eepromPair5, 38, 39, 40),
    };
    table.recordSlots = {
            recordSlot<KM6TDM0V1_Data_t>("updateData", Data),
            recordSlot<KM6TDM0V1_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    // Signals first, then slots, each as a signature followed by a parameter name. The compiler
    // cannot check these strings against the types named in recordSlots, so renaming a record type
    // means editing both places.
    table.methods = {
            "dataUpdated(KM6TDM0V1_Data_t) data",
            "eepromConstUpdated(KM6TDM0V1_EEPROM_Const_t) eeprom",
            "updateData(KM6TDM0V1_Data_t) data",
            "updateEEPROM(KM6TDM0V1_EEPROM_Const_t) eeprom",
    };
    return table;
}

template<>
inline ModuleDriverTable moduleDriverTable<SspdDriverM0>()
{
    using D = SspdDriverM0;
    using namespace ModuleDriverTableNames;
    // SspdDriverFixture uses its own constant Data = 0 on this table and on that of modification
    // 1, so the live data has to stay first in both.
    enum { Data, Params, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("SspdDriverM0");
    // The live data is three 4-byte floats and the status byte: 3 * 4 + 1 = 13, and the 3
    // uncovered bytes from 13 on bring the size to 16.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 16, &D::dataUpdated, 13, 3),
            mirroredRecord("params", &D::params, 29, 30, 20, &D::paramsUpdated),
            mirroredRecord("eepromConst", &D::eepromConst, 41, 42, 32, &D::eepromConstUpdated),
    };
    table.fields = {
            mirroredField("dataFloat0", Data, &D::dataFloat0, 17, 18, 0),
            mirroredField("dataFloat1", Data, &D::dataFloat1, 19, None, 4),
            mirroredField("dataFloat2", Data, &D::dataFloat2, 20, None, 8),
            mirroredField("status", Data, &D::status, 21, 22, 12, WriteAnswer::Announced),
            mirroredField("paramFloat0", Params, &D::paramFloat0, 31, 32, 0),
            mirroredField("paramFloat1", Params, &D::paramFloat1, 33, 34, 4),
            mirroredField("paramFloat2", Params, &D::paramFloat2, 35, 36, 8),
            mirroredField("paramFloat3", Params, &D::paramFloat3, 37, 38, 12),
            mirroredField("paramUint", Params, &D::paramUint, 39, 40, 16),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 43, 44, 0),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 45, 46, 8),
            mirroredField("eepromPair2", Eeprom, &D::eepromPair2, 47, 48, 16),
            mirroredField("eepromPair3", Eeprom, &D::eepromPair3, 49, 50, 24),
    };
    // updateStatus carries an offset because its argument is one part of the live data, not a
    // record of its own. The 12 repeats the offset of the status field above, and the two must
    // change together.
    table.recordSlots = {
            recordSlot<KM6SDM0V1_Data_t>("updateData", Data),
            recordSlot<KM6SDM0_Status_t>("updateStatus", Data, 12),
            recordSlot<KM6SDM0V1_Param_t>("updateParams", Params),
            recordSlot<KM6SDM0V1_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    // boolSetting belongs to no record, hence no record position or offset. The fixture's
    // wireBytesStayValid() writes 51 and 52 out as numbers, as it does 21 for status, so a change
    // of these codes has to be made there too.
    table.plainProperties = {plainProperty("boolSetting", &D::boolSetting, 51, 52)};
    // Three signals stand against four slots: status has none of its own, and the fixture finds a
    // new status byte in the live-data record that is announced.
    table.methods = {
            "dataUpdated(KM6SDM0V1_Data_t) data",
            "paramsUpdated(KM6SDM0V1_Param_t) params",
            "eepromConstUpdated(KM6SDM0V1_EEPROM_Const_t) eeprom",
            "updateData(KM6SDM0V1_Data_t) data",
            "updateStatus(KM6SDM0_Status_t) status",
            "updateParams(KM6SDM0V1_Param_t) params",
            "updateEEPROM(KM6SDM0V1_EEPROM_Const_t) eeprom",
    };
    return table;
}

// Names follow the commands of modification 0; the fields the module gained
// sit between them.
template<>
inline ModuleDriverTable moduleDriverTable<SspdDriverM1>()
{
    using D = SspdDriverM1;
    using namespace ModuleDriverTableNames;
    enum { Data, Params, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("SspdDriverM1");
    // The sizes follow from the added fields: data gains one float, 16 + 4 = 20, which moves the
    // uncovered span from 13 to 17, and the EEPROM record gains a pair and a float, 32 + 8 + 4 =
    // 44. params keeps its codes and its 20 bytes.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 20, &D::dataUpdated, 17, 3),
            mirroredRecord("params", &D::params, 29, 30, 20, &D::paramsUpdated),
            mirroredRecord("eepromConst", &D::eepromConst, 41, 42, 44, &D::eepromConstUpdated),
    };
    // An added field moves what lies behind it in the record but not the codes: dataFloat3 at 4
    // shifts dataFloat1 from 4 to 8 and status from 12 to 16, while they still read with 19 and
    // 21. Likewise eepromPair4 at 24 and eepromFloat0 at 32 push eepromPair3 from 24 to 36. An
    // offset can therefore not be told from a line's position.
    table.fields = {
            mirroredField("dataFloat0", Data, &D::dataFloat0, 17, 18, 0, WriteAnswer::Announced),
            mirroredField("dataFloat3", Data, &D::dataFloat3, 53, None, 4),
            mirroredField("dataFloat1", Data, &D::dataFloat1, 19, None, 8),
            mirroredField("dataFloat2", Data, &D::dataFloat2, 20, None, 12),
            mirroredField("status", Data, &D::status, 21, 22, 16, WriteAnswer::Announced),
            mirroredField("paramFloat0", Params, &D::paramFloat0, 31, 32, 0),
            mirroredField("paramFloat1", Params, &D::paramFloat1, 33, 34, 4),
            mirroredField("paramFloat2", Params, &D::paramFloat2, 35, 36, 8),
            mirroredField("paramFloat3", Params, &D::paramFloat3, 37, 38, 12),
            mirroredField("paramUint", Params, &D::paramUint, 39, 40, 16),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 43, 44, 0),
            mirroredField("eepromPair4", Eeprom, &D::eepromPair4, 54, 55, 24),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 45, 46, 8),
            mirroredField("eepromPair2", Eeprom, &D::eepromPair2, 47, 48, 16),
            mirroredField("eepromPair3", Eeprom, &D::eepromPair3, 49, 50, 36),
            mirroredField("eepromFloat0", Eeprom, &D::eepromFloat0, 58, 57, 32),
    };
    // The 16 repeats the offset of status in this record. The StatusOffset that a test gives in
    // SspdTable for this driver has to agree with it.
    table.recordSlots = {
            recordSlot<KM6SDM1_Data_t>("updateData", Data),
            recordSlot<KM6SDM1_Status_t>("updateStatus", Data, 16),
            recordSlot<KM6SDM1_Param_t>("updateParams", Params),
            recordSlot<KM6SDM1_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    table.plainProperties = {plainProperty("boolSetting", &D::boolSetting, 51, 52)};
    table.methods = {
            "dataUpdated(KM6SDM1_Data_t) data",
            "paramsUpdated(KM6SDM1_Param_t) params",
            "eepromConstUpdated(KM6SDM1_EEPROM_Const_t) eeprom",
            "updateData(KM6SDM1_Data_t) data",
            "updateStatus(KM6SDM1_Status_t) status",
            "updateParams(KM6SDM1_Param_t) params",
            "updateEEPROM(KM6SDM1_EEPROM_Const_t) eeprom",
    };
    return table;
}

template<>
inline ModuleDriverTable moduleDriverTable<HeaterDriverM0>()
{
    using D = HeaterDriverM0;
    using namespace ModuleDriverTableNames;
    enum { Data, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("HeaterDriverM0");
    // Here the uncovered bytes lie inside the record: the two one-byte fields fill bytes 0 and 1,
    // the span covers 2 and 3, and the float runs from 4 to the size of 8.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 8, &D::dataUpdated, 2, 2),
            mirroredRecord("eepromConst", &D::eepromConst, 23, 24, 32, &D::eepromConstUpdated),
    };
    // Codes and offsets run in different orders: the pairs have the higher codes, 33 to 36, but
    // the lower offsets, 0 and 8, while the floats with codes 25 to 32 lie behind them from 16 on.
    // The last float, at 28, ends the record at 32.
    table.fields = {
            mirroredField("dataFloat", Data, &D::dataFloat, 17, 18, 4),
            mirroredField("dataChar0", Data, &D::dataChar0, 19, 20, 0),
            mirroredField("dataChar1", Data, &D::dataChar1, 21, 22, 1),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 33, 34, 0),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 35, 36, 8),
            mirroredField("eepromFloat0", Eeprom, &D::eepromFloat0, 25, 26, 16),
            mirroredField("eepromFloat1", Eeprom, &D::eepromFloat1, 27, 28, 20),
            mirroredField("eepromFloat2", Eeprom, &D::eepromFloat2, 29, 30, 24),
            mirroredField("eepromFloat3", Eeprom, &D::eepromFloat3, 31, 32, 28),
    };
    table.recordSlots = {
            recordSlot<KM6HTM0V0_Data_t>("updateData", Data),
            recordSlot<KM6HT0V0_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    // A command has a single code instead of a read and a write code, and no place in a record.
    table.plainProperties = {
            plainCommand("commandA", &D::commandA, 13),
            plainCommand("commandB", &D::commandB, 14),
    };
    table.methods = {
            "dataUpdated(KM6HTM0V0_Data_t) data",
            "eepromConstUpdated(KM6HT0V0_EEPROM_Const_t) eeprom",
            "updateData(KM6HTM0V0_Data_t) data",
            "updateEEPROM(KM6HT0V0_EEPROM_Const_t) eeprom",
    };
    return table;
}

// The EEPROM fields in the module's order, which is neither that of their
// codes nor that of the record.
template<>
inline ModuleDriverTable moduleDriverTable<SisBiasSourceDriverM0>()
{
    using D = SisBiasSourceDriverM0;
    using namespace ModuleDriverTableNames;
    enum { Data, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("SisBiasSourceDriverM0");
    // dataBool at 8 and dataChar at 9 leave bytes 10 and 11 uncovered. The EEPROM size is six
    // pairs and three floats: 6 * 8 + 3 * 4 = 60.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 12, &D::dataUpdated, 10, 2),
            mirroredRecord("eepromConst", &D::eepromConst, 27, 28, 60, &D::eepromConstUpdated),
    };
    // By offset, the six pairs lie from 0 to 47 and the floats at 48, 52 and 56. The codes part
    // from that at one spot: eepromFloat0 reads with 39 and eepromPair5 with 41, though the float
    // lies behind the pair.
    table.fields = {
            mirroredField("dataFloat0", Data, &D::dataFloat0, 17, 18, 0),
            mirroredField("dataFloat1", Data, &D::dataFloat1, 19, 20, 4),
            mirroredField("dataBool", Data, &D::dataBool, 21, 22, 8),
            mirroredField("dataChar", Data, &D::dataChar, 23, 24, 9),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 29, 30, 0),
            mirroredField("eepromPair2", Eeprom, &D::eepromPair2, 33, 34, 16),
            mirroredField("eepromPair4", Eeprom, &D::eepromPair4, 37, 38, 32),
            mirroredField("eepromFloat0", Eeprom, &D::eepromFloat0, 39, 40, 48),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 31, 32, 8),
            mirroredField("eepromPair3", Eeprom, &D::eepromPair3, 35, 36, 24),
            mirroredField("eepromPair5", Eeprom, &D::eepromPair5, 41, 42, 40),
            mirroredField("eepromFloat1", Eeprom, &D::eepromFloat1, 43, 44, 52),
            mirroredField("eepromFloat2", Eeprom, &D::eepromFloat2, 45, 46, 56),
    };
    table.recordSlots = {
            recordSlot<KM6BSM0_Data_t>("updateData", Data),
            recordSlot<KM6BSM0V0_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    // The codes of auxFlag, 25 and 26, fall between those of dataChar and of the EEPROM record, so
    // a gap in the codes of the mirrored fields does not mean that a line is missing there.
    table.plainProperties = {
            plainProperty("auxFlag", &D::auxFlag, 25, 26),
            plainProperty("sweepParams", &D::sweepParams, 47, 48),
            plainCommand("commandA", &D::commandA, 49),
            plainCommand("commandB", &D::commandB, 50),
    };
    table.methods = {
            "dataUpdated(KM6BSM0_Data_t) data",
            "eepromConstUpdated(KM6BSM0V0_EEPROM_Const_t) eeprom",
            "updateData(KM6BSM0_Data_t) data",
            "updateEEPROM(KM6BSM0V0_EEPROM_Const_t) eeprom",
    };
    return table;
}

template<>
inline ModuleDriverTable moduleDriverTable<SisControlLineDriverM0>()
{
    using D = SisControlLineDriverM0;
    using namespace ModuleDriverTableNames;
    enum { Data, Eeprom };
    ModuleDriverTable table = moduleDriver<D>("SisControlLineDriverM0");
    // The bool at 4 leaves bytes 5 to 7 uncovered up to the size of 8. The EEPROM record is three
    // pairs and a float: 3 * 8 + 4 = 28.
    table.records = {
            mirroredRecord("data", &D::data, 16, None, 8, &D::dataUpdated, 5, 3),
            mirroredRecord("eepromConst", &D::eepromConst, 23, 24, 28, &D::eepromConstUpdated),
    };
    table.fields = {
            mirroredField("dataFloat", Data, &D::dataFloat, 17, 18, 0),
            mirroredField("dataBool", Data, &D::dataBool, 19, 20, 4),
            mirroredField("eepromPair0", Eeprom, &D::eepromPair0, 25, 26, 0),
            mirroredField("eepromPair1", Eeprom, &D::eepromPair1, 27, 28, 8),
            mirroredField("eepromPair2", Eeprom, &D::eepromPair2, 29, 30, 16),
            mirroredField("eepromFloat0", Eeprom, &D::eepromFloat0, 31, 32, 24),
    };
    table.recordSlots = {
            recordSlot<KM6CLM0V0_Data_t>("updateData", Data),
            recordSlot<KM6CLM0V0_EEPROM_Const_t>("updateEEPROM", Eeprom),
    };
    table.plainProperties = {plainProperty("auxFlag", &D::auxFlag, 21, 22)};
    table.methods = {
            "dataUpdated(KM6CLM0V0_Data_t) data",
            "eepromConstUpdated(KM6CLM0V0_EEPROM_Const_t) eeprom",
            "updateData(KM6CLM0V0_Data_t) data",
            "updateEEPROM(KM6CLM0V0_EEPROM_Const_t) eeprom",
    };
    return table;
}

// A new specialisation is not picked up by itself: it has to be added here to reach code that goes
// through this list. The tables are built anew on each call.
inline QList<ModuleDriverTable> moduleDriverTables()
{
    return {moduleDriverTable<TempDriverM0>(),
            moduleDriverTable<SspdDriverM0>(),
            moduleDriverTable<SspdDriverM1>(),
            moduleDriverTable<HeaterDriverM0>(),
            moduleDriverTable<SisBiasSourceDriverM0>(),
            moduleDriverTable<SisControlLineDriverM0>()};
}

#endif // MODULEDRIVERTABLES_H
