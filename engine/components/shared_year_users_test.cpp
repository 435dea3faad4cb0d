// Two Linux users who share one year folder through a group: whatever either one's program
// makes or rebuilds there (the lock file, journals, a repaired or optimized table) stays
// writable by the other, whatever his umask, whether the folder passes its group on
// (setgid) or not, whichever of them comes first, and whether the first one's program is
// still in the year, has closed it or was killed. Each user is a child process that
// switches to an id of its own, as two people's programs are.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace shared_year_users_test {

namespace fs = std::filesystem;
using testing_tables::ErrorOf;

// Ids nobody on a test machine has: two users and the group the year folder is shared by.
constexpr uid_t kUserA = 60001, kUserB = 60002;
constexpr gid_t kSharedGroup = 60010;
// The exit code of a child the machine did not let become another user.
constexpr int kCannotSwitch = 77;

// Turns the calling child into User: his own primary group (named after his id), the
// shared group beside it, and his umask. False when the system refuses.
bool BecomeUser(uid_t User, mode_t Umask) {
  const gid_t groups[] = {kSharedGroup};
  if (::setgroups(1, groups) != 0 || ::setresgid(User, User, User) != 0 || ::setresuid(User, User, User) != 0)
    return false;
  ::umask(Umask);
  return true;
}

// One user's program in the year: a session of its own on the folder.
class YearProgram {
 public:
  explicit YearProgram(const std::string& Folder) : folder(Folder) {
    session = new TKOLVEXSession(&owner);
    session->SetSessionName("Year");
    session->SetLockWaitTime(5);
    session->SetLockRetryCount(2);
    database = new TKOLVEXDatabase(session);
    database->SetDatabaseName("Year");
    database->SetDirectory(Folder);
    database->Open();
  }
  void Exec(const std::string& Text) {
    TKOLVEXQuery q;
    q.SetSessionName("Year");
    q.SetDatabaseName("Year");
    q.SetSQLText(Text);
    q.ExecSQL();
  }
  void Save(int No) { Exec("INSERT INTO vouchers (no, amount) VALUES (" + std::to_string(No) + ", " + std::to_string(No * 100) + ")"); }
  // Every way the engine makes a table's files anew or makes a file beside them, by one
  // user (Tag tells his index, column and backup apart from the other's): an index added,
  // the table altered, a repair with its indexes built anew, an optimization, a backup.
  void Repair(const std::string& Tag) {
    Exec("CREATE INDEX by_amount_" + Tag + " ON vouchers (amount)");
    Exec("ALTER TABLE vouchers ADD note_" + Tag + " VARCHAR(10)");
    TKOLVEXTable t;
    t.SetSessionName("Year");
    t.SetDatabaseName("Year");
    t.SetTableName("vouchers");
    t.RepairTable(true);
    t.OptimizeTable();
    db::TStringList tables;
    tables.Add("vouchers");
    std::string log;
    database->OnBackupLog = [&](TKOLVEXDatabase&, const std::string& Line) { log += Line + "; "; };
    if (!database->Backup(folder + "year_" + Tag + ".bkp", "", 0, &tables))
      throw std::runtime_error("the backup failed: " + log);
  }

 private:
  std::string folder;
  db::TComponent owner;
  TKOLVEXSession* session = nullptr;
  TKOLVEXDatabase* database = nullptr;
};

// Runs Body as User in a child; 0 when it did all, kCannotSwitch when the machine forbade
// the switch, else 1 with what failed on the standard error.
int AsUser(uid_t User, mode_t Umask, const std::function<void()>& Body) {
  return testing_support::RunInChild([&]() -> int {
    if (!BecomeUser(User, Umask)) return kCannotSwitch;
    const std::string error = ErrorOf(Body);
    if (error.empty()) return 0;
    std::fprintf(stderr, "user %u: %s\n", unsigned(User), error.c_str());
    return 1;
  });
}

// How the first user's program leaves the year before the second one comes in.
enum class FirstLeaves { StaysOpen, Closes, IsKilled };

struct SharingCase {
  const char* Name;
  mode_t FirstUmask, SecondUmask;
  bool SetGid;        // the folder passes its group on to what is made in it
  bool AFirst;        // user A comes first (else B)
  FirstLeaves Leaves;
};

