// The configuration store's answers and changes: access checks, lists, entries, events
// and the round trip of everything through the file.
#include "engine/server/server_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_config_testing.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {
using namespace config_testing;
namespace fs = std::filesystem;

// Drives the configuration store through its public operations, each test on a store whose file
// lies in its own temporary folder. A table of setup and check pairs covers addresses, rights,
// logins and connection limits. The other tests compare the file's bytes before and after calls,
// or load the file into a second store and compare the two. The order matters throughout: the file
// name is set and ReadFromFile is called before entries are added.
constexpr TDatabaseRights kRead = 1u << drRead;
constexpr TDatabaseRights kReadWrite = (1u << drRead) | (1u << drInsert) | (1u << drUpdate);

// Everything but the two address lists is fixed, so a case can differ only by what it authorizes
// and blocks.
void SetAddresses(TKOLVEXServerConfiguration& store, std::vector<std::string> auth,
                  std::vector<std::string> block) {
  store.ModifyServer(false, 5, 300, 30, 43200, 64, "", auth, block);
}

class ServerConfigTest : public ::testing::Test {
 protected:
  ServerConfigTest() : store(log.Function()) {
    store.SetConfigFileName(dir.file("dbsrvr.scf"));
    store.ReadFromFile();  // no file yet: the defaults
  }

  testing_support::TempDir dir;
  // Declared before the store because the store's constructor takes log.Function(), and members
  // are built in the order of their declaration.
  LogRecorder log;
  TKOLVEXServerConfiguration store;
};

