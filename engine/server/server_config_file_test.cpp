// The configuration file: older versions read with their defaults and rewritten as
// 4.45, unreadable files never opening the server, writes that survive a crash at any
// moment and a read-only folder, and many threads changing the store at once.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_config.h"
#include "engine/server/server_config_testing.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {
using namespace config_testing;
namespace fs = std::filesystem;

// The part after the "2/14 " prefix must match the text ReadFromFile logs for a damaged file,
// since the tests compare the whole line.
const char* const kCorruptLine =
    "2/14 Configuration file corrupted or invalid, logins denied until the configuration is "
    "repaired";

// A body of the given version with one entry of every kind its layout has.
// Its temporary folder and the folder of database "Books" as given.
// Its numeric server settings as given.
struct ServerNumbers {
  // These defaults must stay inside the bounds the settings are held to, because the version test
  // expects a clean read to log nothing.
  uint16_t maxConnections = 7, timeout = 400, deadInterval = 40, deadExpires = 5000, maxDead = 9;
};
// Builds the plain body that NewFormatFile wraps, in the exact order ReadBody consumes it. A field
// added or moved here without the same change in ReadBody shifts everything after it.
std::vector<uint8_t> SampleBody(int64_t version, int32_t userCount = 2, const std::string& temp = "/tmp/kx",
                                const std::string& books = "/data/books", ServerNumbers numbers = {}) {
  BodyWriter b;
  b.I32(1).Str("*");
  b.I32(1).Str("10.9.9.9");
  b.U8(0).U16(numbers.maxConnections).U16(numbers.timeout).U16(numbers.deadInterval);
  b.U16(numbers.deadExpires).U16(numbers.maxDead).Str(temp);
  // The count is written as given, but two users follow whatever it says. With 0x7FFFFFFF,
  // ReadCount multiplies by the 17-byte smallest user, finds far more than the bytes left and
  // throws before reading an entry.
  b.I32(userCount);
  b.Str("Alice").Str("Alice Full").Str("pw").Str("clerk").U8(0);
  if (version >= 40900) b.U16(3);
  b.Str("Boss").Str("").Str("root").Str("").U8(1);
  if (version >= 40900) b.U16(50);
  b.I32(1).Str("Books");
  if (version >= 42200) b.Str("year books");
  // Two patterns with different rights let a test tell them apart: a user other than Alice matches
  // just "*" and gets 1.
  b.Str(books).I32(2).Str("*").U32(1).Str("Alice").U32(7);
  // The gate is strictly greater, as in ReadBody: a 40400 body has no procedure count at all, not
  // a count of zero, and goes straight on to the events.
  if (version > 40400) {
    b.I32(1).Str("Close");
    if (version >= 42300) b.Str("month end");
    b.I32(1).Str("a*").U32(1);
  }
  b.I32(1).Str("Nightly").Str("backup").U8(rtMonthly);
  b.F64(44000).F64(44500).F64(0.25).F64(0.75);
  b.U16(15).U8(1).U8(0);  // the 4-byte interval slot
  for (uint8_t d : {1, 0, 1, 0, 0, 1, 1}) b.U8(d);
  b.U8(mdLastDayOfWeek).U8(wdSaturday);
  for (uint8_t m : {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1}) b.U8(m);
  // The body ends with LastRun, without a LoginTimeout even for 44500, so ReadBody finds fewer
  // than 4 bytes left and keeps the default.
  b.F64(44321.5);
  return b.bytes;
}

// Unlike SampleBody this returns a whole file, version included, because the old layout is neither
// compressed nor enciphered. Rights take one byte here instead of four.
std::vector<uint8_t> OldFormatFile(const std::string& temp = "/tmp/old", const std::string& books = "/data/old") {
  BodyWriter b;
  b.I64(30000);
  b.I32(1).OldText("*");
  b.I32(0);
  b.U8(0).U16(6).U16(300).U16(30).U16(43200).U16(64).OldText(temp);
  // Alice is an administrator here but not in SampleBody, so the version test can see that the
  // flag comes from the file.
  b.I32(1).OldText("Alice").OldText("Alice Full").OldText("pw").OldText("clerk").U8(1);
  b.I32(1).OldText("Books").OldText(books).I32(1).OldText("*").U8(3);
  return b.bytes;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // The ".scf" ending matters: BackupFileName replaces it, which gives the "dbsrvr.scb" that the
  // tests look for.
  std::string file() const { return dir.file("dbsrvr.scf"); }
  // Each call builds a separate store from what is on disk, so opening again after a change shows
  // what was really saved, not what the first store holds in memory.
  std::unique_ptr<TKOLVEXServerConfiguration> Open(LogRecorder* recorder = nullptr) {
    auto store = std::make_unique<TKOLVEXServerConfiguration>(
        recorder ? recorder->Function() : TConfigLogFunction{});
    // The name has to be set before ReadFromFile, which looks for the file under that name and
    // would otherwise take it for missing or read another.
    store->SetConfigFileName(file());
    store->ReadFromFile();
    return store;
  }

  testing_support::TempDir dir;
};

