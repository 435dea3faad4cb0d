// AlterTable through engine databases, as the component layer and the SQL layer reach it:
// a folder and the in-memory database, each altered by copy and by index rebuild.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_maintenance::RunLog;

// The bool parameter picks where the table "names" lives: true in memory, false in the folder
// dir_. Each helper makes its own cursor and lets it go on return, so none still holds the table
// when the next helper wants it exclusively.
class AlterTableOfADatabaseTest : public testing_database::SessionFixture,
                                  public ::testing::WithParamInterface<bool> {
 protected:
  TKOLVEXDatabaseManager* Database() {
    return GetParam() ? session->OpenDatabase("Memory", "", false, false, false)
                      : Open(dir_.str());
  }
  // Handed out unopened: AlterTable refuses a cursor that is already open or not set to exclusive,
  // so only Records opens its cursor itself.
  std::unique_ptr<TKOLVEXCursor> CursorOn(TKOLVEXDatabaseManager* Db, bool Exclusive) {
    auto c = std::make_unique<TKOLVEXCursor>(Db, false);
    c->SetTableName("names");
    c->SetExclusive(Exclusive);
    return c;
  }
  // ID, Name and Notes of every record, in physical order, as texts.
  std::vector<std::string> Records(TKOLVEXDatabaseManager* Db) {
    auto c = CursorOn(Db, false);
    c->OpenCursor();
    // Physical order does not depend on the indexes being altered, so the lists before and after
    // compare directly.
    c->SetIndexPos(PhysicalOrderPosition);
    std::vector<std::string> out;
    std::vector<uint8_t> r(c->RecordSize());
    while (c->GetNextRecord(r.data()) == 0) {
      char text[32] = {};
      bool blank = false;
      std::string line;
      // Field 1 is an integer until the copy turns it into a string; the buffer given to GetField
      // has to match the type it has now.
      if (c->GetFieldDefinitionByPos(1)->DataType == dtString) {
        c->GetField(1, r.data(), text, blank);
        line = text;
      } else {
        int32_t id = 0;
        c->GetField(1, r.data(), &id, blank);
        line = std::to_string(id);
      }
      c->GetField(2, r.data(), text, blank);
      line += std::string("|") + text + "|";
      const std::string note = testing_maintenance::ReadMemo(*c, 3, r.data());
      out.push_back(line + note);
    }
    return out;
  }
  bool Verify(TKOLVEXDatabaseManager* Db) {
    // Declared before the cursor, which keeps a pointer to it, so that it is destroyed after the
    // cursor.
    RunLog log;
    auto c = CursorOn(Db, true);
    c->SetLogCallback(&log, testing_maintenance::CollectLine);
    return c->Structure().RepairTable(true, false, false, false, false);
  }
  void Alter(TKOLVEXDatabaseManager* Db, std::vector<TKOLVEXFieldDefinition> Fields,
             std::vector<TKOLVEXIndexDefinition> Indexes) {
    // AlterTable gets a bare pointer and also reads the full-text position, so the array needs an
    // entry for every index position.
    Indexes.resize(IndexPositionCount);
    auto c = CursorOn(Db, true);
    // Every loss is accepted.
    c->SetDataLostCallback(nullptr, [](void*, uint8_t, const std::string&, bool&, bool&) {});
    // The index count of 1 leaves out the primary index: positions 0 and 1 are both altered.
    c->Structure().AlterTable(0, 0, 0, false, "", "", 4096, 512, -1, nullptr, TKOLVEXCharSet(),
                              TKOLVEXCharSet(), false, false, false, uint16_t(Fields.size()),
                              Fields.data(), 1, Indexes.data());
  }

  testing_support::TempDir dir_;
};

TEST_P(AlterTableOfADatabaseTest, ByCopyAndByIndexRebuild) {
  TKOLVEXDatabaseManager* db = Database();
  TKOLVEXTableDefinition definition = testing_database::NamesTable(true);
  db->CloseTable(db->CreateTable("names", false, definition), false, false, false, false);
  {
    // The block ends the writer's life before Alter asks for exclusive access.
    auto writer = CursorOn(db, false);
    writer->OpenCursor();
    const char* names[] = {"Ann", "Bob", "Ann", "Cid"};
    for (int32_t i = 1; i <= 4; ++i) {
      std::vector<uint8_t> r(writer->RecordSize(), 0);
      writer->InitRecord(r.data());
      writer->PutField(1, r.data(), &i);
      writer->PutField(2, r.data(), names[i - 1]);
      const std::string note = "note " + std::to_string(i);
      int32_t size = 0;
      writer->Blobs().OpenBlob(3, r.data(), bomReadWrite, false, false, size);
      writer->Blobs().PutBlob(3, r.data(), 0, note.data(), int32_t(note.size()), false);
      writer->AppendRecord(r.data());
      // The note's buffers are released once the record is stored, so the next record starts
      // without them.
      writer->Blobs().FreeAllBlobs(true, true);
    }
  }
  std::vector<TKOLVEXIndexDefinition> indexes(definition.Indexes.begin(), definition.Indexes.end());

  // By copy: the ID becomes a string.
  std::vector<TKOLVEXFieldDefinition> fields = definition.Fields;
  // A new data type changes the record layout, which forces the copy; FieldNum stays, so the old
  // ID values still find this field.
  fields[0].DataType = dtString;
  fields[0].Length = 8;
  Alter(db, fields, indexes);
  EXPECT_EQ(Records(db), (std::vector<std::string>{"1|Ann|note 1", "2|Bob|note 2", "3|Ann|note 3",
                                                   "4|Cid|note 4"}));
  EXPECT_TRUE(Verify(db));

  // By index rebuild: ByName becomes unique and the second Ann goes.
  indexes[1].KeyUnique = true;
  // The fields are passed unchanged, so only the index differs. The walk goes by slot: record 1
  // enters "Ann", record 3 finds that key taken and is dropped, leaving 1, 2 and 4.
  Alter(db, fields, indexes);
  EXPECT_EQ(Records(db), (std::vector<std::string>{"1|Ann|note 1", "2|Bob|note 2", "4|Cid|note 4"}));
  EXPECT_TRUE(Verify(db));

  // No work table of the alterations is left.
  std::vector<std::string> tables;
  db->ListTableNames(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"names"});
  // The in-memory table is not in dir_, so it is deleted by hand, before its database closes.
  if (GetParam()) {
    CursorOn(db, true)->Structure().DeleteTable();
    session->CloseDatabase(db, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, AlterTableOfADatabaseTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "InMemory" : "Folder"; });

}  // namespace
}  // namespace kolvex