TEST(ServerConfigAccess, Cases) {
  using Store = TKOLVEXServerConfiguration;
  // setup fills a fresh store and check answers with one bool, so a failing case shows its name
  // but not which of its conditions failed.
  struct Case {
    const char* name;
    std::function<void(Store&)> setup;
    std::function<bool(Store&)> check;
  };
  const Case cases[] = {
      {"empty authorized list refuses every address", [](Store& store) { SetAddresses(store, {}, {}); },
       [](Store& store) { return !store.CheckIPAddress("127.0.0.1") && !store.CheckIPAddress(""); }},
      {"* authorized, one address blocked",
       [](Store& store) { SetAddresses(store, {"*"}, {"10.0.0.*"}); },
       [](Store& store) {
         return !store.CheckIPAddress("10.0.0.7") && store.CheckIPAddress("192.168.1.2") &&
                store.CheckIPAddress("10.1.0.7");
       }},
      {"an address authorized by a pattern only",
       [](Store& store) { SetAddresses(store, {"192.168.*"}, {}); },
       [](Store& store) { return store.CheckIPAddress("192.168.4.4") && !store.CheckIPAddress("127.0.0.1"); }},
      {"* database entry decides before a named one",
       [](Store& store) {
         bool dirError;
         store.AddDatabase("Books", "", "", dirError);
         store.AddDatabaseUser("Books", "*", kRead);
         store.AddDatabaseUser("Books", "alice", kReadWrite);
       },
       [](Store& store) {
         std::string path;
         // "*" sorts ahead of "alice", so Authorize stops there and alice gets kRead, though her
         // own entry would also give insert and update.
         return store.GetDatabaseRights("alice", "Books") == kRead &&
                store.GetDatabaseRights("anyone", "Books") == kRead &&
                store.CheckForDatabase("anyone", "books", path);
       }},
      {"no matching entry: no rights, database not listed",
       [](Store& store) {
         bool dirError;
         store.AddDatabase("Ledger", "", "", dirError);
         store.AddDatabaseUser("Ledger", "a*", kRead);
         store.AddDatabaseUser("Ledger", "bob", 1u << drInsert);  // no read right
       },
       [](Store& store) {
         std::vector<std::string> list, all;
         std::string path;
         store.GetDatabaseList("bob", true, list);
         store.GetDatabaseList("bob", false, all);
         // carol fits neither "a*" nor "bob" and gets 0, while Anne fits "a*" despite the capital.
         // bob holds only the insert right, which isn't enough for CheckForDatabase. With true the
         // list leaves Ledger out for him, with false it names it.
         return store.GetDatabaseRights("carol", "Ledger") == 0 &&
                store.GetDatabaseRights("Anne", "Ledger") == kRead &&
                !store.CheckForDatabase("bob", "Ledger", path) &&
                list.empty() && all == std::vector<std::string>{"Ledger"};
       }},
      {"an administrator holds all 2047 rights everywhere",
       [](Store& store) {
         bool dirError;
         // Vault gets no patterns at all, so whatever root may do there comes from the
         // administrator flag alone.
         store.AddUser("root", "pw", "", true, 10);
         store.AddDatabase("Vault", "", "", dirError);
       },
       [](Store& store) {
         std::vector<std::string> list;
         std::string path;
         store.GetDatabaseList("ROOT", true, list);
         return store.GetDatabaseRights("root", "Vault") == 2047u &&
                store.GetAdminRights() == 2047u && store.CheckForDatabase("root", "Vault", path) &&
                list == std::vector<std::string>{"Vault"} && store.CheckForAdministrator("Root") &&
                !store.CheckForAdministrator("nobody");
       }},
      {"password in other case refused, user name in other case found",
       [](Store& store) { store.AddUser("Alice", "Secret", "", false, 100); },
       [](Store& store) {
         // The password compares exactly, the user name without regard to case. "Alicia" shows
         // that a name merely starting alike doesn't log in.
         return !store.LoginUser("Alice", "secret") && store.LoginUser("ALICE", "Secret") &&
                !store.LoginUser("Alicia", "Secret");
       }},
      {"MaxConnections 1: one connection until it ends",
       [](Store& store) { store.AddUser("one", "", "", false, 1); },
       [](Store& store) {
         // A successful check also takes a connection: the first call uses the only one, the
         // second is refused, and the third succeeds after the disconnect. "ONE" counts against
         // the same user.
         bool first = store.CheckUserMaxConnections("one");
         bool second = store.CheckUserMaxConnections("one");
         store.DisconnectUser("one");
         bool third = store.CheckUserMaxConnections("ONE");
         store.DisconnectUser("one");
         store.DisconnectUser("one");  // never below 0
         // The count is an unsigned 16-bit number, so going below 0 would wrap it to 65535 and
         // this last check would be refused.
         return first && !second && third && store.CheckUserMaxConnections("one");
       }},
      {"MaxConnections 0 never connects; an unknown user neither",
       [](Store& store) { store.AddUser("zero", "", "", false, 0); },
       [](Store& store) { return !store.CheckUserMaxConnections("zero") && !store.CheckUserMaxConnections("x"); }},
      {"procedures: execute right by pattern, administrators always",
       [](Store& store) {
         store.AddUser("boss", "", "", true, 100);
         store.AddProcedure("Close", "month end");
         store.AddProcedureUser("Close", "acc*", 1u << prExecute);
         // bert matches this pattern but gets no right from it, so a match alone must neither
         // admit him nor list the procedure.
         store.AddProcedureUser("Close", "b*", 0);
       },
       [](Store& store) {
         std::vector<std::string> list;
         store.GetProcedureList("bert", true, list);
         // boss matches neither "acc*" nor "b*" with an execute right, so his answer rests on
         // being an administrator. "Open" was never added and is refused even to a name that
         // "acc*" fits.
         return store.CheckForProcedure("accountant", "close") &&
                !store.CheckForProcedure("bert", "Close") && store.CheckForProcedure("boss", "Close") &&
                !store.CheckForProcedure("accountant", "Open") && list.empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and store are made anew for each case, so entries and connection counts can't leak
    // into the next. The folder is declared first and therefore outlives the store.
    testing_support::TempDir dir;
    Store store;
    store.SetConfigFileName(dir.file("dbsrvr.scf"));
    store.ReadFromFile();  // the defaults: "*" authorized, the user Admin
    c.setup(store);
    EXPECT_TRUE(c.check(store));
  }
}

TEST_F(ServerConfigTest, MissingOrDuplicateEntriesAnswerFalseAndWriteNothing) {
  bool dirError = false;
  // One entry of each kind is needed, so that the duplicates below collide with something and the
  // missing patterns are looked up in lists that exist.
  ASSERT_TRUE(store.AddUser("Alice", "pw", "", false, 5));
  ASSERT_TRUE(store.AddDatabase("Books", "", "", dirError));
  ASSERT_TRUE(store.AddDatabaseUser("Books", "*", kRead));
  ASSERT_TRUE(store.AddProcedure("Close", ""));
  ASSERT_TRUE(store.AddProcedureUser("Close", "*", 1));
  ASSERT_TRUE(store.AddEvent("Nightly", "", rtDaily, 0, 0, 0, 0, 1, {}, md1st, wdSunday, {}));
  // Taken after the last successful addition, so any later write that changes the file shows up in
  // the final comparison.
  const auto before = ReadBytes(store.ConfigFileName());
  std::string s;
  uint32_t rights;
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"add user in other case", [&] { return store.AddUser("ALICE", "", "", false, 1); }},
      {"modify missing user", [&] { return store.ModifyUser("Bob", "", "", false, 1); }},
      {"password of missing user", [&] { return store.ModifyUserPassword("Bob", "x"); }},
      {"delete missing user", [&] { return store.DeleteUser("Bob"); }},
      {"add existing database", [&] { return store.AddDatabase("books", "", "", dirError); }},
      {"modify missing database", [&] { return store.ModifyDatabase("Nope", "", "", dirError); }},
      {"delete missing database", [&] { return store.DeleteDatabase("Nope"); }},
      {"get missing database", [&] { return store.GetDatabase("Nope", s, s); }},
      {"add existing pattern", [&] { return store.AddDatabaseUser("Books", "*", 2); }},
      {"pattern of missing database", [&] { return store.AddDatabaseUser("Nope", "x", 1); }},
      {"modify missing pattern", [&] { return store.ModifyDatabaseUser("Books", "x", 1); }},
      {"delete missing pattern", [&] { return store.DeleteDatabaseUser("Books", "x"); }},
      {"get missing pattern", [&] { return store.GetDatabaseUser("Books", "x", rights); }},
      {"add existing procedure", [&] { return store.AddProcedure("CLOSE", ""); }},
      {"modify missing procedure", [&] { return store.ModifyProcedure("Open", ""); }},
      {"add existing procedure pattern", [&] { return store.AddProcedureUser("Close", "*", 1); }},
      {"delete missing procedure pattern", [&] { return store.DeleteProcedureUser("Close", "x"); }},
      {"add existing event", [&] {
         // Differs from "Nightly" only in case, and its run type differs too, so an event replaced
         // by mistake would change the file.
         return store.AddEvent("nightly", "", rtOnce, 0, 0, 0, 0, 0, {}, md1st, wdSunday, {});
       }},
      {"modify missing event", [&] {
         return store.ModifyEvent("Weekly", "", rtOnce, 0, 0, 0, 0, 0, {}, md1st, wdSunday, {});
       }},
      {"last run of missing event", [&] { return store.ModifyEventLastRun("Weekly"); }},
      {"user list of missing database", [&] {
         std::vector<std::string> l;
         return store.GetDatabaseUserList("Nope", l);
       }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call());
    // Checked after each call, so a refused operation that still marks the store as changed is
    // caught under its own name.
    EXPECT_FALSE(store.IsDirty());
  }
  EXPECT_EQ(ReadBytes(store.ConfigFileName()), before);
}

