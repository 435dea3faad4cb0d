// The database component over real table folders: transactions seen by another process,
// temporary databases of a session, backup and restore, refusals, and disconnecting
// while datasets hold the database.
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/index_definition.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/dataset/strings.h"
#include "testing/child_process.h"
#include "testing/engine_code.h"
#include "testing/temp_dir.h"
#include "engine/components/table_testing.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// The new table is closed at once, so no open table is left behind to disturb deletes, locks or
// other sessions. The database must be connected, because the handle is used without a check.
void MakeTable(TKOLVEXDatabase& Db, const std::string& Table) {
  TKOLVEXDatabaseManager* h = Db.GetHandle();
  h->CloseTable(h->CreateTable(Table, false, testing_database::NamesTable()), false, false,
                false, false);
}

// Appends records through an engine cursor on the database's handle.
void Append(TKOLVEXDatabase& Db, const std::string& Table, const std::vector<std::string>& Names) {
  TKOLVEXCursor c(Db.GetHandle(), false);
  c.SetTableName(Table);
  c.OpenCursor();
  // The record size is asked for after OpenCursor, when the cursor knows the table's layout.
  std::vector<uint8_t> r(c.RecordSize());
  int32_t id = 0;
  for (const std::string& name : Names) {
    c.InitRecord(r.data());
    // Ids count from 1 in each call, so "Ann", "Bob" become 1 and 2. A second call on the same
    // table would start at 1 again.
    ++id;
    c.PutField(1, r.data(), &id);
    c.PutField(2, r.data(), name.c_str());
    c.AppendRecord(r.data());
  }
}

// The names of a table's records in physical order.
std::vector<std::string> Names(TKOLVEXDatabaseManager* Handle, const std::string& Table) {
  TKOLVEXCursor c(Handle, false);
  c.SetTableName(Table);
  c.OpenCursor();
  // Physical order makes the result follow the order of appending, which lets the tests compare
  // whole lists without sorting.
  c.SetIndexPos(PhysicalOrderPosition);
  std::vector<uint8_t> r(c.RecordSize());
  std::vector<std::string> names;
  // Any code other than 0 ends the loop, not just the end of the table; an error shows up as a
  // list that is too short.
  while (c.GetNextRecord(r.data()) == 0) {
    // Cleared for every record so that nothing of a longer previous name remains.
    char text[64] = {};
    bool blank = false;
    c.GetField(2, r.data(), text, blank);
    names.emplace_back(text);
  }
  return names;
}

// Another program's session and database on Folder, in a child process: its writes give
// up after a second's wait for a lock.
class TWriterDatabase {
 public:
  explicit TWriterDatabase(const std::string& Folder) {
    // The setting belongs to the engine manager of the whole process, which is why this class is
    // created in child processes only. It is set before the database opens.
    GetEngineManager()->Settings().WriteLockTimeout = 1;
    session_.SetSessionName("Writer");
    db_ = std::make_unique<TKOLVEXDatabase>(&session_);
    db_->SetDatabaseName("W");
    db_->SetDirectory(Folder);
    db_->Open();
  }
  TKOLVEXDatabase& Db() { return *db_; }

 private:
  // Declared before the database so that it is destroyed after it: the database leaves its session
  // while that still exists.
  TKOLVEXSession session_;
  std::unique_ptr<TKOLVEXDatabase> db_;
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = std::make_unique<db::TComponent>();
    session = new TKOLVEXSession(owner.get());
    session->SetSessionName("Books");
    session->SetLockWaitTime(5);
    session->SetLockRetryCount(2);
    // Left closed, because several tests first change properties that only a disconnected database
    // accepts. Each test opens it when it needs to.
    aaa = new TKOLVEXDatabase(session);
    aaa->SetDatabaseName("AAA");
    aaa->SetDirectory(dir.str());
  }
  void TearDown() override {
    // Frees the session and through it the databases, so tests must not delete what they create
    // with the session as owner. The shared engine is then stopped, and the next test starts from
    // an inactive one.
    owner.reset();
    GlobalEngine()->SetActive(false);
  }

  testing_support::TempDir dir;
  std::unique_ptr<db::TComponent> owner;  // owns the session, which owns its databases
  TKOLVEXSession* session = nullptr;
  TKOLVEXDatabase* aaa = nullptr;
};

