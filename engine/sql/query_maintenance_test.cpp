// The maintenance statements on real tables: EMPTY, OPTIMIZE, EXPORT and IMPORT with their
// file options, VERIFY, REPAIR, DROP and RENAME with and without IF EXISTS, the callbacks
// they forward, and the file names a database server accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/sessions/engine_manager.h"
#include "engine/sql/dml_testing.h"

namespace kolvex {
namespace {

using dml_testing::DmlFixture;
using RowList = std::vector<std::string>;
namespace fs = std::filesystem;

// Each test works on real tables in the fixture's directory, mostly built by MakeE, and judges a
// statement by its row count, the rows left afterwards and the files on disk. The vectors at the
// end collect what the static callbacks receive, and nothing empties them between statements, so a
// test clears them itself before judging a second run.
class MaintenanceTest : public DmlFixture {
 protected:
  // e: A MONEY, B DATE, C VARCHAR(10), with Count rows.
  void MakeE(const std::string& Name, int Count) {
    // Key fields are numbered from 1: the unnamed key is on C and byB is on B.
    CreateTable(Name, {Column("A", dtFloat, 0, sdtMoney), Column("B", dtDate), Column("C", dtString, 10)},
                {Key({3}, "", true), Key({2}, "byB", false)});
    // Row 3 becomes 3.25, '2024-03-03', 'c103'. The row number is also the day of March, so Count
    // can't go above 31.
    for (int i = 1; i <= Count; ++i)
      Exec("INSERT INTO " + Name + " VALUES (" + std::to_string(i) + ".25, '2024-03-" +
           (i < 10 ? "0" : "") + std::to_string(i) + "', 'c" + std::to_string(100 + i) + "')");
  }

  std::string File(const std::string& Name) { return (fs::path(dir.str()) / Name).string(); }

  static std::string Read(const std::string& Path) {
    // Binary mode keeps the line ends as written, which the search for "\r\n" in the export test
    // depends on.
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Looks only at the top level of the directory, and a backup file of any table there counts.
  bool BackupFilesExist() {
    for (const auto& entry : fs::directory_iterator(dir.str())) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".dbk" || ext == ".ibk" || ext == ".bbk") return true;
    }
    return false;
  }

  // Every log line and stepped-progress step the statement handle receives.
  static void OnLog(void* Client, const std::string& Line) {
    static_cast<MaintenanceTest*>(Client)->logLines.push_back(Line);
  }
  static void OnStep(void* Client, const std::string& Step, uint16_t) {
    static_cast<MaintenanceTest*>(Client)->steps.push_back(Step);
  }
  static void OnProgress(void* Client, uint16_t Percent) {
    static_cast<MaintenanceTest*>(Client)->percents.push_back(Percent);
  }
  // The callbacks go on a statement handle of its own before it is prepared and run. Setting the
  // progress callback also matters to OPTIMIZE, which asks the cursor for progress only when one
  // is present.
  void RunWithCallbacks(const std::string& Text) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->SetLogCallback(this, &OnLog);
    statement->SetSteppedProgressCallback(this, &OnStep);
    statement->SetProgressCallback(this, &OnProgress);
    statement->PrepareStatement(Text, 1, 1);
    Execute(*statement);
  }

  std::vector<std::string> logLines, steps;
  std::vector<uint16_t> percents;
};

TEST_F(MaintenanceTest, EmptyReportsTheRowsItRemovedAndIfExistsSkipsAMissingTable) {
  MakeE("e", 10);
  // The count is the record count taken just before the table is emptied. With IF EXISTS, a
  // missing table ends the statement early with the count still 0.
  EXPECT_EQ(Exec("EMPTY TABLE e"), 10);
  EXPECT_TRUE(Table("e").empty());
  EXPECT_EQ(Exec("EMPTY TABLE IF EXISTS nothere"), 0);
  EXPECT_NE(Fails("EMPTY TABLE nothere").code, 0);
  // The table is closed again: it can be dropped at once.
  EXPECT_EQ(Exec("DROP TABLE e"), 0);
  EXPECT_FALSE(db->TableExists("e", false, false));
}

