// The record of an engine event as a one-record dataset: it reads and writes the
// cursor's buffer, so that what a handler assigns is what the engine stores.
#include "engine/components/record_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

class RecordDataSetTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    TKOLVEXTable& t = NewTable("people");
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 20);
    t.FieldDefs().Add("Notes", db::ftMemo);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    testing_tables::CreateTableFromDefs(*books, t);
    t.Open();
    t.AppendRecord({db::Variant(1), db::Variant("Ann"), db::Variant("memo")});
    t.Close();
  }
};

TEST_F(RecordDataSetTest, HandlerWritesGoIntoTheCursorBufferAndAreStored) {
  TKOLVEXCursor c(books->GetHandle(), false);
  c.SetTableName("people");
  c.OpenCursor();
  std::vector<uint8_t> row(c.RecordSize()), old(c.RecordSize());
  ASSERT_EQ(c.GetNextRecord(row.data()), 0);
  ASSERT_EQ(c.GetCurrentRecord(row.data(), true), 0);
  old = row;

  TKOLVEXRecord record;
  record.Attach(&c, 1, row.data(), old.data(), false);
  EXPECT_EQ(record.FieldCount(), 3);
  EXPECT_EQ(record.RecNo(), 1);
  EXPECT_EQ(record.RecordSize(), c.RecordSize());
  EXPECT_EQ(record.RecordHash().size(), 32u);
  TKOLVEXRecordDataSet& ds = record.DataSet();
  EXPECT_EQ(ds.RecordCount(), 1);
  int seen = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++seen;
  EXPECT_EQ(seen, 1);
  ds.Last();
  EXPECT_EQ(record.FieldByName("ID")->AsInteger(), 1);
  // A BLOB stream for writing on an event record outside an edit reads instead.
  EXPECT_EQ(record.CreateBlobStream(record.FieldByName("Notes"), db::bmWrite)->ReadAll(), "memo");

  record.BeginEdit();
  EXPECT_TRUE(record.IsEditing());
  record.FieldByName("Name")->SetAsString("Bea");
  EXPECT_EQ(record.FieldByName("Name")->OldValue().AsString(), "Ann");
  // Old values of an event record are read only: writing one is ignored.
  EXPECT_EQ(ErrorOf([&] { ds.SetStateFieldValue(db::dsOldValue, record.FieldByName("Name"), db::Variant("x")); }), "");
  EXPECT_EQ(record.FieldByName("Name")->OldValue().AsString(), "Ann");
  record.EndEdit();
  EXPECT_FALSE(record.IsEditing());
  EXPECT_TRUE(record.Fields()[1]->AsString() == "Bea");

  char name[21] = {};
  bool blank = true;
  c.GetField(2, row.data(), name, blank);
  EXPECT_EQ(std::string(name), "Bea");
  c.ModifyRecord(row.data());
  c.CloseCursor(false);

  TKOLVEXTable& t = NewTable("people");
  t.Open();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Bea");
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "memo");
}

}  // namespace
}  // namespace kolvex::comp