TEST_F(DatabaseTest, TransactionsRollBackOrReachAnotherProcess) {
  std::vector<std::string> events;
  aaa->OnStartTransaction = [&](TKOLVEXDatabase&) { events.push_back("start"); };
  aaa->OnCommit = [&](TKOLVEXDatabase&) { events.push_back("commit"); };
  aaa->OnRollback = [&](TKOLVEXDatabase&) { events.push_back("rollback"); };
  aaa->Open();
  // The temporary folder's text ends in a delimiter, which SetDirectory removed.
  EXPECT_EQ(aaa->GetDirectory() + "/", dir.str());
  MakeTable(*aaa, "people");

  EXPECT_EQ(ErrorOf([&] { aaa->Commit(true); }), "Database 'AAA' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { aaa->Rollback(); }), "Database 'AAA' has no active transaction");
  // A refused commit or rollback must not fire its event.
  EXPECT_TRUE(events.empty());

  aaa->StartTransaction(nullptr);
  EXPECT_TRUE(aaa->InTransaction());
  EXPECT_EQ(ErrorOf([&] { aaa->StartTransaction(nullptr); }),
            "Database 'AAA' already has an active transaction");
  // The refused second start leaves the first transaction running. The list checked below also
  // shows that it fired no second "start".
  EXPECT_TRUE(aaa->InTransaction());
  Append(*aaa, "people", {"Ann", "Bob"});
  // The transaction's own session sees its records before they are committed, so the empty table
  // after the rollback proves that they were taken back.
  EXPECT_EQ(Names(aaa->GetHandle(), "people").size(), 2u);
  aaa->Rollback();
  EXPECT_FALSE(aaa->InTransaction());
  EXPECT_TRUE(Names(aaa->GetHandle(), "people").empty());

  aaa->StartTransaction(nullptr);
  Append(*aaa, "people", {"Cid", "Dan"});
  aaa->Commit(true);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "rollback", "start", "commit"}));

  const std::string folder = dir.str();
  // A separate process shares no memory with this engine, so it can see the records only if the
  // commit brought them to the files. Its exit code is 0 for the right names, else 10 plus the
  // number found: 10 means that it saw none.
  const int seen = testing_support::RunInChild([folder] {
    TKOLVEXSession reader;
    reader.SetSessionName("Reader");
    TKOLVEXDatabase db(&reader);
    db.SetDatabaseName("R");
    db.SetDirectory(folder);
    db.Open();
    const std::vector<std::string> names = Names(db.GetHandle(), "people");
    return names == std::vector<std::string>{"Cid", "Dan"} ? 0 : 10 + int(names.size());
  });
  EXPECT_EQ(seen, 0);
}

TEST_F(DatabaseTest, TemporaryDatabasesAreCountedFreedOrKept) {
  const std::string path = dir.path().string() + "\\";  // either delimiter names a path
  // The first pass frees the database with its last close, the second keeps it connected until
  // DropConnections.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep connections" : "drop connections");
    session->SetKeepConnections(keep);
    TKOLVEXDatabase* temp = session->OpenDatabase(path);
    EXPECT_TRUE(temp->GetTemporary());
    EXPECT_TRUE(temp->Connected());
    EXPECT_EQ(temp->GetDirectory(), dir.path().string());
    // Opening the same path again returns the same component and raises its count to 2. The first
    // close below therefore leaves it in place, and only the second brings the count to 0.
    EXPECT_EQ(session->OpenDatabase(path), temp);
    EXPECT_EQ(temp->GetRefCount(), 2);
    db::TStringList names;
    session->GetDatabaseNames(names);
    EXPECT_EQ(names.CommaText(), "AAA");  // temporary ones are not listed
    session->CloseDatabase(temp);
    EXPECT_EQ(session->FindDatabase(path), temp);
    session->CloseDatabase(temp);
    if (keep) {
      EXPECT_EQ(session->FindDatabase(path), temp);
      EXPECT_TRUE(temp->Connected());
      // The count is already 0 here, so dropping the connections frees the temporary database and
      // the lookup below finds nothing in either pass.
      session->DropConnections();
    }
    EXPECT_EQ(session->FindDatabase(path), nullptr);
  }

  TKOLVEXDatabase* memory = session->OpenDatabase("Memory");
  EXPECT_TRUE(memory->GetHandle()->InMemory());
  EXPECT_TRUE(memory->GetDirectory().empty());
  aaa->Open();
  testing_support::TempDir otherDir;
  session->OpenDatabase(otherDir.str());
  // The three are AAA, the in-memory database and the one on the second folder. Deactivating frees
  // the two temporary ones and leaves AAA registered but closed.
  EXPECT_EQ(session->DatabaseCount(), 3);
  session->SetActive(false);  // frees temporaries, disconnects the rest
  EXPECT_FALSE(aaa->Connected());
  EXPECT_EQ(session->DatabaseCount(), 1);
  EXPECT_EQ(session->Databases(0), aaa);
}

