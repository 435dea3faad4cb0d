// Rights that hold for the whole connection: every request that replaces, deletes or
// writes a table takes the rights it needs at the moment it comes, whatever the user held
// when he opened the database or logged in; administration is for administrators as the
// configuration has them now; and a session's in-memory tables are its own, whatever
// process text another client sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "engine/server/remote_cursor_testing.h"
#include "engine/sql/statement_manager.h"
#include "testing/eventually.h"

namespace kolvex::held_rights_test {

using remote_testing::EngineCode;
using remote_testing::RunSQL;
using remote_testing::OpenCursor;
using remote_testing::RemoteSession;

constexpr uint32_t Bit(TDatabaseRight Right) { return 1u << Right; }


// The IDs of a table's rows, in ID order.
std::vector<int32_t> IDsOf(TKOLVEXDatabaseManager* Database, const std::string& Table) {
  auto cursor = OpenCursor(Database, Table);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<int32_t> ids;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool empty = false;
    cursor->GetField(1, record.data(), &id, empty);
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Locks the first record of Cursor (read into Record): 0, or the code it was refused with.
uint16_t LockFirstRecord(TKOLVEXCursor& Cursor, std::vector<uint8_t>& Record) {
  uint16_t answer = 0;
  const uint16_t raised = EngineCode([&] {
    Cursor.SetToBegin();
    Cursor.GetNextRecord(Record.data());
    answer = Cursor.GetCurrentRecord(Record.data(), true);
  });
  return raised != 0 ? raised : answer;
}

// The result of SQL run by Statement on its database, live or not (kept by Statement).
TKOLVEXCursor* ResultOf(TKOLVEXStatementManager& Statement, const std::string& SQL, bool Live) {
  Statement.SetWantLiveResult(Live);
  Statement.PrepareStatement(SQL, 1, 1);
  TKOLVEXCursor* result = nullptr;
  std::string plan;
  Statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  return result;
}

// An administration session on the admin port (administration is encrypted only).
class AdminSession {
 public:
  AdminSession(uint16_t AdminPort, const std::string& User, const std::string& Password) {
    GetEngineManager()->StartSession(session_);
    session_->SetIsRemote(true);
    session_->SetIsEncrypted(true);
    session_->SetPort(AdminPort);
    session_->SetTimeOut(20);
    session_->SetUserName(User);
    session_->SetPassword(Password);
    session_->Connect();
    session_->Login();
  }
  ~AdminSession() { GetEngineManager()->CloseSession(session_); }
  TKOLVEXSessionManager* operator->() { return session_; }

 private:
  TKOLVEXSessionManager* session_ = nullptr;
};

// A cursor named Table of Database, exclusive and not opened: the requests that name
// their table.
std::unique_ptr<TKOLVEXCursor> NamedCursor(TKOLVEXDatabaseManager* Database, const std::string& Table) {
  auto cursor = std::make_unique<TKOLVEXCursor>(Database, false);
  cursor->SetTableName(Table);
  cursor->SetExclusive(true);
  return cursor;
}

// A cursor of Database open on Table alone.
std::unique_ptr<TKOLVEXCursor> OpenExclusive(TKOLVEXDatabaseManager* Database, const std::string& Table) {
  auto cursor = NamedCursor(Database, Table);
  cursor->OpenCursor();
  return cursor;
}

// Creates the names table's structure as Table through Cursor, replacing one there.
void CreateOverwriting(TKOLVEXCursor& Cursor) {
  const TKOLVEXTableDefinition d = testing_database::NamesTable(true);
  Cursor.Structure().CreateTable(0, 0, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, true,
                                 uint16_t(d.Fields.size()), d.Fields.data(),
                                 d.SecondaryIndexCount, d.Indexes.data(), false);
}

// Saves the result of "SELECT * FROM names" on Database as Table of NewDatabase (the
// statement's own with no name), through the request that saves a statement's result.
void SaveNamesResult(TKOLVEXDatabaseManager* Database, const std::string& NewDatabase,
                     const std::string& Table) {
  TKOLVEXStatementManager statement(Database);
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT * FROM names", 1, 1);
  TKOLVEXCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  statement.SaveResultToTable(NewDatabase, Table, false);
}

// Users on "Books" (all with read): "creator" may also create, "replacer" create and drop,
// "lowered" and "gone" everything until the test takes it; "nobody" has no database.
// On "Ledger": "writer" everything, "creator" read and create, "replacer" read only.
class RemoteHeldRightsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kAll = KOLVEXAllDatabaseRights;
  remote_testing::ServerWithBooks server{remote_testing::ServerSettings{
      300, 30, 43200, true,
      {{"creator", Bit(drRead) | Bit(drCreate)},
       {"replacer", Bit(drRead) | Bit(drCreate) | Bit(drDrop)},
       {"lowered", kAll},
       {"gone", kAll},
       {"leaver", kAll},
       {"nobody", 0}},
      {{"writer", kAll}, {"creator", Bit(drRead) | Bit(drCreate)}, {"replacer", Bit(drRead)}},
      10}};
};

TEST_F(RemoteHeldRightsTest, EveryRequestTakesTheRightsTheUserHoldsWhenItComes) {
  // "names" with rows 1..3 and "Precious" with rows 1..5.
  RemoteSession writer(server.Port(), "writer");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  for (int id = 1; id <= 5; ++id)
    RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
  RunSQL(books, "SELECT * INTO Precious FROM names");
  RunSQL(books, "DELETE FROM names WHERE ID > 3");
  const std::vector<int32_t> five = {1, 2, 3, 4, 5}, three = {1, 2, 3};
  ASSERT_EQ(IDsOf(books, "Precious"), five);
  // "Scratch", the names table with its index, for one user alone.
  OpenCursor(books, "names")->Structure().CopyTable("", "Scratch", true, false, true);
  const uint8_t indexes = OpenCursor(books, "Scratch")->IndexCount();
  ASSERT_NE(indexes, 0);
  // The writer's own in-memory table, under the process text every session of this
  // test process sends.
  TKOLVEXDatabaseManager* writerMemory = writer.Session().OpenDatabase("Memory", "", false, false, false);
  OpenCursor(books, "names")->Structure().CopyTable("Memory", "Mine", true, false, true);
  ASSERT_EQ(IDsOf(writerMemory, "Mine"), three);

  RemoteSession creator(server.Port(), "creator");
  TKOLVEXDatabaseManager* creatorBooks = creator.OpenBooks();
  auto creatorNames = OpenCursor(creatorBooks, "names");

  // Users who held every right when they opened their cursors, then lost them.
  RemoteSession lowered(server.Port(), "lowered");
  TKOLVEXDatabaseManager* loweredBooks = lowered.OpenBooks();
  auto loweredScratch = OpenExclusive(loweredBooks, "Scratch");
  auto loweredNames = OpenCursor(loweredBooks, "names");
  // A SELECT ... INTO he prepared while he could still replace its table.
  OpenCursor(books, "names")->Structure().CopyTable("", "Saved", true, false, true);
  TKOLVEXStatementManager loweredSave(loweredBooks);
  loweredSave.PrepareStatement("SELECT * INTO Saved FROM names WHERE ID = 1", 1, 1);
  RemoteSession gone(server.Port(), "gone");
  auto gonePrecious = OpenCursor(gone.OpenBooks(), "Precious");

  // Administrators logged in before the administrator takes their flag or deletes them.
  AdminSession admin(server.AdminPort(), "Admin", "ZKHoney");
  admin->AddRemoteUser("Second", "pw", "", true, 5);
  admin->AddRemoteUser("Third", "pw", "", true, 5);
  AdminSession second(server.AdminPort(), "Second", "pw");
  AdminSession third(server.AdminPort(), "Third", "pw");
  admin->ModifyRemoteUser("Second", "pw", "", false, 5);
  admin->DeleteRemoteUser("Third");
  admin->ModifyRemoteDatabaseUser("Books", "lowered", Bit(drRead));
  admin->DeleteRemoteUser("gone");

  // Database "Daybook" (its tables "Kept", "Journal" and "Alone" with rows 1..3), open on the
  // writer's other connections with a table, a live query and a transaction (one row
  // added to Journal) when the
  // administrator deletes it; the same connection's in-memory table and a saved result
  // of a query on it are the session's own and stay.
  std::filesystem::create_directory(server.Dir().file("daybook"));
  admin->AddRemoteDatabase("Daybook", "", server.Dir().file("daybook"));
  admin->AddRemoteDatabaseUser("Daybook", "writer", kAll);
  OpenCursor(books, "names")->Structure().CopyTable("Daybook", "Kept", true, false, true);
  OpenCursor(books, "names")->Structure().CopyTable("Daybook", "Journal", true, false, true);
  OpenCursor(books, "names")->Structure().CopyTable("Daybook", "Alone", true, false, true);
  RemoteSession daybookUser(server.Port(), "writer");
  TKOLVEXDatabaseManager* daybook = daybookUser.Session().OpenDatabase("Daybook", "", false, false, false);
  auto kept = OpenCursor(daybook, "Kept");
  auto alone = OpenExclusive(daybook, "Alone");
  TKOLVEXStatementManager live(daybook);
  TKOLVEXCursor* liveResult = ResultOf(live, "SELECT * FROM Kept WHERE ID > 1", true);
  ASSERT_NE(liveResult, nullptr);
  TKOLVEXStatementManager saved(daybook);
  TKOLVEXCursor* savedResult = ResultOf(saved, "SELECT * FROM Kept", false);
  ASSERT_NE(savedResult, nullptr);
  TKOLVEXDatabaseManager* daybookMemory =
      daybookUser.Session().OpenDatabase("Memory", "", false, false, false);
  kept->Structure().CopyTable("Memory", "Notes", true, false, true);
  RemoteSession daybookTransaction(server.Port(), "writer");
  TKOLVEXDatabaseManager* daybookTx =
      daybookTransaction.Session().OpenDatabase("Daybook", "", false, false, false);
  daybookTx->StartTransaction(false);
  RunSQL(daybookTx, "INSERT INTO Journal (ID, Name) VALUES (9, 'n9')");
  admin->DeleteRemoteDatabase("Daybook");

  RemoteSession nobody(server.Port(), "nobody");
  TKOLVEXDatabaseManager* nobodyMemory = nobody.Session().OpenDatabase("Memory", "", false, false, false);

  std::vector<uint8_t> record(loweredScratch->RecordSize());
  const struct {
    const char* what;
    std::function<void()> request;
    uint16_t refusal;
  } cases[] = {
      // Replacing a table is dropping it: creating alone does not allow it.
      {"copy onto an existing table", [&] { creatorNames->Structure().CopyTable("", "Precious", true, false, true); },
       KOLVEX_REMOTENOTAUTH},
      {"copy onto it naming its database", [&] { creatorNames->Structure().CopyTable("Books", "Precious", true, false, true); },
       KOLVEX_REMOTENOTAUTH},
      {"create over it", [&] { CreateOverwriting(*NamedCursor(creatorBooks, "Precious")); }, KOLVEX_REMOTENOTAUTH},
      {"save a result over it", [&] { SaveNamesResult(creatorBooks, "", "Precious"); }, KOLVEX_REMOTENOTAUTH},
      {"save a result over it naming its database", [&] { SaveNamesResult(creatorBooks, "Books", "Precious"); },
       KOLVEX_REMOTENOTAUTH},
      {"save a result over a table of another database", [&] { SaveNamesResult(creatorBooks, "Ledger", "names"); },
       KOLVEX_REMOTENOTAUTH},
      {"copy onto a table of another database", [&] { creatorNames->Structure().CopyTable("Ledger", "names", true, false, true); },
       KOLVEX_REMOTENOTAUTH},
      // Rights taken while the user's database and cursors stay open.
      {"append a record", [&] { loweredScratch->AppendRecord(record.data()); }, KOLVEX_REMOTENOTAUTH},
      {"delete a record", [&] {
         loweredScratch->SetToBegin();
         loweredScratch->GetNextRecord(record.data());
         loweredScratch->DeleteRecord(record.data());
       }, KOLVEX_REMOTENOTAUTH},
      {"empty the table", [&] { loweredScratch->Structure().EmptyTable(); }, KOLVEX_REMOTENOTAUTH},
      {"delete an index", [&] { loweredScratch->Structure().DeleteIndex("ByName"); }, KOLVEX_REMOTENOTAUTH},
      {"delete the table", [&] { NamedCursor(loweredBooks, "Precious")->Structure().DeleteTable(); }, KOLVEX_REMOTENOTAUTH},
      {"create over the table", [&] { CreateOverwriting(*NamedCursor(loweredBooks, "Precious")); }, KOLVEX_REMOTENOTAUTH},
      {"run a SELECT INTO prepared before", [&] {
         TKOLVEXCursor* result = nullptr;
         std::string plan;
         loweredSave.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
       }, KOLVEX_REMOTENOTAUTH},
      // A deleted database grants nothing on the connections that have it open.
      {"read a table of a deleted database", [&] {
         kept->SetToBegin();
         kept->GetNextRecord(record.data());
       }, KOLVEX_REMOTENOTAUTH},
      {"append to it", [&] {
         std::vector<uint8_t> row(kept->RecordSize());
         kept->InitRecord(row.data());
         const int32_t id = 10;
         kept->PutField(1, row.data(), &id);
         kept->AppendRecord(row.data());
       }, KOLVEX_REMOTENOTAUTH},
      {"empty a table of it", [&] { alone->Structure().EmptyTable(); }, KOLVEX_REMOTENOTAUTH},
      {"read its live result", [&] {
         liveResult->SetToBegin();
         liveResult->GetNextRecord(record.data());
       }, KOLVEX_REMOTENOTAUTH},
      {"commit its open transaction", [&] { daybookTx->CommitTransaction(false, false); }, KOLVEX_REMOTENOTAUTH},
      // A deleted user's sessions ended: his connection is gone and cannot come back.
      {"a deleted user reads on", [&] {
         gonePrecious->SetToBegin();
         gonePrecious->GetNextRecord(record.data());
       }, KOLVEX_REMOTECONNECT},
      // Administration by one who is an administrator no more.
      {"add an administrator", [&] { second->AddRemoteUser("Intruder", "pw", "", true, 5); }, KOLVEX_REMOTENOTADMIN},
      {"give himself rights", [&] { second->ModifyRemoteDatabaseUser("Books", "Second", kAll); }, KOLVEX_REMOTENOTADMIN},
      {"change another's password", [&] { second->ModifyRemoteUser("Admin", "x", "", true, 5); }, KOLVEX_REMOTENOTADMIN},
      {"delete a user", [&] { second->DeleteRemoteUser("writer"); }, KOLVEX_REMOTENOTADMIN},
      {"list the users", [&] {
         std::vector<std::string> names;
         second->GetRemoteUserNames(names);
       }, KOLVEX_REMOTENOTADMIN},
      {"a deleted administrator adds one", [&] { third->AddRemoteUser("Intruder", "pw", "", true, 5); },
       KOLVEX_REMOTENOTADMIN},
      // Another client's in-memory tables, under the same process text.
      {"open another session's in-memory table", [&] { OpenCursor(nobodyMemory, "Mine"); }, KOLVEX_OSENOENT},
      {"delete another session's in-memory table",
       [&] { NamedCursor(nobodyMemory, "Mine")->Structure().DeleteTable(); }, KOLVEX_OSENOENT},
      // Statements and a copy that open the database again for themselves (last: the
      // database they open is the one the cursors above use).
      {"SQL DELETE", [&] { RunSQL(loweredBooks, "DELETE FROM Precious"); }, KOLVEX_REMOTENOTAUTH},
      {"SQL INSERT", [&] { RunSQL(loweredBooks, "INSERT INTO Precious (ID, Name) VALUES (9, 'x')"); }, KOLVEX_REMOTENOTAUTH},
      {"SQL UPDATE", [&] { RunSQL(loweredBooks, "UPDATE Precious SET Name = 'x'"); }, KOLVEX_REMOTENOTAUTH},
      {"SQL DROP TABLE", [&] { RunSQL(loweredBooks, "DROP TABLE Precious"); }, KOLVEX_REMOTENOTAUTH},
      {"SELECT INTO over it", [&] { RunSQL(loweredBooks, "SELECT * INTO Precious FROM names"); }, KOLVEX_REMOTENOTAUTH},
      {"copy onto an existing table after the drop right went",
       [&] { loweredNames->Structure().CopyTable("", "Precious", true, false, true); }, KOLVEX_REMOTENOTAUTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EngineCode(c.request), c.refusal);
  }

  // Nothing was taken: the rows, the index, the other database's table, the users.
  EXPECT_EQ(IDsOf(books, "Precious"), five);
  EXPECT_EQ(IDsOf(books, "names"), three);
  EXPECT_EQ(IDsOf(books, "Saved"), three);
  loweredScratch->SetToBegin();
  EXPECT_EQ(loweredScratch->GetNextRecord(record.data()), 0);  // reading on is still his
  loweredScratch.reset();
  EXPECT_EQ(IDsOf(books, "Scratch"), three);
  EXPECT_EQ(OpenCursor(books, "Scratch")->IndexCount(), indexes);
  EXPECT_TRUE(IDsOf(writer.Session().OpenDatabase("Ledger", "", false, false, false), "names").empty());
  EXPECT_EQ(IDsOf(writerMemory, "Mine"), three);
  std::vector<std::string> tables;
  nobodyMemory->ListTableNames(tables);
  EXPECT_TRUE(tables.empty());
  std::vector<std::string> users;
  admin->GetRemoteUserNames(users);
  EXPECT_EQ(std::count(users.begin(), users.end(), "Intruder"), 0);
  EXPECT_EQ(std::count(users.begin(), users.end(), "writer"), 1);
  // The deleted database's session keeps its own tables; the transaction is given back;
  // the database named again holds what it held.
  EXPECT_EQ(EngineCode([&] { daybookTx->RollbackTransaction(false); }), 0);
  EXPECT_EQ(IDsOf(daybookMemory, "Notes"), three);
  std::vector<uint8_t> savedRow(savedResult->RecordSize());
  int savedRows = 0;
  savedResult->SetToBegin();
  while (savedResult->GetNextRecord(savedRow.data()) == 0) ++savedRows;
  EXPECT_EQ(savedRows, 3);
  admin->AddRemoteDatabase("Daybook", "", server.Dir().file("daybook"));
  admin->AddRemoteDatabaseUser("Daybook", "writer", kAll);
  TKOLVEXDatabaseManager* daybookAgain = writer.Session().OpenDatabase("Daybook", "", false, false, false);
  EXPECT_EQ(IDsOf(daybookAgain, "Kept"), three);
  EXPECT_EQ(IDsOf(daybookAgain, "Journal"), three);
  alone.reset();
  EXPECT_EQ(IDsOf(daybookAgain, "Alone"), three);
  // The administrator administers on.
  EXPECT_EQ(EngineCode([&] { admin->AddRemoteUser("Fourth", "pw", "", false, 5); }), 0);
}

TEST_F(RemoteHeldRightsTest, ATableIsReplacedOrCopiedElsewhereWithTheRightsOfBothDatabases) {
  {
    RemoteSession writer(server.Port(), "writer");
    TKOLVEXDatabaseManager* books = writer.OpenBooks();
    for (int id = 1; id <= 3; ++id)
      RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
    RunSQL(books, "SELECT * INTO Precious FROM names");
    RunSQL(books, "INSERT INTO Precious (ID, Name) VALUES (4, 'n4')");
    // Into another database the user may write: the table is made there.
    OpenCursor(books, "names")->Structure().CopyTable("Ledger", "Copied", true, false, true);
    EXPECT_EQ(IDsOf(writer.Session().OpenDatabase("Ledger", "", false, false, false), "Copied"),
              (std::vector<int32_t>{1, 2, 3}));
  }
  const struct {
    const char* user;
    std::string database, table;
    uint16_t code;
  } cases[] = {
      {"creator", "Ledger", "FromCreator", 0},                   // a new table where he may create
      {"creator", "Ledger", "Copied", KOLVEX_REMOTENOTAUTH},     // replacing one takes the drop right
      {"replacer", "Ledger", "FromReplacer", KOLVEX_REMOTENOTAUTH},  // reading there is not creating
      {"creator", "Secret", "Stolen", KOLVEX_REMOTENODB},        // a database he cannot read
      {"creator", "secret/../ledger", "X", KOLVEX_REMOTENODB},   // a folder, no database name
      {"replacer", "", "Precious", 0},                           // replacing with both rights
  };
  // A copy and a statement's saved result take the same rule.
  for (bool result : {false, true})
    for (const auto& c : cases) {
      const std::string table = c.table + (result ? "Result" : "");
      SCOPED_TRACE(std::string(result ? "save " : "copy ") + c.user + " -> " + c.database + "/" + table);
      RemoteSession session(server.Port(), c.user);
      TKOLVEXDatabaseManager* books = session.OpenBooks();
      auto names = OpenCursor(books, "names");
      const uint16_t code = EngineCode([&] {
        if (result)
          SaveNamesResult(books, c.database, c.table == "Precious" || c.table == "Copied" ? c.table : table);
        else
          names->Structure().CopyTable(c.database, c.table, true, false, true);
      });
      EXPECT_EQ(code, c.code);
    }
  EXPECT_TRUE(std::filesystem::exists(server.Dir().file("ledger/FromCreatorResult.dat")));
  EXPECT_FALSE(std::filesystem::exists(server.Dir().file("ledger/FromReplacerResult.dat")));
  EXPECT_TRUE(std::filesystem::exists(server.Dir().file("ledger/FromCreator.dat")));
  EXPECT_FALSE(std::filesystem::exists(server.Dir().file("ledger/FromReplacer.dat")));
  EXPECT_FALSE(std::filesystem::exists(server.Dir().file("secret/Stolen.dat")));
  RemoteSession writer(server.Port(), "writer");
  EXPECT_EQ(IDsOf(writer.Session().OpenDatabase("Ledger", "", false, false, false), "Copied"),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(IDsOf(writer.OpenBooks(), "Precious"), (std::vector<int32_t>{1, 2, 3}));
}

// A digest of the bytes of every file of Folder whose name starts with Prefix, by name.
std::map<std::string, size_t> FilesStartingWith(const std::string& Folder, const std::string& Prefix) {
  std::map<std::string, size_t> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(Prefix, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::hash<std::string>{}(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Every request and statement that writes or reads a file the user names in a database's
// folder takes the same check: no name reaches one of the engine's own files there, so
// that the read right alone never overwrites, and no right ever replaces, another table's
// files (or its backups, a journal, the lock file) through a text or backup file.
TEST_F(RemoteHeldRightsTest, NoUserNamedFileIsOneOfTheEnginesOwnFiles) {
  RemoteSession writer(server.Port(), "writer");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  for (int id = 1; id <= 3; ++id)
    RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
  RunSQL(books, "SELECT * INTO Other FROM names");
  const auto before = FilesStartingWith(server.Books(), "Other.");
  ASSERT_FALSE(before.empty());
  RemoteSession reader(server.Port(), "reader");
  TKOLVEXDatabaseManager* readerBooks = reader.OpenBooks();
  auto readerNames = OpenCursor(readerBooks, "names");
  TKOLVEXTextColumns columns;
  for (int32_t n = 1; n <= readerNames->FieldCount(); ++n) columns.push_back(readerNames->GetFieldDefinitionByPos(n));
  const struct {
    std::string what;
    std::function<void()> request;
    uint16_t refusal;
  } cases[] = {
      {"SQL EXPORT onto another table's data", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"Other.dat\""); }, KOLVEX_SQLEXEC},
      {"SQL EXPORT onto its index", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"Other.idx\""); }, KOLVEX_SQLEXEC},
      {"SQL EXPORT onto its BLOBs", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"Other.blb\""); }, KOLVEX_SQLEXEC},
      {"SQL EXPORT onto its backup", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"Other.dbk\""); }, KOLVEX_SQLEXEC},
      {"SQL EXPORT onto a journal", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"Other.KJN\""); }, KOLVEX_SQLEXEC},
      {"SQL EXPORT onto the lock file", [&] { RunSQL(readerBooks, "EXPORT TABLE names TO \"sub/../kolvex.lck\""); }, KOLVEX_SQLEXEC},
      {"SQL IMPORT of another table's data", [&] { RunSQL(books, "IMPORT TABLE names FROM \"Other.dat\""); }, KOLVEX_SQLEXEC},
      {"export request onto another table's data",
       [&] { readerNames->BulkData().ExportTable("Other.dat", ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', false, false); },
       KOLVEX_REMOTENOTAUTH},
      {"backup onto another table's data", [&] { books->Backup("Other.dat", "x", 0, {"names"}, false, false); },
       KOLVEX_REMOTENOTAUTH},
      {"backup onto its index, as a Windows name", [&] { books->Backup("sub\\..\\Other.idx", "x", 0, {"names"}, false, false); },
       KOLVEX_REMOTENOTAUTH},
      {"restore from another table's data", [&] { books->Restore("Other.dat", {"names"}, false, false); },
       KOLVEX_REMOTENOTAUTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EngineCode(c.request), c.refusal);
  }
  EXPECT_EQ(FilesStartingWith(server.Books(), "Other."), before);
  EXPECT_EQ(IDsOf(books, "Other"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(IDsOf(books, "names"), (std::vector<int32_t>{1, 2, 3}));
  // A text file of the folder is written and read as before.
  RunSQL(readerBooks, "EXPORT TABLE names TO \"names.txt\"");
  EXPECT_TRUE(std::filesystem::exists(server.Books() + "/names.txt"));
}

TEST_F(RemoteHeldRightsTest, ADeletedUsersLocksAndTransactionGoBackAtOnce) {
  RemoteSession writer(server.Port(), "writer");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  for (int id = 1; id <= 3; ++id)
    RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
  RunSQL(books, "SELECT * INTO Other FROM names");
  RunSQL(books, "SELECT * INTO Third FROM names");
  // The other user gives up a lock at once rather than waiting for it.
  writer.Session().SetLockRetries(1);
  writer.Session().SetLockWait(10);
  auto names = OpenCursor(books, "names");
  auto other = OpenCursor(books, "Other");
  std::vector<uint8_t> record(names->RecordSize());

  // "leaver" locks names' first record and the table Other, and adds row 7 to Third in
  // an open transaction; his program stays open (its pings keep the connection).
  RemoteSession leaver(server.Port(), "leaver");
  TKOLVEXDatabaseManager* leaverBooks = leaver.OpenBooks();
  auto leaverNames = OpenCursor(leaverBooks, "names");
  leaverNames->SetToBegin();
  ASSERT_EQ(leaverNames->GetNextRecord(record.data()), 0);
  ASSERT_EQ(leaverNames->GetCurrentRecord(record.data(), true), 0);
  auto leaverOther = OpenCursor(leaverBooks, "Other");
  leaverOther->LockTable();
  leaverBooks->StartTransaction(false);
  RunSQL(leaverBooks, "INSERT INTO Third (ID, Name) VALUES (7, 'n7')");

  auto lockRecord = [&] { return LockFirstRecord(*names, record); };
  auto lockTable = [&] { return EngineCode([&] { other->LockTable(); }); };
  ASSERT_NE(lockRecord(), 0);
  ASSERT_NE(lockTable(), 0);

  AdminSession admin(server.AdminPort(), "Admin", "ZKHoney");
  const auto deleted = std::chrono::steady_clock::now();
  admin->DeleteRemoteUser("leaver");
  bool recordTaken = false, tableTaken = false;
  while (!(recordTaken && tableTaken) && std::chrono::steady_clock::now() - deleted < std::chrono::seconds(5)) {
    if (!recordTaken) recordTaken = lockRecord() == 0;
    if (!tableTaken) tableTaken = lockTable() == 0;
  }
  const auto took = std::chrono::steady_clock::now() - deleted;
  EXPECT_TRUE(recordTaken);
  EXPECT_TRUE(tableTaken);
  EXPECT_LT(took, std::chrono::seconds(1));
  // His transaction was rolled back.
  EXPECT_EQ(IDsOf(books, "Third"), (std::vector<int32_t>{1, 2, 3}));
  // His program learns that he is nobody.
  EXPECT_NE(EngineCode([&] { leaverNames->SetToBegin(); leaverNames->GetNextRecord(record.data()); }), 0);
}

// A user deleted while a request of his runs (here a lock he waits for, as long as the
// test wants) is gone as soon as that request ends: the deletion does not wait for it,
// and the locks his session holds come back then, however long it ran.
TEST_F(RemoteHeldRightsTest, ADeletedUsersLocksGoBackWhenHisRunningRequestEnds) {
  RemoteSession writer(server.Port(), "writer");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  for (int id = 1; id <= 3; ++id)
    RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
  writer.Session().SetLockRetries(1);
  writer.Session().SetLockWait(10);
  auto names = OpenCursor(books, "names");
  std::vector<uint8_t> record(names->RecordSize());
  // The writer holds the second record.
  names->SetToBegin();
  ASSERT_EQ(names->GetNextRecord(record.data()), 0);
  ASSERT_EQ(names->GetNextRecord(record.data()), 0);
  ASSERT_EQ(names->GetCurrentRecord(record.data(), true), 0);

  // "leaver" holds the first record, then waits (up to a minute) for the second.
  RemoteSession leaver(server.Port(), "leaver");
  leaver.Session().SetLockRetries(255);
  leaver.Session().SetLockWait(250);
  auto leaverNames = OpenCursor(leaver.OpenBooks(), "names");
  std::vector<uint8_t> leaverRecord(leaverNames->RecordSize());
  leaverNames->SetToBegin();
  ASSERT_EQ(leaverNames->GetNextRecord(leaverRecord.data()), 0);
  ASSERT_EQ(leaverNames->GetCurrentRecord(leaverRecord.data(), true), 0);
  std::atomic<pid_t> waiting{0};
  std::atomic<bool> waitOver{false};
  struct Joined {
    std::thread t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } wait;
  wait.t = std::thread([&] {
    waiting = pid_t(syscall(SYS_gettid));
    EngineCode([&] {
      leaverNames->GetNextRecord(leaverRecord.data());
      leaverNames->GetCurrentRecord(leaverRecord.data(), true);
    });
    waitOver = true;
  });
  // His request is on its way once his program sleeps waiting for its answer.
  ASSERT_TRUE(testing_support::Eventually([&] { return waiting != 0 && testing_support::ThreadSleeps(waiting); }));

  AdminSession admin(server.AdminPort(), "Admin", "ZKHoney");
  admin->DeleteRemoteUser("leaver");
  // The deletion was answered while his request still waits for the writer's lock.
  EXPECT_FALSE(waitOver.load());
  EXPECT_NE(LockFirstRecord(*names, record), 0);  // still his
  // The writer lets go: the request ends, and with it the session and its lock.
  names.reset();
  wait.t.join();
  auto again = OpenCursor(books, "names");
  EXPECT_TRUE(testing_support::Eventually([&] { return LockFirstRecord(*again, record) == 0; },
                                          std::chrono::seconds(10)));
  EXPECT_NE(EngineCode([&] { leaverNames->SetToBegin(); leaverNames->GetNextRecord(leaverRecord.data()); }), 0);
}

// The rights a session holds are for the database it opened: the one of that name in that
// folder. Moved (its path changed) or deleted and added again on another folder, the old
// one grants nothing to the table, live query and transaction still open on it, and
// nothing lands in the folder no new connection reads.
TEST_F(RemoteHeldRightsTest, ADatabaseMovedOrNamedAgainGrantsNothingOnItsOldFolder) {
  RemoteSession writer(server.Port(), "writer");
  AdminSession admin(server.AdminPort(), "Admin", "ZKHoney");
  TKOLVEXDatabaseManager* books = writer.OpenBooks();
  for (int id = 1; id <= 3; ++id)
    RunSQL(books, "INSERT INTO names (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "moved" : "deleted and added again");
    const std::string name = move ? "Moved" : "Again";
    const std::string oldFolder = server.Dir().file(name + "_a"), newFolder = server.Dir().file(name + "_b");
    std::filesystem::create_directory(oldFolder);
    std::filesystem::create_directory(newFolder);
    admin->AddRemoteDatabase(name, "", oldFolder);
    admin->AddRemoteDatabaseUser(name, "writer", kAll);
    for (const char* table : {"Kept", "Journal"})
      OpenCursor(books, "names")->Structure().CopyTable(name, table, true, false, true);
    {
      RemoteSession user(server.Port(), "writer");
      TKOLVEXDatabaseManager* database = user.Session().OpenDatabase(name, "", false, false, false);
      auto kept = OpenCursor(database, "Kept");
      TKOLVEXStatementManager live(database);
      TKOLVEXCursor* liveResult = ResultOf(live, "SELECT * FROM Kept WHERE ID > 1", true);
      ASSERT_NE(liveResult, nullptr);
      RemoteSession other(server.Port(), "writer");
      TKOLVEXDatabaseManager* transaction = other.Session().OpenDatabase(name, "", false, false, false);
      transaction->StartTransaction(false);
      RunSQL(transaction, "INSERT INTO Journal (ID, Name) VALUES (9, 'n9')");
      if (move) {
        admin->ModifyRemoteDatabase(name, "", newFolder);
      } else {
        admin->DeleteRemoteDatabase(name);
        admin->AddRemoteDatabase(name, "", newFolder);
        admin->AddRemoteDatabaseUser(name, "writer", kAll);
      }
      std::vector<uint8_t> record(kept->RecordSize());
      const struct {
        const char* what;
        std::function<void()> request;
      } cases[] = {
          {"read the open table", [&] { kept->SetToBegin(); kept->GetNextRecord(record.data()); }},
          {"edit a row", [&] {
             kept->SetToBegin();
             kept->GetNextRecord(record.data());
             kept->GetCurrentRecord(record.data(), true);
             char edited[64] = "edited";
             kept->PutField(2, record.data(), edited);
             kept->ModifyRecord(record.data());
           }},
          {"append a row", [&] {
             kept->InitRecord(record.data());
             const int32_t id = 10;
             kept->PutField(1, record.data(), &id);
             kept->AppendRecord(record.data());
           }},
          {"read the live query", [&] { liveResult->SetToBegin(); liveResult->GetNextRecord(record.data()); }},
          {"commit the transaction", [&] { transaction->CommitTransaction(false, false); }},
          {"SQL on the database held open", [&] { RunSQL(database, "DELETE FROM Kept"); }},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EngineCode(c.request), KOLVEX_REMOTENOTAUTH);
      }
      EXPECT_EQ(EngineCode([&] { transaction->RollbackTransaction(false); }), 0);
    }
    // The old folder holds what it held.
    admin->ModifyRemoteDatabase(name, "", oldFolder);
    TKOLVEXDatabaseManager* old = writer.Session().OpenDatabase(name, "", false, false, false);
    EXPECT_EQ(IDsOf(old, "Kept"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(IDsOf(old, "Journal"), (std::vector<int32_t>{1, 2, 3}));
    auto kept = OpenCursor(old, "Kept");
    std::vector<uint8_t> row(kept->RecordSize());
    kept->SetToBegin();
    ASSERT_EQ(kept->GetNextRecord(row.data()), 0);
    char text[64] = {};
    bool empty = false;
    kept->GetField(2, row.data(), text, empty);
    EXPECT_STRNE(text, "edited");
  }
}

// The server is administered over the network only by its administrators: the last one
// can neither be deleted nor lose the right, by himself or by anyone, and is told why.
TEST_F(RemoteHeldRightsTest, TheLastAdministratorIsNeitherDeletedNorDemoted) {
  RemoteSession writer(server.Port(), "writer");  // the engine's client parts
  AdminSession admin(server.AdminPort(), "Admin", "ZKHoney");
  const struct {
    const char* what;
    std::function<void()> request;
    uint16_t code;
  } cases[] = {
      {"delete himself", [&] { admin->DeleteRemoteUser("Admin"); }, KOLVEX_REMOTELASTADMIN},
      {"take his own right", [&] { admin->ModifyRemoteUser("Admin", "ZKHoney", "", false, 5); },
       KOLVEX_REMOTELASTADMIN},
      {"a second administrator comes", [&] { admin->AddRemoteUser("Second", "pw", "", true, 5); }, 0},
      {"the first takes the second's right", [&] { admin->ModifyRemoteUser("Second", "pw", "", false, 5); }, 0},
      {"and then his own", [&] { admin->ModifyRemoteUser("Admin", "ZKHoney", "", false, 5); },
       KOLVEX_REMOTELASTADMIN},
      {"the second is one again", [&] { admin->ModifyRemoteUser("Second", "pw", "", true, 5); }, 0},
      {"now the first may go", [&] { admin->DeleteRemoteUser("Admin"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EngineCode(c.request), c.code);
  }
  std::vector<std::string> users;
  EXPECT_EQ(EngineCode([&] { admin->GetRemoteUserNames(users); }), KOLVEX_REMOTENOTADMIN);
  // The one left administers on and is the last in turn.
  AdminSession second(server.AdminPort(), "Second", "pw");
  EXPECT_EQ(EngineCode([&] { second->DeleteRemoteUser("Second"); }), KOLVEX_REMOTELASTADMIN);
  try {
    second->DeleteRemoteUser("Second");
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("last administrator"), std::string::npos) << e.what();
  }
  EXPECT_EQ(EngineCode([&] { second->AddRemoteUser("Third", "pw", "", false, 5); }), 0);
}

}  // namespace kolvex::held_rights_test
