// Adding and deleting indexes on the "stock" fixture table: builds over records with
// progress reports, unique indexes over duplicate keys with and without a data-lost
// callback (a build that fails or is abandoned leaves the table as it was; one that goes
// on removes exactly the records it reported), key size limits, deletes that rebuild the
// automatic primary index, selection by name, and the dump and space statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_search_testing.h"
#include "engine/cursor/table/table_alter.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::ByNamePos;
using testing_cursor::EngineCode;
using testing_cursor::GrpField;
using testing_cursor::NameField;
using testing_cursor::QtyField;
using testing_cursor::StockRow;
using testing_cursor::StockTestBase;
using NameList = std::vector<std::string>;

// What the callbacks of a build saw: the record at stake at each data-lost question (the
// cursor's current record), and the progress reports.
struct BuildWatch {
  // Not owned. It must point at the open cursor before a build asks a question, because DataLost
  // reads the current record through it.
  TKOLVEXCursor* Cursor = nullptr;
  std::vector<std::string> Asked;
  std::vector<uint8_t> Causes;
  std::vector<uint16_t> Progress;
  int ContinueUntil = 1000;  // questions answered with Continue
  bool StopAsking = false;

  // Logs each question as name@context, for example "banana@QtyUnique", so a test can check which
  // records were at stake and in what order.
  static void DataLost(void* ClientData, uint8_t Cause, const std::string& Context, bool& Continue,
                       bool& StopAsking) {
    auto& w = *static_cast<BuildWatch*>(ClientData);
    char name[32] = {};
    bool blank = true;
    w.Cursor->GetField(NameField, w.Cursor->CurrentRecordBuffer(), name, blank);
    w.Asked.push_back(std::string(name) + "@" + Context);
    w.Causes.push_back(Cause);
    // The question is already in Asked when it is counted. With ContinueUntil at 1 the first gives
    // 1 <= 1 and goes on, the second 2 <= 1 and abandons the build.
    Continue = int(w.Asked.size()) <= w.ContinueUntil;
    StopAsking = w.StopAsking;
  }
  static void Progressed(void* ClientData, uint16_t Percent) {
    static_cast<BuildWatch*>(ClientData)->Progress.push_back(Percent);
  }
};

// KeyFieldCount and KeySize are left unset, since AddSecondaryIndex works them out and writes them
// into the caller's definition.
TKOLVEXIndexDefinition IndexOn(const char* Name, std::vector<uint16_t> Fields, bool Unique) {
  TKOLVEXIndexDefinition d;
  d.IndexName = Name;
  for (size_t i = 0; i < Fields.size(); ++i) d.KeyFields[i] = Fields[i];
  d.KeyUnique = Unique;
  return d;
}

class CursorIndexDefsTest : public StockTestBase {
 protected:
  void SetUp() override {
    StockTestBase::SetUp();
    AddStock();
    // The cursor is opened exclusively because AddSecondaryIndex refuses a shared one with
    // KOLVEX_NEEDEXCLACCESS.
    cursor_ = OpenStock(true);
    watch_.Cursor = cursor_.get();
  }
  void TearDown() override {
    cursor_.reset();
    StockTestBase::TearDown();
  }
  // Progress is reported in either case. With DataLost false the callback is set to null, so a
  // build that meets a duplicate key has nobody to ask.
  void Watch(bool DataLost) {
    cursor_->SetProgressCallback(&watch_, &BuildWatch::Progressed);
    cursor_->SetDataLostCallback(DataLost ? &watch_ : nullptr,
                                 DataLost ? &BuildWatch::DataLost : nullptr);
  }
  // The tests expect this file to be gone once a build has ended, whether it succeeded, failed or
  // was abandoned.
  bool BackupLeft() const { return std::filesystem::exists(dir_.file("stock.ibk")); }

  std::unique_ptr<TKOLVEXCursor> cursor_;
  BuildWatch watch_;
};