TEST_F(ServerConfigTest, EverythingRoundTripsThroughTheFile) {
  bool dirError = false;
  // Text beyond ASCII takes several bytes per character, which shows that lengths and contents
  // survive in bytes.
  ASSERT_TRUE(store.AddUser("Alice", "pässwörd", "会計担当", false, 3));
  ASSERT_TRUE(store.AddUser("bob", "", "", true, 0));
  // ModifyUser takes no full name, so the default "Server Administrator" must still be there after
  // the reload, as checked below.
  ASSERT_TRUE(store.ModifyUser("Admin", "new", "changed", true, 7));
  ASSERT_TRUE(store.AddDatabase("Books", "year books", dir.file("data\\2022"), dirError));
  ASSERT_TRUE(store.AddDatabaseUser("Books", "*", kRead));
  ASSERT_TRUE(store.AddDatabaseUser("Books", "Alice", 2047));
  // A database without path, description or patterns covers empty texts and a count of 0.
  ASSERT_TRUE(store.AddDatabase("Empty", "", "", dirError));
  ASSERT_TRUE(store.AddProcedure("Close", "month end"));
  ASSERT_TRUE(store.AddProcedureUser("Close", "a*", 1));
  // Sunday, Tuesday, Friday and Saturday, then January, April, July, October and December. The
  // uneven patterns make a shift by one place visible.
  TKOLVEXConfigDays days{true, false, true, false, false, true, true};
  TKOLVEXConfigMonths months{true, false, false, true, false, false, true, false, false, true, false, true};
  // 65535 is the largest interval the field holds, filling both bytes of its slot. The dates and
  // times are exact in binary, so they can be compared without rounding.
  ASSERT_TRUE(store.AddEvent("Nightly", "backup", rtWeekly, 44000.0, 44500.0, 0.25, 0.75, 65535,
                             days, mdLastDayOfWeek, wdSaturday, months));
  // Must come before ModifyEventLastRun, which records the start time noted here as the last run.
  ASSERT_TRUE(store.ModifyEventInProgress("Nightly", true));
  ASSERT_TRUE(store.ModifyEventLastRun("Nightly"));
  // "10.*" is passed twice on purpose: whatever the store makes of the repeat, the reloaded store
  // has to show the same.
  store.ModifyServer(true, 12, 600, 45, 1000, 3, dir.file("temp"), {"192.168.*", "10.*", "10.*"},
                     {"10.0.0.1"});
  EXPECT_FALSE(store.IsDirty());

  const auto bytes = ReadBytes(store.ConfigFileName());
  ASSERT_GE(bytes.size(), 8u);
  // The file begins with its version as eight little-endian bytes. 44500 means 4.45, above all the
  // version gates, so descriptions and connection limits are stored.
  EXPECT_EQ(GetLE<int64_t>(bytes.data()), 44500);

  TKOLVEXServerConfiguration again;
  again.SetConfigFileName(store.ConfigFileName());
  again.ReadFromFile();
  // Comparing whole snapshots finds a field that is written but not read back, or read in the
  // wrong order, without naming each one.
  EXPECT_EQ(Snapshot(again), Snapshot(store));
  EXPECT_FALSE(again.IsDirty());
  EXPECT_NE(Snapshot(again).find("[" + dir.file("data/2022") + "]"), std::string::npos)
      << "a backslash in a path is stored as a slash";
  EXPECT_NE(Snapshot(again).find("user [Admin] [Server Administrator] [new]"), std::string::npos)
      << "FullName is kept though no operation sets it";
  EXPECT_TRUE(fs::exists(store.BackupFileName())) << "the previous file is kept as the backup";
  // Neither the writes nor the modifications may have logged anything.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ServerConfigTest, ListsAreSortedIgnoringCase) {
  // Added out of order and in mixed case. A plain byte comparison would put "Alice" before "bob"
  // as well, so it is the patterns below that tell the two orders apart better.
  for (const char* name : {"carl", "Alice", "bob"}) ASSERT_TRUE(store.AddUser(name, "", "", false, 1));
  std::vector<std::string> users;
  store.GetUserList(users);
  EXPECT_EQ(users, (std::vector<std::string>{"Admin", "Alice", "bob", "carl"}));
  bool dirError;
  ASSERT_TRUE(store.AddDatabase("Db", "", "", dirError));
  for (const char* p : {"z*", "*", "A*"}) ASSERT_TRUE(store.AddDatabaseUser("Db", p, 1));
  std::vector<std::string> patterns;
  ASSERT_TRUE(store.GetDatabaseUserList("db", patterns));
  // "*" comes before the letters, which is why Authorize lets it decide first.
  EXPECT_EQ(patterns, (std::vector<std::string>{"*", "A*", "z*"}));
}

