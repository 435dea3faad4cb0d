// The damage check of a year's folder as other programs use the same folder: it reads as
// one more sharing reader, and a save of another program is never refused for it.
#include "app/core/DataFolderCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/core/ErrorText.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearAccess.h"
#include "app/core/app_testing.h"
#include "engine/components/session.h"
#include "engine/core/engine_error.h"
#include "testing/child_process.h"

namespace app {
namespace data_folder_check_test {

using testing::AppFixture;

class DataFolderCheckTest : public AppFixture {};

// Gives up, for this process, the rights that let root read and search any file whatever
// its permissions (effective and permitted, which access() also looks at for root): root
// then meets file permissions as the files' owner does. Nothing to give up for anyone else.
bool WithoutRightsOverFiles() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const uint32_t bit = uint32_t(1) << cap;
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The check knows the columns the program adds to the ratio table per department, however
// many, and the work tables the books make anew in layouts of their own; it still tells
// another table's files, or columns the program never adds, under a table's name.
TEST_F(DataFolderCheckTest, WhatTheProgramAddsOrRebuildsIsNeverAnotherTable) {
  const std::string data = DataFolderPath(DataDir);
  const auto ratiosWith = [&](const std::string& Prefix, int Count) {
    DM->KOLVEXDatabase1->CloseDataSets();
    std::string alter;
    for (int n = 1; n <= Count; ++n) alter += std::string(n > 1 ? ", " : "") + "ADD \"" + Prefix + std::to_string(n) + "\" INTEGER";
    Exec("AAA", "ALTER TABLE \"anbunwari\" " + alter);
  };
  const auto replaced = [&](const std::string& Folder, const std::string& Table, const std::string& By) {
    for (const char* extension : {".dat", ".idx"}) {
      for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        std::string name = e.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name == By + extension)
          std::filesystem::copy_file(e.path(), std::filesystem::path(Folder) / (Table + extension),
                                     std::filesystem::copy_options::overwrite_existing);
      }
    }
  };
  struct Case {
    const char* Name;
    std::function<void()> Make;
    const char* Database;
    const char* Table;
    const char* Foreign;  // what the check calls the table's files ("" : the table's own)
  } cases[] = {
      {"forty department ratios", [&] { ratiosWith("bumon", 40); }, "AAA", "anbunwari", ""},
      {"forty columns the program never adds", [&] { ratiosWith("col", 40); }, "AAA", "anbunwari", "不明"},
      {"the chart's files in the ratios' place", [&] { replaced(data, "anbunwari", "kamoku"); }, "AAA", "anbunwari",
       "科目（kamoku.dat）"},
      {"the journal's layout in the journal prints' work table",
       [&] {
         DM->KOLVEXDatabase2->CloseDataSets();
         replaced(WorkDir, "WTBL8", "denpyou1");
       },
       "WWW", "WTBL8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    const std::string folder = std::string(c.Database) == "AAA" ? data : WorkDir;
    EXPECT_EQ(ForeignTableOf(c.Database, folder, c.Table), c.Foreign);
    EXPECT_FALSE(DefinitionsDamaged(c.Database, folder, c.Table));
  }
}

// One program saves vouchers one by one, opening the journal for each as the voucher form
// does, while another opens the year again and again: every save goes in, and the year is
// found sound every time.
TEST_F(DataFolderCheckTest, OpeningTheYearNeverRefusesAnotherProgramsSave) {
  AddDepartment(1, "本堂会計", true);
  for (int no = 1; no <= 50; ++no)
    AddVoucherLine({.SNo = no,
                    .hizuke = rtl::EncodeDate(2021, 4, 1 + no % 28),
                    .Lcode = "11100",
                    .Rcode = "41100",
                    .LHcode = "",
                    .RHcode = "",
                    .Lkingaku = 1000.0 * no,
                    .Rkingaku = 1000.0 * no,
                    .tekiyou1 = "お布施",
                    .tekiyou2 = "",
                    .LflgS = 0,
                    .RflgS = 0,
                    .FlgT = 1});
  DM->KOLVEXDatabase1->CloseDataSets();
  const std::string folder = DataDir;
  // The saver goes on until the year has been opened often enough, and tells how many of
  // its saves were refused by its exit code.
  testing_support::ChildProcess saver([&]() -> int {
    app::testing::OtherProgram other(folder);
    int refused = 0;
    for (int no = 1001; no == 1001 || !saver.FromParent(std::chrono::milliseconds(0)); ++no) {
      std::unique_ptr<TKOLVEXTable> t = other.Journal();
      try {
        t->Open();
        t->Append();
        t->FieldByName("SNo")->SetAsInteger(no);
        t->FieldByName("Sub_No")->SetAsInteger(1);
        t->FieldByName("hizuke")->SetAsDateTime(rtl::EncodeDate(2021, 5, 1));
        t->FieldByName("Lcode")->SetAsString("11100");
        t->FieldByName("Rcode")->SetAsString("41100");
        t->FieldByName("FlgT")->SetAsInteger(1);
        t->Post();
        t->Close();
      } catch (const std::exception& e) {
        ++refused;
        std::fprintf(stderr, "save %d refused: %s\n", no, ErrorText(e).c_str());
      }
      if (no == 1001) saver.ToParent();  // saving: the opening may start
    }
    return std::min(refused, 100);
  });
  ASSERT_TRUE(saver.FromChild());
  for (int opened = 0; opened < 12; ++opened)
    for (const TableDamage& d : FindDamagedTables("AAA", folder)) ADD_FAILURE() << d.Table << ": " << d.Cause;
  saver.ToChild();
  EXPECT_EQ(saver.Join(), 0) << "saves refused while the year was opened";
  EXPECT_GT(Count("AAA", "denpyou1"), 51);
}

// A write refused because another program holds the table is told as that, never as a
// read-only file: the user saves again, rather than looking for a setting that is fine.
TEST_F(DataFolderCheckTest, ATableHeldByAnotherProgramIsNotCalledReadOnly) {
  DM->KOLVEXDatabase1->CloseDataSets();
  const std::string folder = DataDir;
  testing_support::ChildProcess holder([&]() -> int {
    app::testing::OtherProgram other(folder);
    std::unique_ptr<TKOLVEXTable> t = other.Journal();
    t->SetExclusive(true);
    t->Open();
    holder.ToParent();
    if (!holder.FromParent()) return 1;
    t->Close();
    return 0;
  });
  ASSERT_TRUE(holder.FromChild());
  std::string text;
  try {
    TKOLVEXTable& j = Table("AAA", "denpyou1");
    j.Open();
    ADD_FAILURE() << "the journal opened beside its exclusive holder";
  } catch (const kolvex::EKOLVEXEngineError& e) {
    text = ErrorText(e);
  }
  holder.ToChild();
  EXPECT_EQ(holder.Join(), 0);
  EXPECT_TRUE(text.starts_with("他のプログラムがこのテーブルを使用中のため、書き込めませんでした")) << text;
  EXPECT_EQ(text.find("読み取り専用"), std::string::npos) << text;
}

// A journal the user may not read is told at the opening with that cause, not passed over
// as a table another program holds. Root reads every file whatever its rights, and these
// tests run as root in CI: the check then runs in a child that has given up root's right
// to pass over file permissions, and so meets them as their owner does. Nothing outside
// the test's own data folder is changed. This case stands outside the table of damaged
// folders (U_main_test.cpp), whose opening runs in the test's own process.
TEST_F(DataFolderCheckTest, AJournalThatMayNotBeReadIsToldWithItsCause) {
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  const std::string folder = DataDir;
  std::filesystem::path journal;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() == "denpyou1.dat") journal = e.path();
  ASSERT_FALSE(journal.empty());
  std::filesystem::permissions(journal, std::filesystem::perms::none);
  const int result = testing_support::RunInChild([&]() -> int {
    if (!WithoutRightsOverFiles()) return 20;
    if (::access(journal.c_str(), R_OK) == 0) return 21;  // the rights do not hold here
    const std::string told = "ファイル denpyou1.dat を読むことが許可されていません（ファイルの権限）";
    const std::vector<TableDamage> damage = FindDamagedTables("AAA", folder);
    if (std::none_of(damage.begin(), damage.end(),
                     [&](const TableDamage& d) { return d.Table == "denpyou1" && d.Cause == told; }))
      return 1;
    // The repair's copy of the damaged files before it changes anything names the same cause.
    std::string cause;
    const std::string target = program.file("copy_before_repair");
    const bool copied = CopyTableFiles(folder, {"denpyou1"}, target, cause);
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return !copied && cause == told ? 0 : 2;
  });
  std::filesystem::permissions(journal, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(result, 0) << "20: could not give up the rights over files, 21: the file could still be read, "
                          "1: the journal was not told with its cause, 2: the repair's copy did not name it";
}

// A folder this user may not write (another user's program folder, whose work folder the
// books fill): the refusal names the folder itself, not only its owner and mode.
TEST_F(DataFolderCheckTest, AFolderThatMayNotBeWrittenIsNamed) {
  DM->KOLVEXDatabase2->CloseDataSets();
  const std::string folder = WorkDir;
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  const std::string facts = AccessFacts(folder);
  const std::string written = program.file("told.txt");
  const int result = testing_support::RunInChild([&]() -> int {
    if (!WithoutRightsOverFiles()) return 20;
    if (::access(folder.c_str(), W_OK) == 0) return 21;
    std::ofstream(written, std::ios::binary) << ReadOnlyPart(folder, "kamoku");
    return 0;
  });
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  ASSERT_EQ(result, 0) << "20: could not give up the rights over files, 21: the folder could still be written";
  std::ifstream in(written, std::ios::binary);
  const std::string told{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(told, "フォルダ " + folder + "（" + facts + "）が読み取り専用で、書き込みが許可されていません");
}

}  // namespace data_folder_check_test
}  // namespace app