TEST_F(MaintenanceTest, OptimizeOnAnIndexWithNoBackupLeavesNoBackupFiles) {
  MakeE("e", 12);
  Exec("DELETE FROM e WHERE A < 5");
  // The DELETE removes 1.25 to 4.25, so 8 of the 12 rows are left to be copied.
  EXPECT_EQ(Exec("OPTIMIZE TABLE e ON byB NOBACKUP"), 8);
  EXPECT_FALSE(BackupFilesExist());
  EXPECT_EQ(Table("e").size(), 8u);
  // This run, without NOBACKUP, must come after the check that no backup files exist, because it
  // leaves some behind.
  RunWithCallbacks("OPTIMIZE TABLE e");
  EXPECT_TRUE(BackupFilesExist());
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Without this, the 100 left by OPTIMIZE could satisfy the checks on the export.
  percents.clear();
  RunWithCallbacks("EXPORT TABLE e TO \"" + File("progress.txt") + "\"");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(MaintenanceTest, ExportWithOptionsAndImportBackGiveEqualRows) {
  MakeE("e", 3);
  const std::string path = File("e.txt");
  EXPECT_EQ(Exec("EXPORT TABLE e TO \"" + path +
                 "\" DELIMITER ';' WITH HEADERS COLUMNS (B, A) DATE 'yyyy/mm/dd' DECIMAL ','"),
            3);
  const std::string text = Read(path);
  // The heading follows the order of COLUMNS, not that of the table.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "B;A") << text;
  EXPECT_NE(text.find("2024/03/02;2,25"), std::string::npos) << text;
  // C isn't among the exported columns, and its values are the only possible source of a
  // lower-case c.
  EXPECT_EQ(text.find('c'), std::string::npos) << text;

  // The import names no columns and has headers, so it passes an empty column list. The file holds
  // B before A while e2 has A first, so the rows match only if the file's heading decides where
  // values go.
  CreateTable("e2", {Column("A", dtFloat, 0, sdtMoney), Column("B", dtDate), Column("C", dtString, 10)});
  EXPECT_EQ(Exec("IMPORT TABLE e2 FROM \"" + path +
                 "\" DELIMITER ';' WITH HEADERS DATE 'yyyy/mm/dd' DECIMAL ','"),
            3);
  EXPECT_EQ(Select("SELECT A, B FROM e2 ORDER BY B"), Select("SELECT A, B FROM e ORDER BY B"));

  // Without options: commas, every column, the default date form.
  const std::string plain = File("plain.txt");
  EXPECT_EQ(Exec("EXPORT TABLE e TO [" + plain + "]"), 3);
  EXPECT_NE(Read(plain).find("1.25,2024-03-01,\"c101\""), std::string::npos) << Read(plain);
  // Emptying first means that the rows compared below can only have come from the file.
  EXPECT_EQ(Exec("EMPTY TABLE e"), 3);
  EXPECT_EQ(Exec("IMPORT TABLE e FROM [" + plain + "]"), 3);
  // Dates show as day numbers here: 2024-03-01 is 738946, and the next two days follow on.
  EXPECT_EQ(Table("e"), (RowList{"1.25|738946|c101", "2.25|738947|c102", "3.25|738948|c103"}));
}

TEST_F(MaintenanceTest, AnUnknownExportColumnIsTheFieldLookupError) {
  MakeE("e", 1);
  // B is found and Nope is not, so the statement fails while collecting field definitions, before
  // the export itself is called. The cursor is already open then, and its scope object closes it
  // as the error passes through.
  EXPECT_EQ(Fails("EXPORT TABLE e TO \"" + File("x.txt") + "\" COLUMNS (B, Nope)").code, 9985);
  // The table was closed again after the failure.
  EXPECT_EQ(Exec("DROP TABLE e"), 0);
}

TEST_F(MaintenanceTest, VerifyAndRepairForwardTheirLogLinesAndSteps) {
  MakeE("e", 5);
  RunWithCallbacks("VERIFY TABLE e");
  ASSERT_FALSE(logLines.empty());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(logLines.front().rfind("Verification of table ", 0), 0u) << logLines.front();
  EXPECT_FALSE(steps.empty());
  logLines.clear();
  RunWithCallbacks("REPAIR TABLE e FORCEINDEXREBUILD");
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(logLines.front().rfind("Repair of table ", 0), 0u) << logLines.front();
  EXPECT_EQ(Table("e").size(), 5u);
  RunWithCallbacks("UPGRADE TABLE e");
  EXPECT_EQ(Table("e").size(), 5u);
}

TEST_F(MaintenanceTest, DropAndRenameWithAndWithoutIfExists) {
  MakeE("e", 2);
  EXPECT_EQ(Exec("RENAME TABLE e TO moved"), 0);
  EXPECT_FALSE(db->TableExists("e", false, false));
  EXPECT_EQ(Table("moved").size(), 2u);
  // The rename above has already removed e, so this statement finds nothing and leaves "other"
  // uncreated.
  EXPECT_EQ(Exec("RENAME TABLE IF EXISTS e TO other"), 0);
  EXPECT_EQ(Exec("DROP TABLE IF EXISTS e"), 0);
  EXPECT_NE(Fails("DROP TABLE e").code, 0);
  EXPECT_EQ(Exec("DROP TABLE moved"), 0);
  EXPECT_FALSE(db->TableExists("moved", false, false));
}

// Run inside the database server, a statement may read and write files only inside its
// database's folder: a remote user must not reach any other file of the server.
class ServerTransferTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    // The table is made before the server flag goes on, so the file name rules apply only to the
    // statements under test.
    MakeE("e", 2);
    GetEngineManager()->SetIsServer(true);
  }
  void TearDown() override {
    // The flag is switched off first, so the base class cleans up in the same mode it was set up
    // in.
    GetEngineManager()->SetIsServer(false);
    MaintenanceTest::TearDown();
  }
};