TEST_F(ConfigFileTest, OlderVersionsReadWithDefaultsAndAreRewrittenAs445) {
  // Each version sits between gates: 40400 has no procedures, 40800 has them but no connection
  // limit per user, 42100 has the limit but no database or procedure descriptions, 44500 has all
  // of these, and 30000 takes the ReadOldBody path.
  for (int64_t version : {40400, 40800, 42100, 44500, 30000}) {
    SCOPED_TRACE(version);
    WriteBytes(file(), version >= 40000
                           ? NewFormatFile(version, SampleBody(version), KOLVEXDefaultConfigPassword)
                           : OldFormatFile());
    LogRecorder log;
    auto store = Open(&log);
    EXPECT_TRUE(log.Lines().empty());
    const bool old = version < 40000;

    std::string password, description, path;
    bool admin = false;
    uint16_t maxConnect = 0;
    // The file says "Alice"; asking for "alice" also checks that user names are found regardless
    // of case.
    ASSERT_TRUE(store->GetUser("alice", password, description, admin, maxConnect));
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(description, "clerk");
    EXPECT_EQ(store->Users().at("Alice")->FullName, "Alice Full");
    // Files before 4.09 carry no limit per user, so the entry's default of 100 must show.
    EXPECT_EQ(maxConnect, version >= 40900 ? 3 : 100);
    ASSERT_TRUE(store->GetDatabase("Books", description, path));
    EXPECT_EQ(description, version >= 42200 ? "year books" : "");
    EXPECT_EQ(path, old ? "/data/old" : "/data/books");
    // "nobody" is covered by the "*" pattern alone, which grants 3 in the old sample and 1 in the
    // new one.
    EXPECT_EQ(store->GetDatabaseRights("nobody", "Books"), old ? 3u : 1u);
    std::vector<std::string> procedures, events;
    store->GetAllProcedureList(procedures);
    store->GetEventList(events);
    EXPECT_EQ(procedures.size(), version > 40400 ? 1u : 0u);
    if (version > 40400) {
      ASSERT_TRUE(store->GetProcedure("Close", description));
      EXPECT_EQ(description, version >= 42300 ? "month end" : "");
      EXPECT_TRUE(store->CheckForProcedure("anne", "Close"));
    }
    if (!old) {
      ASSERT_EQ(events.size(), 1u);
      const auto& e = *store->Events().at("Nightly");
      EXPECT_EQ(e.Description, "backup");
      EXPECT_EQ(e.RunType, rtMonthly);
      EXPECT_EQ(e.StartDate, 44000);
      EXPECT_EQ(e.EndTime, 0.75);
      EXPECT_EQ(e.Interval, 15);
      EXPECT_EQ(e.FDays, (TKOLVEXConfigDays{true, false, true, false, false, true, true}));
      EXPECT_EQ(e.DayOfMonth, mdLastDayOfWeek);
      EXPECT_EQ(e.DayOfWeek, wdSaturday);
      // Index 11 is December and 10 is November; the sample sets them to 1 and 0, so a shift by
      // one month would be noticed.
      EXPECT_EQ(e.FMonths[11], true);
      EXPECT_EQ(e.FMonths[10], false);
      EXPECT_EQ(e.LastRun, 44321.5);
      EXPECT_TRUE(store->CheckIPAddress("10.9.9.8"));
      EXPECT_FALSE(store->CheckIPAddress("10.9.9.9"));
      EXPECT_EQ(store->Timeout(), 400);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(store->MaxConnections(), 6);
      EXPECT_EQ(store->TemporaryDirectory(), "/tmp/old");
      EXPECT_TRUE(admin);
    }

    // The next change writes the full layout of 4.45; nothing is lost on the way.
    ASSERT_TRUE(store->AddUser("new", "", "", false, 1));
    // The version is the first 8 bytes and stays outside the cipher, so it can be checked without
    // the password.
    EXPECT_EQ(GetLE<int64_t>(ReadBytes(file()).data()), 44500);
    auto again = Open();
    EXPECT_EQ(Snapshot(*again), Snapshot(*store));
    fs::remove(file());
    fs::remove(store->BackupFileName());
  }
}