TEST_F(CursorIndexDefsTest, AUniqueIndexOverDuplicatesFailsWithoutACallbackAndChangesNothing) {
  // The snapshot is taken before the build and compared afterwards, first through the same cursor
  // and then through a newly opened one, which shows that the stored files are unchanged too.
  const std::string before = Snapshot(*cursor_);
  Watch(false);
  TKOLVEXIndexDefinition d = IndexOn("QtyUnique", {QtyField}, true);
  EXPECT_EQ(EngineCode([&] { cursor_->Structure().AddSecondaryIndex(d, false, true, true); }),
            KOLVEX_KEYVIOL);
  EXPECT_EQ(Snapshot(*cursor_), before);
  EXPECT_FALSE(cursor_->IndexExists("QtyUnique"));
  ExpectIndexesSound(*cursor_);
  EXPECT_FALSE(BackupLeft());
  // The table is whole after it is opened again as well.
  cursor_.reset();
  auto reopened = OpenStock();
  EXPECT_EQ(Snapshot(*reopened), before);
}

TEST_F(CursorIndexDefsTest, AContinuingCallbackRemovesExactlyTheReportedRecords) {
  Watch(true);
  TKOLVEXIndexDefinition d = IndexOn("QtyUnique", {QtyField}, true);
  cursor_->Structure().AddSecondaryIndex(d, false, true, true);
  // Only one pair of records shares a quantity, so there is one question, and banana is the record
  // that would be lost.
  EXPECT_EQ(watch_.Asked, NameList({"banana@QtyUnique"}));
  EXPECT_EQ(watch_.Causes, std::vector<uint8_t>({TKOLVEXTableStructure::dlKeyViolation}));
  // An integer key takes four bytes and one more, which makes 5. A key that is not unique has
  // another four bytes, as the ByCode size in the progress test shows.
  EXPECT_EQ(d.KeySize, 5);
  EXPECT_EQ(d.KeyFieldCount, 1);
  EXPECT_EQ(cursor_->IndexCount(), 3);
  EXPECT_EQ(cursor_->TotalRecordCount(), 6);
  ExpectIndexesSound(*cursor_);
  EXPECT_FALSE(BackupLeft());
  // The fixture already has two secondary indexes, so the new one is at position 3.
  UseIndex(*cursor_, 3);
  EXPECT_EQ(Names(*cursor_),
            NameList({"cherry", "Blueberry", "Apricot", "avocado", "apple", "blackberry"}));
  UseIndex(*cursor_, 0);
  EXPECT_EQ(Names(*cursor_),
            NameList({"apple", "Apricot", "avocado", "cherry", "Blueberry", "blackberry"}));
  // The freed slot takes the next record.
  Append(*cursor_, {4, "D01", "damson", 1});
  // The table had seven slots and lost one record; the count stays at 7 because damson went into
  // the freed slot and the file did not grow.
  EXPECT_EQ(cursor_->PhysicalRecordsUsed(), 7);
  ExpectIndexesSound(*cursor_);
}

TEST_F(CursorIndexDefsTest, StopAskingRemovesLaterViolationsWithoutAsking) {
  // Every group has two or three records: a unique index on Grp alone collides four times.
  watch_.StopAsking = true;
  Watch(true);
  TKOLVEXIndexDefinition d = IndexOn("GrpUnique", {GrpField}, true);
  cursor_->Structure().AddSecondaryIndex(d, false, false, true);
  // Seven records in three groups give 7 - 3 = 4 collisions. The first answer sets StopAsking, so
  // the other three records are removed without a question.
  EXPECT_EQ(watch_.Asked, NameList({"Apricot@GrpUnique"}));
  EXPECT_EQ(cursor_->TotalRecordCount(), 3);
  UseIndex(*cursor_, 3);
  EXPECT_EQ(Names(*cursor_), NameList({"apple", "avocado", "Blueberry"}));
  ExpectIndexesSound(*cursor_);
}

