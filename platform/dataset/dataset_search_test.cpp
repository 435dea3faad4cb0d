// Calculated and lookup fields, master/detail links, Locate and Lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset_for_tests.h"

namespace db {
namespace {

using testing::ColumnDef;
using testing::MemoryDataSet;

// Department 3 has no employees, which gives the master/detail test its empty detail.
std::unique_ptr<MemoryDataSet> Departments() {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<ColumnDef>{{"DEPT_ID", ftInteger}, {"DEPT_NAME", ftString, 20}});
  ds->Open();
  ds->AppendRecord({Variant(1), Variant("総務部")});
  ds->AppendRecord({Variant(2), Variant("経理部")});
  ds->AppendRecord({Variant(3), Variant("Empty dept")});
  ds->First();
  return ds;
}

// Employees: (ID, NAME, DEPT, SALARY).
std::unique_ptr<MemoryDataSet> Employees() {
  auto ds = std::make_unique<MemoryDataSet>(std::vector<ColumnDef>{
      {"ID", ftInteger}, {"NAME", ftString, 20}, {"DEPT", ftInteger}, {"SALARY", ftCurrency}});
  ds->Open();
  ds->AppendRecord({Variant(1), Variant("Tanaka"), Variant(1), Variant(300000.0)});
  ds->AppendRecord({Variant(2), Variant("Suzuki"), Variant(2), Variant(280000.0)});
  ds->AppendRecord({Variant(3), Variant("Takahashi"), Variant(1), Variant(350000.0)});
  ds->AppendRecord({Variant(4), Variant("ＡＢＣ商事"), Variant(2), Variant(200000.0)});
  // No department has number 9, so this row tests a lookup without a match and, in the
  // master/detail test, a master key edited to 9.
  ds->AppendRecord({Variant(5), Variant("Sato"), Variant(9), Variant(100000.0)});
  // Closed again so that a test can add fields or set a master source before it opens the dataset.
  ds->Close();
  return ds;
}

// Persistent data fields for every definition, so calculated fields can join them.
void CreateDataFields(MemoryDataSet& ds) {
  ds.FieldDefs().Update();
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs()[i]->CreateField(&ds);
}

TEST(DataSetSearchTest, CalculatedAndLookupFields) {
  auto depts = Departments();
  auto emps = Employees();
  CreateDataFields(*emps);
  auto* bonus = new TCurrencyField(emps.get());
  bonus->SetFieldName("BONUS");
  bonus->SetFieldKind(fkCalculated);
  bonus->SetDataSet(emps.get());
  auto* deptName = new TStringField(emps.get());
  deptName->SetFieldName("DEPT_NAME");
  deptName->SetSize(20);
  deptName->SetFieldKind(fkLookup);
  deptName->SetLookupDataSet(depts.get());
  // The record's DEPT is searched for in DEPT_ID of depts, and the DEPT_NAME of the row found
  // comes back: DEPT 2 gives 経理部. Leaving one of these settings empty makes BindFields refuse the
  // field.
  deptName->SetKeyFields("DEPT");
  deptName->SetLookupKeyFields("DEPT_ID");
  deptName->SetLookupResultField("DEPT_NAME");
  deptName->SetDataSet(emps.get());
  int calcRuns = 0;
  emps->OnCalcFields = [&](TDataSet& ds) {
    ++calcRuns;
    ds.FieldByName("BONUS")->SetAsFloat(ds.FieldByName("SALARY")->AsFloat() * 0.1);
  };
  emps->Open();

  struct Row {
    std::string name, dept;
    double bonus;
  };
  std::vector<Row> rows;
  for (emps->First(); !emps->Eof(); emps->Next())
    rows.push_back({emps->FieldByName("NAME")->AsString(), emps->FieldByName("DEPT_NAME")->AsString(),
                    emps->FieldByName("BONUS")->AsFloat()});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].dept, "総務部");
  EXPECT_EQ(rows[1].dept, "経理部");
  EXPECT_EQ(rows[4].dept, "") << "no department 9";
  EXPECT_DOUBLE_EQ(rows[2].bonus, 35000.0);
  // How often the handler runs depends on how records are fetched and recomputed, so the test asks
  // only that it ran.
  EXPECT_GT(calcRuns, 0);

  // Editing a key field recomputes the lookup at once; the calculated values are not stored.
  emps->First();
  emps->Edit();
  emps->FieldByName("DEPT")->SetAsInteger(2);
  EXPECT_EQ(emps->FieldByName("DEPT_NAME")->AsString(), "経理部");
  emps->FieldByName("SALARY")->SetAsFloat(500000);
  EXPECT_DOUBLE_EQ(emps->FieldByName("BONUS")->AsFloat(), 50000.0);
  // Cancel must bring back the lookup value along with the stored ones: DEPT is 1 again, so the
  // name is 総務部 again.
  emps->Cancel();
  EXPECT_EQ(emps->FieldByName("DEPT_NAME")->AsString(), "総務部");
  EXPECT_FALSE(emps->FieldByName("DEPT_NAME")->IsNull());

  // A lookup dataset that is closed gives no value.
  depts->Close();
  // Refresh makes CalcLookupValue run again; it now finds the lookup dataset inactive and stores
  // null.
  emps->Refresh();
  EXPECT_TRUE(emps->FieldByName("DEPT_NAME")->IsNull());

  // Lookup definitions must be complete.
  emps->Close();
  deptName->SetLookupResultField("");
  EXPECT_THROW(emps->Open(), rtl::EDatabaseError);
  EXPECT_FALSE(emps->Active());
}

