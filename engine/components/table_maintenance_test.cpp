// Creation and maintenance of tables through the table component, on real files: the
// application's work-table path, the refusals before anything is written, index
// building over duplicates, and data moved out and back in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::EngineCodeOf;
using testing_tables::ErrorOf;

class TableMaintenanceTest : public testing_tables::BooksFixture {
 protected:
  // The work table of the application: A;B primary, C free text.
  TKOLVEXTable& WorkTable(const std::string& Name) {
    TKOLVEXTable& t = NewTable(Name);
    t.FieldDefs().Add("A", db::ftString, 10);
    t.FieldDefs().Add("B", db::ftInteger);
    t.FieldDefs().Add("C", db::ftString, 20);
    t.IndexDefs().Add("", "A;B", {db::ixPrimary, db::ixUnique});
    return t;
  }
  static void Fill(TKOLVEXTable& T, const std::vector<std::tuple<std::string, int, std::string>>& Rows) {
    for (const auto& [a, b, c] : Rows) {
      T.Append();
      T.FieldByName("A")->SetAsString(a);
      T.FieldByName("B")->SetAsInteger(b);
      T.FieldByName("C")->SetAsString(c);
      T.Post();
    }
  }
  static std::vector<std::string> Contents(TKOLVEXTable& T) {
    std::vector<std::string> rows;
    T.First();
    while (!T.Eof()) {
      rows.push_back(T.FieldByName("A")->AsString() + "|" + T.FieldByName("B")->AsString() + "|" +
                     T.FieldByName("C")->AsString());
      T.Next();
    }
    return rows;
  }
};

TEST_F(TableMaintenanceTest, WorkTableRoad) {
  TKOLVEXTable& t = WorkTable("Work");
  t.CreateTable();
  EXPECT_EQ(t.FieldDefs()[2]->FieldNo(), 3);
  t.Open();
  Fill(t, {{"x", 1, "one"}, {"x", 2, "two"}, {"y", 1, "three"}});
  const std::vector<std::string> before = Contents(t);
  t.Close();
  EXPECT_EQ(EngineCodeOf([&] { t.CreateTable(); }), KOLVEX_TABLEEXISTS);
  t.Open();
  EXPECT_EQ(Contents(t), before);

  // A table opened shared cannot be emptied; a closed one can.
  EXPECT_EQ(EngineCodeOf([&] { t.EmptyTable(); }), KOLVEX_NEEDEXCLACCESS);
  EXPECT_EQ(Contents(t), before);

  // Export and import, save and load give the same records.
  const std::string file = dir.str() + "/work.csv";
  t.ExportTable(file, ',', true, nullptr, "yyyy/mm/dd", "hh:nn:ss", '.');
  db::TMemoryStream stream;
  t.SaveToStream(stream);
  t.Close();

  // A closed table works through a temporary cursor; an unknown column is refused.
  db::TMemoryStream closedStream;
  t.SaveToStream(closedStream);
  EXPECT_EQ(closedStream.Size(), stream.Size());
  db::TStringList columns;
  columns.Add("A");
  columns.Add("Z");
  EXPECT_EQ(ErrorOf([&] { t.ExportTable(file, ',', false, &columns, "", "", '.'); }),
            "項目 'Z' が見つかりません");

  TKOLVEXTable& imported = WorkTable("Imported");
  imported.CreateTable();
  imported.ImportTable(file, ',', true, nullptr, "yyyy/mm/dd", "hh:nn:ss", '.');
  imported.Open();
  EXPECT_EQ(Contents(imported), before);
  TKOLVEXTable& loaded = WorkTable("Loaded");
  loaded.CreateTable();
  loaded.Open();
  loaded.LoadFromStream(stream);
  EXPECT_EQ(Contents(loaded), before);

  t.EmptyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();

  t.RenameTable("Renamed");
  EXPECT_EQ(t.GetTableName(), "Renamed");
  EXPECT_TRUE(t.Exists());
  TKOLVEXTable& old = NewTable("Work");
  EXPECT_FALSE(old.Exists());
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

// A table open on a range and emptied shows, of the records written afterwards, those of
// its range alone.
TEST_F(TableMaintenanceTest, AnEmptiedTableKeepsItsRange) {
  TKOLVEXTable& t = WorkTable("Ranged");
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  Fill(t, {{"G001", 1, "a"}, {"G002", 1, "b"}, {"G002", 2, "c"}, {"G003", 1, "d"}});
  t.SetRange({db::Variant(std::string("G002"))}, {db::Variant(std::string("G002"))});
  ASSERT_EQ(Contents(t), (std::vector<std::string>{"G002|1|b", "G002|2|c"}));
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  Fill(t, {{"G001", 5, "e"}, {"G002", 7, "f"}, {"G003", 2, "g"}, {"G002", 3, "h"}, {"G000", 1, "i"},
           {"G004", 1, "j"}});
  EXPECT_EQ(Contents(t), (std::vector<std::string>{"G002|3|h", "G002|7|f"}));
  EXPECT_EQ(t.RecordCount(), 2);
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 6);
}