TEST_F(ServerConfigTest, DatabasePaths) {
  // Starts as true, so the false expected after the first AddDatabase proves that the call sets it
  // on success as well.
  bool dirError = true;
  // A relative path is kept as written and handed out absolute; its folder is made.
  struct RestoreFolder {
    fs::path old = fs::current_path();
    // Runs even when an ASSERT leaves the test early. It also acts before the fixture removes the
    // temporary folder, so the process isn't standing in it by then.
    ~RestoreFolder() { fs::current_path(old); }
  } restore;
  fs::current_path(dir.path());
  ASSERT_TRUE(store.AddDatabase("Rel", "", "sub\\2023", dirError));
  EXPECT_FALSE(dirError);
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub" / "2023"));
  std::string desc, stored, absolute;
  ASSERT_TRUE(store.GetDatabase("Rel", desc, stored));
  // GetDatabase returns the path as kept, still relative and with the backslash made a slash; only
  // CheckForDatabase returns it absolute.
  EXPECT_EQ(stored, "sub/2023");
  // An administrator passes without a pattern, so the database needs no user list for this check.
  ASSERT_TRUE(store.AddUser("u", "", "", true, 1));
  ASSERT_TRUE(store.CheckForDatabase("u", "Rel", absolute));
  EXPECT_EQ(fs::path(absolute), dir.path() / "sub" / "2023");

  // A folder that cannot be made: DirectoryError, nothing added or changed.
  std::ofstream(dir.file("plainfile")) << "x";
  // "plainfile" is an ordinary file, so no folder can be made beneath it.
  EXPECT_FALSE(store.AddDatabase("Bad", "", dir.file("plainfile/db"), dirError));
  EXPECT_TRUE(dirError);
  EXPECT_FALSE(store.GetDatabase("Bad", desc, stored));
  EXPECT_FALSE(store.ModifyDatabase("Rel", "new", dir.file("plainfile/db"), dirError));
  EXPECT_TRUE(dirError);
  ASSERT_TRUE(store.GetDatabase("Rel", desc, stored));
  // The refused change must leave the old path in place, not a half-applied entry.
  EXPECT_EQ(stored, "sub/2023");
  // An empty path is accepted unchecked.
  EXPECT_TRUE(store.AddDatabase("NoPath", "", "", dirError));
  // The flag was true from the failed ModifyDatabase, so an accepted empty path has to reset it.
  EXPECT_FALSE(dirError);
}