TEST(DataSetSearchTest, LocateAndLookup) {
  auto emps = Employees();
  emps->Open();
  struct Case {
    const char* fields;
    Variant keys;
    TLocateOptions options;
    int foundId;  // 0: not found
  };
  // The expected ID is that of the first match in record order. "Taka" as a prefix passes over
  // Tanaka and finds record 3, while "ta" without case already stops at Tanaka, record 1. The last
  // two rows check that keys are compared by value across types: an integer against a currency
  // field, and the text "9" against an integer field.
  const std::vector<Case> cases = {
      {"NAME", Variant("Suzuki"), {}, 2},
      {"NAME", Variant("suzuki"), {}, 0},
      {"NAME", Variant("suzuki"), {loCaseInsensitive}, 2},
      {"NAME", Variant("Taka"), {}, 0},
      {"NAME", Variant("Taka"), {loPartialKey}, 3},
      {"NAME", Variant("ta"), {loPartialKey}, 0},
      {"NAME", Variant("ta"), {loPartialKey, loCaseInsensitive}, 1},
      {"NAME", Variant("ａｂｃ"), {loPartialKey, loCaseInsensitive}, 4},
      {"DEPT;NAME", VarArrayOf({Variant(1), Variant("Ta")}), {loPartialKey}, 1},
      {"DEPT;NAME", VarArrayOf({Variant(1), Variant("Takahashi")}), {}, 3},
      {"DEPT;NAME", VarArrayOf({Variant(2), Variant("Takahashi")}), {}, 0},
      {"SALARY", Variant(350000), {}, 3},
      {"DEPT", Variant("9"), {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + VarToStr(c.keys.IsArray() ? c.keys[c.keys.ArrayCount() - 1] : c.keys));
    // Starting on record 5 shows that a failed search leaves the active record alone. The "9" case
    // also ends on 5, so there only the returned flag tells a hit from a miss.
    emps->Last();
    bool found = emps->Locate(c.fields, c.keys, c.options);
    EXPECT_EQ(found, c.foundId != 0);
    EXPECT_EQ(emps->FieldByName("ID")->AsInteger(), c.foundId ? c.foundId : 5) << "not found: stays";
  }
  EXPECT_THROW(emps->Locate("NOPE", Variant(1), {}), rtl::EDatabaseError);

  // Lookup answers without moving.
  emps->First();
  EXPECT_EQ(emps->Lookup("ID", Variant(3), "NAME"), Variant("Takahashi"));
  Variant pair = emps->Lookup("NAME", Variant("Suzuki"), "ID;DEPT");
  ASSERT_TRUE(pair.IsArray());
  EXPECT_EQ(pair[0], Variant(2));
  EXPECT_EQ(pair[1], Variant(2));
  EXPECT_TRUE(emps->Lookup("ID", Variant(42), "NAME").IsNull());
  EXPECT_EQ(emps->FieldByName("ID")->AsInteger(), 1);
  // The failed Lookup above ran the cursor to the end, so Next reaches record 2 only if it first
  // goes back to the active record 1.
  emps->Next();
  EXPECT_EQ(emps->FieldByName("ID")->AsInteger(), 2) << "the cursor is back under the active record";
}

TEST(DataSetSearchTest, DetailFollowsItsMaster) {
  auto depts = Departments();
  auto emps = Employees();
  TDataSource masterSource;
  masterSource.SetDataSet(depts.get());
  emps->SetMasterSource(&masterSource);
  // The master's field comes first, then the detail's: DEPT_ID of depts selects the employees
  // whose DEPT is equal.
  emps->SetMasterFields("DEPT_ID", "DEPT");
  emps->Open();

  // Each call walks emps from the first record and leaves it at its end, so a check of the active
  // detail record has to come before it.
  auto ids = [&] {
    std::vector<int> out;
    for (emps->First(); !emps->Eof(); emps->Next()) out.push_back(emps->FieldByName("ID")->AsInteger());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  EXPECT_EQ(emps->RecordCount(), 2);
  depts->Next();
  EXPECT_EQ(emps->FieldByName("ID")->AsInteger(), 2) << "moved to the first detail of the new master";
  EXPECT_EQ(ids(), (std::vector<int>{2, 4}));
  depts->Next();
  EXPECT_TRUE(emps->IsEmpty());

  // A change of the master's key field moves the detail too.
  depts->First();
  depts->Edit();
  // The new key counts before it is posted: employee 5, the only one with DEPT 9, appears at once.
  depts->FieldByName("DEPT_ID")->SetAsInteger(9);
  EXPECT_EQ(ids(), (std::vector<int>{5}));
  depts->Cancel();
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));

  // While the master's controls are disabled the detail stays; it catches up after.
  depts->DisableControls();
  depts->Next();
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  depts->EnableControls();
  EXPECT_EQ(ids(), (std::vector<int>{2, 4}));

  // A closed master releases the detail.
  depts->Close();
  EXPECT_EQ(emps->RecordCount(), 5);

  // The master cannot follow its own detail.
  TDataSource detailSource;
  detailSource.SetDataSet(emps.get());
  EXPECT_THROW(depts->SetMasterSource(&detailSource), rtl::EDatabaseError);
  try {
    // This source still feeds emps, so pointing it at emps would make emps its own master.
    masterSource.SetDataSet(emps.get());
    FAIL() << "a source of the detail's own master chain";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular data links are not allowed");
  }
  // Locals are destroyed in reverse order, masterSource before emps, so the link is cut while both
  // still exist.
  emps->SetMasterSource(nullptr);
}

}  // namespace
}  // namespace db
