// Engine and platform failures told in Japanese with their cause, the engine's own text
// kept as the detail line; the failures are raised for real where a test can cause them.
#include "app/core/ErrorText.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <algorithm>

#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearAccess.h"
#include "app/core/app_testing.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace app {
namespace error_text_test {

using testing::AppFixture;

// The message of what Act raises.
template <class F>
std::string TextOf(F&& Act, const std::string& Where = "") {
  try {
    Act();
  } catch (const std::exception& e) {
    return ErrorText(e, Where);
  }
  ADD_FAILURE() << "nothing was raised";
  return "";
}

TEST_F(AppFixture, ADuplicateKeyIsToldWithTheLineAndValueGiven) {
  Exec("AAA", "INSERT INTO kamoku (code) VALUES ('10100')");
  const std::string text =
      TextOf([&] { Exec("AAA", "INSERT INTO kamoku (code) VALUES ('10100')"); }, "CSVファイルの3行目（10100）");
  EXPECT_TRUE(text.starts_with("CSVファイルの3行目（10100）：同じコード（キー）のデータが既にありますので、登録できません"))
      << text;
  EXPECT_NE(text.find("\r\n（詳細: KOLVEX Engine Error # 9729"), std::string::npos) << text;
}

TEST_F(AppFixture, AReadOnlyDataSetIsToldAsAReadOnlyFile) {
  TKOLVEXTable& t = Table("AAA", "kamoku");
  t.SetReadOnly(true);
  t.Open();
  const std::string text = TextOf([&] { t.Append(); });
  t.Close();
  EXPECT_TRUE(text.starts_with("データが読み取り専用で開かれているため、変更できません。")) << text;
  EXPECT_NE(text.find("Cannot modify a read-only dataset"), std::string::npos) << text;
}

// A year whose lock file this user may not write (another user's, his program in the
// year): the refusal names the file, its owner and its mode. No write bit keeps root out
// as well, so the case runs as the test's own user.
TEST_F(AppFixture, AReadOnlyYearsRefusalNamesTheFileItsOwnerAndItsMode) {
  TKOLVEXTable& t = Table("AAA", "kamoku");
  t.SetReadOnly(true);
  t.Open();
  const std::string lockFile = (std::filesystem::path(DataFolderPath(DataDir)) / "kolvex.lck").string();
  ASSERT_EQ(::chmod(lockFile.c_str(), 0444), 0);
  const std::string text = TextOf([&] { t.Append(); });
  kolvex::EKOLVEXEngineError refused(kolvex::KOLVEX_OSEACCES);
  refused.ErrorTableName = "denpyou1";
  const std::string engineText = ErrorText(refused);
  const std::string facts = "ファイル kolvex.lck（" + AccessFacts(lockFile) + "）に書き込むことが許可されていません";
  ::chmod(lockFile.c_str(), 0644);
  t.Close();
  EXPECT_NE(facts.find("権限 r--r--r--"), std::string::npos) << facts;
  const std::string year = "データフォルダ（" + DataFolderPath(DataDir) + "）に書き込むことが許可されていないため、";
  EXPECT_TRUE(text.starts_with(year + "変更できません。" + facts + "。")) << text;
  EXPECT_TRUE(engineText.starts_with(year + "書き込めませんでした（テーブル【denpyou1】）。" +
                                     facts + "。"))
      << engineText;
}

// Another user's program folder, in a year this user may only read: the work header the
// books fill at once is refused, and the message names the work folder with its files'
// rights, not the year (which the books only read).
TEST_F(AppFixture, AWorkFolderThisUserMayNotWriteIsNamedBeforeTheYear) {
  namespace fs = std::filesystem;
  AddDepartment(1, "本堂会計", true);
  DM->KOLVEXDatabase2->CloseDataSets();
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(WorkDir)) {
    const std::string extension = e.path().extension().string();
    if (extension == ".dat" || extension == ".idx" || extension == ".blb") tables.push_back(e.path());
  }
  ASSERT_FALSE(tables.empty());
  for (const fs::path& t : tables) fs::permissions(t, fs::perms(0444));
  ReadOnlyYear = "フォルダ 2021（所有者 tanaka、グループ tanaka、権限 rwxr-xr-x）に書き込むことが許可されていません";
  const std::string text = TextOf([&] {
    DM->BumonTB->Open();
    ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(1))}));
    DM->BumonChk(false);
  });
  ReadOnlyYear.clear();
  for (const fs::path& t : tables) fs::permissions(t, fs::perms(0644));
  EXPECT_TRUE(text.starts_with("作業フォルダ（" + WorkDir + "）に書き込むことが許可されていないため、変更できません。ファイル ")) << text;
  EXPECT_NE(text.find("権限 r--r--r--）が読み取り専用で、書き込みが許可されていません。帳票の集計や入力は、"), std::string::npos) << text;
  EXPECT_EQ(text.find("フォルダ 2021"), std::string::npos) << text;
}