// A table that names no database works in the current directory.
TEST_F(DatabaseTest, NoNameAndNoDirectoryOpenTheCurrentDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is changed just for the open and put
  // back before anything is checked.
  std::filesystem::current_path(dir.path());
  auto* unnamed = new TKOLVEXDatabase(session);  // permanent, no name: not the one meant
  TKOLVEXDatabase* here = session->OpenDatabase("");
  std::filesystem::current_path(before);
  EXPECT_NE(here, unnamed);
  EXPECT_TRUE(here->GetTemporary());
  // The old directory is current again, so a handle that had stored an empty or relative path
  // would fail here. Comparing the folders themselves also accepts a different spelling of the
  // same path.
  EXPECT_TRUE(std::filesystem::equivalent(here->GetHandle()->GetDirectory(), dir.path()));
}

TEST_F(DatabaseTest, TableNamesOfANamedDatabase) {
  aaa->Open();
  MakeTable(*aaa, "people");
  MakeTable(*aaa, "accounts");
  aaa->SetKeepConnection(false);  // nobody holds it: the connection goes at once
  EXPECT_FALSE(aaa->Connected());
  db::TStringList names;
  // The entry has to disappear: the listing replaces the contents of the list it is given.
  names.Add("stale");
  // The lower-case name finds "AAA". The database is closed at this point, so the session has to
  // open it for the listing and close it again.
  session->GetTableNames("aaa", names);
  // Sorted because the test does not depend on the order in which tables are listed.
  names.Sort();
  EXPECT_EQ(names.CommaText(), "accounts,people");
  EXPECT_FALSE(aaa->Connected());  // opened for the listing only
}

TEST_F(DatabaseTest, BackupAndRestoreGiveBackTheSameRecords) {
  aaa->Open();
  for (const char* table : {"people", "places"}) {
    MakeTable(*aaa, table);
    // The records carry their table's name, so contents restored into the wrong table would be
    // noticed.
    Append(*aaa, table, {std::string(table) + " 1", std::string(table) + " 2"});
  }
  std::vector<std::string> log;
  int progress = 0;
  aaa->OnBackupLog = [&](TKOLVEXDatabase&, const std::string& line) { log.push_back(line); };
  aaa->OnBackupProgress = [&](TKOLVEXDatabase&, const std::string&, uint16_t) { ++progress; };
  // The same list selects the tables for the backup and later for the restore.
  db::TStringList tables;
  tables.Add("people");
  tables.Add("places");
  const std::string backup = dir.file("books.bkp");
  ASSERT_TRUE(aaa->Backup(backup, "年度末", 6, &tables));
  EXPECT_GT(progress, 0);
  EXPECT_FALSE(log.empty());

  std::string description;
  double when = 0;
  db::TStringList listed;
  ASSERT_TRUE(aaa->BackupInfo(backup, description, when, &listed));
  EXPECT_EQ(description, "年度末");
  EXPECT_EQ(listed.CommaText(), "people,places");

  // Both tables are deleted first, so the records read afterwards can only come from the backup.
  for (const char* table : {"people", "places"}) aaa->GetHandle()->DeleteTable(table);
  EXPECT_FALSE(aaa->GetHandle()->TableExists("people", false, false));
  ASSERT_TRUE(aaa->Restore(backup, &tables));
  EXPECT_EQ(Names(aaa->GetHandle(), "people"), (std::vector<std::string>{"people 1", "people 2"}));
  EXPECT_EQ(Names(aaa->GetHandle(), "places"), (std::vector<std::string>{"places 1", "places 2"}));
  // The engine no longer calls this database once it returned.
  EXPECT_EQ(aaa->GetHandle()->FLogCallback, nullptr);
  // WithCallbacks had given the engine the address of a local object; a callback left installed
  // would use it after its end.
  EXPECT_EQ(aaa->GetHandle()->FSteppedProgressCallback, nullptr);
}