TEST_F(ServerConfigTest, EventRunsInProgressAreNotWrittenLastRunIs) {
  ASSERT_TRUE(store.AddEvent("Nightly", "", rtDaily, 0, 0, 0, 0, 1, {}, md1st, wdSunday, {}));
  const auto before = ReadBytes(store.ConfigFileName());
  // Changes memory only: the store stays unmarked and the file keeps its bytes. The name is found
  // despite its lower-case first letter.
  ASSERT_TRUE(store.ModifyEventInProgress("nightly", true));
  EXPECT_FALSE(store.IsDirty());
  EXPECT_EQ(ReadBytes(store.ConfigFileName()), before);

  std::string d;
  TEventRunType rt;
  double sd, ed, st, et, lastRun;
  uint16_t interval;
  TKOLVEXConfigDays days;
  TEventDayOfMonth dom;
  TEventDayOfWeek dow;
  TKOLVEXConfigMonths months;
  bool inProgress;
  ASSERT_TRUE(store.GetEvent("Nightly", d, rt, sd, ed, st, et, interval, days, dom, dow, months,
                             lastRun, inProgress));
  EXPECT_TRUE(inProgress);
  // Starting a run doesn't touch LastRun, which stays 0 until ModifyEventLastRun.
  EXPECT_EQ(lastRun, 0.0);
  // GetEvent doesn't return StartRun, so it is read from the entry itself. begin() is the right
  // one because only one event was added.
  const double started = store.Events().begin()->second->StartRun;
  EXPECT_GT(started, 40000.0);

  ASSERT_TRUE(store.ModifyEventLastRun("Nightly"));
  EXPECT_NE(ReadBytes(store.ConfigFileName()), before);
  TKOLVEXServerConfiguration again;
  again.SetConfigFileName(store.ConfigFileName());
  again.ReadFromFile();
  ASSERT_TRUE(again.GetEvent("Nightly", d, rt, sd, ed, st, et, interval, days, dom, dow, months,
                             lastRun, inProgress));
  // Equal to the bit, as the start time passes through the file as an 8-byte double. It is the
  // time the run began, not when it was recorded.
  EXPECT_EQ(lastRun, started);
  EXPECT_FALSE(inProgress) << "a run in progress is not kept";
}