TEST_F(CursorIndexDefsTest, AnAbandonedBuildChangesNothing) {
  const std::string before = Snapshot(*cursor_);
  watch_.ContinueUntil = 1;  // the first removal is agreed, the second question abandons
  Watch(true);
  TKOLVEXIndexDefinition d = IndexOn("GrpUnique", {GrpField}, true);
  // Abandoning is not an error: the call returns normally and throws nothing. A caller learns that
  // the index is missing by asking IndexExists.
  cursor_->Structure().AddSecondaryIndex(d, false, true, true);
  EXPECT_EQ(watch_.Asked, NameList({"Apricot@GrpUnique", "banana@GrpUnique"}));
  EXPECT_EQ(Snapshot(*cursor_), before);
  EXPECT_FALSE(cursor_->IndexExists("GrpUnique"));
  ExpectIndexesSound(*cursor_);
  EXPECT_FALSE(BackupLeft());
}

// The records of a build are removed one by one after the walk: a failure among the
// removals puts the data and BLOB files back with the index file, the removals before it
// undone even when the cache has already written them out (as it does when it runs short
// of room; here the failing step writes them first).
int gRemovals = 0;
// The removal hook takes just a number and no client data, so the cursor to flush has to be
// reached through a global.
TKOLVEXCursor* gBuilding = nullptr;
void FailAtSecondRemoval(int32_t) {
  // The first removal passes. At the second, everything is written out before the throw, so
  // dropping cached changes would not be enough to undo the first one.
  if (++gRemovals < 2) return;
  gBuilding->TableManager()->FlushBuffers(false, true, true, true, true);
  throw std::runtime_error("injected failure");
}

TEST_F(CursorIndexDefsTest, AFailureWhileRecordsAreRemovedChangesNothing) {
  const std::string before = Snapshot(*cursor_);
  watch_.StopAsking = true;
  Watch(true);
  // The counter is a global and keeps its value between tests, so it starts again from zero here.
  gRemovals = 0;
  gBuilding = cursor_.get();
  TestRecordRemovalHook = FailAtSecondRemoval;
  TKOLVEXIndexDefinition d = IndexOn("GrpUnique", {GrpField}, true);
  EXPECT_THROW(cursor_->Structure().AddSecondaryIndex(d, false, false, true), std::runtime_error);
  // Cleared straight after the build, because a hook left in place would make later builds in this
  // process fail as well.
  TestRecordRemovalHook = nullptr;
  // Four records were due for removal, so a count of 2 shows that the build stopped at the
  // failure.
  EXPECT_EQ(gRemovals, 2);
  EXPECT_EQ(Snapshot(*cursor_), before);
  EXPECT_EQ(cursor_->TotalRecordCount(), 7);
  EXPECT_FALSE(cursor_->IndexExists("GrpUnique"));
  ExpectIndexesSound(*cursor_);
  EXPECT_FALSE(BackupLeft());
  cursor_.reset();
  auto reopened = OpenStock();
  EXPECT_EQ(Snapshot(*reopened), before);
}

TEST_F(CursorIndexDefsTest, SuppressedViolationsRemoveTheRecordsWithoutAsking) {
  Watch(true);
  TKOLVEXIndexDefinition d = IndexOn("QtyUnique", {QtyField}, true);
  // The second argument suppresses the questions: the duplicate is removed even though a data-lost
  // callback is set, and the callback hears nothing of it.
  cursor_->Structure().AddSecondaryIndex(d, true, true, true);
  EXPECT_TRUE(watch_.Asked.empty());
  EXPECT_EQ(cursor_->TotalRecordCount(), 6);
  ExpectIndexesSound(*cursor_);
}

