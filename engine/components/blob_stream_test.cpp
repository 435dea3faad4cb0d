// BLOB streams of a table's memo field: write mode empties, seeking past the end and
// writing extends, a position before the start is refused, the edit rules, and the
// field-change event when a written stream goes.
#include "engine/components/blob_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// Each test starts with docs open and holding a single record, ID 1 with the memo "hello world",
// whose 11 bytes the offsets below count on.
class BlobStreamTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    TKOLVEXTable& t = NewTable("docs");
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Notes", db::ftMemo);
    t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
    // The field and index definitions must be complete by now, as the table is created from them
    // and only then opened.
    testing_tables::CreateTableFromDefs(*books, t);
    t.Open();
    t.AppendRecord({db::Variant(1), db::Variant("hello world")});
    table = &t;
    notes = t.FieldByName("Notes");
  }
  std::string Read(db::TBlobStreamMode Mode = db::bmRead) {
    auto s = table->CreateBlobStream(notes, Mode);
    return s->ReadAll();
  }
  TKOLVEXTable* table = nullptr;
  db::TField* notes = nullptr;
};

TEST_F(BlobStreamTest, WriteModeEmptiesAndWritesPastTheEndExtend) {
  table->Edit();
  {
    auto s = table->CreateBlobStream(notes, db::bmWrite);
    EXPECT_EQ(s->Size(), 0);
    s->WriteBuffer("abc", 3);
    // Two past the end of a three-byte value is position 5. The seek alone adds nothing; the
    // one-byte write there brings the size to 6, with zeros at 3 and 4.
    EXPECT_EQ(s->Seek(2, db::soEnd), 5);
    s->WriteBuffer("Z", 1);
    EXPECT_EQ(s->Size(), 6);
  }
  // The explicit length keeps the embedded zeros, at which a plain literal would end.
  EXPECT_EQ(notes->AsString(), std::string("abc\0\0Z", 6));
  table->Post();
  table->Close();
  table->Open();
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), std::string("abc\0\0Z", 6));
}

TEST_F(BlobStreamTest, ANegativePositionIsRefusedAndTheStreamStaysUsable) {
  table->Edit();
  auto s = table->CreateBlobStream(notes, db::bmReadWrite);
  EXPECT_EQ(s->Seek(6, db::soBeginning), 6);
  // From position 6 of 11 bytes, each pair lands on -1: 0 - 1, 6 - 7 and 11 - 12.
  for (auto [offset, origin] : {std::pair{-1, db::soBeginning}, {-7, db::soCurrent}, {-12, db::soEnd}})
    EXPECT_THROW(s->Seek(offset, origin), db::EStreamError) << offset;
  EXPECT_EQ(s->Position(), 6);
  char word[5] = {};
  EXPECT_EQ(s->Read(word, 5), 5);
  EXPECT_EQ(std::string(word, 5), "world");
  s->Seek(5, db::soBeginning);
  static_cast<TKOLVEXBlobStream&>(*s).Truncate();
  // The stream must go before the post, since its destructor is what marks the field modified.
  s.reset();
  table->Post();
  EXPECT_EQ(notes->AsString(), "hello");
}

TEST_F(BlobStreamTest, EditRulesCancelAndChangeEvent) {
  EXPECT_EQ(ErrorOf([&] { table->CreateBlobStream(notes, db::bmWrite); }),
            "Dataset is not in edit or insert mode");
  // The table enters the edit state next, so only the read-only field is left to refuse the
  // stream.
  notes->SetReadOnly(true);
  table->Edit();
  EXPECT_EQ(ErrorOf([&] { table->CreateBlobStream(notes, db::bmReadWrite); }),
            "Field 'Notes' cannot be modified");
  notes->SetReadOnly(false);
  int changes = 0;
  notes->OnChange = [&](db::TField&) { ++changes; };
  { auto s = table->CreateBlobStream(notes, db::bmRead); }
  EXPECT_EQ(changes, 0);
  {
    auto s = table->CreateBlobStream(notes, db::bmWrite);
    s->WriteBuffer("new", 3);
    // Writing alone sends no event; it comes once, when the block ends and the stream is
    // destroyed.
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(notes->AsString(), "new");
  // The cancel brings back the old memo even though the written stream is already gone.
  table->Cancel();
  EXPECT_EQ(notes->AsString(), "hello world");
}

}  // namespace
}  // namespace kolvex::comp