TEST_F(TableMaintenanceTest, CreateTableRefusesBadDefinitionsBeforeWriting) {
  struct Case {
    const char* what;
    std::function<void(TKOLVEXTable&)> define;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two primaries",
       [](TKOLVEXTable& t) { t.IndexDefs().Add("Second", "B", {db::ixPrimary}); },
       "Only one primary index allowed per table"},
      {"an index over a missing field",
       [](TKOLVEXTable& t) { t.IndexDefs().Add("ByZ", "Z", {}); }, "項目 'Z' が見つかりません"},
      {"31 secondary indexes",
       [](TKOLVEXTable& t) {
         for (int i = 0; i < 31; ++i) t.IndexDefs().Add(testing_support::NumberedName("I", i), "C", {});
       },
       "at most 30 secondary indexes"},
      {"1025 fields",
       [](TKOLVEXTable& t) {
         for (int i = 0; i < 1022; ++i) t.FieldDefs().Add(testing_support::NumberedName("F", i), db::ftInteger);
       },
       "at most 1024 fields"},
  };
  for (const Case& c : cases) {
    TKOLVEXTable& t = WorkTable(std::string("Bad") + std::to_string(&c - cases.data()));
    c.define(t);
    EXPECT_NE(ErrorOf([&] { t.CreateTable(); }).find(c.message), std::string::npos) << c.what;
    EXPECT_FALSE(t.Exists()) << c.what;
  }
}

TEST_F(TableMaintenanceTest, PrimaryDefinedSecondGoesFirst) {
  TKOLVEXTable& t = NewTable("Order");
  t.FieldDefs().Add("A", db::ftString, 10);
  t.FieldDefs().Add("B", db::ftInteger);
  t.IndexDefs().Add("ByB", "B", {});
  t.IndexDefs().Add("", "A", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  ASSERT_TRUE(t.IndexDefs()[0]->Options().Contains(db::ixPrimary));
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs()[0]->Fields(), "A");
  EXPECT_EQ(t.IndexDefs()[1]->Name(), "ByB");
}

TEST_F(TableMaintenanceTest, AlterTableKeepsNumbersAndRecords) {
  TKOLVEXTable& t = WorkTable("Alter");
  t.CreateTable();
  t.Open();
  Fill(t, {{"a", 1, "one"}, {"b", 2, "two"}});
  t.Close();
  // C is dropped and D added: D is numbered after every number the table has used (not
  // C's, which would carry C's values into D), A and B keep theirs.
  t.FieldDefs().Update();
  t.FieldDefs().Delete(2);
  t.FieldDefs().Add("D", db::ftInteger);
  std::vector<int> causes;
  t.OnDataLost = [&](TKOLVEXTable&, int Cause, const std::string&, bool& Continue, bool&) {
    causes.push_back(Cause);
    Continue = true;
  };
  t.AlterTable();
  // Asked only about the deletion of C (once per record), never a conversion into D.
  EXPECT_EQ(causes, (std::vector<int>{3, 3}));
  EXPECT_EQ(t.FieldDefs()[0]->FieldNo(), 1);
  EXPECT_EQ(t.FieldDefs()[1]->FieldNo(), 2);
  EXPECT_EQ(t.FieldDefs()[2]->FieldNo(), 4);
  t.Open();
  ASSERT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(t.Fields()[2]->FieldName(), "D");
  t.First();
  EXPECT_EQ(t.FieldByName("A")->AsString() + t.FieldByName("B")->AsString(), "a1");
  EXPECT_TRUE(t.FieldByName("D")->IsNull());
  EXPECT_EQ(t.RecordCount(), 2);
}

// A reopened table reads its fields where the new layout puts them, not where the
// cursor it had before kept them.
TEST_F(TableMaintenanceTest, FieldsReadAfterTheLayoutChangedBetweenOpens) {
  TKOLVEXTable& t = WorkTable("Grow");
  t.CreateTable();
  t.Open();
  Fill(t, {{"a", 7, "seven"}, {"b", 8, "eight"}});
  EXPECT_EQ(Contents(t), (std::vector<std::string>{"a|7|seven", "b|8|eight"}));
  t.Close();
  t.FieldDefs().Update();
  t.FieldDefs()[0]->SetSize(40);  // A grows: B and C move further into the record
  t.AlterTable();
  t.Open();
  EXPECT_EQ(Contents(t), (std::vector<std::string>{"a|7|seven", "b|8|eight"}));
  t.Last();
  t.Edit();
  t.FieldByName("A")->SetAsString(std::string(39, 'z'));
  t.Post();
  EXPECT_EQ(t.FieldByName("A")->AsString(), std::string(39, 'z'));
  EXPECT_EQ(t.FieldByName("C")->AsString(), "eight");
}

TEST_F(TableMaintenanceTest, IndexesAddedOverDuplicatesAndDeleted) {
  TKOLVEXTable& t = WorkTable("Dup");
  t.CreateTable();
  t.Open();
  Fill(t, {{"a", 1, "same"}, {"b", 2, "same"}, {"c", 3, "other"}});
  const std::vector<std::string> before = Contents(t);
  // A unique index over duplicates asks; Continue false changes nothing.
  int asked = 0;
  t.OnDataLost = [&](TKOLVEXTable&, int Cause, const std::string&, bool& Continue, bool&) {
    ++asked;
    EXPECT_EQ(Cause, 1);  // key violation
    Continue = false;
  };
  t.Close();
  t.SetExclusive(true);
  t.Open();
  t.AddIndex("ByC", "C", {db::ixUnique});  // abandoned
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Contents(t), before);
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 1);

  // Descending without descending fields: every field descends.
  t.AddIndex("ByBDown", "B", {db::ixDescending});
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs()[1]->DescFields(), "B");
  t.SetIndexName("ByBDown");
  EXPECT_EQ(Contents(t).front(), "c|3|other");
  // Deleting the active index leaves the table in primary order.
  t.DeleteIndex("ByBDown");
  EXPECT_EQ(t.GetIndexName(), "");
  EXPECT_EQ(Contents(t), before);
  t.Close();
  EXPECT_TRUE(t.VerifyTable());
}

}  // namespace
}  // namespace kolvex::comp
