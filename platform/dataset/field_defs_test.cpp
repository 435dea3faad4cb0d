// Field and index definitions, parameters, components and collections.
#include <gtest/gtest.h>

#include "platform/dataset/fields.h"
#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/dataset/params.h"
#include "platform/rtl/date_time.h"

namespace db {
namespace {

using testing::MemoryDataSet;

// Checks definitions, parameters and component ownership against an in-memory dataset. The
// definition tests build columns and indexes, look them up and turn columns into fields, including
// failures that must leave nothing behind. The parameter tests follow a value as its type changes,
// then pass it between parameter lists and dataset fields. The last test destroys linked
// components in an awkward order. Steps within a test build on one another, so counts and
// positions depend on what was added earlier.
TEST(FieldDefsTest, DefinitionsMakeFields) {
  MemoryDataSet ds({});
  TFieldDefs& defs = ds.FieldDefs();
  TFieldDef* name = defs.Add("科目名", ftString, 40, true);
  EXPECT_EQ(name->Size(), 40);
  name->SetDataType(ftString);
  EXPECT_EQ(name->Size(), 20) << "a type change resets the size to the type's default";
  // The size goes from 40 to 20 with the type change and back to 40 here; the field created below
  // is expected to carry this last value.
  name->SetSize(40);
  defs.Add("金額", ftCurrency);
  TFieldDef* fixed = defs.Add("code", ftFixedChar, 5);
  EXPECT_THROW(defs.Add("", ftInteger), rtl::EDatabaseError);
  EXPECT_THROW(defs.Add("CODE", ftInteger), rtl::EDatabaseError) << "names are unique without regard to case";
  EXPECT_EQ(defs.Find("金額")->DataType(), ftCurrency);
  try {
    defs.Find("nope");
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "項目 'nope' が見つかりません");
  }

  TField* f = name->CreateField(&ds);
  EXPECT_EQ(f->ClassName(), "TStringField");
  EXPECT_EQ(f->Size(), 40);
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->DataSet(), &ds);
  // The explicit name replaces the definition's own "code", while the fixed length still comes
  // from ftFixedChar.
  auto* code = dynamic_cast<TStringField*>(fixed->CreateField(&ds, "CODE2"));
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->FixedChar());
  EXPECT_EQ(code->FieldName(), "CODE2");
  EXPECT_EQ(ds.FieldCount(), 2);
  // The definition itself is accepted; the failure comes in CreateField, where the dataset has no
  // class for this type.
  TFieldDef* odd = defs.Add("cursor", ftCursor);
  EXPECT_THROW(odd->CreateField(&ds), rtl::EDatabaseError);
  EXPECT_EQ(ds.FieldCount(), 2) << "a failed creation leaves no field behind";
  // Deleting a field directly must also remove it from the dataset's list, taking the count from 2
  // to 1.
  delete code;
  EXPECT_EQ(ds.FieldCount(), 1);
}

TEST(FieldDefsTest, IndexDefinitions) {
  MemoryDataSet ds({});
  TIndexDefs& defs = ds.IndexDefs();
  defs.Add("", "SNo;Sub_No", {ixPrimary, ixUnique});
  defs.Add("ByDate", "hizuke;SNo", {});
  defs.Add("ByName", "name", {ixCaseInsensitive});
  try {
    // An empty name is allowed once; the primary index above already uses it.
    defs.Add("", "x", {ixPrimary});
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "インデックス名 '' が重複しています");
  }
  EXPECT_EQ(defs[0]->DisplayName(), "<Primary>");
  EXPECT_EQ(defs.GetIndexForFields("sno;sub_no", false), defs[0]) << "exact, without regard to case";
  EXPECT_EQ(defs.GetIndexForFields("hizuke", false), defs[1]) << "leading fields";
  EXPECT_EQ(defs.GetIndexForFields("SN", false), nullptr) << "a prefix of a name is not a field";
  EXPECT_EQ(defs.GetIndexForFields("name", true), defs[2]);
  EXPECT_EQ(defs.GetIndexForFields("hizuke", true), nullptr) << "not case-insensitive";
  EXPECT_THROW(defs.FindIndexForFields("kingaku"), rtl::EDatabaseError);
  EXPECT_THROW(defs.Find("ByNothing"), rtl::EDatabaseError);
  // Setting descending fields must also raise the matching option, which was absent when the index
  // was added.
  defs[1]->SetDescFields("hizuke");
  EXPECT_TRUE(defs[1]->Options().Contains(ixDescending));
}

