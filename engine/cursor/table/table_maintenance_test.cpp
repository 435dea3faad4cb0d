// Table maintenance over real table files: creating tables with every option, the swap
// that puts a rebuilt table in place (and puts everything back when it fails), optimize,
// copy, empty, rename, delete, the internal backups and the BLOB space in use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"
#include "engine/cursor/table/table_swap.h"
#include "engine/expr/expr_tree.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_maintenance::AppendItem;
using testing_maintenance::Findings;
using testing_maintenance::FolderBytes;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::RunLog;

// "items": ID integer (unique primary), Name string(20) (non-unique "ByName"), Note memo,
// Serial auto-increment; 64-byte BLOB blocks so that a note of 100 bytes takes 3 blocks.
struct ItemsDefinition {
  // Fields and Indexes are handed to CreateTable as plain arrays through data(), so a definition
  // has to outlive the call that uses it.
  std::vector<TKOLVEXFieldDefinition> Fields;
  // The list is sized for the full set of index positions up front, so tests assign to a position
  // directly: 0 is the primary index, 1 is "ByName", and one test fills 31 with the full text
  // index.
  std::vector<TKOLVEXIndexDefinition> Indexes = std::vector<TKOLVEXIndexDefinition>(IndexPositionCount);
  // Counts secondary indexes alone. The primary index at position 0 is filled in as well but is
  // not part of this number, and neither is a full text index.
  uint8_t IndexCount = 1;
};

// Builds a fresh definition on each call, so a test may damage its own copy, for example by
// setting a length to 0, and call again to get a good one back.
ItemsDefinition Items() {
  ItemsDefinition d;
  d.Fields = {Field("ID", dtInteger), Field("Name", dtString, 20), Field("Note", dtBlob, 0, sdtMemo),
              Field("Serial", dtInteger, 0, sdtAutoInc)};
  // Field numbers start at 1, and the KeyFields below refer to these numbers rather than to vector
  // offsets: key field 1 is Fields[0] (ID) and key field 2 is Fields[1] (Name).
  for (size_t i = 0; i < d.Fields.size(); ++i) d.Fields[i].FieldNum = uint16_t(i + 1);
  d.Indexes[0].KeyFields[0] = 1;
  d.Indexes[0].KeyFieldCount = 1;
  d.Indexes[1].IndexName = "ByName";
  d.Indexes[1].KeyFields[0] = 2;
  d.Indexes[1].KeyFieldCount = 1;
  return d;
}

// Gives a note that depends on the number alone, mixing the three cases the BLOB code has to
// handle. 1 gives ten times 'b' (one block), 2 gives 102 times 'c' (three blocks), 3 gives an
// empty note, 4 gives 104 times 'e'. The multiple-of-3 test comes first, so 6 is empty although it
// is even.
std::string MaintenanceNoteOf(int32_t I) {
  if (I % 3 == 0) return "";
  return std::string(size_t(I % 2 == 0 ? 100 + I : 10), char('a' + I % 26));
}

