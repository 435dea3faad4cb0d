// The cursor's life on real table files: table names, opening and closing with the table
// manager shared by the database, the guard checks with their codes and context, the
// position after an open, failures that leave the cursor closed, and remote cursors of a
// session whose server cannot be reached.
#include "engine/cursor/cursor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/sessions/database_testing.h"
#include "engine/cursor/cursor_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_cursor::AppendRaw;
using testing_cursor::EngineCode;
using testing_cursor::PeopleTable;
using testing_cursor::TestCursorDatabase;

using CursorTest = testing_cursor::CursorTestBase;

TEST_F(CursorTest, TableNameIsTheFileNamePartWithoutExtensionCutTo60) {
  const std::string japanese = std::string(59, 'a') + "\xE5\x8F\xB0";  // 59 bytes, then a 3-byte character
  const struct {
    std::string Value, Expected;
  } cases[] = {
      {"people", "people"},
      {"/data/year/people.dat", "people"},
      {"C:\\data\\people.DAT", "people"},
      {"people.txt", "people.txt"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {japanese, std::string(59, 'a')},
  };
  TKOLVEXCursor cursor(db_.get(), false);
  for (const auto& c : cases) {
    cursor.SetTableName(c.Value);
    EXPECT_EQ(cursor.TableName(), c.Expected) << c.Value;
  }
  cursor.SetErrorTableName("/x/shown.dat");
  EXPECT_EQ(cursor.ProperTableName(), "shown");
}

TEST_F(CursorTest, OpenListsTheLogicalFieldsWithTheirOrigins) {
  auto cursor = Open();
  ASSERT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->FieldCount(), 2);
  EXPECT_EQ(cursor->RecordSize(), cursor->PhysicalRecordSize());
  const TKOLVEXFieldDefinition& name = *cursor->GetFieldDefinitionByPos(2);
  EXPECT_EQ(name.FieldName, "Name");
  EXPECT_EQ(name.FieldOrigin, "people.Name");
  EXPECT_EQ(name.OriginFieldNum, 2);
  EXPECT_EQ(name.FieldDatabaseOrigin, dir_.str());
  // An empty table: nothing visible.
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_TRUE(cursor->AtBOF() && cursor->AtEOF());
  EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPosition);
  EXPECT_EQ(cursor->BookmarkSize(), 5);

  cursor->OpenCursor();  // open already: nothing happens
  EXPECT_EQ(db_->FindTableManager("people")->FUseCount, 1);
  cursor->CloseCursor(true);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  cursor->CloseCursor(true);  // closed already: nothing happens
}

TEST_F(CursorTest, AfterOpenTheCursorStandsBeforeTheFirstRecord) {
  AddPeople({{7, "Ann"}, {3, "Bob"}, {5, "Cid"}});
  auto cursor = Open();
  EXPECT_EQ(cursor->RecordCount(), 3);
  EXPECT_EQ(cursor->TotalRecordCount(), 3);
  EXPECT_TRUE(cursor->AtBOF());
  EXPECT_FALSE(cursor->AtEOF());
  // The first record of the primary (record-ID) index is current.
  int32_t id = 0;
  bool blank = true;
  cursor->GetField(1, cursor->CurrentRecordBuffer(), &id, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(id, 7);

  // A source table reads in physical order, through the filter bitmap.
  TKOLVEXCursor source(db_.get(), false);
  source.SetTableName("people");
  source.SetSourceTable(true);
  source.OpenCursor();
  EXPECT_TRUE(source.IsPhysicalNavigation());
  EXPECT_TRUE(source.FiltersInEffect());
  EXPECT_EQ(source.RecordCount(), 3);
  EXPECT_EQ(source.BTree().FCurRecordNumber, 1);
}

TEST_F(CursorTest, GuardsRaiseTheirCodesNamingTableAndDatabase) {
  auto cursor = Open();
  EKOLVEXEngineError* error = nullptr;
  try {
    cursor->SetTableName("other");
  } catch (EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_TABLEOPEN);
    EXPECT_EQ(e.ErrorTableName, "people");
    EXPECT_EQ(e.ErrorDatabaseName, "TestDB");
    error = &e;
  }
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(cursor->TableName(), "people");
  EXPECT_EQ(EngineCode([&] { cursor->CheckExclusive(); }), KOLVEX_NEEDEXCLACCESS);
  EXPECT_EQ(EngineCode([&] { cursor->CheckNotReadOnly(); }), 0);
  cursor->SetReadOnly(true);
  EXPECT_EQ(EngineCode([&] { cursor->CheckNotReadOnly(); }), KOLVEX_OSEACCES);
  EXPECT_EQ(EngineCode([&] { cursor->CheckError(0, "x"); }), 0);
  EXPECT_EQ(EngineCode([&] { cursor->CheckError(KOLVEX_RECNOTFOUND, "x"); }), KOLVEX_RECNOTFOUND);
  cursor->CloseCursor(true);
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  EXPECT_EQ(EngineCode([&] { cursor->CheckExclusive(); }), 0);
}