TEST_F(ServerTransferTest, NamesLeavingTheDatabaseFolderAreRefused) {
  const fs::path outside = fs::path(dir.str()).parent_path() / "x.txt";
  // The first three names all lead to the same file beside the database folder: "a/../../x.txt"
  // enters a, then climbs two levels. The others try a drive letter and backslashes.
  for (const std::string& name : {std::string("../x.txt"), std::string("a/../../x.txt"), outside.string(),
                                  std::string("c:\\\\x.txt"), std::string("..\\\\x.txt")}) {
    SCOPED_TRACE(name);
    const auto failure = Fails("EXPORT TABLE e TO \"" + name + "\"");
    EXPECT_EQ(failure.code, KOLVEX_SQLEXEC);
    EXPECT_NE(failure.message.find("is not inside the folder of the"), std::string::npos) << failure.message;
    EXPECT_EQ(Fails("IMPORT TABLE e FROM \"" + name + "\"").code, KOLVEX_SQLEXEC);
  }
  // The name is resolved before the cursor is opened or any export starts, so a refusal creates no
  // file and leaves the rows alone.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(Table("e").size(), 2u);
}

TEST_F(ServerTransferTest, NamesInsideTheFolderAreResolvedThere) {
  // The test never creates "sub"; the name still has to come out as out.txt directly in the
  // folder.
  EXPECT_EQ(Exec("EXPORT TABLE e TO \"sub/../out.txt\""), 2);
  EXPECT_TRUE(fs::exists(File("out.txt")));
  EXPECT_EQ(Exec("EMPTY TABLE e"), 2);
  EXPECT_EQ(Exec("IMPORT TABLE e FROM \"./out.txt\""), 2);
  EXPECT_EQ(Table("e").size(), 2u);
}

// On the server each statement asks for the right its kind needs on the table's database
// (and the read right on each table it reads) before it touches anything; a refusal leaves
// the table as it was.
TEST_F(ServerTransferTest, EachStatementChecksItsRightFirst) {
  // Static storage lets the lambda use these without capturing, as a plain function pointer
  // requires. They outlive the test body, hence the clear before use.
  static std::vector<uint8_t> checked;
  static bool refuse = false;
  checked.clear();
  session->SetCheckRightsCallback(nullptr, [](void*, TKOLVEXDatabaseManager*, uint8_t Right) {
    checked.push_back(Right);
    if (refuse) throw std::runtime_error("no right");
    return true;
  });
  Exec("INSERT INTO e VALUES (9, '2024-04-01', 'c9')");
  Exec("UPDATE e SET A = 1 WHERE C = 'c9'");
  Exec("DELETE FROM e WHERE C = 'c9'");
  Exec("EMPTY TABLE IF EXISTS nothere");
  // The last drDelete comes from EMPTY TABLE on a table that doesn't exist, which shows that the
  // right is asked for before IF EXISTS is considered. The row c9 has been added and deleted
  // again, so e is back to its two rows.
  EXPECT_EQ(checked, (std::vector<uint8_t>{drRead, drInsert, drRead, drUpdate, drRead, drDelete, drDelete}));
  refuse = true;
  for (const char* text : {"DELETE FROM e", "UPDATE e SET A = 0", "EMPTY TABLE e"})
    EXPECT_THROW(Run(text), std::runtime_error) << text;
  refuse = false;
  session->SetCheckRightsCallback(nullptr, nullptr);
  EXPECT_EQ(Table("e").size(), 2u);
}

}  // namespace
}  // namespace kolvex
