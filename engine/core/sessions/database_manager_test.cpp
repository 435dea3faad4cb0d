// Databases on real folders: tables listed, created, renamed and deleted, the sharing rules
// of opening, temporary names, restricted and database-wide transactions (rollback leaves
// the files as they were, a commit reaches the disk and another process), read-only
// databases, and the end of a session with an enciphered table still open.
#include "engine/core/sessions/database_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/database_testing.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using namespace testing_database;
using testing_support::ChildProcess;
using testing_support::RunInChild;
using testing_support::TempDir;

// Checks a database manager from outside, by what the file system, the error codes and a second
// process or session show after each call. A test starts with a running session, a database on a
// fresh temporary folder, and a closed table "people" holding Ann and Bob as records 1 and 2.
// Tests open that table, change it through AppendName, with or without a transaction, and read it
// back through NameOf. Managers come back as borrowed pointers, so a test must stop using one once
// its table, database or session has been closed.
class DatabaseTest : public SessionFixture {
 protected:
  // The base comes first because Open needs the session it starts, and it also cuts the lock waits
  // to one second.
  void SetUp() override {
    SessionFixture::SetUp();
    db = Open(dir.str());
    MakeTable(*db, "people", {"Ann", "Bob"});
  }
  std::string File(const std::string& Name) const { return dir.file(Name); }

  // Destroyed with the fixture, after TearDown has closed the session, so the folder outlives the
  // files the session has open in it.
  TempDir dir;
  // Belongs to the session and is never deleted here; closing the database or the session ends its
  // life.
  TKOLVEXDatabaseManager* db = nullptr;
};

TEST_F(DatabaseTest, TablesAreListedCreatedRenamedAndDeleted) {
  // Neither stray file may be listed: one has a foreign extension, the other is an index without
  // its data file.
  WriteBytes(File("notes.txt"), {1, 2});
  WriteBytes(File("orphan.idx"), {1, 2});
  std::vector<std::string> names;
  db->ListTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"people"});
  EXPECT_TRUE(db->TableExists("people", false, false));
  // Case and the .dat extension do not matter when a table is looked up.
  EXPECT_TRUE(db->TableExists("PEOPLE.dat", false, false));
  EXPECT_FALSE(db->TableExists("people", true, false));  // files exist, but it is not open
  EXPECT_FALSE(db->TableExists("nobody", false, false));

  // The table is closed at this point, which renaming needs; data file and index must move
  // together.
  db->RenameTable("people", db, "persons", false);
  EXPECT_FALSE(std::filesystem::exists(File("people.dat")));
  EXPECT_TRUE(std::filesystem::exists(File("persons.dat")));
  EXPECT_TRUE(std::filesystem::exists(File("persons.idx")));
  TKOLVEXTableManager* t = db->OpenTable("persons", "", false, false, false, false, false, true);
  EXPECT_EQ(NameOf(*t, 2), "Bob");
  // In use: neither renamed, nor deleted, nor made anew.
  EXPECT_EQ(EngineCode([&] { db->RenameTable("persons", db, "x", false); }), KOLVEX_OSEACCES);
  EXPECT_EQ(EngineCode([&] { db->DeleteTable("persons"); }), KOLVEX_OSEACCES);
  // Creating over a table in use must fail instead of replacing the files under its user.
  EXPECT_EQ(EngineCode([&] { db->CreateTable("persons", false, NamesTable()); }), KOLVEX_OSEACCES);
  db->CloseTable(t, false, false, false, false);

  db->DeleteTable("persons");
  // The vector still holds "people" from the first listing, so finding it empty also shows that a
  // listing replaces the old contents.
  db->ListTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(std::filesystem::exists(File("persons.idx")));
}

TEST_F(DatabaseTest, KeptTablesStayOpenUntilRenamed) {
  db->FKeepTablesOpen = true;
  TKOLVEXTableManager* t = db->OpenTable("people", "", false, false, false, false, false, true);
  db->CloseTable(t, false, false, false, false);
  // Closing dropped the last use, yet the same manager is still found, with its files open.
  ASSERT_EQ(db->FindTableManager("people"), t);
  EXPECT_TRUE(t->FIsOpen);
  EXPECT_TRUE(db->TableExists("people", true, false));
  // A table that is merely kept open does not count as in use, so the rename goes through where an
  // opened table would give KOLVEX_OSEACCES.
  db->RenameTable("people", db, "persons", false);
  EXPECT_EQ(db->FindTableManager("people"), nullptr);
  // The rename has to let go of the kept table without switching the setting off for the database.
  EXPECT_TRUE(db->FKeepTablesOpen);
  EXPECT_TRUE(std::filesystem::exists(File("persons.dat")));
}