TEST_F(DatabaseTest, AFailedBackupIsLoggedAndTheNextOneWorks) {
  aaa->Open();
  MakeTable(*aaa, "people");
  // A path below a plain file cannot be created whatever rights the user has, so the backup fails
  // on every machine.
  testing_database::WriteBytes(dir.file("plain"), {1});  // a file, not a folder
  std::vector<std::string> log;
  aaa->OnBackupLog = [&](TKOLVEXDatabase&, const std::string& line) { log.push_back(line); };
  db::TStringList tables;
  tables.Add("people");
  // The failure arrives as false and a line in the log, not as an exception.
  EXPECT_FALSE(aaa->Backup(dir.file("plain") + "/b.bkp", "", 0, &tables));
  ASSERT_FALSE(log.empty());
  // The engine's own text is at most 254 bytes and may end inside a deep folder's path:
  // the line is known by the error's number.
  EXPECT_NE(log.back().find("Error # 11010"), std::string::npos) << log.back();
  EXPECT_EQ(aaa->GetHandle()->FLogCallback, nullptr);
  // The same connection is used again, which shows that the failed run left nothing behind that
  // blocks a later one.
  EXPECT_TRUE(aaa->Backup(dir.file("b.bkp"), "", 0, &tables));
}

TEST_F(DatabaseTest, BadInputIsRefusedAndChangesNothing) {
  auto* second = new TKOLVEXDatabase(session);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* message;
  };
  // The rows run in order and build on each other. "connect without a name" needs the second
  // database still unnamed, and "open: name" opens AAA, which the rows after it need to be
  // refused.
  const Case cases[] = {
      {"path as a permanent name", [&] { second->SetDatabaseName("C:\\data"); },
       "Database name 'C:\\data' is not valid"},
      {"duplicate name", [&] { second->SetDatabaseName("aaa"); },
       "Database name 'aaa' already exists"},
      {"connect without a name", [&] { second->Open(); }, "Database name is missing"},
      {"commit while closed", [&] { second->Commit(true); },
       "Cannot perform this operation on a closed database"},
      {"backup while closed", [&] { second->Backup("x", "", 0, nullptr); },
       "Cannot perform this operation on a closed database"},
      {"unknown session", [&] {
         // Neither setter raises for the unknown session; the error comes from Open, when the
         // session is really needed.
         second->SetSessionName("Nobody");
         second->SetDatabaseName("CCC");
         second->Open();
       },
       "Session name 'Nobody' is not valid"},
      {"open: name", [&] { aaa->Open(); aaa->SetDatabaseName("ZZZ"); },
       "Cannot perform this operation on an open database"},
      {"open: directory", [&] { aaa->SetDirectory("/elsewhere"); },
       "Cannot perform this operation on an open database"},
      {"open: remote name", [&] { aaa->SetRemoteDatabase("books"); },
       "Cannot perform this operation on an open database"},
      {"open: session", [&] { aaa->SetSessionName("Default"); },
       "Cannot perform this operation on an open database"},
      {"open: keep tables", [&] { aaa->SetKeepTablesOpen(true); },
       "Cannot perform this operation on an open database"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.act), c.message) << c.what;
  // The refused calls must have left every property as the fixture set it.
  EXPECT_EQ(aaa->GetDatabaseName(), "AAA");
  EXPECT_EQ(aaa->GetDirectory() + "/", dir.str());
  EXPECT_EQ(aaa->GetSessionName(), "Books");
  EXPECT_FALSE(aaa->GetKeepTablesOpen());
  EXPECT_FALSE(second->Connected());
}

TEST_F(DatabaseTest, NamesAndPathsAreStoredWithForwardSlashes) {
  aaa->SetDirectory("\\srv\\books\\2025\\\\");
  EXPECT_EQ(aaa->GetDirectory(), "/srv/books/2025");
  // The root is the one path that keeps its trailing delimiter, since removing it would leave no
  // directory.
  aaa->SetDirectory("/");
  EXPECT_EQ(aaa->GetDirectory(), "/");
  aaa->SetRemoteDatabase("\\books\\");
  EXPECT_EQ(aaa->GetRemoteDatabase(), "books");

  // A temporary database gives its name up to a permanent one once nobody holds it.
  auto* temp = new TKOLVEXDatabase(session);
  temp->SetTemporary(true);
  temp->SetDatabaseName("WWW");
  temp->SetDirectory(dir.str());
  // The session finds the temporary database by name in another case and counts one holder. That
  // holder is why the permanent database is refused the name just below.
  EXPECT_EQ(session->OpenDatabase("www"), temp);
  auto* named = new TKOLVEXDatabase(session);
  EXPECT_EQ(ErrorOf([&] { named->SetDatabaseName("Www"); }), "Database name 'Www' already exists");
  session->CloseDatabase(temp);
  EXPECT_TRUE(temp->Connected());  // it keeps its connection
  // With the count back at 0 this call frees the temporary database although it is still
  // connected, so temp must not be used after this line.
  named->SetDatabaseName("Www");
  EXPECT_EQ(session->FindDatabase("WWW"), named);
  // AAA and the new permanent database remain.
  EXPECT_EQ(session->DatabaseCount(), 2);
}