class SharedYearUsersTest : public ::testing::TestWithParam<SharingCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "Switching to other users needs root; this test runs as uid " << ::geteuid();
    // The temporary folder is reachable by the two users; the year in it belongs to the
    // shared group, as an administrator sets up a shared year.
    fs::permissions(dir.path(), fs::perms(0755));
    year = dir.path() / "year";
    fs::create_directory(year);
    const std::string folder = year.string() + "/";
    // The year's tables as a copy of the year leaves them: made, then given to the group.
    ASSERT_EQ(testing_support::RunInChild([&]() -> int {
                const std::string error = ErrorOf([&] {
                  YearProgram p(folder);
                  p.Exec("CREATE TABLE vouchers (no INTEGER, amount INTEGER, PRIMARY KEY (no))");
                  p.Save(1);
                });
                if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
                return error.empty() ? 0 : 1;
              }),
              0);
    for (const auto& e : fs::directory_iterator(year)) {
      if (!e.is_regular_file()) continue;
      ASSERT_EQ(::chown(e.path().c_str(), 0, kSharedGroup), 0);
      ASSERT_EQ(::chmod(e.path().c_str(), 0664), 0);
    }
    // The engine's own files a copy does not carry.
    fs::remove(year / "kolvex.lck");
    ASSERT_EQ(::chown(year.c_str(), 0, kSharedGroup), 0);
    ASSERT_EQ(::chmod(year.c_str(), GetParam().SetGid ? 02775 : 0775), 0);
  }

  // Every rows' number in the year, read as root.
  std::vector<int> Saved() {
    std::vector<int> numbers;
    const std::string folder = year.string() + "/", list = dir.file("saved.txt");
    EXPECT_EQ(testing_support::RunInChild([&]() -> int {
                std::ofstream out(list);
                const std::string error = ErrorOf([&] {
                  YearProgram p(folder);
                  TKOLVEXQuery q;
                  q.SetSessionName("Year");
                  q.SetDatabaseName("Year");
                  q.SetSQLText("SELECT no FROM vouchers ORDER BY no");
                  q.Open();
                  for (; !q.Eof(); q.Next()) out << q.FieldByName("no")->AsInteger() << '\n';
                });
                if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
                return error.empty() ? 0 : 1;
              }),
              0);
    std::ifstream in(list);
    for (int n; in >> n;) numbers.push_back(n);
    return numbers;
  }

  testing_support::TempDir dir;
  fs::path year;
};

TEST_P(SharedYearUsersTest, BothUsersOpenSaveAndRepairTheYear) {
  const SharingCase& c = GetParam();
  const uid_t first = c.AFirst ? kUserA : kUserB, second = c.AFirst ? kUserB : kUserA;
  const std::string folder = year.string() + "/";

  // The first user's program saves; it stays in the year until told, or dies there.
  testing_support::ChildProcess firstProgram([&]() -> int {
    if (!BecomeUser(first, c.FirstUmask)) return kCannotSwitch;
    std::unique_ptr<YearProgram> p;
    std::string error = ErrorOf([&] {
      p = std::make_unique<YearProgram>(folder);
      p->Save(2);
    });
    if (!error.empty()) std::fprintf(stderr, "first user: %s\n", error.c_str());
    if (c.Leaves == FirstLeaves::Closes) return error.empty() ? 0 : 1;
    firstProgram.ToParent();
    if (!firstProgram.FromParent()) return 2;
    // Still in the year after the other user repaired it: it saves and repairs again.
    if (error.empty()) error = ErrorOf([&] {
      p->Save(5);
      p->Repair("first");
      p->Save(6);
    });
    if (!error.empty()) std::fprintf(stderr, "first user, later: %s\n", error.c_str());
    return error.empty() ? 0 : 1;
  });
  if (c.Leaves == FirstLeaves::Closes) {
    const int result = firstProgram.Join();
    if (result == kCannotSwitch) GTEST_SKIP() << "This machine does not let a child switch to uid " << first;
    ASSERT_EQ(result, 0) << "the first user could not save";
  } else {
    if (!firstProgram.FromChild(std::chrono::seconds(60))) {
      const int result = firstProgram.Join();
      if (result == kCannotSwitch) GTEST_SKIP() << "This machine does not let a child switch to uid " << first;
      FAIL() << "the first user's program ended early (exit " << result << ")";
    }
    // Killed in the year: a wait of no time ends it.
    if (c.Leaves == FirstLeaves::IsKilled) {
      EXPECT_EQ(firstProgram.Join(std::chrono::milliseconds(0)), -1);
    }
  }

  // The second user saves, repairs the table (its files made anew) and saves again.
  const int secondResult = AsUser(second, c.SecondUmask, [&] {
    YearProgram p(folder);
    p.Save(3);
    p.Repair("second");
    p.Save(4);
  });
  if (secondResult == kCannotSwitch) GTEST_SKIP() << "This machine does not let a child switch to uid " << second;
  EXPECT_EQ(secondResult, 0) << "the second user could not save or repair";

  // The first user again: his program still in the year, or a new one.
  if (c.Leaves == FirstLeaves::StaysOpen) {
    firstProgram.ToChild();
    EXPECT_EQ(firstProgram.Join(), 0) << "the first user's program could not save or repair after the other";
  } else {
    EXPECT_EQ(AsUser(first, c.FirstUmask, [&] {
                YearProgram p(folder);
                p.Save(5);
                p.Repair("first");
                p.Save(6);
              }),
              0)
        << "the first user could not save or repair after the other";
  }
  EXPECT_EQ(Saved(), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // Whatever the two made in the year is the shared group's to read and write.
  for (const auto& e : fs::directory_iterator(year)) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) continue;
    EXPECT_EQ(st.st_gid, kSharedGroup) << e.path().filename();
    EXPECT_EQ(st.st_mode & 0060, 0060u) << e.path().filename() << " mode " << std::oct << (st.st_mode & 07777);
  }
}

