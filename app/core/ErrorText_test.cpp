// Engine and platform failures told in Japanese with their cause, the engine's own text
// kept as the detail line; the failures are raised for real where a test can cause them.
#include "app/core/ErrorText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearAccess.h"
#include "app/core/app_testing.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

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
  EXPECT_TRUE(text.starts_with("このデータフォルダに書き込むことが許可されていないため、変更できません。" + facts + "。")) << text;
  EXPECT_TRUE(engineText.starts_with("このデータフォルダに書き込むことが許可されていないため、書き込めませんでした（テーブル【denpyou1】）。" +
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
  EXPECT_TRUE(text.starts_with("作業フォルダ（" + WorkDir + "）に書き込めないため、変更できません。ファイル ")) << text;
  EXPECT_NE(text.find("権限 r--r--r--）に書き込むことが許可されていません。帳票の集計や入力は、"), std::string::npos) << text;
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