TEST_F(DatabaseTest, ADatasetThatCannotCloseStopsTheDisconnect) {
  aaa->Open();
  db::testing::MemoryDataSet ok({{"ID", db::ftInteger}}), stuck({{"ID", db::ftInteger}});
  ok.Open();
  stuck.Open();
  aaa->RegisterClient(&ok);
  aaa->RegisterClient(&stuck);
  // Throwing before the close stands for a dataset that refuses, such as one with an unfinished
  // edit.
  stuck.BeforeClose = [](db::TDataSet&) { throw rtl::EDatabaseError("still editing"); };
  EXPECT_EQ(ErrorOf([&] { aaa->Close(); }), "still editing");
  EXPECT_TRUE(aaa->Connected());
  EXPECT_TRUE(ok.Active());  // the last registered goes first, and stopped the rest
  // Closing the session meets the same refusal. It must pass the error on and stay active instead
  // of dropping the database.
  EXPECT_EQ(ErrorOf([&] { session->Close(); }), "still editing");
  EXPECT_TRUE(session->GetActive());
  EXPECT_TRUE(aaa->Connected());

  // Without the handler the same call succeeds, so the two refusals left the registrations intact.
  stuck.BeforeClose = nullptr;
  session->Close();
  EXPECT_FALSE(ok.Active());
  EXPECT_FALSE(stuck.Active());
  EXPECT_FALSE(aaa->Connected());
}

// The database held alone for a whole-folder operation, beside another process that has it
// open and beside another session of this one; while held, nobody else opens it.
TEST_F(DatabaseTest, HeldAloneOnlyWhileNobodyElseHasItOpenAndKeepsOthersOut) {
  aaa->Open();
  MakeTable(*aaa, "people");
  const std::string folder = dir.str();
  // Another session of this process on the same folder (as a server keeps one per user):
  // a database of the same session and folder is the same one.
  auto* otherSession = new TKOLVEXSession(owner.get());
  otherSession->SetSessionName("OtherSession");
  // The caller owns the returned database, so it is closed as soon as the pointer goes; when Open
  // throws, it is freed on the way out.
  auto openIn = [&](const std::string& Name) {
    auto other = std::make_unique<TKOLVEXDatabase>(otherSession);
    other->SetDatabaseName(Name);
    other->SetDirectory(folder);
    other->Open();
    return other;
  };
  struct Case {
    const char* Beside;
    bool Held;
  };
  for (const Case c : {Case{"nobody", true}, Case{"another process", false}, Case{"another session here", false}}) {
    SCOPED_TRACE(c.Beside);
    // Declared outside the branches so that the other session's database is still open when the
    // hold is tried.
    std::unique_ptr<TKOLVEXDatabase> here;
    if (std::string(c.Beside) == "another process") {
      testing_support::ChildProcess child([folder, &child]() -> int {
        TKOLVEXSession s;
        s.SetSessionName("Saver");
        TKOLVEXDatabase db(&s);
        db.SetDatabaseName("S");
        db.SetDirectory(folder);
        db.Open();
        child.ToParent();
        return child.FromParent() ? 0 : 1;
      });
      // Waits until the child has the database open; without this the hold could be tried too
      // early and succeed.
      ASSERT_TRUE(child.FromChild());
      EXPECT_EQ(aaa->HoldAlone(), c.Held);
      child.ToChild();
      // The child must have ended before the next case, or its open database would still count as
      // somebody else's.
      EXPECT_EQ(child.Join(), 0);
    } else {
      if (std::string(c.Beside) == "another session here") here = openIn("Other");
      EXPECT_EQ(aaa->HoldAlone(), c.Held);
    }
    here.reset();
    // Also called in the cases that held nothing, where it must do no harm. After the first case
    // it is needed, or the next process could not open the folder.
    aaa->ReleaseHold();
  }

  // Held: another process and another session here are kept out, at once, with the lock
  // file's read lock refused; released, both open.
  ASSERT_TRUE(aaa->HoldAlone());
  const int refused = testing_support::RunInChild([folder] {
    TKOLVEXSession s;
    s.SetSessionName("Late");
    TKOLVEXDatabase db(&s);
    db.SetDatabaseName("L");
    db.SetDirectory(folder);
    // The child reports 0 only for this one error code, so a successful open and a different error
    // both count as failures.
    return int(EngineCode([&] { db.Open(); }) == KOLVEX_LOCKREADLOCK ? 0 : 1);
  });
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(EngineCode([&] { openIn("Other"); }), KOLVEX_LOCKREADLOCK);
  aaa->ReleaseHold();
  const int opened = testing_support::RunInChild([folder] {
    TKOLVEXSession s;
    s.SetSessionName("Late");
    TKOLVEXDatabase db(&s);
    db.SetDatabaseName("L");
    db.SetDirectory(folder);
    db.Open();
    return Names(db.GetHandle(), "people").empty() ? 0 : 1;
  });
  EXPECT_EQ(opened, 0);
  // This database is gone at the end of the statement, so AAA is alone again when it takes the
  // next hold.
  EXPECT_FALSE(openIn("Other") == nullptr);
  // Closing the database lets the hold go with it.
  ASSERT_TRUE(aaa->HoldAlone());
  aaa->Close();
  // The exit code is the engine's own code, where 0 means that the open succeeded.
  EXPECT_EQ(testing_support::RunInChild([folder] {
              TKOLVEXSession s;
              s.SetSessionName("Late");
              TKOLVEXDatabase db(&s);
              db.SetDatabaseName("L");
              db.SetDirectory(folder);
              return int(EngineCode([&] { db.Open(); }));
            }),
            0);
}