// Every numeric setting of the server is kept within its floor and ceiling, whether it
// comes from the file or from a caller of the store (the administrator's request is one),
// with a log line naming it: no value locks every user out (MaxConnections or the time-out
// at 0), stops the sweep of dead sessions (its interval at 0) or lets none of them wait.
// 0xFFFF is what a -1 becomes in the file's and the request's 16 bits.
TEST_F(ConfigFileTest, EverySettingIsKeptWithinItsBoundsHoweverItComes) {
  // The pointer to member lets one loop put a bad value into any chosen field while the others
  // keep their valid defaults.
  struct Setting {
    const char* name;
    uint16_t ServerNumbers::*field;
    uint16_t floor, ceiling;
  };
  // Every ceiling is below 0xFFFF, so ceiling + 1 still fits in 16 bits and does not wrap to 0.
  // The dead-session expiry has no row here.
  const Setting settings[] = {
      {"MaxConnections", &ServerNumbers::maxConnections, 1, 10000},
      {"ConnectTimeout", &ServerNumbers::timeout, 60, 28800},
      {"DeadSessionInterval", &ServerNumbers::deadInterval, 1, 3600},
      {"MaxDeadSessions", &ServerNumbers::maxDead, 1, 10000},
  };
  auto read = [](TKOLVEXServerConfiguration& store) {
    ServerNumbers n;
    bool deny;
    std::string temp;
    std::vector<std::string> auth, block;
    store.GetServer(deny, n.maxConnections, n.timeout, n.deadInterval, n.deadExpires, n.maxDead, temp,
                    auth, block);
    return n;
  };
  for (const Setting& setting : settings)
    for (const bool fromFile : {true, false})
      for (const auto& [given, kept] : std::vector<std::pair<uint16_t, uint16_t>>{
               {0, setting.floor},
               {0xFFFF, setting.ceiling},
               {uint16_t(setting.ceiling + 1), setting.ceiling},
               {setting.floor, setting.floor},
               {setting.ceiling, setting.ceiling}}) {
        SCOPED_TRACE(std::string(setting.name) + (fromFile ? " in the file " : " from a caller ") +
                     std::to_string(given));
        ServerNumbers numbers;
        if (fromFile) numbers.*setting.field = given;
        WriteBytes(file(), NewFormatFile(44500, SampleBody(44500, 2, "/tmp/kx", "/data/books", numbers),
                                         KOLVEXDefaultConfigPassword));
        LogRecorder log;
        auto store = Open(&log);
        if (!fromFile) {
          // Starting from the store's current numbers keeps the other settings valid, so only the
          // chosen one can be changed by the bounds.
          ServerNumbers now = read(*store);
          now.*setting.field = given;
          bool deny = false;
          std::string temp = "/tmp/kx";
          store->ModifyServer(deny, now.maxConnections, now.timeout, now.deadInterval, now.deadExpires,
                              now.maxDead, temp, {"*"}, {});
        }
        EXPECT_EQ(read(*store).*setting.field, kept);
        // In the file case nothing was saved, as ReadFromFile leaves the store not dirty, so the
        // file still holds the given value and is bounded again. In the caller case the file
        // already holds the kept value.
        EXPECT_EQ(read(*Open()).*setting.field, kept) << "as saved";
        const std::vector<std::string> lines = log.Lines();
        // For MaxConnections given as 0, a matching line contains both "Setting MaxConnections 0"
        // and "1 used".
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
          return l.find(std::string("Setting ") + setting.name + " " + std::to_string(given)) != std::string::npos &&
                 l.find(std::to_string(kept) + " used") != std::string::npos;
        });
        // A line is due exactly when the value was changed; the floor and the ceiling themselves
        // are accepted silently.
        EXPECT_EQ(said, given != kept);
      }
}

