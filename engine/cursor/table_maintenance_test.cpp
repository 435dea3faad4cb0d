// Table maintenance over real table files: creating tables with every option, the swap
// that puts a rebuilt table in place (and puts everything back when it fails), optimize,
// copy, empty, rename, delete, the internal backups and the BLOB space in use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/error_codes.h"
#include "engine/core/field_bytes.h"
#include "engine/core/files_registry.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table_maintenance_testing.h"
#include "engine/cursor/table_old_format_testing.h"
#include "engine/cursor/table_swap.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_maintenance::Findings;
using testing_maintenance::FolderBytes;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::RunLog;

// "items": ID integer (unique primary), Name string(20) (non-unique "ByName"), Note memo,
// Serial auto-increment; 64-byte BLOB blocks so that a note of 100 bytes takes 3 blocks.
struct ItemsDefinition {
  std::vector<TKOLVEXFieldDefinition> Fields;
  std::vector<TKOLVEXIndexDefinition> Indexes = std::vector<TKOLVEXIndexDefinition>(IndexPositionCount);
  uint8_t IndexCount = 1;
};

ItemsDefinition Items() {
  ItemsDefinition d;
  d.Fields = {Field("ID", dtInteger), Field("Name", dtString, 20), Field("Note", dtBlob, 0, sdtMemo),
              Field("Serial", dtInteger, 0, sdtAutoInc)};
  for (size_t i = 0; i < d.Fields.size(); ++i) d.Fields[i].FieldNum = uint16_t(i + 1);
  d.Indexes[0].KeyFields[0] = 1;
  d.Indexes[0].KeyFieldCount = 1;
  d.Indexes[1].IndexName = "ByName";
  d.Indexes[1].KeyFields[0] = 2;
  d.Indexes[1].KeyFieldCount = 1;
  return d;
}

std::string NoteOf(int32_t I) {
  if (I % 3 == 0) return "";
  return std::string(size_t(I % 2 == 0 ? 100 + I : 10), char('a' + I % 26));
}