// Holds the steps shared by the tests on a single folder. Most tests build a table with MakeItems,
// run one operation through a cursor from Closed, and then compare either the rows (Rows, RowsOf)
// or the bytes of the whole folder, followed by a Verify.
class TableMaintenanceTest : public testing_cursor::CursorTestBase {
 protected:
  // A closed exclusive cursor on Table.
  std::unique_ptr<TKOLVEXCursor> Closed(const std::string& Table) {
    // The cursor is configured but not opened. The maintenance operations open the table
    // themselves when they need to, and several of them refuse a cursor that is already open.
    auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    c->SetTableName(Table);
    c->SetExclusive(true);
    return c;
  }
  // Creates "items" and fills it with Count records, deleting those in Deleted.
  void MakeItems(int32_t Count, const std::vector<int32_t>& Deleted = {},
                 const std::string& Table = "items", int32_t BlobBlockSize = 64) {
    ItemsDefinition d = Items();
    auto c = Closed(Table);
    // The last argument leaves the new table open on this cursor, which the appends below depend
    // on. Overwriting is off, so a second call for the same name needs the earlier table to be
    // deleted, renamed or swapped away first.
    c->Structure().CreateTable(0, 1, 2, false, "", "Items", 4096, BlobBlockSize, 0, nullptr, {}, {},
                               false, uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                               d.Indexes.data(), true);
    for (int32_t i = 1; i <= Count; ++i) AppendItem(*c, i, "name" + std::to_string(i), MaintenanceNoteOf(i));
    for (int32_t id : Deleted) {
      // A failed ASSERT leaves this helper only and not the calling test, which then goes on with
      // a partly prepared table and reports further failures.
      ASSERT_TRUE(Seek(*c, id));
      // The record is read into a buffer first because DeleteRecord takes the contents of the
      // record that the cursor stands on.
      std::vector<uint8_t> r(c->RecordSize());
      c->GetCurrentRecord(r.data(), false);
      c->DeleteRecord(r.data());
    }
    c->CloseCursor(false);
  }
  // Positions C (in the primary order) on the record with this ID.
  bool Seek(TKOLVEXCursor& C, int32_t Id) {
    // The search key is a whole record buffer, zeroed, with just the ID field filled in. Find
    // compares by the key fields of the current index, so the cursor must still be in its primary
    // order here.
    std::vector<uint8_t> key(C.RecordSize(), 0);
    C.PutField(1, key.data(), &Id);
    return C.Find(false, key.data(), 0, false, 0, nullptr);
  }
  // Every record of an open cursor in its order: ID, name, note, serial, record ID.
  struct Row {
    int32_t Id, Serial, RecordID;
    std::string Name, Note;
    // Equality covers the record ID and the serial too. Comparing two row lists therefore also
    // shows that an operation kept the internal IDs and did not number the records anew.
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Rows(TKOLVEXCursor& C) {
    std::vector<Row> rows;
    std::vector<uint8_t> r(C.RecordSize());
    // Starting from the beginning makes the result independent of where the caller left the
    // cursor. The order followed is whichever index the cursor is set to, which lets tests read in
    // physical order as well.
    C.SetToBegin();
    // GetNextRecord returns 0 for a record and a nonzero code such as KOLVEX_EOF at the end. An
    // error while reading also ends the loop, and shows up as a list that is too short.
    while (C.GetNextRecord(r.data()) == 0) {
      Row row{};
      bool blank = false;
      C.GetField(1, r.data(), &row.Id, blank);
      // Name holds at most 20 characters, so 32 zeroed bytes leave room for the terminator that
      // the assignment to row.Name stops at.
      char name[32] = {};
      C.GetField(2, r.data(), name, blank);
      row.Name = name;
      std::vector<uint8_t> content;
      // The record buffer holds no note text, so the content is fetched from the BLOB storage
      // through the field definition. The assignment goes by length and would keep zero bytes
      // inside a note.
      C.ReadStoredBlob(*C.GetFieldDefinitionByPos(3), r.data(), content);
      row.Note.assign(content.begin(), content.end());
      C.GetField(4, r.data(), &row.Serial, blank);
      row.RecordID = TKOLVEXCursor::GetRecordID(r.data());
      rows.push_back(row);
    }
    return rows;
  }
  // Opens its own cursor and frees it on return, so the table is no longer held when the caller
  // goes on to something that needs exclusive use.
  std::vector<Row> RowsOf(const std::string& Table) {
    auto c = Open(Table);
    return Rows(*c);
  }
  // A verify of the closed table: true when nothing was found (lines into Lines).
  bool Verify(const std::string& Table, std::vector<std::string>* Lines = nullptr) {
    // The log is declared before the cursor that writes to it, so it is destroyed after the
    // cursor.
    RunLog log;
    auto c = MaintenanceCursor(db_.get(), Table, log);
    // With the first argument set the table is checked rather than repaired. The result alone says
    // whether it passed; the log is looked at when a caller wants the individual lines.
    const bool clean = c->Structure().RepairTable(true, false, false, false, false);
    if (Lines != nullptr) *Lines = Findings(log, "Verification", Table);
    return clean;
  }
  // Looks in the test folder by full file name with its extension, so the data, index, BLOB and
  // backup files can be checked one by one.
  bool Exists(const std::string& File) {
    return GetFileRegistry()->FileExists(dir_.str() + "/" + File, false, false);
  }
};

// --- create -----------------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, CreateTableWithEveryOption) {
  ItemsDefinition d = Items();
  d.Fields[1].Description = "the name";
  d.Fields[1].Default = "'nobody'";
  // The full text index has its own fixed position at 31, on field 3 (Note). IndexCount stays 1 in
  // spite of it, and the check of IndexCount() below expects the same.
  d.Indexes[31].IndexName = FullTextIndexName;
  d.Indexes[31].KeyFields[0] = 3;
  d.Indexes[31].KeyFieldCount = 1;
  // Kept to show that CreateTable works on its own copy of the field definitions, since they are
  // passed by a pointer that is not const.
  const ItemsDefinition original = d;
  const std::vector<std::string> stopWords = {"THE", "OF"};
  TKOLVEXCharSet space;
  space.Include(' ');
  space.Include(';');
  auto c = Closed("full");
  // The sizes are odd on purpose, to exercise the rounding: 4093 becomes 512 * 8 = 4096, and 250
  // becomes 32 * 8 = 256. The auto-increment start of 41 makes the first record take 42.
  c->Structure().CreateTable(1041, 3, 7, true, "pw", "Every option", 4093, 250, 41, &stopWords,
                             space, {}, false, uint16_t(d.Fields.size()), d.Fields.data(),
                             d.IndexCount, d.Indexes.data(), true);
  ASSERT_TRUE(c->IsOpen());
  EXPECT_EQ(c->LocaleID(), 1041);
  EXPECT_EQ(c->IndexPageSize(), 4096);  // rounded up to a multiple of 8
  EXPECT_EQ(c->BlobBlockSize(), 256);
  EXPECT_EQ(c->UserMajorVersion(), 3);
  EXPECT_EQ(c->UserMinorVersion(), 7);
  EXPECT_TRUE(c->Encrypted());
  EXPECT_EQ(c->Password(), "pw");
  EXPECT_EQ(c->Description(), "Every option");
  EXPECT_EQ(c->LastAutoIncID(), 41);
  // Only "ByName" is counted. The primary index at position 0 and the text index at position 31
  // exist next to it.
  EXPECT_EQ(c->IndexCount(), 1);
  EXPECT_EQ(c->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(c->GetPhysicalFieldDefinition(2)->Default, "'nobody'");
  // The caller's definitions are left as they were.
  EXPECT_EQ(d.Fields, original.Fields);
  // Stop words given, space characters given, include characters the engine's.
  ASSERT_EQ(c->FullText().TextStopWords().Count(), 2);
  EXPECT_GE(c->FullText().TextStopWords().IndexOf("THE"), 0);
  EXPECT_EQ(c->FullText().TextSpaceChars(), space);
  EXPECT_EQ(c->FullText().TextIncludeChars(), GetDefaultTextIndexIncludeChars());
  AppendItem(*c, 1, "Ann", "a note");
  // The creating cursor holds the table exclusively, so it has to let go before another cursor can
  // open it.
  c->CloseCursor(false);

  // Stored: a fresh cursor reads the same.
  auto again = Open("full");
  EXPECT_EQ(again->LocaleID(), 1041);
  EXPECT_EQ(again->GetIndexDefinition(TextIndexPosition).IndexName, FullTextIndexName);
  EXPECT_EQ(again->FullText().TextStopWords().Count(), 2);
  EXPECT_EQ(again->FullText().TextSpaceChars(), space);
  // 41 from the creation plus the one record appended, which took its serial from the counter.
  EXPECT_EQ(again->LastAutoIncID(), 42);
  EXPECT_EQ(Rows(*again).size(), 1u);
  // Verify opens the table through an exclusive cursor of its own, so this one is closed first.
  again->CloseCursor(false);
  EXPECT_TRUE(Verify("full"));
}

TEST_F(TableMaintenanceTest, CreateTableDefaultsAndClosing) {
  ItemsDefinition d = Items();
  auto c = Closed("plain");
  // Empty sets and no stop words: the engine's parameters. Not left open.
  c->Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                             uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                             d.Indexes.data(), false);
  // The last argument of CreateTable was false, so the cursor comes back closed although the table
  // was made through it.
  EXPECT_FALSE(c->IsOpen());
  auto open = Open("plain");
  // Passing no stop word list means the default list, not an empty one.
  EXPECT_EQ(open->FullText().TextStopWords().Count(), int(DefaultStopWords().size()));
  EXPECT_EQ(open->FullText().TextSpaceChars(), GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(open->FullText().TextIncludeChars(), GetDefaultTextIndexIncludeChars());
}

TEST_F(TableMaintenanceTest, CreateTableRefusals) {
  ItemsDefinition d = Items();
  // The definition is captured by reference, so the changes made to d further down take effect in
  // the next call of create.
  auto create = [&](TKOLVEXCursor& C, bool Overwrite) {
    C.Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, Overwrite,
                              uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                              d.Indexes.data(), false);
  };
  // "people" exists already.
  EXPECT_EQ(EngineCode([&] { create(*Closed("people"), false); }), KOLVEX_TABLEEXISTS);
  auto shared = Closed("other");
  // Creating needs exclusive use even for a name that no table has yet, and it needs a cursor that
  // may write. The two cursors differ from a good one in that single setting each.
  shared->SetExclusive(false);
  EXPECT_EQ(EngineCode([&] { create(*shared, false); }), KOLVEX_NEEDEXCLACCESS);
  auto readOnly = Closed("other");
  readOnly->SetReadOnly(true);
  EXPECT_EQ(EngineCode([&] { create(*readOnly, false); }), KOLVEX_OSEACCES);
  // A bad definition writes nothing.
  d.Fields[1].Length = 0;
  EXPECT_NE(EngineCode([&] { create(*Closed("other"), false); }), 0);
  EXPECT_FALSE(Exists("other.dat"));
  // Overwriting replaces the table, BLOB file and all.
  d = Items();
  create(*Closed("people"), true);
  // "people" has just a data and an index file of its own, so a BLOB file can come only from the
  // new definition with its memo field.
  EXPECT_TRUE(Exists("people.blb"));
  auto c = Open("people");
  EXPECT_EQ(c->FieldCount(), 4);
}

