// Field and index definitions of a table component: the size and type rules, the
// collection rules with their messages, and the engine form both ways.
#include "engine/components/field_defs.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/components/index_defs.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// Checks the field and index definitions of a table component and their conversion to engine
// records, without opening a table. Each test builds its own TKOLVEXTable and works on its
// definition collections directly. Errors are compared as message text through ErrorOf, where an
// empty string means that nothing was raised. The field tests cover sizes, copying between engine
// and platform definitions, cut texts and mapped types; the index tests cover names, the search by
// fields and the way from field names to key numbers and back.
TEST(FieldDefsTest, SizeFollowsTypeAndIsChecked) {
  TKOLVEXTable t;
  TKOLVEXFieldDef* d = t.FieldDefs().Add("Name", db::ftString, 40);
  EXPECT_EQ(d->Size(), 40);
  // Setting the type resets the size even when the type stays the same, so 40 falls back to the
  // string default of 20.
  d->SetDataType(db::ftString);
  EXPECT_EQ(d->Size(), 20);
  d->SetSize(40);
  EXPECT_EQ(d->Size(), 40);
  struct Case {
    db::TFieldType type;
    int size;
    bool ok;
  };
  // The pairs sit on the limits: 512 is the last size a string accepts and 513 the first it
  // refuses, and ftBCD turns at 32 and 33.
  const Case cases[] = {
      {db::ftString, 512, true},  {db::ftString, 513, false}, {db::ftBytes, 1, true},
      {db::ftBCD, 32, true},      {db::ftBCD, 33, false},
      {db::ftString, 65536 + 10, false},  // must not wrap to 10
      {db::ftString, -1, false},  {db::ftInteger, 4, false},
  };
  for (const Case& c : cases) {
    // A bare AddFieldDef item stays in the collection when its size is refused; only Add and
    // Insert clean up after themselves.
    TKOLVEXFieldDef* f = t.FieldDefs().AddFieldDef();
    f->SetDataType(c.type);
    EXPECT_EQ(ErrorOf([&] { f->SetSize(c.size); }).empty(), c.ok) << c.type << " " << c.size;
  }
  // Taken after the loop, whose eight items are still there: with "Name" that makes nine.
  const int count = t.FieldDefs().Count();
  EXPECT_EQ(ErrorOf([&] { t.FieldDefs().Add("", db::ftInteger); }), "項目名がありません");
  EXPECT_EQ(ErrorOf([&] { t.FieldDefs().Add("Big", db::ftString, 600); }), "項目の大きさが不正です");
  EXPECT_EQ(t.FieldDefs().Count(), count);  // the failed item went again
  EXPECT_EQ(ErrorOf([&] { t.FieldDefs().Find("Nope"); }), "項目 'Nope' が見つかりません");
  // The search ignores case, and the pointer from the first Add is still valid after all the later
  // additions.
  EXPECT_EQ(t.FieldDefs().Find("name"), d);
}

TEST(FieldDefsTest, AssignCarriesEngineProperties) {
  TKOLVEXTable a, b;
  TKOLVEXFieldDef* src = a.FieldDefs().Add(3, "Code", db::ftString, 8, true, "'X'", "'A'", "'Z'",
                                           "Account code", db::fcUpperCase, 0);
  // A fresh item in another table's collection, so every value checked below can only have come
  // from Assign.
  TKOLVEXFieldDef* dst = b.FieldDefs().AddFieldDef();
  dst->Assign(*src);
  EXPECT_EQ(dst->FieldNo(), 3);
  EXPECT_EQ(dst->Name(), "Code");
  EXPECT_EQ(dst->Size(), 8);
  EXPECT_TRUE(dst->Required());
  EXPECT_EQ(dst->GetDefaultValue(), "'X'");
  EXPECT_EQ(dst->GetMaxValue(), "'Z'");
  EXPECT_EQ(dst->GetDescription(), "Account code");
  EXPECT_EQ(dst->GetCharCase(), db::fcUpperCase);

  // The platform's own list of table b, separate from the collection that b.FieldDefs() returns.
  db::TFieldDef* plain = b.db::TDataSet::FieldDefs().AddFieldDef();
  src->AssignTo(*plain);
  EXPECT_EQ(plain->Name(), "Code");
  EXPECT_EQ(plain->DataType(), db::ftString);
  EXPECT_EQ(plain->Size(), 8);
  // The way through a platform definition keeps name, type and size but drops the engine's
  // properties, so the description of this new item stays empty.
  TKOLVEXFieldDef* back = b.FieldDefs().AddFieldDef();
  back->Assign(*plain);
  EXPECT_EQ(back->Size(), 8);
  EXPECT_EQ(back->GetDescription(), "");
}

TEST(FieldDefsTest, EngineDefinitionCutsTextsOnCharacterBoundaries) {
  TKOLVEXTable t;
  const std::string longName = std::string(59, 'n') + "名";  // 62 bytes
  const std::string longText = std::string(99, 'd') + "説";  // 102 bytes
  TKOLVEXFieldDef* d =
      t.FieldDefs().Add(longName, db::ftFixedChar, 30, true, longText, "", "", longText);
  TKOLVEXFieldDefinition e = BuildEngineFieldDefinition(*d, 4);
  EXPECT_EQ(e.FieldNum, 4);
  // The limit of 60 bytes falls inside the three-byte character that starts after byte 59, so the
  // whole character goes and 59 bytes remain. The texts behave alike at 100, leaving 99.
  EXPECT_EQ(e.FieldName, std::string(59, 'n'));
  EXPECT_EQ(e.Description, std::string(99, 'd'));
  EXPECT_EQ(e.Default, std::string(99, 'd'));
  EXPECT_EQ(e.DataType, dtString);
  EXPECT_EQ(e.SubType, sdtFixedChar);
  EXPECT_EQ(e.Length, 30);
  EXPECT_TRUE(e.Required);

  struct Case {
    db::TFieldType type;
    uint8_t dataType, subType;
  };
  const Case cases[] = {{db::ftMemo, dtBlob, sdtMemo},       {db::ftAutoInc, dtInteger, sdtAutoInc},
                        {db::ftCurrency, dtFloat, sdtMoney}, {db::ftDateTime, dtTimeStamp, 0},
                        {db::ftBoolean, dtBoolean, 0},       {db::ftGuid, dtString, sdtGUID}};
  for (const Case& c : cases) {
    uint8_t type = 0, sub = 0;
    FieldTypeToEngineType(c.type, type, sub);
    EXPECT_EQ(type, c.dataType) << c.type;
    EXPECT_EQ(sub, c.subType) << c.type;
  }
}