// A file that names its folders with "\\" (as files written on Windows do)
// gives the server those folders with "/" at once, not only after the file is next saved.
TEST_F(ConfigFileTest, FoldersWrittenWithBackslashesAreReadWithSlashes) {
  // The two layouts read their texts through different methods, ReadString and ReadOldText, so the
  // conversion is checked on both paths.
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "old layout" : "4.45 layout");
    WriteBytes(file(), old ? OldFormatFile("\\tmp\\old", "\\data\\old")
                           : NewFormatFile(44500, SampleBody(44500, 2, "\\tmp\\kx", "\\data\\books"),
                                           KOLVEXDefaultConfigPassword));
    auto store = Open();
    bool deny;
    uint16_t maxConnect, timeout, deadInterval, deadExpires, maxDead;
    std::string temp, description, path;
    std::vector<std::string> auth, block;
    store->GetServer(deny, maxConnect, timeout, deadInterval, deadExpires, maxDead, temp, auth, block);
    EXPECT_EQ(temp, old ? "/tmp/old" : "/tmp/kx");
    ASSERT_TRUE(store->GetDatabase("Books", description, path));
    EXPECT_EQ(path, old ? "/data/old" : "/data/books");
    fs::remove(file());
  }
}

TEST_F(ConfigFileTest, UnreadableFileDeniesEveryoneAndStaysUntouched) {
  const auto good = NewFormatFile(44500, SampleBody(44500), KOLVEXDefaultConfigPassword);
  BodyWriter garbage;
  // A negative version matches neither the new nor the old range, so ReadFromFile rejects it
  // before looking at the contents.
  garbage.I64(-5).Raw("garbage!", 8);
  BodyWriter hugeOld;
  // The count is for authorized addresses and no bytes follow it, so even at one byte per text it
  // cannot fit.
  hugeOld.I64(30000).I32(0x7FFFFFFF);
  // The empty file must stay the last case: it is what remains on disk after the loop, and the
  // backup check below expects its contents.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"another password", NewFormatFile(44500, SampleBody(44500), "another")},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"huge user count", NewFormatFile(44500, SampleBody(44500, 0x7FFFFFFF), KOLVEXDefaultConfigPassword)},
      {"huge count in an old file", hugeOld.bytes},
      {"unknown version", garbage.bytes},
      {"shorter than its version", {1, 2, 3}},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(file(), bytes);
    {
      LogRecorder log;
      auto store = Open(&log);
      EXPECT_FALSE(store->LoginUser("Admin", "ZKHoney"));
      EXPECT_FALSE(store->LoginUser("Alice", "pw"));
      // Reading failed, so Clear has left the authorized list empty and even the local address
      // matches nothing.
      EXPECT_FALSE(store->CheckIPAddress("127.0.0.1"));
      EXPECT_TRUE(store->DenyLogins());
      EXPECT_TRUE(store->Users().empty());
      EXPECT_FALSE(store->IsDirty());
      EXPECT_EQ(log.Lines(), std::vector<std::string>{kCorruptLine});
    }
    EXPECT_EQ(ReadBytes(file()), bytes) << "the damaged file stays as it was";
    EXPECT_FALSE(fs::exists(dir.file("dbsrvr.scb")));
  }

  // An explicit change writes a new file; the damaged one becomes the backup.
  auto store = Open();
  // The store is empty after the failed read, so this change saves a file with this one user.
  ASSERT_TRUE(store->AddUser("repair", "pw", "", true, 1));
  EXPECT_EQ(ReadBytes(dir.file("dbsrvr.scb")), (std::vector<uint8_t>{}));
  auto again = Open();
  EXPECT_TRUE(again->LoginUser("repair", "pw"));
  // ReadFromFile set the deny flag and the save wrote it out with the other settings, so repairing
  // the users alone does not lift it. LoginUser above succeeds regardless of the flag.
  EXPECT_TRUE(again->DenyLogins()) << "until the administrator allows logins again";
}

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndWritesNothingUntilAChange) {
  {
    LogRecorder log;
    auto store = Open(&log);
    EXPECT_TRUE(store->LoginUser("Admin", "ZKHoney"));
    EXPECT_TRUE(store->CheckIPAddress("127.0.0.1"));
    EXPECT_TRUE(store->CheckForAdministrator("admin"));
    EXPECT_FALSE(store->DenyLogins());
    EXPECT_EQ(store->MaxConnections(), 5);
    EXPECT_EQ(store->DeadSessionExpires(), 43200);
    // SetDefault fills the store, but ReadFromFile then clears the dirty flag, so the defaults
    // alone cause no save.
    EXPECT_FALSE(store->IsDirty());
    EXPECT_TRUE(log.Lines().empty());
  }
  EXPECT_FALSE(fs::exists(file()));
  auto store = Open();
  ASSERT_TRUE(store->ModifyUserPassword("Admin", "better"));
  EXPECT_TRUE(fs::exists(file()));
  // WriteNewFile makes a backup only if the file already exists, and this was the first save.
  EXPECT_FALSE(fs::exists(store->BackupFileName())) << "there was nothing to back up";
  EXPECT_TRUE(Open()->LoginUser("Admin", "better"));
}