TEST_F(TableMaintenanceTest, ARemoteCreatePacksItsRequestAndNeedsTheServer) {
  ItemsDefinition d = Items();
  // Both the database and the cursor are marked remote, which sends the operation down the request
  // path instead of to the local files. No server is connected, so it ends with
  // KOLVEX_REMOTECONNECT.
  db_->FIsRemote = true;
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  c->SetTableName("far");
  c->SetExclusive(true);
  db_->FExchange.FCodes.clear();
  EXPECT_EQ(EngineCode([&] {
              c->Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {},
                                         false, uint16_t(d.Fields.size()), d.Fields.data(),
                                         d.IndexCount, d.Indexes.data(), false);
            }),
            KOLVEX_REMOTECONNECT);
  // The exchange must be back at depth 0 after the error; otherwise the next request would start
  // inside one that was left unfinished. No table may stay registered as open either.
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  EXPECT_FALSE(Exists("far.dat"));
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  // The database itself is local, so the flag is put back before the fixture takes it down.
  db_->FIsRemote = false;
}

// --- the swap ------------------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, SwapPutsTheNewTableInPlaceAndKeepsBackupsWhenAsked) {
  MakeItems(3);
  // One record in the old table against three in the new one, so the record count alone tells
  // which of them is in place after the swap.
  AddPeople({{1, "Ann"}});
  // "people" rebuilt as a table of items: the swap takes it whole, BLOB file included.
  const TKOLVEXTableFolder folder(db_.get());
  // The last argument keeps the old files under backup extensions: dbk for the data, ibk for the
  // index and bbk for BLOBs.
  SwapTableFiles(folder, "people", "items", true);
  EXPECT_FALSE(Exists("items.dat"));
  EXPECT_TRUE(Exists("people.blb"));
  EXPECT_TRUE(Exists("people.dbk"));
  EXPECT_TRUE(Exists("people.ibk"));
  EXPECT_EQ(RowsOf("people").size(), 3u);
  EXPECT_TRUE(Verify("people"));

  // Without backups nothing of the old table stays; an older backup is replaced.
  MakeItems(1);
  // "people" now has a BLOB file to be replaced, so this swap covers three old files, and the
  // backups of the first swap have to go as well.
  SwapTableFiles(folder, "people", "items", false);
  EXPECT_FALSE(Exists("people.dbk"));
  EXPECT_FALSE(Exists("people.ibk"));
  EXPECT_FALSE(Exists("people.bbk"));
  EXPECT_EQ(RowsOf("people").size(), 1u);
}

TEST_F(TableMaintenanceTest, ASwapThatFailsAnywherePutsEveryFileBack) {
  // "people" is made again with a memo field so that both tables have three files. That gives six
  // renames: three to set the old files aside and three to bring the new ones in.
  Closed("people")->Structure().DeleteTable();
  MakeItems(2, {}, "people");
  const auto before = FolderBytes(dir_.str());
  // Each rename of the swap in turn is made to fail.
  for (int failAt = 1; failAt <= 6; ++failAt) {
    MakeItems(3);
    // The snapshot is taken with both tables present, because a failed swap must give back the new
    // table's files as well as the old ones.
    const auto withNew = FolderBytes(dir_.str());
    int renames = 0;
    SetTableSwapRenameHook([&](const std::string&, const std::string&) {
      // The comparison is for equality, so just one rename fails and later ones go through. With
      // >= the renames that put the files back could fail too.
      if (++renames == failAt) throw std::runtime_error("disk gone");
    });
    EXPECT_THROW(SwapTableFiles(TKOLVEXTableFolder(db_.get()), "people", "items", false),
                 std::runtime_error)
        << failAt;
    // The hook is global and refers to local variables of this pass, so it has to be removed
    // before they go out of scope. EXPECT_THROW, unlike ASSERT_THROW, lets the test get here even
    // when nothing was thrown.
    SetTableSwapRenameHook(nullptr);
    EXPECT_EQ(FolderBytes(dir_.str()), withNew) << failAt;
    EXPECT_TRUE(Verify("people")) << failAt;
    auto c = Open("people");
    EXPECT_EQ(c->TotalRecordCount(), 2);
    c->CloseCursor(false);
    // Clears the way for MakeItems in the next pass, which would otherwise fail with
    // KOLVEX_TABLEEXISTS, and brings the folder back to the state in "before".
    Closed("items")->Structure().DeleteTable();
  }
  EXPECT_EQ(FolderBytes(dir_.str()), before);
}

TEST_F(TableMaintenanceTest, ASwapNeedsAWholeNewTable) {
  AddPeople({{1, "Ann"}});
  const auto before = FolderBytes(dir_.str());
  // The missing new table has to be noticed before the old files are moved, which the unchanged
  // folder shows.
  EXPECT_EQ(EngineCode([&] { SwapTableFiles(TKOLVEXTableFolder(db_.get()), "people", "nothing", false); }),
            KOLVEX_OSENOENT);
  EXPECT_EQ(FolderBytes(dir_.str()), before);
}