TEST_F(DatabaseTest, TemporaryNameStaysFreeUntilATableTakesIt) {
  // Asking for a name reserves nothing: the same one comes back until a table with that name
  // exists.
  const std::string first = db->GetTempTableName();
  EXPECT_EQ(db->GetTempTableName(), first);
  EXPECT_EQ(first.substr(first.size() - 4), ".dat");
  MakeTable(*db, first, {});
  EXPECT_NE(db->GetTempTableName(), first);
}

TEST_F(DatabaseTest, SharingRulesOfOpening) {
  TKOLVEXTableManager* a = db->OpenTable("people", "", false, false, false, false, false, true);
  TKOLVEXTableManager* b = db->OpenTable("People", "", false, false, false, false, false, true);
  EXPECT_EQ(a, b);
  // Both opens share one manager and differ only in the count, so the table needs two closes
  // before it goes.
  EXPECT_EQ(a->FUseCount, 2);
  EXPECT_EQ(db->TableManagerCount(), 1);
  // Exclusive use is refused while the two shared uses last, even though they come from the same
  // session.
  EXPECT_EQ(EngineCode([&] { db->OpenTable("people", "", true, false, false, false, false, true); }),
            KOLVEX_OSEACCES);
  db->CloseTable(a, false, false, false, false);
  db->CloseTable(b, false, false, false, false);
  EXPECT_FALSE(db->HasOpenTables());
  EXPECT_EQ(EngineCode([&] { db->CloseTable(a, false, false, false, false); }), KOLVEX_OSENOENT);

  // Held only by a restricted transaction, which opened it: exclusive use is granted.
  const std::vector<std::string> tables{"people"};
  // StartRestricted finds no manager for the table and opens it itself, without counting that as a
  // use.
  db->StartTransaction(false, &tables);
  ASSERT_TRUE(db->HasOpenTables());
  TKOLVEXTableManager* t = db->OpenTable("people", "", true, false, false, false, false, true);
  EXPECT_TRUE(t->FInTransaction);
  db->CommitTransaction(false, false);
  EXPECT_EQ(db->FindTableManager("people"), t);  // still used
  db->CloseTable(t, false, false, false, false);
  EXPECT_FALSE(db->HasOpenTables());
}

TEST_F(DatabaseTest, TransactionOverAnUnopenedTableOpensItUntilTheCommit) {
  const std::vector<std::string> tables{"people.dat"};
  db->StartTransaction(false, &tables);
  TKOLVEXTableManager* t = db->FindTableManager("people");
  ASSERT_NE(t, nullptr);
  // The zero count is what lets CloseUnusedTables pick the table once it has left the transaction.
  EXPECT_EQ(t->FUseCount, 0);
  EXPECT_TRUE(t->FInTransaction);
  db->CommitTransaction(false, false);
  EXPECT_FALSE(db->HasOpenTables());
}

TEST_F(DatabaseTest, WhichTablesJoinATransaction) {
  MakeTable(*db, "other", {});
  struct Case {
    bool restricted;
    bool joins;
  };
  // A database-wide transaction takes in a table opened after its start; a restricted one keeps to
  // its list, here "other", so "people" stays outside.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    const std::vector<std::string> tables{"other"};
    db->StartTransaction(false, c.restricted ? &tables : nullptr);
    TKOLVEXTableManager* t = db->OpenTable("people", "", false, false, false, false, false, true);
    EXPECT_EQ(t->FInTransaction, c.joins) << c.restricted;
    db->RollbackTransaction(false);
    // The manager is still valid after the rollback because its use count is 1, and
    // CloseUnusedTables passes over tables in use.
    EXPECT_FALSE(t->FInTransaction);
    db->CloseTable(t, false, false, false, false);
  }
}