// A lock file another user's older program left with his umask (0644): made anew by the
// next user when no program has it open; left alone, the year read-only for him, while
// that user's program is in the year, so that the two never use two lock files.
class LeftLockFileTest : public SharedYearUsersTest {};

TEST_P(LeftLockFileTest, ALockFileTheUserMayNotWriteIsMadeAnewOnlyWhenNobodyHoldsIt) {
  const bool held = GetParam().Leaves == FirstLeaves::StaysOpen;
  const std::string folder = year.string() + "/", lockFile = (year / "kolvex.lck").string();
  testing_support::ChildProcess holder([&]() -> int {
    if (!BecomeUser(kUserA, 022)) return kCannotSwitch;
    std::unique_ptr<YearProgram> p;
    const std::string error = ErrorOf([&] { p = std::make_unique<YearProgram>(folder); });
    holder.ToParent();
    if (!holder.FromParent()) return 2;
    if (!error.empty()) std::fprintf(stderr, "holder: %s\n", error.c_str());
    return error.empty() && ErrorOf([&] { p->Save(7); }).empty() ? 0 : 1;
  });
  if (!holder.FromChild(std::chrono::seconds(60))) {
    const int result = holder.Join();
    if (result == kCannotSwitch) GTEST_SKIP() << "This machine does not let a child switch to uid " << kUserA;
    FAIL() << "the first user's program ended early (exit " << result << ")";
  }
  ASSERT_EQ(::chown(lockFile.c_str(), kUserA, kUserA), 0);
  ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);
  if (!held) {
    holder.ToChild();
    ASSERT_EQ(holder.Join(), 0);
  }

  // What the other user's program says, where he may write it.
  fs::create_directory(dir.path() / "told");
  fs::permissions(dir.path() / "told", fs::perms::all);
  const std::string saved = (dir.path() / "told" / "second.txt").string();
  const int second = AsUser(kUserB, 002, [&] {
    YearProgram p(folder);
    const std::string error = ErrorOf([&] { p.Save(3); });
    std::ofstream(saved) << (error.empty() ? "saved" : error);
  });
  ASSERT_EQ(second, 0);
  std::ifstream in(saved);
  const std::string told{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  struct stat after;
  ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
  if (held) {
    // Refused, and the lock file the other program holds is the one in its place.
    EXPECT_NE(told.find("11013"), std::string::npos) << told;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kUserA);
    holder.ToChild();
    EXPECT_EQ(holder.Join(), 0) << "the holder could not save";
    EXPECT_EQ(Saved(), (std::vector<int>{1, 7}));
  } else {
    EXPECT_EQ(told, "saved");
    EXPECT_EQ(after.st_uid, kUserB) << "not made anew";
    EXPECT_EQ(after.st_gid, kSharedGroup);
    EXPECT_EQ(after.st_mode & 0060, 0060u);
    EXPECT_EQ(Saved(), (std::vector<int>{1, 3, 7}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharedYearUsersTest,
    ::testing::Values(SharingCase{"Umask022Then002StaysOpen", 022, 002, false, true, FirstLeaves::StaysOpen},
                      SharingCase{"Umask022Then002Closes", 022, 002, false, true, FirstLeaves::Closes},
                      SharingCase{"Umask022Then002SetGidKilled", 022, 002, true, true, FirstLeaves::IsKilled},
                      SharingCase{"Umask002Then022Closes", 002, 022, false, false, FirstLeaves::Closes},
                      SharingCase{"Umask002Then022SetGidStaysOpen", 002, 022, true, false, FirstLeaves::StaysOpen},
                      SharingCase{"Umask002Then022Killed", 002, 022, false, false, FirstLeaves::IsKilled},
                      SharingCase{"BothUmask022SetGidCloses", 022, 022, true, true, FirstLeaves::Closes},
                      SharingCase{"BothUmask002Killed", 002, 002, false, false, FirstLeaves::IsKilled}),
    [](const ::testing::TestParamInfo<SharingCase>& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Left, LeftLockFileTest,
    ::testing::Values(SharingCase{"NobodyHoldsIt", 022, 002, false, true, FirstLeaves::Closes},
                      SharingCase{"ItsUsersProgramHoldsIt", 022, 002, false, true, FirstLeaves::StaysOpen}),
    [](const ::testing::TestParamInfo<SharingCase>& Info) { return std::string(Info.param.Name); });

}  // namespace shared_year_users_test
}  // namespace kolvex::comp