class TableMaintenanceTest : public testing_cursor::CursorTestBase {
 protected:
  // A closed exclusive cursor on Table.
  std::unique_ptr<TKOLVEXCursor> Closed(const std::string& Table) {
    auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    c->SetTableName(Table);
    c->FExclusive = true;
    return c;
  }
  // Creates "items" and fills it with Count records, deleting those in Deleted.
  void MakeItems(int32_t Count, const std::vector<int32_t>& Deleted = {},
                 const std::string& Table = "items", int32_t BlobBlockSize = 64) {
    ItemsDefinition d = Items();
    auto c = Closed(Table);
    c->CreateTable(0, 1, 2, false, "", "Items", 4096, BlobBlockSize, 0, nullptr, {}, {}, false,
                   uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount, d.Indexes.data(), true);
    for (int32_t i = 1; i <= Count; ++i) Append(*c, i, "name" + std::to_string(i), NoteOf(i));
    for (int32_t id : Deleted) {
      ASSERT_TRUE(Seek(*c, id));
      std::vector<uint8_t> r(c->RecordSize());
      c->GetCurrentRecord(r.data(), false);
      c->DeleteRecord(r.data());
    }
    c->CloseCursor(false);
  }
  void Append(TKOLVEXCursor& C, int32_t Id, const std::string& Name, const std::string& Note) {
    std::vector<uint8_t> r(C.RecordSize(), 0);
    C.InitRecord(r.data());
    C.PutField(1, r.data(), &Id);
    C.PutField(2, r.data(), Name.c_str());
    if (!Note.empty()) {
      int32_t size = 0;
      C.OpenBlob(3, r.data(), bomReadWrite, false, false, size);
      C.PutBlob(3, r.data(), 0, Note.data(), int32_t(Note.size()), false);
    }
    C.AppendRecord(r.data());
    if (!Note.empty()) C.FreeBlob(3, r.data(), false, false);
  }
  // Positions C (in the primary order) on the record with this ID.
  bool Seek(TKOLVEXCursor& C, int32_t Id) {
    std::vector<uint8_t> key(C.RecordSize(), 0);
    C.PutField(1, key.data(), &Id);
    return C.Find(false, key.data(), 0, false, 0, nullptr);
  }
  // Every record of an open cursor in its order: ID, name, note, serial, record ID.
  struct Row {
    int32_t Id, Serial, RecordID;
    std::string Name, Note;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Rows(TKOLVEXCursor& C) {
    std::vector<Row> rows;
    std::vector<uint8_t> r(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(r.data()) == 0) {
      Row row{};
      bool blank = false;
      C.GetField(1, r.data(), &row.Id, blank);
      char name[32] = {};
      C.GetField(2, r.data(), name, blank);
      row.Name = name;
      std::vector<uint8_t> content;
      C.ReadStoredBlob(*C.GetFieldDefinitionByPos(3), r.data(), content);
      row.Note.assign(content.begin(), content.end());
      C.GetField(4, r.data(), &row.Serial, blank);
      row.RecordID = TKOLVEXCursor::GetRecordID(r.data());
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<Row> RowsOf(const std::string& Table) {
    auto c = Open(Table);
    return Rows(*c);
  }
  // A verify of the closed table: true when nothing was found (lines into Lines).
  bool Verify(const std::string& Table, std::vector<std::string>* Lines = nullptr) {
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), Table, log);
    const bool clean = c->RepairTable(true, false, false, false, false);
    if (Lines != nullptr) *Lines = Findings(log, "Verification", Table);
    return clean;
  }
  bool Exists(const std::string& File) {
    return GetFileRegistry()->FileExists(dir_.str() + "/" + File, false, false);
  }
};

// --- create -----------------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, CreateTableWithEveryOption) {
  ItemsDefinition d = Items();
  d.Fields[1].Description = "the name";
  d.Fields[1].Default = "'nobody'";
  d.Indexes[31].IndexName = FullTextIndexName;
  d.Indexes[31].KeyFields[0] = 3;
  d.Indexes[31].KeyFieldCount = 1;
  const ItemsDefinition original = d;
  const std::vector<std::string> stopWords = {"THE", "OF"};
  TKOLVEXCharSet space;
  space.Include(' ');
  space.Include(';');
  auto c = Closed("full");
  c->CreateTable(0, 3, 7, true, "pw", "Every option", 4093, 250, 41, &stopWords, space, {}, false,
                 uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount, d.Indexes.data(), true);
  ASSERT_TRUE(c->IsOpen());
  EXPECT_EQ(c->IndexPageSize(), 4096);  // rounded up to a multiple of 8
  EXPECT_EQ(c->BlobBlockSize(), 256);
  EXPECT_EQ(c->UserMajorVersion(), 3);
  EXPECT_EQ(c->UserMinorVersion(), 7);
  EXPECT_TRUE(c->Encrypted());
  EXPECT_EQ(c->Password(), "pw");
  EXPECT_EQ(c->Description(), "Every option");
  EXPECT_EQ(c->LastAutoIncID(), 41);
  EXPECT_EQ(c->IndexCount(), 1);
  EXPECT_EQ(c->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(c->GetPhysicalFieldDefinition(2)->Default, "'nobody'");
  // The caller's definitions are left as they were.
  EXPECT_EQ(d.Fields, original.Fields);
  // Stop words given, space characters given, include characters the engine's.
  ASSERT_EQ(c->TextStopWords().Count(), 2);
  EXPECT_GE(c->TextStopWords().IndexOf("THE"), 0);
  EXPECT_EQ(c->TextSpaceChars(), space);
  EXPECT_EQ(c->TextIncludeChars(), GetDefaultTextIndexIncludeChars());
  Append(*c, 1, "Ann", "a note");
  c->CloseCursor(false);

  // Stored: a fresh cursor reads the same.
  auto again = Open("full");
  EXPECT_EQ(again->TextStopWords().Count(), 2);
  EXPECT_EQ(again->TextSpaceChars(), space);
  EXPECT_EQ(again->LastAutoIncID(), 42);
  EXPECT_EQ(Rows(*again).size(), 1u);
  again->CloseCursor(false);
  EXPECT_TRUE(Verify("full"));
}

TEST_F(TableMaintenanceTest, CreateTableDefaultsAndClosing) {
  ItemsDefinition d = Items();
  auto c = Closed("plain");
  // Empty sets and no stop words: the engine's parameters. Not left open.
  c->CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                 uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount, d.Indexes.data(), false);
  EXPECT_FALSE(c->IsOpen());
  auto open = Open("plain");
  EXPECT_EQ(open->TextStopWords().Count(), int(DefaultStopWords().size()));
  EXPECT_EQ(open->TextSpaceChars(), GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(open->TextIncludeChars(), GetDefaultTextIndexIncludeChars());
}

TEST_F(TableMaintenanceTest, CreateTableRefusals) {
  ItemsDefinition d = Items();
  auto create = [&](TKOLVEXCursor& C, bool Overwrite) {
    C.CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, Overwrite,
                  uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount, d.Indexes.data(), false);
  };
  // "people" exists already.
  EXPECT_EQ(EngineCode([&] { create(*Closed("people"), false); }), KOLVEX_TABLEEXISTS);
  auto shared = Closed("other");
  shared->FExclusive = false;
  EXPECT_EQ(EngineCode([&] { create(*shared, false); }), KOLVEX_NEEDEXCLACCESS);
  auto readOnly = Closed("other");
  readOnly->FReadOnly = true;
  EXPECT_EQ(EngineCode([&] { create(*readOnly, false); }), KOLVEX_OSEACCES);
  // A bad definition writes nothing.
  d.Fields[1].Length = 0;
  EXPECT_NE(EngineCode([&] { create(*Closed("other"), false); }), 0);
  EXPECT_FALSE(Exists("other.dat"));
  // Overwriting replaces the table, BLOB file and all.
  d = Items();
  create(*Closed("people"), true);
  EXPECT_TRUE(Exists("people.blb"));
  auto c = Open("people");
  EXPECT_EQ(c->FieldCount(), 4);
}