// --- optimize -------------------------------------------------------------------------------------

// The progress percentages a cursor reports.
using testing_cursor::CollectPercent;

TEST_F(TableMaintenanceTest, OptimizeCompactsAndKeepsIDsAndCounters) {
  // Three of ten records are deleted, so seven remain while ten slots stay in use. These gaps are
  // what the optimize has to close.
  MakeItems(10, {2, 5, 7});
  std::vector<Row> before = RowsOf("items");
  int32_t lastID = 0, lastAutoInc = 0, slotsBefore = 0;
  int64_t blobSpaceBefore = 0;
  {
    // The inner block frees this cursor before the optimize, which needs the table for itself.
    auto c = Open("items");
    lastID = c->LastRecordID();
    lastAutoInc = c->LastAutoIncID();
    slotsBefore = c->PhysicalRecordsUsed();
    blobSpaceBefore = c->Structure().GetBlobSpaceUsed();
  }
  ASSERT_EQ(before.size(), 7u);
  ASSERT_EQ(slotsBefore, 10);

  std::vector<uint16_t> progress;
  auto c = Closed("items");
  c->SetProgressCallback(&progress, CollectPercent);
  // The return value is the number of records carried over. An empty index name leaves the order
  // to the default, and the second argument is false to keep the backups.
  EXPECT_EQ(c->Structure().OptimizeTable("", false, true), 7);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(progress.back(), 100);

  EXPECT_EQ(RowsOf("items"), before);  // same records, IDs and serials, in the same order
  auto after = Open("items");
  EXPECT_EQ(after->PhysicalRecordsUsed(), 7);
  // Both counters must be carried over rather than worked out from the remaining records, or a new
  // record could get an ID or serial that was given out before.
  EXPECT_EQ(after->LastRecordID(), lastID);
  EXPECT_EQ(after->LastAutoIncID(), lastAutoInc);
  // With the notes of MaintenanceNoteOf the live records 1, 4, 8 and 10 need 1 + 3 + 3 + 3 = 10
  // blocks. Before the optimize the five blocks of the deleted records 2, 5 and 7 were counted
  // too, so the space falls from 960 to 640 bytes.
  EXPECT_LT(after->Structure().GetBlobSpaceUsed(), blobSpaceBefore);
  EXPECT_EQ(after->IndexCount(), 1);
  // Physical order: slots 1..7 without gaps.
  after->SetIndexPos(PhysicalOrderPosition);
  std::vector<uint8_t> r(after->RecordSize());
  after->SetToBegin();
  for (int32_t slot = 1; slot <= 7; ++slot) {
    ASSERT_EQ(after->GetNextRecord(r.data()), 0);
    EXPECT_EQ(after->PhysicalRecordNumber(), slot);
  }
  after->CloseCursor(false);
  EXPECT_TRUE(Verify("items"));
  // The old files stay as backups, and nothing else is left in the folder: people (2),
  // items (3) and the backups (3).
  EXPECT_TRUE(Exists("items.dbk"));
  EXPECT_TRUE(Exists("items.ibk"));
  EXPECT_TRUE(Exists("items.bbk"));
  EXPECT_EQ(FolderBytes(dir_.str()).size(), 8u);
}

TEST_F(TableMaintenanceTest, OptimizeFollowsTheChosenIndexAndCanDropTheBackups) {
  MakeItems(12);
  auto c = Closed("items");
  EXPECT_EQ(c->Structure().OptimizeTable("ByName", true, false), 12);
  EXPECT_FALSE(Exists("items.dbk"));
  EXPECT_FALSE(Exists("items.ibk"));
  EXPECT_FALSE(Exists("items.bbk"));
  auto after = Open("items");
  // Physical order shows the sequence in which the records were written to the new file. Reading
  // through an index would hide it.
  after->SetIndexPos(PhysicalOrderPosition);
  std::vector<std::string> names;
  for (const Row& row : Rows(*after)) names.push_back(row.Name);
  // In name order ("name1", "name10", "name11", "name12", "name2" ...), not in ID order.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  ASSERT_EQ(names.size(), 12u);
  // Guards against a sort that proves nothing: in ID order the second name would be "name2".
  EXPECT_EQ(names[1], "name10");
  after->CloseCursor(false);
  EXPECT_TRUE(Verify("items"));
}

TEST_F(TableMaintenanceTest, OptimizeReportsProgressInSteps) {
  MakeItems(40);
  std::vector<uint16_t> progress;
  auto c = Closed("items");
  c->SetProgressCallback(&progress, CollectPercent);
  c->Structure().OptimizeTable("", true, true);
  std::vector<uint16_t> expected;
  // Two of the 40 records make 5 percent, so there are 20 reports from 5 to 100, with none for 0
  // and none repeated.
  for (uint16_t p = 5; p <= 100; p = uint16_t(p + 5)) expected.push_back(p);
  EXPECT_EQ(progress, expected);
}

TEST_F(TableMaintenanceTest, OptimizeOfAnEmptyTableStillSwaps) {
  MakeItems(0);
  // Even without a record to copy, the new files are put in place and the old ones become backups.
  EXPECT_EQ(Closed("items")->Structure().OptimizeTable("", false, false), 0);
  EXPECT_TRUE(Exists("items.dbk"));
  EXPECT_TRUE(Verify("items"));
}

