// The engine dataset core over a real table: a record near the engine's 64 KB limit
// with calculated fields, fetching past the ends, bookmarks, old values and edits that
// are closed away.
#include "engine/components/dataset.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// Runs dataset navigation, editing and calculated fields against real tables in the fixture's
// database. One helper builds a three-record table for the bookmark and old-value checks; the
// other tests define tables of their own, because calculated fields have to be added before the
// table is opened. Records are read back after moves in both directions, after a close and after a
// delete, so errors in buffer layout or position show up as wrong values.
class DataSetCoreTest : public testing_tables::BooksFixture {
 protected:
  TKOLVEXTable& People() {
    TKOLVEXTable& t = NewTable("people");
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    testing_tables::CreateTableFromDefs(*books, t);
    t.Open();
    // The records are 1:p1, 2:p2 and 3:p3; the tests rely on these exact values and on ID order.
    for (int i = 1; i <= 3; ++i) t.AppendRecord({db::Variant(i), db::Variant("p" + std::to_string(i))});
    return t;
  }
};

// A record of 126 full-width text columns is close to 64 KB; with a calculated text of
// 1,000 bytes the record buffer passes 65,535 bytes and its layout must not wrap.
TEST_F(DataSetCoreTest, RecordNearTheSizeLimitWithCalculatedFields) {
  TKOLVEXTable& t = NewTable("wide");
  t.FieldDefs().Add("ID", db::ftInteger);
  // The text alone takes 126 × 512 = 64,512 bytes. The calculated 1,000 bring it to 65,512, and
  // the ID with the buffer's own overhead carries it past 65,535.
  for (int i = 1; i <= 126; ++i) t.FieldDefs().Add(testing_support::NumberedName("F", i), db::ftString, 512);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  testing_tables::CreateTableFromDefs(*books, t);
  t.db::TDataSet::FieldDefs().Update();
  // The stored fields are created by hand so that the calculated field can stand beside them in
  // the same dataset.
  for (int i = 0; i < t.db::TDataSet::FieldDefs().Count(); ++i)
    t.db::TDataSet::FieldDefs()[i]->CreateField(&t);
  auto* calc = new db::TStringField(&t);
  calc->SetFieldName("Echo");
  calc->SetSize(1000);
  calc->SetFieldKind(db::fkCalculated);
  calc->SetDataSet(&t);
  t.OnCalcFields = [](db::TDataSet& d) {
    // 999 letters and a one-digit ID fill the 1,000 bytes exactly, and the ID in the last byte
    // exposes a cut-off text or one from another record.
    d.FieldByName("Echo")->SetAsString(std::string(999, 'e') + d.FieldByName("ID")->AsString());
  };
  t.Open();
  // Guards the test itself: with a smaller buffer, a 16-bit offset would not overflow and the
  // checks below would prove nothing.
  EXPECT_GT(t.RecBufSize(), 65535u);
  for (int id = 1; id <= 3; ++id) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    // Each record gets its own letter, 'b' for ID 1 up to 'd' for ID 3. F1 and F126 are the first
    // and last text columns, so both ends of the stored layout are covered.
    t.FieldByName("F1")->SetAsString(std::string(512, 'a' + char(id)));
    t.FieldByName("F126")->SetAsString(std::string(511, 'x') + std::to_string(id));
    t.Post();
  }
  auto check = [&](int id) {
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), id);
    EXPECT_EQ(t.FieldByName("F1")->AsString(), std::string(512, 'a' + char(id)));
    EXPECT_EQ(t.FieldByName("F126")->AsString(), std::string(511, 'x') + std::to_string(id));
    EXPECT_EQ(t.FieldByName("Echo")->AsString(), std::string(999, 'e') + std::to_string(id));
  };
  t.First();
  for (int id = 1; id <= 3; ++id, t.Next()) check(id);
  t.Last();
  // Walking back reads the records in the opposite order, so each buffer must be filled correctly
  // whichever way it is reached.
  for (int id = 3; id >= 1; --id, t.Prior()) check(id);
}

TEST_F(DataSetCoreTest, FetchingBookmarksAndOldValues) {
  TKOLVEXTable& t = People();
  t.Last();
  t.Next();  // past the last record: EOF, no error
  EXPECT_TRUE(t.Eof());
  // Running past the end keeps the last record current, so its fields and record number remain
  // readable.
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(t.RecNo(), 3);
  db::TBookmark third = t.GetBookmark();
  t.First();
  db::TBookmark first = t.GetBookmark();
  // An empty bookmark sorts after a set one, whichever side it is on; two set bookmarks follow
  // record order.
  EXPECT_EQ(t.CompareBookmarks({}, third), 1);
  EXPECT_EQ(t.CompareBookmarks(third, {}), -1);
  EXPECT_EQ(t.CompareBookmarks(first, third), -1);
  EXPECT_EQ(t.CompareBookmarks(third, third), 0);
  t.GotoBookmark(third);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "p3");
  EXPECT_TRUE(t.BookmarkValid(first));

  t.Edit();
  t.FieldByName("Name")->SetAsString("changed");
  EXPECT_EQ(t.FieldByName("Name")->OldValue().AsString(), "p3");
  // Old values can be read during an edit but not written, even though the field itself is being
  // edited.
  EXPECT_EQ(ErrorOf([&] { t.SetStateFieldValue(db::dsOldValue, t.FieldByName("Name"), db::Variant("x")); }),
            "Field 'Name' cannot be modified");
  // Closing neither posts nor asks, so after reopening the name is "p3" again and not "changed".
  t.Close();  // the pending edit goes
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "p3");
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.PhysicalRecordCount(), 3);
  EXPECT_EQ(t.GetRecordHash().size(), 32u);
  EXPECT_GT(t.GetRecordID(), 0);

  // A deleted record's bookmark is no longer valid; going there fails and stays.
  t.GotoBookmark(third);
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(third));
  // Moving away first makes the failed jump start from a record that exists.
  t.First();
  EXPECT_EQ(ErrorOf([&] { t.GotoBookmark(third); }), "Record not found");
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(DataSetCoreTest, CalculatedFieldsReadNullOutsideRecordStates) {
  TKOLVEXTable& t = NewTable("people");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.IndexDefs().Add("", "ID", {db::ixPrimary});
  testing_tables::CreateTableFromDefs(*books, t);
  t.db::TDataSet::FieldDefs().Update();
  t.db::TDataSet::FieldDefs()[0]->CreateField(&t);
  auto* calc = new db::TIntegerField(&t);
  calc->SetFieldName("Next");
  calc->SetFieldKind(db::fkCalculated);
  calc->SetDataSet(&t);
  t.OnCalcFields = [](db::TDataSet& d) {
    // The value follows from the stored ID, so the appended 5 must read as 6.
    d.FieldByName("Next")->SetAsInteger(d.FieldByName("ID")->AsInteger() + 1);
  };
  t.Open();
  t.AppendRecord({db::Variant(5)});
  EXPECT_EQ(calc->AsInteger(), 6);
  t.Edit();
  // A calculated field has no stored old value, so the request gives a clear value even in the
  // middle of an edit.
  EXPECT_TRUE(t.GetStateFieldValue(db::dsOldValue, calc).IsClear());
  t.Cancel();
}

}  // namespace
}  // namespace kolvex::comp
