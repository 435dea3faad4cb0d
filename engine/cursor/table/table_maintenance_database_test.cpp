// Repair, verify, upgrade and the closed table's header through an engine database and its
// session, as the component layer reaches them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_maintenance::CollectLine;
using testing_maintenance::Findings;
using testing_maintenance::RunLog;

// Runs table maintenance on real files in a temporary folder, through cursors bound to a database
// that the session has opened. Each test opens the database, creates its tables and closes them,
// since the maintenance calls start from a closed cursor. Damage and old-format tables are written
// straight to disk, and the results are read from the return value, the log lines and a reopened
// cursor.
class MaintenanceOfADatabaseTest : public testing_database::SessionFixture {
 protected:
  // A closed exclusive cursor of the database, logging into Log, kept (and freed) by the
  // test.
  TKOLVEXCursor& CursorOn(TKOLVEXDatabaseManager* Db, const std::string& Table, RunLog& Log) {
    // The reference handed out is to the cursor on the heap, so it stays valid when a later call
    // makes the vector grow.
    auto& cursor = cursors_.emplace_back(std::make_unique<TKOLVEXCursor>(Db, false));
    cursor->SetTableName(Table);
    cursor->SetExclusive(true);
    // The log is passed by address, so the cursor must do no logged work after its RunLog has gone
    // out of scope.
    cursor->SetLogCallback(&Log, CollectLine);
    return *cursor;
  }
  // Freed after TearDown has closed the session: a database that goes first only cuts
  // its cursors loose.
  std::vector<std::unique_ptr<TKOLVEXCursor>> cursors_;
  // Members are destroyed in reverse order, so the folder goes before the cursors do; none may
  // still need its files by then.
  testing_support::TempDir dir_;
};

TEST_F(MaintenanceOfADatabaseTest, RepairAndUpgradeThroughTheDatabase) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  MakeTable(*db, "names", {}, true);
  {
    RunLog unused;
    TKOLVEXCursor& writer = CursorOn(db, "names", unused);
    writer.SetExclusive(false);
    writer.OpenCursor();
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      std::vector<uint8_t> r(writer.RecordSize(), 0);
      writer.InitRecord(r.data());
      writer.PutField(2, r.data(), name);
      writer.AppendRecord(r.data());
    }
    writer.CloseCursor(false);
  }
  // Three records were appended, so a stored count of 7 contradicts the table. The writer is
  // closed first because this changes the file behind the engine's back.
  testing_maintenance::PatchInt32(dir_.str() + "/names.dat", 41, 7);  // record count

  RunLog verify;
  EXPECT_FALSE(
      CursorOn(db, "names", verify).Structure().RepairTable(true, false, false, false, false));
  EXPECT_EQ(Findings(verify, "Verification", "names"),
            std::vector<std::string>{"Invalid total record count of 7"});
  RunLog repair;
  // The result is false although the error gets fixed: it tells what was found, not what is left.
  // Finding the 7 again also proves that the verify before it changed nothing.
  EXPECT_FALSE(
      CursorOn(db, "names", repair).Structure().RepairTable(false, false, false, false, false));
  EXPECT_EQ(Findings(repair, "Repair", "names"),
            std::vector<std::string>{"Invalid total record count of 7, error fixed"});
  RunLog again;
  EXPECT_TRUE(
      CursorOn(db, "names", again).Structure().RepairTable(true, false, false, false, false));

  testing_old::OldTable old;
  old.Version = tvVersion200;
  old.Fields = {testing_cursor::Field("Name", dtString, 10)};
  old.Records = {{false, 1, {testing_old::StringValue("Eve", 10)}}};
  testing_old::WriteOldTable(dir_.str() + "/old", old);
  RunLog upgrade;
  TKOLVEXCursor& c = CursorOn(db, "old", upgrade);
  c.Structure().UpgradeTable(false, false);
  // Only the start of the line is compared, because the completion time follows it.
  EXPECT_EQ(upgrade.Lines.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
  c.SetExclusive(false);
  c.OpenCursor();
  EXPECT_EQ(c.VersionNum(), "4.00");
  EXPECT_EQ(c.TotalRecordCount(), 1);
}

TEST_F(MaintenanceOfADatabaseTest, TheHeaderOfAClosedEncryptedTableNeedsTheSessionsPassword) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  TKOLVEXTableDefinition d = testing_cursor::PeopleTable();
  d.Encrypted = true;
  d.Password = "secret";
  db->CloseTable(db->CreateTable("vault", false, d), false, false, false, false);
  RunLog log;
  TKOLVEXCursor& c = CursorOn(db, "vault", log);
  TKOLVEXDataHeader header;
  std::string password;
  // The cursor is neither opened nor given a password here, so the call itself has to obtain it.
  c.GetDataHeader(header, password);
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(password, "secret");
}

}  // namespace
}  // namespace kolvex