// The whole year moved away while the program has it open (renamed, its disk taken off):
// no repair is proposed, which would make empty tables in its place.
TEST_F(AppFixture, AYearMovedAwayWhileOpenIsToldAsAFolderToBringBack) {
  namespace fs = std::filesystem;
  DM->KOLVEXDatabase1->CloseDataSets();
  std::string year = DataFolderPath(DataDir);
  while (year.size() > 1 && year.back() == '/') year.pop_back();
  const std::string moved = year + "_moved";
  fs::rename(year, moved);
  const std::string text = TextOf([&] { Table("AAA", "head").Open(); });
  Table("AAA", "head").Close();
  fs::rename(moved, year);
  EXPECT_TRUE(text.starts_with("データフォルダ（" + DataFolderPath(DataDir) +
                               "）が見つかりませんでした（テーブル【head】）。フォルダが移されたか、名前が変えられたか、"
                               "ディスクが外された可能性があります。元の場所に戻すか、「会計の登録＆変更」でデータフォルダを選び直してください。"))
      << text;
  EXPECT_EQ(text.find("データ修復"), std::string::npos) << text;
}

// A year whose file went missing or was damaged after the opening (the repair declined
// there, another program at work in the folder): the book that reads it names the table
// and tells the user what to run, not only the engine's own text.
TEST_F(AppFixture, AFileGoneOrDamagedSinceTheOpeningIsToldWithTheRepairToRun) {
  namespace fs = std::filesystem;
  const fs::path year = DataFolderPath(DataDir);
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string cause;
  } cases[] = {
      {"the data file removed", [&] { fs::remove(year / "Head.dat"); },
       "データのファイルが見つかりませんでした（テーブル【head】）。ファイルが消されたか移された可能性があります。"},
      {"the header garbled",
       [&] {
         std::fstream f(year / "Head.dat", std::ios::binary | std::ios::in | std::ios::out);
         f.write("GARBAGEGARBAGEGARBAGE", 21);
       },
       "データのファイルが壊れています（テーブル【head】）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path keep = fs::path(::testing::TempDir()) / "Head.dat.kept";
    fs::remove(keep);
    fs::copy_file(year / "Head.dat", keep, fs::copy_options::overwrite_existing);
    c.damage();
    const std::string text = TextOf([&] { Table("AAA", "head").Open(); });
    Table("AAA", "head").Close();
    fs::copy_file(keep, year / "Head.dat", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(text.starts_with(c.cause + "データ修復（補助作業メニューの「破損ファイルの修復」）を実行してください。"))
        << text;
    EXPECT_NE(text.find("（詳細: KOLVEX Engine Error # "), std::string::npos) << text;
  }
}

// A second Linux user whose year is another user's (read-only for him, as the opening
// finds it) is refused a table in the year, in his work folder or in his program folder,
// refused reading its file, writing it, or creating a table beside it: the message names
// the folder the refused table lives in, never the year for a table elsewhere. The year
// and the work folder both hold a "kamoku", so the name alone does not tell them apart.
// Each user is a child process switched to an id of its own; the rights are real.
TEST_F(AppFixture, ARefusalNamesTheFolderTheRefusedTableLivesIn) {
  namespace fs = std::filesystem;
  constexpr uid_t kUser = 60003;
  constexpr int kCannotSwitch = 77;
  if (::geteuid() != 0) GTEST_SKIP() << "Switching to another user needs root; this test runs as uid " << ::geteuid();
  for (TKOLVEXDatabase* d : {DM->KOLVEXDatabase1, DM->KOLVEXDatabase2, DM->KOLVEXDatabase3}) {
    d->CloseDataSets();
    d->Close();
  }
  const fs::path year = fs::path(DataDir).parent_path(), work = fs::path(WorkDir).parent_path(), programFolder = program.path();
  // Everything the user's own, the year (another user's) aside.
  auto own = [](const fs::path& Folder, uid_t User) {
    ASSERT_EQ(::chown(Folder.c_str(), User, User), 0);
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
    for (const auto& e : fs::directory_iterator(Folder)) {
      if (!e.is_regular_file()) continue;
      ASSERT_EQ(::chown(e.path().c_str(), User, User), 0);
      ASSERT_EQ(::chmod(e.path().c_str(), 0644), 0);
    }
  };
  testing_support::TempDir reports;
  fs::permissions(reports.path(), fs::perms::all);
  // The table's data file as the folder spells it.
  auto fileOf = [](const fs::path& Folder, const std::string& Table) {
    for (const auto& e : fs::directory_iterator(Folder)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == Table + ".dat") return e.path();
    }
    return fs::path();
  };
  enum Refused { kRead, kWrite, kCreate };
  const struct {
    const char* Database;
    const char* Table;
    TKOLVEXTable* DataSet;
    fs::path Folder;
    std::string Named;  // the place and folder the message starts with
  } places[] = {
      {"AAA", "kamoku", DM->kamokuTB, year, "データフォルダ（" + DataFolderPath(DataDir) + "）"},
      {"WWW", "kamoku", DM->WkamokuTB, work, "作業フォルダ（" + WorkDir + "）"},
      {"HM", "headm", DM->HeadM, programFolder, "プログラムフォルダ（" + ProgramDir + "）"},
  };
  for (const auto& place : places)
    for (Refused refused : {kRead, kWrite, kCreate}) {
      const std::string name = std::string(place.Database) + (refused == kRead ? " read" : refused == kWrite ? " write" : " create");
      SCOPED_TRACE(name);
      own(programFolder, kUser);
      own(work, kUser);
      own(year, 0);
      const fs::path dat = fileOf(place.Folder, place.Table);
      ASSERT_FALSE(dat.empty());
      if (refused == kRead) {
        ASSERT_EQ(::chown(dat.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dat.c_str(), 0600), 0);
      } else if (refused == kWrite) {
        for (const char* extension : {".dat", ".idx", ".blb"}) {
          fs::path file = dat;
          file.replace_extension(extension);
          if (fs::exists(file)) {
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
          }
        }
      } else {
        ASSERT_EQ(::chown(place.Folder.c_str(), 0, 0), 0);
      }
      const std::string report = reports.file("told.txt");
      fs::remove(report);
      const int result = testing_support::RunInChild([&]() -> int {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
          return kCannotSwitch;
        // As the opening finds the year: another user's, to be read only.
        ReadOnlyYear = YearReadOnlyCause(DataFolderPath(DataDir));
        std::string told = "nothing was refused";
        try {
          if (refused == kCreate) {
            kolvex::comp::TKOLVEXQuery q;
            q.SetSessionName("BBB");
            q.SetDatabaseName(place.Database);
            q.SetSQLText("CREATE TABLE \"zzNew\" (\"a\" INTEGER)");
            q.ExecSQL();
          } else {
            place.DataSet->Open();
            if (refused == kWrite) {
              place.DataSet->Append();
              place.DataSet->Fields()[0]->SetAsString("1");
              place.DataSet->Post();
            }
          }
        } catch (const std::exception& e) {
          told = ErrorText(e);
        }
        std::ofstream(report, std::ios::binary) << told;
        return 0;
      });
      own(programFolder, 0);
      own(work, 0);
      own(year, 0);
      ASSERT_NE(result, kCannotSwitch) << "this machine does not let a child switch to uid " << kUser;
      ASSERT_EQ(result, 0);
      std::ifstream in(report, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const std::string verb = refused == kRead ? "のファイルを読むことが許可されていないため" : "に書き込むことが許可されていないため";
      EXPECT_TRUE(text.starts_with(place.Named + verb)) << text;
    }
}

TEST(ErrorTexts, CausesOfThePlatformAndTheEngine) {
  kolvex::EKOLVEXEngineError full(kolvex::KOLVEX_WRITEERR);
  full.OSErrorCode = ENOSPC;
  full.ErrorTableName = "denpyou1";
  kolvex::EKOLVEXEngineError quota(kolvex::KOLVEX_WRITEERR);
  quota.OSErrorCode = EDQUOT;
  quota.ErrorTableName = "denpyou1";
  kolvex::EKOLVEXEngineError readOnly(kolvex::KOLVEX_WRITEERR);
  readOnly.OSErrorCode = EROFS;
  // Refused by the engine itself, no system call failing: held elsewhere or opened read-only.
  kolvex::EKOLVEXEngineError held(kolvex::KOLVEX_OSEACCES);
  held.OSErrorCode = 0;
  held.ErrorTableName = "denpyou1";
  const struct {
    const char* name;
    std::string text;
    std::string cause;  // the start of the message
  } cases[] = {
      {"a full disk", ErrorText(full), "ディスクの空き容量が足りないため、書き込めませんでした（テーブル【denpyou1】）。"},
      {"a full quota", ErrorText(quota), "ディスクの空き容量が足りないため、書き込めませんでした（テーブル【denpyou1】）。"},
      {"a read-only file system", ErrorText(readOnly), "データのファイルまたはフォルダが読み取り専用のため"},
      {"a table held elsewhere", ErrorText(held),
       "他の利用者や処理が使用中か、データが読み取り専用で開かれているため、書き込めませんでした（テーブル【denpyou1】）。"},
      {"an impossible date", TextOf([] { rtl::EncodeDate(2026, 2, 30); }),
       "暦にない日付です。年・月・日を確かめてください。\r\n（詳細: Invalid argument to date encode）"},
      {"a message the application wrote", ErrorText(rtl::Exception("書込みの途中の障害")), "書込みの途中の障害"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.text.starts_with(c.cause)) << c.name << ": " << c.text;
  EXPECT_EQ(ErrorText(rtl::Exception("書込みの途中の障害")), "書込みの途中の障害");
  EXPECT_NE(ErrorText(full).find("（詳細: KOLVEX Engine Error # 9218"), std::string::npos);
}

}  // namespace error_text_test
}  // namespace app