TEST(ParamsTest, TypedValuesAndLookup) {
  TComponent owner;
  owner.SetName("Query1");
  TParams params(&owner);
  TParam* pm1 = params.CreateParam(ftUnknown, "PM1");
  params.CreateParam(ftUnknown, "KS");
  EXPECT_TRUE(pm1->IsNull());
  EXPECT_FALSE(pm1->Bound());
  pm1->SetValue(Variant(int64_t{5}));
  EXPECT_EQ(pm1->DataType(), ftLargeint) << "an untyped parameter takes the value's type";
  // A setter retypes a parameter that already has a type, here from ftLargeint to ftString.
  pm1->SetAsString("abc");
  EXPECT_EQ(pm1->DataType(), ftString);
  pm1->SetAsBoolean(true);
  EXPECT_EQ(pm1->AsString(), "True");
  pm1->SetAsDate(rtl::EncodeDate(2024, 4, 1));
  EXPECT_EQ(pm1->DataType(), ftDate);
  EXPECT_EQ(pm1->AsString(), "2024/04/01");
  pm1->Clear();
  EXPECT_TRUE(pm1->IsNull());
  EXPECT_TRUE(pm1->Bound()) << "clearing keeps the bound flag";
  EXPECT_EQ(pm1->AsInteger(), 0);
  EXPECT_EQ(params.ParamByName("ks"), params[1]);
  try {
    params.ParamByName("KE");
    FAIL();
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Query1: パラメータ 'KE' が見つかりません");
  }

  TParams other;
  other.CreateParam(ftInteger, "ks")->SetAsInteger(42);
  other.CreateParam(ftInteger, "unknown")->SetAsInteger(1);
  // Values are matched by name without regard to case: "ks" fills "KS", which keeps its spelling,
  // and "unknown" finds no partner.
  params.AssignValues(other);
  EXPECT_EQ(params[1]->AsInteger(), 42);
  EXPECT_EQ(params[1]->Name(), "KS");
  EXPECT_FALSE(params.IsEqual(other));
}

TEST(ParamsTest, FromAndToFields) {
  MemoryDataSet ds({{"CODE", ftFixedChar, 5}, {"AMOUNT", ftCurrency}});
  ds.Open();
  ds.Append();
  ds.FieldByName("CODE")->SetAsString("00012");
  ds.FieldByName("AMOUNT")->SetAsFloat(1500);
  TParams params;
  TParam* p = params.AddParam();
  p->AssignField(*ds.FieldByName("CODE"));
  EXPECT_EQ(p->Name(), "CODE");
  EXPECT_EQ(p->DataType(), ftFixedChar);
  EXPECT_EQ(p->AsString(), "00012");
  TParam* amount = params.AddParam();
  amount->Assign(*ds.FieldByName("AMOUNT"));
  // The constant counts ten-thousandths: 1500 times 10000 is 15000000.
  EXPECT_EQ(amount->AsCurrency(), Currency{15000000});
  amount->SetAsFloat(99);
  amount->AssignToField(*ds.FieldByName("AMOUNT"));
  EXPECT_EQ(ds.FieldByName("AMOUNT")->AsInteger(), 99);
}

TEST(ComponentsTest, OwnersDestroyWhatTheyOwn) {
  auto owner = std::make_unique<TComponent>();
  auto* ds = new MemoryDataSet({{"ID", ftInteger}}, owner.get());
  ds->SetName("Table1");
  auto* lookup = new MemoryDataSet({{"ID", ftInteger}}, owner.get());
  // The field belongs to the owner but is also listed by the dataset, which destroys its fields
  // too, so each side must forget the other in time.
  auto* f = new TIntegerField(owner.get());
  f->SetFieldName("L");
  f->SetFieldKind(fkLookup);
  f->SetLookupDataSet(lookup);
  f->SetDataSet(ds);
  EXPECT_EQ(owner->FindComponent("table1"), ds);
  delete lookup;  // the field hears of it
  EXPECT_EQ(f->LookupDataSet(), nullptr);
  EXPECT_EQ(ds->FieldCount(), 1);
  owner.reset();  // destroys the field, then the dataset (the sanitizer build checks this)
}

}  // namespace
}  // namespace db