// The two vectors run in parallel: entry i of each describes call i, and a call without a table
// list leaves an empty entry.
struct Triggers {
  std::vector<int> types;
  std::vector<std::vector<std::string>> tables;
};

TEST_F(DatabaseTest, TransactionsDoNotNestAndCallTheTrigger) {
  Triggers seen;
  // The callback is set on the engine, not on this database, and holds the address of a local, so
  // it must be cleared before the test returns.
  GetEngineManager()->SetTransactionTriggerCallback(
      &seen, [](void* c, uint8_t type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*,
                const std::vector<std::string>* tables) {
        auto* t = static_cast<Triggers*>(c);
        t->types.push_back(type);
        t->tables.push_back(tables != nullptr ? *tables : std::vector<std::string>{});
      });
  const std::vector<std::string> tables{"people"};
  db->StartTransaction(false, &tables);
  db->StartTransaction(false, nullptr);  // nothing: no nesting
  // A second start that got through would have run StartDatabaseWide, which clears this flag.
  EXPECT_TRUE(db->FRestrictedTransaction);
  db->CommitTransaction(false, false);
  EXPECT_FALSE(db->FInTransaction);
  db->CommitTransaction(false, false);  // nothing to commit
  db->StartTransaction(false, nullptr);
  db->RollbackTransaction(false);
  // The flag silences the callback alone; the transaction itself still starts and rolls back.
  db->FSuppressTriggers = true;
  db->StartTransaction(false, nullptr);
  db->RollbackTransaction(false);
  GetEngineManager()->SetTransactionTriggerCallback(nullptr, nullptr);
  // 0 is a start, 1 a commit, 2 a rollback. The restricted pair gives 0, 1 and the database-wide
  // pair 0, 2; the nested start, the commit without a transaction and the suppressed pair add
  // nothing.
  EXPECT_EQ(seen.types, (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(seen.tables[0], tables);
  // Entry 2 is the database-wide start, which passes a null list.
  EXPECT_TRUE(seen.tables[2].empty());
}

TEST_F(DatabaseTest, RollbackLeavesTheFilesByteIdentical) {
  // Taken while the table is closed, and without the lock file, which is not part of the data.
  const auto before = FolderContents(dir.path());
  for (const bool restricted : {false, true}) {
    TKOLVEXTableManager* t = db->OpenTable("people", "", false, false, false, false, false, true);
    const std::vector<std::string> tables{"people"};
    db->StartTransaction(false, restricted ? &tables : nullptr);
    AppendName(*t, "Cid");
    AppendName(*t, "Dee");
    // Two records from the set-up and two appended make Dee number 4, read here from the cache
    // before anything is committed.
    EXPECT_EQ(NameOf(*t, 4), "Dee");
    db->RollbackTransaction(false);
    EXPECT_EQ(t->DataFile().RecordCount(), 2);
    // Closing before the comparison means that anything the close itself wrote would show up as a
    // difference.
    db->CloseTable(t, false, false, false, false);
    EXPECT_EQ(FolderContents(dir.path()), before) << restricted;
  }
}

// The number of records another process finds in the table, or -1.
int RecordCountSeenByAnotherProcess(const std::string& Folder) {
  return RunInChild([Folder] {
    TKOLVEXSessionManager* s = nullptr;
    GetEngineManager()->StartSession(s);
    TKOLVEXDatabaseManager* d = s->OpenDatabase("DB", Folder, false, false, false);
    TKOLVEXTableManager* t = d->OpenTable("people", "", false, false, false, false, false, true);
    // The lock is held over both the count and the name, so that they describe the same state of
    // the table.
    t->ReadLockTable();
    const int count = t->DataFile().RecordCount();
    const bool last = NameOf(*t, count) == (count == 3 ? "Cid" : "Bob");
    t->ReadUnlockTable();
    d->CloseTable(t, false, false, false, false);
    GetEngineManager()->CloseSession(s);
    // A wrong last record is reported as a count no test expects: three records not ending in Cid
    // give 103.
    return last ? count : 100 + count;
  });
}

TEST_F(DatabaseTest, ACommitReachesTheDiskAndAnotherProcess) {
  TKOLVEXTableManager* t = db->OpenTable("people", "", false, false, false, false, false, true);
  db->StartTransaction(false, nullptr);
  AppendName(*t, "Cid");
  // The child can read although this process holds the database transaction lock, which shuts out
  // writers and other transactions but not readers.
  EXPECT_EQ(RecordCountSeenByAnotherProcess(dir.str()), 2);  // not before the commit
  db->CommitTransaction(true, false);
  // The table is still open here, so the new record got to the disk by the commit and not by a
  // close.
  EXPECT_EQ(RecordCountSeenByAnotherProcess(dir.str()), 3);
  db->CloseTable(t, false, false, false, false);
}

TEST_F(DatabaseTest, AnotherTransactionWaitsForTheDatabaseWideOne) {
  db->StartTransaction(false, nullptr);
  TKOLVEXSessionManager* other = nullptr;
  GetEngineManager()->StartSession(other);
  TKOLVEXDatabaseManager* d = other->OpenDatabase("DB", dir.str(), false, false, false);
  const std::vector<std::string> tables{"people"};
  // The catch branch of StartRestricted cleans up and then rethrows the first error, so the caller
  // sees the lock failure itself.
  EXPECT_EQ(EngineCode([&] { d->StartTransaction(false, &tables); }), KOLVEX_TRANSLOCK);
  EXPECT_FALSE(d->FInTransaction);
  EXPECT_FALSE(d->HasOpenTables());  // what the failed start opened is closed again
  db->CommitTransaction(false, false);
  // The same call succeeds once the lock is gone, which shows that the failed attempt left nothing
  // behind that blocks a retry.
  d->StartTransaction(false, &tables);
  EXPECT_TRUE(d->FInTransaction);
  d->RollbackTransaction(false);
  GetEngineManager()->CloseSession(other);
}

TEST_F(DatabaseTest, AFolderWithAReadOnlyLockFileIsAReadOnlyDatabase) {
  TempDir other;
  TKOLVEXDatabaseManager* d = Open(other.str());
  MakeTable(*d, "t", {"x"});
  // Closed first because the lock file's permissions are looked at when the database is opened;
  // the change below takes effect with the next Open.
  session->CloseDatabase(d, false);
  std::filesystem::permissions(other.file("kolvex.lck"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
  d = Open(other.str());
  EXPECT_TRUE(d->FReadOnly);
  d->StartTransaction(false, nullptr);
  // Starting a transaction here returns quietly without an error, unlike creating or deleting a
  // table.
  EXPECT_FALSE(d->FInTransaction);
  EXPECT_EQ(EngineCode([&] { d->CreateTable("u", false, NamesTable()); }), KOLVEX_OSEACCES);
  EXPECT_EQ(EngineCode([&] { d->DeleteTable("t"); }), KOLVEX_OSEACCES);
  TKOLVEXTableManager* t = d->OpenTable("t", "", false, false, false, false, false, true);
  EXPECT_EQ(NameOf(*t, 1), "x");
  d->CloseTable(t, false, false, false, false);
}

TEST_F(DatabaseTest, AnEncipheredTableOpenAtTheEndOfItsSessionIsWrittenWithItsPassword) {
  TKOLVEXTableDefinition def = NamesTable();
  def.Encrypted = true;
  def.Password = "kagi";
  TKOLVEXTableManager* t = db->CreateTable("secret", false, def);
  // Without the flush the record exists only in the cache, so it can reach the file only when the
  // session's end closes the table.
  AppendName(*t, "Ann", false);
  // The session ends with the table still open: it is written out while its database
  // goes, with a password the session still holds.
  GetEngineManager()->CloseSession(session);
  // The old database and table pointers are dead by now; the new session also gives TearDown one
  // to close.
  GetEngineManager()->StartSession(session);
  // The new session does not know the password yet, and needs it before the table is opened.
  session->AddPassword("kagi");
  db = Open(dir.str());
  t = db->OpenTable("secret", "", false, false, false, false, false, true);
  EXPECT_EQ(t->DataFile().RecordCount(), 1);
  EXPECT_EQ(NameOf(*t, 1), "Ann");
  db->CloseTable(t, false, false, false, false);
}

TEST_F(DatabaseTest, MemoryDatabaseKeepsItsTablesInMemory) {
  TKOLVEXDatabaseManager* m = session->OpenDatabase("Memory", "", false, false, false);
  MakeTable(*m, "scratch", {"a"});
  std::vector<std::string> names;
  m->ListTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"scratch"});
  // The path is relative: a table written out without a folder would land in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("scratch.dat"));
  m->DeleteTable("scratch");
  m->ListTableNames(names);
  EXPECT_TRUE(names.empty());
}

// The SQL layer's statements and the cursors, as far as the database deals with them.
struct Calls {
  // Kept apart from the counted objects, so the numbers can still be read after those are
  // destroyed.
  int resets = 0, freed = 0, cutLoose = 0;
  void* client = nullptr;
};

class CountingStatement : public TKOLVEXDatabaseStatement {
 public:
  explicit CountingStatement(Calls& C) : c(C) {}
  ~CountingStatement() override { ++c.freed; }
  void Reset() override { ++c.resets; }
  void CheckCallbacks(void* NewClientData) override { c.client = NewClientData; }
  Calls& c;
};

class CountingCursor : public TKOLVEXDatabaseCursor {
 public:
  CountingCursor(Calls& C, TKOLVEXDatabaseManager* Db, int32_t Id) : c(C), db(Db), id(Id) {}
  // A cursor leaves its database's list as it goes; while the database frees its lists
  // that is ignored.
  ~CountingCursor() override {
    ++c.freed;
    // After DatabaseFreed the pointer is null, and the destructor must not reach into a database
    // that is gone.
    if (db != nullptr) db->RemoveCursor(this);
  }
  void Reset() override { ++c.resets; }
  void CheckCallbacks(void* NewClientData) override { c.client = NewClientData; }
  int32_t GetRemoteID() const override { return id; }
  void DatabaseFreed() override {
    ++c.cutLoose;
    db = nullptr;
  }
  Calls& c;
  TKOLVEXDatabaseManager* db;
  int32_t id;
};

// Statements belong to the database; a cursor belongs to whoever made it, and a
// database that goes before its cursors only cuts them loose.
TEST_F(DatabaseTest, StatementsAreFreedWithTheDatabaseCursorsCutLoose) {
  // Declared before the cursors, because locals die in reverse order and the cursors' destructors
  // still count into it.
  Calls statements, cursors;
  int client = 0;
  // The database takes over this statement, so the test never deletes it.
  db->AddStatementManager(new CountingStatement(statements));
  auto* gone = new CountingCursor(cursors, db, 5);
  db->AddCursor(gone);
  auto kept = std::make_unique<CountingCursor>(cursors, db, 6);
  db->AddCursor(kept.get());
  EXPECT_EQ(db->FindCursorByRemoteID(6)->GetRemoteID(), 6);
  EXPECT_EQ(db->FindCursorByRemoteID(7), nullptr);
  // The destructor takes the cursor off the database's list, so the lookup below no longer finds
  // it.
  delete gone;
  EXPECT_EQ(db->FindCursorByRemoteID(5), nullptr);
  CountingCursor stranger(cursors, db, 8);
  db->RemoveCursor(&stranger);  // unknown: ignored

  db->Reset(false);
  EXPECT_EQ(statements.resets, 1);
  EXPECT_EQ(cursors.resets, 0);
  db->Reset(true);
  // One, not three: "gone" is already deleted and "stranger" was never added, which leaves "kept".
  EXPECT_EQ(cursors.resets, 1);
  // Called on the session, it has to pass through the database to reach both statement and cursor;
  // only the address matters.
  session->CheckCallbacks(&client);
  EXPECT_EQ(statements.client, &client);
  EXPECT_EQ(cursors.client, &client);

  session->CloseDatabase(db, false);
  EXPECT_EQ(statements.freed, 1);
  EXPECT_EQ(cursors.freed, 1);  // only the one its owner freed before
  EXPECT_EQ(cursors.cutLoose, 1);
  EXPECT_EQ(kept->db, nullptr);
  kept.reset();
  EXPECT_EQ(cursors.freed, 2);
  // It was never on the list and so was not told that the database went; its destructor would
  // otherwise call RemoveCursor through a dead pointer.
  stranger.db = nullptr;
}

}  // namespace
}  // namespace kolvex