TEST_F(CursorIndexDefsTest, ABuildThatCannotWriteItsKeysFailsAndChangesNothing) {
  // Enough records that the new index needs pages the file may not grow by.
  cursor_.reset();
  {
    auto writer = OpenStock();
    for (int32_t i = 0; i < 600; ++i)
      Append(*writer,
             {10 + i / 100, testing_support::NumberedName("X", i), testing_support::NumberedName("name", i), i});
  }
  cursor_ = OpenStock(true);
  // The cursor was replaced, so the watch must be pointed at the new one; the old pointer refers
  // to a destroyed object.
  watch_.Cursor = cursor_.get();
  const std::string before = Snapshot(*cursor_);
  TKOLVEXEngineManager& engine = *GetEngineManager();
  const int64_t savedLimit = engine.Settings().MaximumFileSize;
  // The index file may grow by 8192 bytes, which is two pages of 4096. The keys of 607 records
  // need more, so the build runs out of room midway.
  engine.Settings().MaximumFileSize = int64_t(std::filesystem::file_size(dir_.file("stock.idx"))) + 8192;
  Watch(true);
  TKOLVEXIndexDefinition d = IndexOn("ByCode", {testing_cursor::CodeField}, false);
  const uint16_t code =
      EngineCode([&] { cursor_->Structure().AddSecondaryIndex(d, false, true, true); });
  // The limit is an engine-wide setting, so it is put back before the checks below use the table.
  engine.Settings().MaximumFileSize = savedLimit;
  EXPECT_EQ(code, KOLVEX_TABLEFULL);
  // Running out of room is not a key violation, so the data-lost callback has no part in it and
  // the error goes to the caller.
  EXPECT_TRUE(watch_.Asked.empty());
  EXPECT_EQ(Snapshot(*cursor_), before);
  ExpectIndexesSound(*cursor_);
  EXPECT_FALSE(BackupLeft());
}

TEST_F(CursorIndexDefsTest, ProgressIsReportedAtEachStepOnce) {
  cursor_.reset();
  {
    auto writer = OpenStock();
    // With the seven fixture records this makes 200, so each step of 5 percent is exactly 10
    // records and the expected list 5, 10, up to 100 has 20 entries.
    for (int32_t i = 0; i < 193; ++i) Append(*writer, {20, testing_support::NumberedName("P", i), "p", i});
  }
  cursor_ = OpenStock(true);
  ASSERT_EQ(cursor_->PhysicalRecordsUsed(), 200);
  cursor_->SetProgressCallback(&watch_, &BuildWatch::Progressed);
  TKOLVEXIndexDefinition d = IndexOn("ByCode", {testing_cursor::CodeField}, false);
  cursor_->Structure().AddSecondaryIndex(d, false, true, false);
  std::vector<uint16_t> expected;
  for (uint16_t p = 5; p <= 100; p += 5) expected.push_back(p);
  EXPECT_EQ(watch_.Progress, expected);
  EXPECT_EQ(d.KeySize,
            GetFieldKeySize(*cursor_->GetPhysicalFieldDefinition(testing_cursor::CodeField)) + 1 + 4);
  ExpectIndexesSound(*cursor_);
}

TEST_F(CursorIndexDefsTest, AnIndexOnAnEmptyTableIsOnlyInstalled) {
  cursor_.reset();
  db_->CreateTable("empty", testing_cursor::StockTable());
  auto empty = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  empty->SetTableName("empty");
  empty->SetExclusive(true);
  empty->OpenCursor();
  empty->SetProgressCallback(&watch_, &BuildWatch::Progressed);
  TKOLVEXIndexDefinition d = IndexOn("ByQtyName", {QtyField, NameField}, true);
  empty->Structure().AddSecondaryIndex(d, false, true, false);
  // There are no records to walk, so not even a closing 100 is reported.
  EXPECT_TRUE(watch_.Progress.empty());
  EXPECT_EQ(empty->IndexCount(), 3);
  // The sizes of the fields add up: 5 for the integer, then the name's key size and its one extra
  // byte. The index is unique, so no four bytes follow.
  EXPECT_EQ(empty->GetIndexDefinition(3).KeySize,
            5 + GetFieldKeySize(*empty->GetPhysicalFieldDefinition(NameField)) + 1);
  EXPECT_EQ(empty->GetIndexDefinition(3).KeyFieldCount, 2);
}