TEST_F(TableMaintenanceTest, AnOptimizeThatFailsLeavesTheTableAsItWas) {
  MakeItems(6, {3});
  // Here the snapshot holds the finished table alone. The optimize makes its own work table, so an
  // equal folder afterwards means that this was removed as well.
  const auto before = FolderBytes(dir_.str());
  for (int failAt = 1; failAt <= 6; ++failAt) {
    int renames = 0;
    // The optimize ends in the same swap as above, with three old and three new files, so the same
    // six points of failure apply.
    SetTableSwapRenameHook([&](const std::string&, const std::string&) {
      if (++renames == failAt) throw std::runtime_error("disk gone");
    });
    auto c = Closed("items");
    EXPECT_THROW(c->Structure().OptimizeTable("", false, false), std::runtime_error) << failAt;
    SetTableSwapRenameHook(nullptr);
    // The cursor was closed at the start and must be closed after the error too, or the Verify
    // below could not get the table.
    EXPECT_FALSE(c->IsOpen());
    // Every file as before; the work table is gone.
    EXPECT_EQ(FolderBytes(dir_.str()), before) << failAt;
    EXPECT_TRUE(Verify("items")) << failAt;
  }
  // A failure before anything is copied: a session without the password of an encrypted
  // table cannot open it, and nothing is left behind.
  ItemsDefinition d = Items();
  Closed("vault")->Structure().CreateTable(0, 0, 0, true, "pw", "", 4096, 512, 0, nullptr, {}, {},
                                           false, uint16_t(d.Fields.size()), d.Fields.data(),
                                           d.IndexCount, d.Indexes.data(), false);
  // A new snapshot is needed because the folder now holds the files of "vault" as well.
  const auto encrypted = FolderBytes(dir_.str());
  // A second database object on the same folder that was not given the password.
  testing_cursor::TestCursorDatabase stranger(dir_.str());
  auto c = std::make_unique<TKOLVEXCursor>(&stranger, false);
  c->SetTableName("vault");
  c->SetExclusive(true);
  EXPECT_EQ(EngineCode([&] { c->Structure().OptimizeTable("", false, false); }),
            KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(FolderBytes(dir_.str()), encrypted);
}

TEST_F(TableMaintenanceTest, OptimizeKeepsEncryptionAndTextParameters) {
  ItemsDefinition d = Items();
  TKOLVEXCharSet space;
  space.Include(' ');
  const std::vector<std::string> words = {"XYZ"};
  auto c = Closed("vault");
  // The page size, block size, version and counter differ from the values used by most tests here,
  // so a setting that was lost in the rebuild would show up.
  c->Structure().CreateTable(0, 2, 3, true, "pw", "Vault", 8192, 128, 99, &words, space, {}, false,
                             uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                             d.Indexes.data(), true);
  AppendItem(*c, 1, "Ann", "secret note");
  c->CloseCursor(false);
  Closed("vault")->Structure().OptimizeTable("", true, false);
  // No password is passed: this session has it from the creation and the rebuilt table must still
  // accept the same one.
  auto v = Open("vault");
  EXPECT_TRUE(v->Encrypted());
  EXPECT_EQ(v->IndexPageSize(), 8192);
  EXPECT_EQ(v->BlobBlockSize(), 128);
  EXPECT_EQ(v->UserMajorVersion(), 2);
  EXPECT_EQ(v->Description(), "Vault");
  // 99 at creation plus the one record appended. Copying that record in the optimize must not move
  // the counter on to 101.
  EXPECT_EQ(v->LastAutoIncID(), 100);
  ASSERT_EQ(v->FullText().TextStopWords().Count(), 1);
  EXPECT_EQ(v->FullText().TextSpaceChars(), space);
  const std::vector<Row> rows = Rows(*v);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Note, "secret note");
  v->CloseCursor(false);
  EXPECT_TRUE(Verify("vault"));
}

// --- copy --------------------------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, CopyWithIndexesAndData) {
  MakeItems(8, {4});
  const std::vector<Row> rows = RowsOf("items");
  std::vector<uint16_t> progress;
  auto c = Open("items");
  c->SetProgressCallback(&progress, CollectPercent);
  // The source is open while it is copied, and the copy must leave it open for the caller. An
  // empty folder name means the folder of the source.
  c->Structure().CopyTable("", "copy", true, true, true);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(progress.back(), 100);
  // Read before the source is closed, to be compared with the counters stored in the copy.
  const int32_t lastID = c->LastRecordID(), lastAutoInc = c->LastAutoIncID();
  c->CloseCursor(false);
  // Equal rows include record IDs and serials, so the gap left by record 4 is kept and the records
  // are not numbered anew.
  EXPECT_EQ(RowsOf("copy"), rows);
  auto copy = Open("copy");
  EXPECT_EQ(copy->IndexCount(), 1);
  EXPECT_EQ(copy->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(copy->LastRecordID(), lastID);
  EXPECT_EQ(copy->LastAutoIncID(), lastAutoInc);
  copy->CloseCursor(false);
  EXPECT_TRUE(Verify("copy"));
  EXPECT_TRUE(Verify("items"));
}

TEST_F(TableMaintenanceTest, CopyWithoutIndexesOrData) {
  MakeItems(3);
  auto c = Closed("items");
  c->Structure().CopyTable("", "bare", false, false, false);
  EXPECT_FALSE(c->IsOpen());  // a closed cursor stays closed
  auto bare = Open("bare");
  EXPECT_EQ(bare->TotalRecordCount(), 0);
  EXPECT_EQ(bare->IndexCount(), 0);
  // A table without a primary index of its own gets an automatic one, so a copy without indexes
  // can still be opened and walked.
  EXPECT_TRUE(bare->AutoPrimaryIndex());
  EXPECT_EQ(bare->FieldCount(), 4);
}

