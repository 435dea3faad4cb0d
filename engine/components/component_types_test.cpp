// Engine codes to framework types: field sizes and definitions, statement kinds, rights,
// and the engine error as components see it.
#include "engine/components/component_types.h"

#include <gtest/gtest.h>

#include "engine/components/engine_instance.h"
#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex::comp {
namespace {

using namespace db;

// Each type is tried at both ends of its range: 1 and 512 pass for a text while 0 and 513 do not,
// and a BCD passes at 32 but not at 33. Types that take no size accept 0 alone, so even an integer
// given as 4 is refused.
TEST(ComponentTypes, FieldSizesOutsideTheTypesRangeAreRefused) {
  struct Case {
    TFieldType type;
    uint16_t size;
    bool valid;
  };
  const Case cases[] = {
      {ftString, 0, false},    {ftString, 1, true},     {ftString, 512, true},
      {ftString, 513, false},  {ftFixedChar, 513, false}, {ftGuid, 38, true},
      {ftVarBytes, 0, false},  {ftBytes, 512, true},    {ftBCD, 0, true},
      {ftBCD, 32, true},       {ftBCD, 33, false},      {ftMemo, 0, true},
      {ftMemo, 1, false},      {ftInteger, 4, false},   {ftDate, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    if (c.valid) {
      EXPECT_NO_THROW(CheckFieldSize(c.type, c.size));
    } else {
      // ADD_FAILURE is reached only when the call returns normally. An exception of another type
      // is not caught here and fails the test by itself.
      try {
        CheckFieldSize(c.type, c.size);
        ADD_FAILURE() << "accepted";
      } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "項目の大きさが不正です");
      }
    }
  }
}

// Size comes from a different member depending on the type: a text with Length 30 gives 30, a BCD
// with Length 0 and Decimals 2 gives 2, and a blob gives 0. A blob sub-type without a type of its
// own, such as 40, falls back to ftBlob instead of ftUnknown.
TEST(ComponentTypes, FieldDefinitionsBecomeFrameworkTypesWithSubTypeOverrides) {
  struct Case {
    uint8_t dataType, subType;
    uint16_t length;
    uint8_t decimals;
    TFieldType type;
    uint16_t size;
  };
  const Case cases[] = {
      {dtString, sdtNone, 30, 0, ftString, 30},
      {dtString, sdtFixedChar, 8, 0, ftFixedChar, 8},
      {dtString, sdtGUID, 38, 0, ftGuid, 38},
      {dtString, sdtWideString, 12, 0, ftString, 12},
      {dtBlob, sdtMemo, 0, 0, ftMemo, 0},
      {dtBlob, 33, 0, 0, ftMemo, 0},
      {dtBlob, sdtGraphic, 0, 0, ftGraphic, 0},
      {dtBlob, 23, 0, 0, ftBlob, 0},
      {dtBlob, 40, 0, 0, ftBlob, 0},
      {dtInteger, sdtAutoInc, 0, 0, ftAutoInc, 0},
      {dtInteger, sdtNone, 0, 0, ftInteger, 0},
      {dtFloat, sdtMoney, 0, 0, ftCurrency, 0},
      {dtBCD, sdtNone, 0, 2, ftBCD, 2},
      {dtBytes, sdtNone, 16, 0, ftBytes, 16},
      {dtVarBytes, sdtNone, 64, 0, ftVarBytes, 64},
      {dtTimeStamp, sdtNone, 0, 0, ftDateTime, 0},
      {dtWord, sdtNone, 0, 0, ftWord, 0},
      {13, sdtNone, 0, 0, ftInteger, 0},
      {19, sdtNone, 0, 0, ftLargeint, 0},
      {14, sdtNone, 0, 0, ftUnknown, 0},
      {23, sdtNone, 0, 0, ftDataSet, 0},
      {24, sdtNone, 0, 0, ftUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "data type " << int(c.dataType) << " sub-type "
                                    << int(c.subType));
    TKOLVEXFieldDefinition d;
    d.FieldNum = 7;
    d.FieldName = "金額";
    d.DataType = c.dataType;
    d.SubType = c.subType;
    d.Length = c.length;
    d.Decimals = c.decimals;
    d.Required = true;
    d.Default = "0";
    d.Minimum = "-5";
    d.Maximum = "5";
    d.Description = "amount";
    d.CharCase = 2;
    d.Compression = 6;
    int fieldNo = 0;
    std::string name, def, min, max, description;
    // The type and size start at values that no row expects, so an output the conversion forgot to
    // set shows up as a mismatch.
    TFieldType type = ftVariant;
    uint16_t size = 999;
    bool required = false;
    uint8_t charCase = 0, compression = 0;
    FieldDefinitionToFieldDef(d, fieldNo, name, type, size, required, def, min, max,
                              description, charCase, compression);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(fieldNo, 7);
    EXPECT_EQ(name, "金額");
    EXPECT_TRUE(required);
    // The four texts differ from each other, so joining them in order also catches two outputs
    // that were swapped.
    EXPECT_EQ(def + "|" + min + "|" + max + "|" + description, "0|-5|5|amount");
    EXPECT_EQ(charCase, 2);
    EXPECT_EQ(compression, 6);
  }
}