TEST(ServerConfigPassword, SameTextInOtherCaseKeepsTheCipher) {
  testing_support::TempDir dir;
  TKOLVEXServerConfiguration store;
  store.SetPassword("Sesame");
  store.SetConfigFileName(dir.file("dbsrvr.scf"));
  store.ReadFromFile();
  // Differs from the present password only in case, so the store keeps "Sesame" along with the
  // cipher made from it.
  store.SetPassword("SESAME");
  EXPECT_EQ(store.Password(), "Sesame");
  // This writes the file after the second SetPassword, so the reader below shows which spelling
  // the contents were enciphered with.
  ASSERT_TRUE(store.AddUser("u", "p", "", false, 1));

  LogRecorder log;
  TKOLVEXServerConfiguration reader(log.Function());
  // Set before ReadFromFile, because the password is needed to read the contents.
  reader.SetPassword("Sesame");
  reader.SetConfigFileName(dir.file("dbsrvr.scf"));
  reader.ReadFromFile();
  // A user found with the right password proves that the contents were deciphered, and the empty
  // log that nothing was reported on the way.
  EXPECT_TRUE(reader.LoginUser("u", "p"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ServerConfigTemporaryDirectory, MadeWhenMissingEmptyBecomesTheSystems) {
  testing_support::TempDir dir;
  TKOLVEXServerConfiguration store;
  store.SetConfigFileName(dir.file("dbsrvr.scf"));
  store.ReadFromFile();
  // Both levels, "tmp" and "sessions", are missing, so CheckTemporaryDirectory has to make the
  // whole chain. The backslash must count as a separator on every platform.
  store.ModifyServer(false, 5, 300, 30, 43200, 64, dir.file("tmp\\sessions"), {"*"}, {});
  store.CheckTemporaryDirectory();
  EXPECT_TRUE(fs::is_directory(dir.path() / "tmp" / "sessions"));
  store.ModifyServer(false, 5, 300, 30, 43200, 64, "", {"*"}, {});
  store.CheckTemporaryDirectory();
  // The setting was just emptied, so a name here means that CheckTemporaryDirectory filled in a
  // folder itself, and the next check wants it to exist.
  EXPECT_FALSE(store.TemporaryDirectory().empty());
  EXPECT_TRUE(fs::is_directory(store.TemporaryDirectory()));
}

}  // namespace
}  // namespace kolvex