TEST_F(CursorTest, CheckTransactionCommitsFirstUnlessAResultSet) {
  auto cursor = Open();
  db_->StartTransaction();
  TKOLVEXCursor resultSet(db_.get(), false);
  resultSet.SetResultSet(true);
  resultSet.CheckTransaction();
  EXPECT_TRUE(db_->InTransaction());
  cursor->CheckTransaction();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(db_->FCommits, 1);
}

TEST_F(CursorTest, ATableMarkedReadOnlyGivesAReadOnlyCursorThatNeverLocks) {
  for (const char* ext : {".dat", ".idx"})
    std::filesystem::permissions(dir_.file(std::string("people") + ext),
                                 std::filesystem::perms::owner_read);
  auto cursor = Open();
  EXPECT_TRUE(cursor->MarkedReadOnly());
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_EQ(EngineCode([&] { cursor->CheckNotReadOnly(); }), KOLVEX_OSEACCES);
  EXPECT_FALSE(cursor->ReadLockAndDetectChanges());
  cursor->LockTable();
  EXPECT_FALSE(cursor->TableIsLocked());
}

TEST_F(CursorTest, AFailureWhileOpeningLeavesTheCursorClosedAndTheTableReleased) {
  AddPeople({{1, "Ann"}});
  {
    // Damage the primary index: its root names the full-text parameter page.
    auto writer = Open();
    const std::vector<std::string> none;
    writer->FullText().SetTextIndexParams(&none, TKOLVEXCharSet(), TKOLVEXCharSet());
    writer->CloseCursor(true);
    writer->OpenCursor();
    const int32_t parameters = writer->TextParamsRootPageNumber();
    ASSERT_GT(parameters, 0);
    writer->TableManager()->SetRootPageNumber(PrimaryIndexPosition, parameters);
    writer->FlushBuffers(true, false, false, true, false);
  }
  TKOLVEXCursor cursor(db_.get(), false);
  cursor.SetTableName("people");
  EXPECT_EQ(EngineCode([&] { cursor.OpenCursor(); }), KOLVEX_INDEXCORRUPT);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(cursor.TableManager(), nullptr);
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  // Repair opens without selecting an index.
  TKOLVEXCursorTestAccess::SetRepairing(cursor, true);
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.IsOpen());
  EXPECT_EQ(cursor.IndexPos(), NoIndexPosition);
}

TEST_F(CursorTest, AMissingIndexFileIsRebuiltFromTheRecords) {
  AddPeople({{1, "Ann"}, {2, "Bob"}});
  std::filesystem::remove(dir_.file("people.idx"));
  auto cursor = Open();
  EXPECT_EQ(cursor->TotalRecordCount(), 2);
  EXPECT_EQ(cursor->RecordCount(), 2);
  EXPECT_TRUE(cursor->BTree().VerifyIndexPage(cursor->RootPageNumber(), nullptr, 2));
}