TEST_F(CursorIndexDefsTest, TheGuardsAndKeyLimitsComeFirst) {
  cursor_.reset();
  auto shared = OpenStock(false);
  TKOLVEXIndexDefinition d = IndexOn("ByQty2", {QtyField}, false);
  EXPECT_EQ(EngineCode([&] { shared->Structure().AddSecondaryIndex(d, false, false, false); }),
            KOLVEX_NEEDEXCLACCESS);
  shared.reset();
  cursor_ = OpenStock(true);
  TKOLVEXIndexDefinition none = IndexOn("NoFields", {}, false);
  EXPECT_EQ(EngineCode([&] { cursor_->Structure().AddSecondaryIndex(none, false, false, false); }),
            KOLVEX_INVALIDKEY);
  // 4096-byte pages hold keys up to (4096 - 13) / 3 = 1361 bytes: 65 string fields of 21.
  std::vector<uint16_t> many(65, NameField);
  // 65 fields of 21 bytes come to 1365, just over the limit of 1361; 64 fields would come to 1344
  // and fit.
  TKOLVEXIndexDefinition wide = IndexOn("Wide", many, true);
  EXPECT_EQ(EngineCode([&] { cursor_->Structure().AddSecondaryIndex(wide, false, false, false); }),
            KOLVEX_INVALIDKEY);
  // Index names are compared without regard to case, so "byname" clashes with the fixture's
  // ByName.
  TKOLVEXIndexDefinition clash = IndexOn("byname", {QtyField}, false);
  EXPECT_EQ(EngineCode([&] { cursor_->Structure().AddSecondaryIndex(clash, false, false, false); }),
            KOLVEX_INDEXEXISTS);
  EXPECT_EQ(cursor_->IndexCount(), 2);
  EXPECT_FALSE(BackupLeft());
}

TEST_F(CursorIndexDefsTest, APrimaryIndexReplacesTheAutomaticOneAndDeletingItBringsItBack) {
  cursor_.reset();
  db_->CreateTable("auto", testing_cursor::TableOf({testing_cursor::Field("Name", dtString, 20),
                                                    testing_cursor::Field("Qty", dtInteger)}));
  auto open = [&] {
    auto c = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    c->SetTableName("auto");
    c->SetExclusive(true);
    c->OpenCursor();
    return c;
  };
  {
    auto writer = open();
    for (const char* name : {"kiwi", "fig", "lime", "date"}) {
      std::vector<uint8_t> r(writer->RecordSize(), 0);
      writer->PutField(1, r.data(), name);
      writer->AppendRecord(r.data());
    }
  }
  auto c = open();
  ASSERT_TRUE(c->AutoPrimaryIndex());
  const int32_t pagesBefore = c->PhysicalPagesUsed();
  TKOLVEXIndexDefinition d = IndexOn("", {1}, false);
  c->Structure().AddPrimaryIndex(d, false, false, false);
  EXPECT_FALSE(c->AutoPrimaryIndex());
  // The definition was passed with KeyUnique false; a primary index is made unique regardless.
  EXPECT_TRUE(c->GetIndexDefinition(0).KeyUnique);
  std::vector<std::string> names;
  std::vector<uint8_t> r(c->RecordSize());
  c->SetToBegin();
  while (c->GetNextRecord(r.data()) == 0) {
    char name[32] = {};
    bool blank = true;
    c->GetField(1, r.data(), name, blank);
    names.push_back(name);
  }
  EXPECT_EQ(names, NameList({"date", "fig", "kiwi", "lime"}));
  // The automatic index's page went back to the free chain, where the new index found it.
  EXPECT_EQ(c->PhysicalPagesUsed(), pagesBefore);
  ExpectIndexesSound(*c);

  // A blank name stands for the primary index, whose own name is empty. The records stay, and the
  // automatic primary index is built over them again.
  c->Structure().DeleteIndex(" ");
  EXPECT_TRUE(c->AutoPrimaryIndex());
  EXPECT_EQ(c->TotalRecordCount(), 4);
  EXPECT_EQ(c->RecordCount(), 4);
  ExpectIndexesSound(*c);
}