// While the folder is kept for a copy, no writer of another process changes a table, also
// one that holds the table lock (which keeps other writers out but must not let it past a
// copy); released, the same writer writes.
TEST_F(DatabaseTest, NoWriterChangesATableWhileItsFolderIsKeptForACopy) {
  aaa->Open();
  MakeTable(*aaa, "people");
  Append(*aaa, "people", {"Ann", "Bob"});
  const std::string folder = dir.str();
  const std::string data = folder + "people.dat";
  testing_support::ChildProcess child([folder, &child]() -> int {
    TWriterDatabase writer(folder);
    TKOLVEXDatabase& db = writer.Db();
    // Each attempt uses a cursor of its own, which is destroyed when the write throws, so a
    // refused attempt leaves no cursor open for the next.
    auto append = [&](bool TableLock, const char* Name) {
      return EngineCode([&] {
        TKOLVEXCursor c(db.GetHandle(), false);
        c.SetTableName("people");
        c.OpenCursor();
        if (TableLock) c.LockTable();
        std::vector<uint8_t> r(c.RecordSize());
        c.InitRecord(r.data());
        // Lies clear of the ids 1 and 2 that Append gave to Ann and Bob.
        const int32_t id = 10;
        c.PutField(1, r.data(), &id);
        c.PutField(2, r.data(), Name);
        c.AppendRecord(r.data());
        if (TableLock) c.UnlockTable();
      });
    };
    if (!child.FromParent()) return 1;  // the parent keeps the folder now
    // Every step that fails returns a number of its own, so the exit code names the step: 2 means
    // that the write under the table lock was not refused as expected.
    if (append(true, "Locked") != KOLVEX_WRITELOCK) return 2;
    if (append(false, "Plain") != KOLVEX_WRITELOCK) return 3;
    child.ToParent();
    if (!child.FromParent()) return 4;  // released
    if (append(true, "Locked") != 0) return 5;
    return 0;
  });
  // The folder is kept before the child gets its signal, so both of its first writes fall within
  // the copy.
  aaa->LockForCopy();
  const auto before = std::filesystem::file_size(data);
  child.ToChild();
  // The signal comes only after both refusals. If the child had stopped earlier, this wait would
  // fail.
  ASSERT_TRUE(child.FromChild());
  EXPECT_EQ(std::filesystem::file_size(data), before);
  EXPECT_EQ(Names(aaa->GetHandle(), "people"), (std::vector<std::string>{"Ann", "Bob"}));
  aaa->UnlockForCopy();
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
  // "Locked" appears once although it was tried twice, and "Plain" not at all, so the refused
  // writes did not take effect later.
  EXPECT_EQ(Names(aaa->GetHandle(), "people"), (std::vector<std::string>{"Ann", "Bob", "Locked"}));
}

