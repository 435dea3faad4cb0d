/*
 * Compares plan and type texts with literal strings, so any change of wording shows up here.
 * Enumerators without a text are expected to give an empty string, not an error.
 */
#include "engine/core/text/plan_texts.h"

#include <gtest/gtest.h>

#include "engine/core/data_types.h"

namespace kolvex {
namespace {

TEST(PlanTexts, PlanAndTypeTexts) {
  EXPECT_EQ(OptimizeLevelName(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(JoinTypeName(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeName(jtRightOuter), "");
  EXPECT_EQ(MergeTypeName(mtIntersectAll), "INTERSECT ALL");
  EXPECT_EQ(MergeTypeName(mtNone), "");
  struct Case {
    uint8_t type, sub;
    uint16_t size, decimals;
    const char* text;
  };
  // Character types print one less than their size (41 gives 40), while byte types print it
  // unchanged (16 gives 16). The last row passes a type code that matches no case and so expects
  // an empty text.
  const Case cases[] = {
      {dtString, sdtNone, 41, 0, "VARCHAR(40)"},  {dtString, sdtFixedChar, 11, 0, "CHAR(10)"},
      {dtString, sdtWideString, 21, 0, "WIDECHAR(20)"}, {dtString, sdtGUID, 39, 0, "GUID"},
      {dtBlob, sdtMemo, 0, 0, "MEMO"},            {dtBlob, sdtGraphic, 0, 0, "GRAPHIC"},
      {dtBlob, sdtNone, 0, 0, "BLOB"},            {dtInteger, sdtAutoInc, 4, 0, "AUTOINC"},
      {dtFloat, sdtMoney, 8, 0, "MONEY"},         {dtFloat, sdtNone, 8, 0, "FLOAT"},
      {dtBCD, sdtNone, 34, 2, "DECIMAL(0,2)"},    {dtBytes, sdtNone, 16, 0, "BYTES(16)"},
      {dtVarBytes, sdtNone, 100, 0, "VARBYTES(100)"}, {dtLargeInt, sdtNone, 8, 0, "LARGEINT"},
      {dtTimeStamp, sdtNone, 8, 0, "TIMESTAMP"},  {13, sdtNone, 0, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLDataTypeName(c.type, c.sub, c.size, c.decimals), c.text);
}

}  // namespace
}  // namespace kolvex