TEST_F(CursorIndexDefsTest, DeletingIndexesFreesTheirPages) {
  // The name is matched without its surrounding blanks and without regard to case.
  cursor_->Structure().DeleteIndex(" byname ");
  EXPECT_EQ(cursor_->IndexCount(), 1);
  // Positions close up after a delete: ByQty moves from 2 to 1, so a position remembered from
  // before may now mean another index.
  EXPECT_EQ(cursor_->GetIndexDefinition(1).IndexName, "ByQty");
  EXPECT_EQ(cursor_->IndexPos(), 0);
  EXPECT_EQ(EngineCode([&] { cursor_->Structure().DeleteIndex("ByName"); }),
            KOLVEX_INVALIDINDEXNAME);
  ExpectIndexesSound(*cursor_);
  // This is a copy and not a reference, so the comparison below is with the definition as it was
  // before the deletes.
  const TKOLVEXIndexDefinition text = cursor_->GetIndexDefinition(TextIndexPosition);
  cursor_->Structure().DeleteAllIndexes();
  EXPECT_EQ(cursor_->IndexCount(), 0);
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->GetIndexDefinition(TextIndexPosition), text);
  EXPECT_EQ(cursor_->RecordCount(), 7);
  ExpectIndexesSound(*cursor_);
  // Everything but the new primary's one page is free again: a new index reuses pages.
  const int32_t pages = cursor_->PhysicalPagesUsed();
  TKOLVEXIndexDefinition d = IndexOn("ByName", {NameField}, false);
  cursor_->Structure().AddSecondaryIndex(d, false, false, false);
  EXPECT_EQ(cursor_->PhysicalPagesUsed(), pages);
}

TEST_F(CursorIndexDefsTest, SelectingIndexesByNameAndPosition) {
  cursor_->SetIndexName("BYNAME");
  EXPECT_EQ(cursor_->IndexPos(), ByNamePos);
  // A bookmark is as long as the key of the active index, so its size changes with each selection;
  // in physical order it is 4 bytes.
  EXPECT_EQ(cursor_->BookmarkSize(), cursor_->GetIndexDefinition(ByNamePos).KeySize);
  EXPECT_EQ(EngineCode([&] { cursor_->SetIndexName("Nowhere"); }), KOLVEX_INVALIDINDEXNAME);
  // A failed selection leaves the active index as it was.
  EXPECT_EQ(cursor_->IndexPos(), ByNamePos);
  cursor_->SetIndexPos(PhysicalOrderPosition);
  EXPECT_EQ(cursor_->BookmarkSize(), 4);
  EXPECT_EQ(cursor_->IndexName(), "");
  // The name is "" already, yet the call must still move the cursor from physical order to the
  // primary index at position 0.
  cursor_->SetIndexName("");
  EXPECT_EQ(cursor_->IndexPos(), 0);
}