TEST_F(TableMaintenanceTest, ACopyStoresComputedFieldsDropsHiddenOnesAndVerifiesClean) {
  MakeItems(5);
  auto c = Open("items");
  // A computed "IDCopy" (the ID) after the fields, and the name hidden.
  TKOLVEXExprToken* tree = new TKOLVEXExprToken;
  tree->FTokenType = etFIELD;
  tree->FTokenOperator = eoFIELD;
  tree->FFieldNumber = 1;
  tree->FDataType = dtInteger;
  tree->SetDataSize(4);
  std::vector<TKOLVEXFieldDefinition> fields;
  for (int32_t pos = 1; pos <= 4; ++pos) fields.push_back(*c->GetFieldDefinitionByPos(pos));
  // Hiding takes the field out of what the cursor shows, though it is still in the stored record.
  // The copy follows what is shown, so its layout differs from the source's.
  fields[1].Hidden = true;
  TKOLVEXFieldDefinition computed = Field("IDCopy", dtInteger);
  computed.FieldNum = 5;
  computed.ExpressionField = true;
  computed.ExpressionTokens = tree;
  fields.push_back(computed);
  // From here on the cursor shows five fields, four of them visible: ID, Note, Serial and IDCopy.
  // These are the four the copy must have.
  c->SetFieldMapping(5, fields.data());
  c->Structure().CopyTable("", "derived", true, false, true);
  c->CloseCursor(false);
  // The mapping was given a bare pointer to this tree, so it is freed after the cursor using it
  // has been closed.
  ExpressionFree(tree);

  auto d = Open("derived");
  ASSERT_EQ(d->FieldCount(), 4);
  EXPECT_EQ(d->GetFieldDefinitionByPos(2)->FieldName, "Note");
  EXPECT_EQ(d->GetFieldDefinitionByPos(4)->FieldName, "IDCopy");
  // In the copy the value is stored in the record like any other, so it no longer depends on an
  // expression.
  EXPECT_FALSE(d->GetFieldDefinitionByPos(4)->ExpressionField);
  // "ByName" is on the hidden field and stays behind; the primary key goes along.
  EXPECT_EQ(d->IndexCount(), 0);
  // The primary index on ID was copied, so there is no automatic one, unlike in the copy without
  // indexes.
  EXPECT_FALSE(d->AutoPrimaryIndex());
  std::vector<uint8_t> r(d->RecordSize());
  d->SetToBegin();
  int32_t count = 0;
  while (d->GetNextRecord(r.data()) == 0) {
    int32_t id = 0, idCopy = 0;
    // Starts as true so that the check below passes only if GetField reports a value.
    bool blank = true;
    d->GetField(1, r.data(), &id, blank);
    d->GetField(4, r.data(), &idCopy, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(idCopy, id);
    ++count;
  }
  EXPECT_EQ(count, 5);
  d->CloseCursor(false);
  // Each record's hash is that of its new layout.
  std::vector<std::string> findings;
  EXPECT_TRUE(Verify("derived", &findings));
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(findings.empty()) << findings.front();
}

TEST_F(TableMaintenanceTest, ACopyOntoItsOwnTableIsRefused) {
  MakeItems(2);
  const auto before = FolderBytes(dir_.str());
  auto c = Open("items");
  // The target is written in capitals to show that table names are matched without regard to case;
  // a plain comparison would take it for another table.
  EXPECT_EQ(EngineCode([&] { c->Structure().CopyTable("", "ITEMS", true, false, true); }),
            KOLVEX_OSEACCES);
  EXPECT_EQ(Rows(*c).size(), 2u);
  c->CloseCursor(false);
  EXPECT_EQ(FolderBytes(dir_.str()), before);
}

// --- empty, rename, delete ------------------------------------------------------------------------

TEST_F(TableMaintenanceTest, EmptyKeepsDefinitionsAndTextParameters) {
  ItemsDefinition d = Items();
  const std::vector<std::string> words = {"FOO", "BAR"};
  auto c = Closed("items");
  c->Structure().CreateTable(0, 0, 0, false, "", "", 4096, 64, 0, &words, {}, {}, false,
                             uint16_t(d.Fields.size()), d.Fields.data(), d.IndexCount,
                             d.Indexes.data(), true);
  for (int32_t i = 1; i <= 5; ++i) AppendItem(*c, i, "n" + std::to_string(i), MaintenanceNoteOf(i));
  // Works on the open cursor, which stays usable: it is read and appended to right afterwards
  // without being opened again.
  c->Structure().EmptyTable();
  EXPECT_EQ(c->TotalRecordCount(), 0);
  std::vector<uint8_t> r(c->RecordSize());
  EXPECT_EQ(c->GetNextRecord(r.data()), KOLVEX_EOF);
  EXPECT_EQ(c->IndexCount(), 1);
  EXPECT_EQ(c->FullText().TextStopWords().Count(), 2);
  AppendItem(*c, 7, "again", "note");
  c->CloseCursor(false);
  auto again = Open("items");
  EXPECT_EQ(again->FullText().TextStopWords().Count(), 2);
  EXPECT_EQ(again->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(Rows(*again).size(), 1u);
  // One block for the four bytes of "note". The blocks of the five earlier records no longer
  // count, so the BLOB file was started afresh and not just marked free.
  EXPECT_EQ(again->Structure().GetBlobSpaceUsed(), 64);
  again->CloseCursor(false);
  EXPECT_TRUE(Verify("items"));
  // Only for exclusive use.
  auto shared = Open("items");
  // The same call succeeded above on an exclusive cursor; here the cursor was opened for shared
  // use.
  EXPECT_EQ(EngineCode([&] { shared->Structure().EmptyTable(); }), KOLVEX_NEEDEXCLACCESS);
}

TEST_F(TableMaintenanceTest, RenameAndDelete) {
  MakeItems(2);
  Closed("items")->Structure().RenameTable("things");
  EXPECT_FALSE(Exists("items.dat"));
  // The BLOB file must move along with the data and index files, or the notes of the renamed table
  // could not be read.
  EXPECT_TRUE(Exists("things.blb"));
  EXPECT_EQ(RowsOf("things").size(), 2u);
  // Onto an existing table: refused before anything moves.
  const auto before = FolderBytes(dir_.str());
  EXPECT_EQ(EngineCode([&] { Closed("things")->Structure().RenameTable("people"); }),
            KOLVEX_TABLEEXISTS);
  EXPECT_EQ(FolderBytes(dir_.str()), before);
  // An open table is neither renamed nor deleted.
  auto open = Open("things");
  EXPECT_EQ(EngineCode([&] { open->Structure().DeleteTable(); }), KOLVEX_TABLEOPEN);
  EXPECT_EQ(EngineCode([&] { open->Structure().RenameTable("x"); }), KOLVEX_TABLEOPEN);
  // Even the cursor that is asked to do it may not have the table open, so it is closed before the
  // delete.
  open->CloseCursor(false);
  Closed("things")->Structure().DeleteTable();
  EXPECT_FALSE(Exists("things.dat"));
  EXPECT_FALSE(Exists("things.idx"));
  EXPECT_FALSE(Exists("things.blb"));
}

TEST_F(TableMaintenanceTest, AnEncryptedTableNeedsItsPasswordToBeDeletedOrRenamed) {
  ItemsDefinition d = Items();
  Closed("vault")->Structure().CreateTable(0, 0, 0, true, "pw", "", 4096, 512, 0, nullptr, {}, {},
                                           false, uint16_t(d.Fields.size()), d.Fields.data(),
                                           d.IndexCount, d.Indexes.data(), false);
  // A session without the password.
  testing_cursor::TestCursorDatabase stranger(dir_.str());
  auto c = std::make_unique<TKOLVEXCursor>(&stranger, false);
  c->SetTableName("vault");
  // Neither operation needs the contents of the records, yet both check the password first, and
  // the files must still be there afterwards.
  EXPECT_EQ(EngineCode([&] { c->Structure().DeleteTable(); }), KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(EngineCode([&] { c->Structure().RenameTable("open"); }), KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("vault.dat"));
  // The session that holds it may.
  Closed("vault")->Structure().DeleteTable();
  EXPECT_FALSE(Exists("vault.dat"));
}

// --- internal backups, BLOB space, remote ------------------------------------------------------------

TEST_F(TableMaintenanceTest, InternalBackupAndRestoreOfATable) {
  MakeItems(3);
  const std::vector<Row> rows = RowsOf("items");
  Closed("items")->Structure().InternalBackupTable();
  // The backup moves the files to their backup names instead of copying them, which leaves the
  // name "items" free for use further down.
  EXPECT_FALSE(Exists("items.dat"));
  EXPECT_TRUE(Exists("items.dbk"));
  EXPECT_TRUE(Exists("items.bbk"));

  // A table moved to another folder arrives whole and leaves nothing behind.
  MakeItems(3, {}, "temp1");
  testing_support::TempDir otherDir;
  testing_cursor::TestCursorDatabase other(otherDir.str());
  Closed("temp1")->Structure().InternalRestoreTable(&other, "moved");
  EXPECT_FALSE(Exists("temp1.dat"));
  EXPECT_FALSE(Exists("temp1.blb"));
  auto moved = Open("moved", &other);
  EXPECT_EQ(Rows(*moved), rows);
  moved->CloseCursor(false);
  // In the same folder it is a rename; an existing target is refused.
  MakeItems(1, {}, "temp2");
  EXPECT_EQ(
      EngineCode([&] { Closed("temp2")->Structure().InternalRestoreTable(db_.get(), "people"); }),
      KOLVEX_TABLEEXISTS);
  // Possible because the backup at the start took the files of "items" away. The refused attempt
  // before it must have left "temp2" complete.
  Closed("temp2")->Structure().InternalRestoreTable(db_.get(), "items");
  EXPECT_EQ(RowsOf("items").size(), 1u);
}

TEST_F(TableMaintenanceTest, InternalBackupAndRestoreOfTheIndex) {
  MakeItems(4);
  auto c = Closed("items");
  c->OpenCursor();
  // Done on an open cursor: the index file is saved, emptied and then restored underneath it,
  // without closing the table in between.
  c->Structure().InternalBackupIndex(nullptr);
  EXPECT_TRUE(Exists("items.ibk"));
  c->Structure().EmptyIndex();
  c->Structure().InternalRestoreIndex(nullptr, false, true);
  // The restore uses the backup up, so no ibk file stays behind.
  EXPECT_FALSE(Exists("items.ibk"));
  // The data file was not touched, so finding four records again through the same cursor shows
  // that it picked up the restored index.
  EXPECT_EQ(Rows(*c).size(), 4u);
  c->CloseCursor(false);
  EXPECT_TRUE(Verify("items"));
}

TEST_F(TableMaintenanceTest, BlobSpaceCountsTheBlocksOfValuesAndTheFreeChain) {
  // 64-byte blocks hold 46 bytes: a note of 10 bytes takes 1 block, one of 102 or 104
  // bytes 3; record 3 has none.
  MakeItems(4);
  auto c = Open("items");
  // Records 1 to 4 take 1 + 3 + 0 + 3 = 7 blocks, or 448 bytes. The figure is in whole blocks and
  // not in bytes of content.
  EXPECT_EQ(c->Structure().GetBlobSpaceUsed(), 7 * 64);
  c->CloseCursor(false);
  auto people = Open("people");
  // A table without a BLOB field has no BLOB file, and the answer is 0 rather than an error.
  EXPECT_EQ(people->Structure().GetBlobSpaceUsed(), 0);
  people->CloseCursor(false);
  // A deleted record keeps one empty block for the next record of its slot and gives the
  // others to the free chain: all still take space.
  Closed("items")->Structure().DeleteTable();
  MakeItems(4, {2});
  c = Open("items");
  // Deleting record 2 leaves its three blocks in the file, one kept for the slot and two in the
  // free chain, so the sum is still 7 blocks.
  EXPECT_EQ(c->Structure().GetBlobSpaceUsed(), 7 * 64);
  c->CloseCursor(false);
  Closed("items")->Structure().OptimizeTable("", true, false);
  c = Open("items");
  // The rebuilt file has blocks for the live notes alone: 1 for record 1, none for record 3 and 3
  // for record 4, or 256 bytes.
  EXPECT_EQ(c->Structure().GetBlobSpaceUsed(), 4 * 64);
}

TEST_F(TableMaintenanceTest, RemoteMaintenanceNeedsTheServer) {
  // The table files are really there in the local folder, so an operation that went past the
  // remote path would succeed and change them. The folder comparison at the end would show it.
  db_->FIsRemote = true;
  auto c = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  c->SetTableName("people");
  c->SetExclusive(true);
  const auto before = FolderBytes(dir_.str());
  EXPECT_EQ(EngineCode([&] { c->Structure().DeleteTable(); }), KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().RenameTable("x"); }), KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().OptimizeTable("", false, false); }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().CopyTable("", "x", true, false, true); }),
            KOLVEX_REMOTECONNECT);
  EXPECT_EQ(EngineCode([&] { c->Structure().EmptyTable(); }), KOLVEX_REMOTECONNECT);
  // Five failed requests in a row must leave the exchange balanced, with no table registered as
  // open.
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  EXPECT_EQ(FolderBytes(dir_.str()), before);
  db_->FIsRemote = false;
}