TEST_F(TableMaintenanceTest, ARemoteCreatePacksItsRequestAndNeedsTheServer) {
  ItemsDefinition d = Items();
  db_->FIsRemote = true;
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  c->SetTableName("far");
  c->FExclusive = true;
  db_->FExchange.FCodes.clear();
  EXPECT_EQ(EngineCode([&] {
              c->CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                             uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                             d.Indexes.data(), false);
            }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  EXPECT_FALSE(Exists("far.dat"));
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  db_->FIsRemote = false;
}

// --- the swap ------------------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, SwapPutsTheNewTableInPlaceAndKeepsBackupsWhenAsked) {
  MakeItems(3);
  AddPeople({{1, "Ann"}});
  // "people" rebuilt as a table of items: the swap takes it whole, BLOB file included.
  const TKOLVEXTableFolder folder(db_.get());
  SwapTableFiles(folder, "people", "items", true);
  EXPECT_FALSE(Exists("items.dat"));
  EXPECT_TRUE(Exists("people.blb"));
  EXPECT_TRUE(Exists("people.dbk"));
  EXPECT_TRUE(Exists("people.ibk"));
  EXPECT_EQ(RowsOf("people").size(), 3u);
  EXPECT_TRUE(Verify("people"));

  // Without backups nothing of the old table stays; an older backup is replaced.
  MakeItems(1);
  SwapTableFiles(folder, "people", "items", false);
  EXPECT_FALSE(Exists("people.dbk"));
  EXPECT_FALSE(Exists("people.ibk"));
  EXPECT_FALSE(Exists("people.bbk"));
  EXPECT_EQ(RowsOf("people").size(), 1u);
}

TEST_F(TableMaintenanceTest, ASwapThatFailsAnywherePutsEveryFileBack) {
  Closed("people")->DeleteTable();
  MakeItems(2, {}, "people");
  const auto before = FolderBytes(dir_.str());
  // Each rename of the swap in turn is made to fail.
  for (int failAt = 1; failAt <= 6; ++failAt) {
    MakeItems(3);
    const auto withNew = FolderBytes(dir_.str());
    int renames = 0;
    SetTableSwapRenameHook([&](const std::string&, const std::string&) {
      if (++renames == failAt) throw std::runtime_error("disk gone");
    });
    EXPECT_THROW(SwapTableFiles(TKOLVEXTableFolder(db_.get()), "people", "items", false),
                 std::runtime_error)
        << failAt;
    SetTableSwapRenameHook(nullptr);
    EXPECT_EQ(FolderBytes(dir_.str()), withNew) << failAt;
    EXPECT_TRUE(Verify("people")) << failAt;
    auto c = Open("people");
    EXPECT_EQ(c->TotalRecordCount(), 2);
    c->CloseCursor(false);
    Closed("items")->DeleteTable();
  }
  EXPECT_EQ(FolderBytes(dir_.str()), before);
}

TEST_F(TableMaintenanceTest, ASwapNeedsAWholeNewTable) {
  AddPeople({{1, "Ann"}});
  const auto before = FolderBytes(dir_.str());
  EXPECT_EQ(EngineCode([&] { SwapTableFiles(TKOLVEXTableFolder(db_.get()), "people", "nothing", false); }),
            KOLVEX_OSENOENT);
  EXPECT_EQ(FolderBytes(dir_.str()), before);
}

}  // namespace
}  // namespace kolvex