TEST(IndexDefsTest, NamesOptionsAndFieldSearch) {
  TKOLVEXTable t;
  TKOLVEXIndexDefs& ix = t.IndexDefs();
  // The primary index has an empty name and only its display name is "<Primary>". A second empty
  // name is therefore refused as a duplicate and the count stays at 1.
  TKOLVEXIndexDef* primary = ix.Add("", "Code", {db::ixPrimary});
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  EXPECT_EQ(ErrorOf([&] { ix.Add("", "Name", {db::ixPrimary}); }), "インデックス名 '' が重複しています");
  EXPECT_EQ(ix.Count(), 1);
  TKOLVEXIndexDef* three = ix.Add("ByABC", "A;B;C", {});
  three->SetOptions({db::ixDescending});
  EXPECT_EQ(three->DescFields(), "A;B;C");  // every field descending
  // The reverse of the step before: naming a descending field switches the ixDescending option on.
  TKOLVEXIndexDef* two = ix.Add("ByAB", "A;B", {}, "B");
  EXPECT_TRUE(two->Options().Contains(db::ixDescending));
  ix.SetUpdated(true);  // defined here, not read from a table
  // ByABC was added earlier and also begins with A and B, but the index with exactly these fields
  // wins. For "A" alone no index is exact, so the first one starting with it is returned, which is
  // ByABC.
  EXPECT_EQ(ix.GetIndexForFields("a;b", false), two);  // exact pass first
  EXPECT_EQ(ix.GetIndexForFields("A", false), three);  // then the prefix pass
  EXPECT_EQ(ix.GetIndexForFields("A;B;C;D", false), nullptr);
  EXPECT_EQ(ix.GetIndexForFields("A;B", true), nullptr);  // none is case-insensitive
  EXPECT_EQ(ErrorOf([&] { ix.FindIndexForFields("Name"); }),
            "項目 'Name' のインデックスを持っていません");
  EXPECT_EQ(ErrorOf([&] { ix.Find("Gone"); }), "インデックス 'Gone' が見つかりません");
}

TEST(IndexDefsTest, EngineFormRoundTripsSystemFieldsAndDescendingFields) {
  TKOLVEXTable t;
  t.FieldDefs().Add("Code", db::ftInteger);
  t.FieldDefs().Add("Name", db::ftString, 20);
  // Name is the second field definition and becomes 2. The system fields are not among the
  // definitions and get the fixed numbers 65535 and 65534; their names are matched without regard
  // to case.
  TKOLVEXIndexDefinition e = BuildEngineIndexDefinition(
      t.FieldDefs(), "ByName", "Name;recordid;RecordHash", {db::ixUnique, db::ixCaseInsensitive},
      "Name", icFull, true);
  EXPECT_EQ(e.KeyFieldCount, 3);
  EXPECT_EQ(e.KeyFields[0], 2);
  EXPECT_EQ(e.KeyFields[1], 65535);
  EXPECT_EQ(e.KeyFields[2], 65534);
  EXPECT_TRUE(e.KeyDescendingFields[0]);
  EXPECT_FALSE(e.KeyDescendingFields[1]);
  EXPECT_TRUE(e.KeyUnique);
  EXPECT_TRUE(e.KeyCaseInsensitive);
  EXPECT_EQ(e.KeyCompressionType, icFull);
  EXPECT_EQ(ErrorOf([&] { BuildEngineIndexDefinition(t.FieldDefs(), "X", "Nope", {}, "", icNone, false); }),
            "項目 'Nope' が見つかりません");

  std::string name, fields, desc;
  db::TIndexOptions options;
  TIndexCompression compression = icNone;
  bool noStats = false;
  ReadEngineIndexDefinition(t.FieldDefs(), e, 0, name, fields, options, desc, compression, noStats);
  EXPECT_EQ(name, "ByName");
  // The system fields come back in their own spelling: "recordid" went in and "RecordID" comes
  // out.
  EXPECT_EQ(fields, "Name;RecordID;RecordHash");
  EXPECT_EQ(desc, "Name");
  // Nothing in the record was built as primary; the option comes from the position argument 0. The
  // second read passes 2 and gets no ixPrimary.
  EXPECT_TRUE(options.Contains(db::ixPrimary));
  EXPECT_TRUE(options.Contains(db::ixUnique));
  EXPECT_EQ(compression, icFull);
  EXPECT_TRUE(noStats);
  e.KeyFields[0] = 9;  // beyond the definitions: left out
  ReadEngineIndexDefinition(t.FieldDefs(), e, 2, name, fields, options, desc, compression, noStats);
  EXPECT_EQ(fields, "RecordID;RecordHash");
  EXPECT_FALSE(options.Contains(db::ixPrimary));
}

}  // namespace
}  // namespace kolvex::comp