// --- through engine databases -----------------------------------------------------------------------

class TableMaintenanceOfADatabaseTest : public testing_database::SessionFixture {
 protected:
  // A closed exclusive cursor of the database, kept (and freed) by the test.
  TKOLVEXCursor& CursorOn(TKOLVEXDatabaseManager* Db, const std::string& Table) {
    // The vector holds pointers, so the references returned earlier stay valid when a later call
    // makes it grow: the pointers move, the cursors do not.
    auto& cursor = cursors_.emplace_back(std::make_unique<TKOLVEXCursor>(Db, false));
    cursor->SetTableName(Table);
    cursor->SetExclusive(true);
    return *cursor;
  }
  // Freed after TearDown has closed the session: a database that goes first only cuts
  // its cursors loose.
  std::vector<std::unique_ptr<TKOLVEXCursor>> cursors_;
  void MakeNames(TKOLVEXDatabaseManager* Db, const std::string& Table, int32_t Count) {
    TKOLVEXTableDefinition d = testing_database::NamesTable(true);
    TKOLVEXCursor& c = CursorOn(Db, Table);
    c.Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                              uint16_t(d.Fields.size()), d.Fields.data(), d.SecondaryIndexCount,
                              d.Indexes.data(), true);
    for (int32_t i = 1; i <= Count; ++i) {
      std::vector<uint8_t> r(c.RecordSize(), 0);
      // Prepares the empty buffer as a new record before the fields are put in; the buffer is
      // built anew for each record so that nothing carries over.
      c.InitRecord(r.data());
      c.PutField(1, r.data(), &i);
      c.PutField(2, r.data(), testing_support::NumberedName("n", i).c_str());
      c.AppendRecord(r.data());
    }
    // Every other record deleted.
    std::vector<uint8_t> r(c.RecordSize());
    c.SetToBegin();
    // Starts with true, so the first record goes and the second stays: of six records 2, 4 and 6
    // remain. The deletes happen during the walk, which relies on the cursor going on to the next
    // record after one is removed.
    bool drop = true;
    while (c.GetNextRecord(r.data()) == 0) {
      if (drop) c.DeleteRecord(r.data());
      drop = !drop;
    }
    c.CloseCursor(false);
  }
  std::vector<int32_t> IDsOf(TKOLVEXDatabaseManager* Db, const std::string& Table) {
    TKOLVEXCursor& c = CursorOn(Db, Table);
    // CursorOn sets exclusive use, which mere reading does not need.
    c.SetExclusive(false);
    c.OpenCursor();
    // Collects the internal record IDs, not the values of the first field. The walk starts without
    // SetToBegin because a freshly opened cursor stands before its first record.
    std::vector<int32_t> ids;
    std::vector<uint8_t> r(c.RecordSize());
    while (c.GetNextRecord(r.data()) == 0) ids.push_back(TKOLVEXCursor::GetRecordID(r.data()));
    c.CloseCursor(false);
    return ids;
  }
  bool Verify(TKOLVEXDatabaseManager* Db, const std::string& Table) {
    RunLog log;
    TKOLVEXCursor& c = CursorOn(Db, Table);
    c.SetLogCallback(&log, testing_maintenance::CollectLine);
    return c.Structure().RepairTable(true, false, false, false, false);
  }
  testing_support::TempDir dir_;
};