// The writer took the table lock before the copy began and keeps it throughout: none of its
// writes (an append, an edit, a delete) changes a byte of the table's files while the copy
// runs, and each goes through once the copy is over.
TEST_F(DatabaseTest, AWriterHoldingTheTableLockFromBeforeACopyChangesNothingUntilItEnds) {
  aaa->Open();
  const std::string folder = dir.str();
  // Joins the contents of the table's three files; one that does not exist counts as empty. The
  // separator keeps the borders visible, so bytes moving from one file to the next would be
  // noticed.
  auto bytes = [&](const std::string& Table) {
    std::string all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      std::ifstream in(folder + Table + ext, std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {}) + "|";
    }
    return all;
  };
  const struct {
    const char* Name;
    std::vector<std::string> After;
  } cases[] = {{"append", {"Ann", "Bob", "Cid", "Dan"}}, {"edit", {"Ann", "Eve", "Cid"}}, {"delete", {"Ann", "Cid"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each kind of write gets its own table, so no case sees the records of the one before.
    const std::string what = c.Name, table = "people_" + what;
    MakeTable(*aaa, table);
    Append(*aaa, table, {"Ann", "Bob", "Cid"});
    testing_support::ChildProcess child([folder, what, table, &child]() -> int {
      TWriterDatabase writer(folder);
      TKOLVEXDatabase& db = writer.Db();
      TKOLVEXCursor cursor(db.GetHandle(), false);
      cursor.SetTableName(table);
      cursor.OpenCursor();
      cursor.SetIndexPos(PhysicalOrderPosition);
      // Unlike the writer in the previous test, this one locks before the copy starts and holds
      // the same cursor open throughout.
      cursor.LockTable();
      // The same write is tried twice, first during the copy and then after it, and must give the
      // write-lock error and then 0.
      auto write = [&] {
        return EngineCode([&] {
          std::vector<uint8_t> r(cursor.RecordSize());
          if (what == "append") {
            cursor.InitRecord(r.data());
            const int32_t id = 10;
            cursor.PutField(1, r.data(), &id);
            cursor.PutField(2, r.data(), "Dan");
            cursor.AppendRecord(r.data());
            return;
          }
          // Starts from the beginning each time, so the second attempt reaches Bob again wherever
          // the refused one left the cursor.
          cursor.SetToBegin();
          cursor.GetNextRecord(r.data());
          cursor.GetNextRecord(r.data());  // Bob
          if (what == "edit") {
            cursor.PutField(2, r.data(), "Eve");
            cursor.ModifyRecord(r.data());
          } else {
            cursor.DeleteRecord(r.data());
          }
        });
      };
      child.ToParent();  // the table lock is held
      if (!child.FromParent()) return 1;  // the parent keeps the folder now
      if (write() != KOLVEX_WRITELOCK) return 2;
      child.ToParent();
      if (!child.FromParent()) return 3;  // released
      if (write() != 0) return 4;
      cursor.UnlockTable();
      return 0;
    });
    // LockForCopy may run only once the child has its table lock; otherwise the order this test is
    // about would not be certain.
    ASSERT_TRUE(child.FromChild());
    aaa->LockForCopy();
    // Read after the folder is kept, so any difference found later was made during the copy.
    const std::string before = bytes(table);
    child.ToChild();
    ASSERT_TRUE(child.FromChild());
    // Compares contents and not just sizes, because an edit can change a record without changing
    // the length of a file.
    EXPECT_EQ(bytes(table), before) << "the table's files changed under the copy";
    EXPECT_EQ(Names(aaa->GetHandle(), table), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    aaa->UnlockForCopy();
    child.ToChild();
    ASSERT_EQ(child.Join(), 0);
    // For the edit this expects Ann, Eve, Cid and for the delete Ann, Cid: each write took effect
    // exactly once, after the release.
    EXPECT_EQ(Names(aaa->GetHandle(), table), c.After);
  }
}

}  // namespace
}  // namespace kolvex::comp