TEST_F(ConfigFileTest, KilledWhileWritingTheFileReadsAsOldOrNew) {
  // The file must exist before the first run, so that every kill falls on the replacement of an
  // existing file.
  Open()->AddUser("u0", "", "", false, 1);
  // The fixed seed repeats the same delays, though where in a save the kill lands still depends on
  // the machine.
  std::mt19937 random(42);
  for (int run = 0; run < 100; ++run) {
    {
      testing_support::ChildProcess child([&] {
        auto store = Open();
        if (store->DenyLogins()) return 3;
        // Leaving out Admin gives the next free number: with Admin and u0 stored, the loop goes on
        // at u1. This keeps the names without gaps from run to run.
        for (size_t i = store->Users().size() - 1;; ++i) {
          // Passwords of 0 to 49 characters vary the size of the file from one save to the next.
          store->AddUser(testing_support::NumberedName("u", i), std::string(i % 50, 'p'), "", false, 1);
          if (i % 3 == 0) store->ModifyUser("Admin", std::to_string(i), "", true, 1);
        }
      });
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    }  // killed here
    LogRecorder log;
    auto store = Open(&log);
    // A half-written file would fail to decompress or parse and log the corruption line, so an
    // empty log means a complete file was found.
    ASSERT_TRUE(log.Lines().empty()) << "run " << run;
    const size_t users = store->Users().size() - 1;  // besides Admin
    // Users are added one at a time in number order, so any complete save with n of them holds u0
    // to u(n-1). A gap would mean a lost change.
    for (size_t i = 0; i < users; ++i)
      ASSERT_TRUE(store->Users().count(testing_support::NumberedName("u", i))) << "run " << run << " user " << i;
  }
}

// Waits for one byte on a pipe.
bool WaitByte(int fd) {
  // The wait ends after 30 seconds. Parent and child both keep both ends of the pipes open, so a
  // child that dies early would give no end of file, and a plain read would hang.
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, 30000) == 1 && ::read(fd, &c, 1) == 1;
}