TEST_F(TableMaintenanceOfADatabaseTest, OptimizeAnInMemoryTableInMemory) {
  TKOLVEXDatabaseManager* memory = session->OpenDatabase("Memory", "", false, false, false);
  MakeNames(memory, "work", 6);
  const std::vector<int32_t> ids = IDsOf(memory, "work");
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 4, 6}));
  // Three is the number of records left after every other one of the six was deleted. The rebuild
  // and the swap take place among in-memory tables, with no folder involved.
  EXPECT_EQ(CursorOn(memory, "work").Structure().OptimizeTable("", true, false), 3);
  EXPECT_EQ(IDsOf(memory, "work"), ids);
  EXPECT_TRUE(Verify(memory, "work"));
  // No work table is left in memory.
  std::vector<std::string> tables;
  memory->ListTableNames(tables);
  // The names of work tables begin with an underscore, so one left behind by the optimize would be
  // found in this list.
  for (const std::string& table : tables) EXPECT_NE(table[0], '_') << table;
  CursorOn(memory, "work").Structure().DeleteTable();
  session->CloseDatabase(memory, false);
}

TEST_F(TableMaintenanceOfADatabaseTest, CopyIntoAnotherFolderAndIntoMemory) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  MakeNames(db, "names", 6);
  testing_support::TempDir other;
  TKOLVEXCursor& c = CursorOn(db, "names");
  c.Structure().CopyTable(other.str() + "/", "names", true, false, true);
  // The target in memory is chosen by this name in place of a folder, and it is accepted in
  // capitals although the database is opened as "Memory" below.
  c.Structure().CopyTable("MEMORY", "names", true, false, true);
  TKOLVEXDatabaseManager* copy = session->OpenDatabase("Other", other.str(), false, false, false);
  TKOLVEXDatabaseManager* memory = session->OpenDatabase("Memory", "", false, false, false);
  // Both copies must list 2, 4 and 6. Copies that numbered the records anew would give 1, 2 and 3.
  EXPECT_EQ(IDsOf(copy, "names"), IDsOf(db, "names"));
  EXPECT_EQ(IDsOf(memory, "names"), IDsOf(db, "names"));
  EXPECT_TRUE(Verify(copy, "names"));
  EXPECT_TRUE(Verify(memory, "names"));
  CursorOn(memory, "names").Structure().DeleteTable();
  session->CloseDatabase(copy, false);
  session->CloseDatabase(memory, false);
}

TEST_F(TableMaintenanceOfADatabaseTest, DeletingAnEncryptedTableNeedsThePassword) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  TKOLVEXTableDefinition d = testing_cursor::PeopleTable();
  d.Encrypted = true;
  d.Password = "secret";
  db->CloseTable(db->CreateTable("vault", false, d), false, false, false, false);
  // The session is to be without a password for the first attempt, so whatever it holds at this
  // point is dropped.
  session->DeleteAllPasswords();
  EXPECT_EQ(EngineCode([&] { CursorOn(db, "vault").Structure().DeleteTable(); }),
            KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(GetFileRegistry()->FileExists(dir_.str() + "/vault.dat", false, false));
  // The same session may delete the table once it has the password; a new cursor is enough and the
  // database need not be opened again.
  session->AddPassword("secret");
  CursorOn(db, "vault").Structure().DeleteTable();
  EXPECT_FALSE(GetFileRegistry()->FileExists(dir_.str() + "/vault.dat", false, false));
}

// A temporary table's files go when they close: creating one must hand it to the cursor
// still open, and closing the cursor removes it.
TEST_F(TableMaintenanceOfADatabaseTest, ATemporaryTableIsCreatedOpenAndGoesWhenClosed) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  TKOLVEXTableDefinition d = testing_database::NamesTable(false);
  TKOLVEXCursor& c = CursorOn(db, "scratch");
  // Set before the creation, so that the table is made as a temporary one from the start.
  c.SetTemporary(true);
  c.Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                            uint16_t(d.Fields.size()), d.Fields.data(), d.SecondaryIndexCount,
                            d.Indexes.data(), true);
  // Stops the test here if the table came back closed, since RecordSize and the append below need
  // an open cursor.
  ASSERT_TRUE(c.IsOpen());
  std::vector<uint8_t> r(c.RecordSize(), 0);
  c.InitRecord(r.data());
  const int32_t id = 7;
  c.PutField(1, r.data(), &id);
  c.AppendRecord(r.data());
  EXPECT_EQ(c.RecordCount(), 1);
  c.CloseCursor(false);
  // Nothing deletes the table explicitly; closing the cursor that created it is enough.
  EXPECT_FALSE(db->TableExists("scratch", false, false));
}

}  // namespace
}  // namespace kolvex