TEST_F(CursorIndexDefsTest, DumpAndSpaceStatisticsOfAOnePageIndex) {
  const std::string dump = cursor_->IndexStats().DumpIndex(ByNamePos);
  const std::string rule(30, '=');
  // Seven keys fit on one page, so the root is also the leaf. The literals are split after \x01
  // because the A of APPLE is a hexadecimal digit and would be read as part of the escape.
  const std::string head = "\r\n\r\nRoot/External Page # " +
                           std::to_string(cursor_->TableManager()->GetRootPageNumber(ByNamePos)) +
                           "\r\n" + rule + "\r\nKey Count: 7\r\nTotal Page Size: 0\r\n" + rule +
                           "\r\n\x01" "APPLE\r\n\r\nRow/Page Pointer: 1\r\n\r\n\x01" "APRICOT";
  EXPECT_EQ(dump.substr(0, head.size()), head);
  EXPECT_NE(dump.find("\x01" "CHERRY\r\n\r\nRow/Page Pointer: 5\r\n\r\n"), std::string::npos);

  // An entry is the key and a four-byte row pointer; a page has 4096 - 13 = 4083 bytes for
  // entries. Used and free space below must add up to that figure.
  const int64_t entry = cursor_->GetIndexDefinition(ByNamePos).KeySize + 4, dataSize = 4096 - 13;
  int32_t internalCount = -1, externalCount = -1;
  int64_t internalSpace = -1, externalSpace = -1, keys = -1;
  cursor_->IndexStats().GetIndexSpaceStats(ByNamePos, internalCount, internalSpace, externalCount,
                                           externalSpace, keys);
  EXPECT_EQ(internalCount, 0);
  EXPECT_EQ(internalSpace, 0);
  EXPECT_EQ(externalCount, 1);
  EXPECT_EQ(externalSpace, 7 * entry);
  EXPECT_EQ(keys, 7);
  cursor_->IndexStats().GetIndexFreeSpaceStats(ByNamePos, internalCount, internalSpace,
                                               externalCount, externalSpace);
  EXPECT_EQ(externalCount, 1);
  EXPECT_EQ(externalSpace, dataSize - 7 * entry);
}

TEST_F(CursorIndexDefsTest, ABiggerTreeIsDumpedAndCountedWholeAndAnEmptyOneNotAtAll) {
  cursor_.reset();
  {
    auto writer = OpenStock();
    for (int32_t i = 0; i < 500; ++i)
      Append(*writer, {30, testing_support::NumberedName("Q", i), testing_support::NumberedName("n", i), i});
  }
  cursor_ = OpenStock(true);
  int32_t internalCount = 0, externalCount = 0;
  int64_t internalSpace = 0, externalSpace = 0, keys = 0;
  cursor_->IndexStats().GetIndexSpaceStats(ByNamePos, internalCount, internalSpace, externalCount,
                                           externalSpace, keys);
  // The 500 records added here and the seven of the fixture, each counted once although the keys
  // now spread over several leaf pages.
  EXPECT_EQ(keys, 507);
  EXPECT_GE(internalCount, 1);
  EXPECT_GE(externalCount, 4);
  const std::string dump = cursor_->IndexStats().DumpIndex(ByNamePos);
  size_t leaves = 0;
  // Each leaf's heading contains this text, so the number of matches must agree with the leaf
  // count of the statistics.
  for (size_t at = dump.find("External Page # "); at != std::string::npos;
       at = dump.find("External Page # ", at + 1))
    ++leaves;
  EXPECT_EQ(int32_t(leaves), externalCount);
  // The dump opens with two line breaks, four characters, so the root's heading starts at offset
  // 4. It lacks the word External because this root is no longer a leaf.
  EXPECT_EQ(dump.find("Root Page # "), 4u);

  db_->CreateTable("empty", testing_cursor::StockTable());
  auto empty = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  empty->SetTableName("empty");
  empty->OpenCursor();
  EXPECT_EQ(empty->IndexStats().DumpIndex(ByNamePos), "");
  empty->IndexStats().GetIndexFreeSpaceStats(ByNamePos, internalCount, internalSpace, externalCount,
                                             externalSpace);
  // The counters still hold the figures of the bigger tree, so zeros here show that the call
  // resets them for an empty index.
  EXPECT_EQ(internalCount + externalCount, 0);
  EXPECT_EQ(internalSpace + externalSpace, 0);
}

}  // namespace
}  // namespace kolvex