// The two numberings agree up to 5 and then part: engine kind 6 is stAlterTable, which stands at
// position 7 of the enumeration, and stCreateIndex at position 6 is engine kind 16. A plain cast
// would therefore report wrong kinds.
TEST(ComponentTypes, StatementKindsMapToTheFrameworksOrder) {
  const std::pair<uint8_t, TSQLStatementType> cases[] = {
      {0, stUnknown},         {1, stSelect},          {5, stCreateTable},
      {6, stAlterTable},      {7, stEmptyTable},      {13, stUpgradeTable},
      {14, stDropTable},      {15, stRenameTable},    {16, stCreateIndex},
      {17, stDropIndex},      {18, stStartTransaction}, {20, stCommitTransaction},
      {22, stRestore},        {23, stUnknown},        {255, stUnknown},
  };
  for (const auto& [kind, type] : cases) EXPECT_EQ(ConvertStatementType(kind), type) << int(kind);
}

TEST(ComponentTypes, RightsRoundTripAndDropUnknownBits) {
  // All sixteen bits are set, but only bits 0 to 10 have an element, so the upper five must
  // vanish.
  EXPECT_EQ(EngineRightsToDatabaseRights(0xFFFF),
            (TDatabaseRights{drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop,
                             drRename, drMaintain, drBackup, drRestore}));
  EXPECT_EQ(DatabaseRightsToEngineRights({drRead, drBackup}), (1u << 0) | (1u << 9));
  // 0x0402 is bit 10 plus bit 1, the last element and the second one.
  EXPECT_EQ(EngineRightsToDatabaseRights(0x0402), (TDatabaseRights{drInsert, drRestore}));
  EXPECT_EQ(EngineRightsToProcedureRights(0xFF), TProcedureRights{prExecute});
  // Only bit 0 has a meaning here, and 0xFE is every bit except that one, so the set is empty.
  EXPECT_EQ(EngineRightsToProcedureRights(0xFE), TProcedureRights{});
  EXPECT_EQ(ProcedureRightsToEngineRights({prExecute}), 1);
}

TEST(ComponentTypes, EngineErrorCarriesItsCodeContextAndText) {
  ErrorContext context;
  context.TableName = "仕訳";
  context.IndexName = "ByDate";
  try {
    // This call has to throw. The handler returns from the test, so the failure at the end is
    // reached only when nothing was raised.
    GetEngineManager()->RaiseError(KOLVEX_KEYVIOL, context);
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9729);
    EXPECT_EQ(e.ErrorTableName, "仕訳");
    EXPECT_STREQ(e.what(),
                 "KOLVEX Engine Error # 9729 Duplicate key found in the index 'ByDate' of the "
                 "table '仕訳'");
    return;
  }
  ADD_FAILURE() << "no engine error";
}

// The list matches in both directions: a stored "acc*" finds the longer ACCOUNT, and a searched
// LEDGERS finds the shorter stored word when only 6 characters count. Case plays no part in
// either.
TEST(ComponentTypes, WordListSearchesAsTheEnginesList) {
  TKOLVEXStringList words;
  words.Add("ledger");
  words.Add("acc*");
  int index = 0;
  EXPECT_TRUE(words.FindUsingPartials("ACCOUNT", index));
  EXPECT_EQ(words.Strings(index), "acc*");
  index = 0;
  EXPECT_TRUE(words.FindPartial("LEDGERS", index, 6));
  EXPECT_FALSE(words.FindUsingPartials("journal", index));
}

}  // namespace
}  // namespace kolvex::comp