TEST_F(ConfigFileTest, ReadOnlyFolderRaises9218AndKeepsTheChangeForLater) {
  // Root writes anywhere, so as root the writer is a child that is somebody else.
  const bool root = ::geteuid() == 0;
  // A save creates its new file in this folder and renames it, so the folder's mode decides
  // whether it succeeds, not the file's. For a root run 0755 is enough to stop the child, which is
  // then another user; otherwise 0555 stops the owner.
  const fs::path folder = dir.path() / "cfg";
  fs::create_directory(folder);
  const std::string path = (folder / "dbsrvr.scf").string();
  {
    // The first save has to happen while the folder is still writable. As no file existed yet it
    // leaves no backup, which is why the folder is later expected to hold one entry.
    TKOLVEXServerConfiguration store;
    store.SetConfigFileName(path);
    store.ReadFromFile();
    ASSERT_TRUE(store.AddUser("alice", "pw", "", false, 1));
  }
  const auto before = ReadBytes(path);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), root ? 0755 : 0555);

  // The child reports on "up" that the failed save was checked; the parent answers on "down" once
  // the folder is writable.
  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  testing_support::ChildProcess child([&] {
    // The groups go before the user id, because after setuid the process no longer has the right
    // to change them. Each return value below differs, so the joined exit code tells which step
    // failed.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 9;
    LogRecorder log;
    TKOLVEXServerConfiguration store(log.Function());
    store.SetConfigFileName(path);
    store.ReadFromFile();
    if (!store.LoginUser("alice", "pw")) return 10;
    try {
      store.AddUser("bob", "pw", "", false, 1);
      return 11;
    } catch (const EKOLVEXEngineError& e) {
      // WriteToFile raises the write error with the configuration file's path as the table name.
      if (e.ErrorCode != 9218 || e.ErrorTableName != path) return 12;
    }
    // The failed save does not undo the change: bob can log in from memory, and the dirty flag
    // makes the next WriteToFile save him.
    if (!store.IsDirty() || !store.LoginUser("bob", "pw")) return 13;
    const auto lines = log.Lines();
    // Only the start of the line is compared, since the rest names a temporary path or system
    // error text that can vary.
    if (lines.size() != 1 ||
        lines[0].rfind("2/14 Server could not save configuration file to disk - ", 0) != 0)
      return 14;
    char c = 1;
    if (::write(up[1], &c, 1) != 1 || !WaitByte(down[0])) return 15;
    // A save writes the whole store, so adding carol also puts bob on disk and clears the dirty
    // flag.
    if (!store.AddUser("carol", "pw", "", false, 1) || store.IsDirty()) return 16;
    return 0;
  });
  ASSERT_TRUE(WaitByte(up[0]));
  EXPECT_EQ(ReadBytes(path), before) << "the failed write left the file as it was";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no temporary file stays behind";
  ::chmod(folder.c_str(), 0777);
  char c = 1;
  ASSERT_EQ(::write(down[1], &c, 1), 1);
  EXPECT_EQ(child.Join(), 0);
  for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);

  TKOLVEXServerConfiguration store;
  store.SetConfigFileName(path);
  store.ReadFromFile();
  EXPECT_TRUE(store.LoginUser("alice", "pw"));
  EXPECT_TRUE(store.LoginUser("bob", "pw")) << "the change kept in memory was saved with the next";
  EXPECT_TRUE(store.LoginUser("carol", "pw"));
}

TEST_F(ConfigFileTest, ThreadsChangingAndReadingLeaveTheFileEqualToTheStore) {
  auto store = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      // The names contain both the thread and the round, so no thread touches another's entries
      // and each result below is predictable despite the others running.
      for (int k = 0; k < 8; ++k) {
        const std::string user = "t" + std::to_string(t) + "-" + std::to_string(k);
        const std::string event = "e" + std::to_string(t) + "-" + std::to_string(k);
        EXPECT_TRUE(store->AddUser(user, "p", "", false, 2));
        EXPECT_TRUE(store->CheckUserMaxConnections(user));
        EXPECT_TRUE(store->ModifyUser(user, "q" + user, "d", k % 2 == 0, 3));
        EXPECT_TRUE(store->AddEvent(event, user, rtHourly, k, k + 1, 0.5, 0.6, k, {}, md1st,
                                    wdMonday, {}));
        EXPECT_TRUE(store->ModifyEventInProgress(event, true));
        EXPECT_TRUE(store->ModifyEventLastRun(event));
        std::string password, description;
        bool admin;
        uint16_t maxConnect;
        EXPECT_TRUE(store->GetUser(user, password, description, admin, maxConnect));
        EXPECT_EQ(password, "q" + user);
        std::vector<std::string> users;
        store->GetUserList(users);
        EXPECT_TRUE(store->LoginUser(user, "q" + user));
        // Rounds 0 and 5 delete their user, leaving 6 of 8 per thread.
        if (k % 5 == 0) {
          EXPECT_TRUE(store->DeleteUser(user));
        }
      }
    });
  }
  // All threads must have ended before the store is compared, or a later change could fall between
  // the two snapshots.
  for (auto& t : threads) t.join();
  // Admin and 8 threads with 6 users each make 49; the events are not deleted, so all 64 remain.
  EXPECT_EQ(store->Users().size(), 1u + 8 * 6);
  EXPECT_EQ(store->Events().size(), 8u * 8);
  auto again = Open();
  // WriteToFile holds the store's lock from building the body to the rename, so an older image
  // cannot replace a newer one and the last save holds every change.
  EXPECT_EQ(Snapshot(*again), Snapshot(*store));
}

}  // namespace
}  // namespace kolvex