TEST_F(CursorTest, RemoteCursorsFailToReachTheServerAndStillEndClosed) {
  db_->FIsRemote = true;
  EXPECT_EQ(EngineCode([&] { TKOLVEXCursor cursor(db_.get(), false); }), KOLVEX_REMOTECONNECT);
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  EXPECT_TRUE(db_->FCursors.empty());

  auto cursor = std::make_unique<TKOLVEXCursor>(db_.get(), true);
  cursor->SetTableName("people");
  EXPECT_EQ(EngineCode([&] { cursor->OpenCursor(); }), KOLVEX_REMOTECONNECT);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(db_->OpenTableCount(), 0u);
  EXPECT_EQ(db_->FExchange.FDepth, 0);
  cursor.reset();  // the request that frees the server's cursor fails quietly
  EXPECT_EQ(db_->FExchange.FDepth, 0);
}

// A database folder may lie at any depth (a clone below a long home folder, nested
// Japanese folder names): the origin names it whole, cut neither at 100 bytes nor inside a
// character, before and after a mapping of the fields.
TEST_F(CursorTest, TheDatabaseOriginIsTheWholeFolderAtAnyDepth) {
  std::filesystem::path deep = dir_.path();
  for (int i = 0; i < 8; ++i) deep /= "会計データの保管場所" + std::to_string(i);  // 31 bytes each
  std::filesystem::create_directories(deep);
  const std::string folder = deep.string() + "/";
  ASSERT_GT(folder.size(), 250u);
  TestCursorDatabase db(folder);
  db.CreateTable("people", PeopleTable());
  auto cursor = Open("people", &db);
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->FieldDatabaseOrigin, folder);
  cursor->SetDefaultFieldMapping();
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(1)->FieldDatabaseOrigin, folder);
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->FieldOrigin, "people.Name");
}

// A cursor of an engine database: the database registers it, shares its table manager,
// holds its transaction and takes it down with itself.
class CursorOfADatabaseTest : public testing_database::SessionFixture {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(CursorOfADatabaseTest, TheDatabaseKnowsItsCursorsAndOwnsTheirTables) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  TKOLVEXTableManager* created = db->CreateTable("people", false, PeopleTable());
  db->CloseTable(created, false, false, false, false);

  auto writer = std::make_unique<TKOLVEXCursor>(db, false);
  writer->SetTableName("people");
  writer->OpenCursor();
  EXPECT_EQ(db->FindTableManager("people"), writer->TableManager());
  for (const char* name : {"Ann", "Bob"})
    AppendRaw(*writer, [&](uint8_t* r) { writer->PutField(2, r, name); });
  EXPECT_EQ(writer->GetFieldDefinitionByPos(2)->FieldDatabaseOrigin, db->GetDirectory());

  TKOLVEXCursor reader(db, false);
  reader.SetTableName("people");
  reader.OpenCursor();
  EXPECT_EQ(reader.TableManager(), writer->TableManager());
  EXPECT_EQ(reader.RecordCount(), 2);
  reader.LockRecord(0);
  EXPECT_EQ(EngineCode([&] { writer->LockRecord(1); }), KOLVEX_RECLOCKFAILED);
  reader.UnlockRecord(1);

  db->StartTransaction(false);
  EXPECT_TRUE(reader.GetInTransaction());
  reader.CheckTransaction();  // commits first
  EXPECT_FALSE(db->FInTransaction);
  reader.CloseCursor(true);
  EXPECT_EQ(reader.IndexPageSize(), 4096);  // from the header of the closed table

  // The database goes first: it closes the cursors it still knows and cuts them loose,
  // and their owners (this test) free them afterwards, once.
  session->CloseDatabase(db, false);
  EXPECT_TRUE(writer->IsDatabaseFreed());
  EXPECT_TRUE(reader.IsDatabaseFreed());
  EXPECT_FALSE(writer->IsOpen());
  writer.reset();
}

}  // namespace
}  // namespace kolvex
