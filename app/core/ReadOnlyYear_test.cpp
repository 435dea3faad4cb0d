// A year the user may only read (another user's folder, an archive on a read-only share):
// it opens for reading and printing with one message that says so and why, and each
// command that would write it says so before its window takes any input. The user is a
// child process that switches to an id of its own; the year stays root's.
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/core/CoreForms.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_main.h"
#include "app/core/YearAccess.h"
#include "app/core/app_testing.h"
#include "app/core/main_testing.h"
#include "engine/components/table.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::StandIns;

constexpr uid_t kReader = 60001;
constexpr int kCannotSwitch = 77;

class ReadOnlyYearTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RegisterCoreForms();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
                           {"PM1", int32_t(1)},
                           {"PM2", int32_t(1)}});
    AddDepartment(0, "合計", false);
    AddDepartment(1, "本堂会計", true);
    KOLvexVup = ui::TForm::Create<TKOLvexVup>(nullptr);
  }
  void TearDown() override {
    KOLvexVup->Release();
    AppFixture::TearDown();
  }

  // Runs Body as the reader (the program folder his, the year root's and closed to his
  // writes), with what Body writes to the report given back; skipped where the machine
  // does not let a child switch users.
  std::string AsReader(const std::function<void(std::ofstream&)>& Body) {
    DM->KOLVEXDatabase1->CloseDataSets();
    DM->KOLVEXDatabase1->Close();
    DM->KOLVEXDatabase2->CloseDataSets();
    DM->KOLVEXDatabase2->Close();
    for (const fs::path& p : {program.path(), data.path()}) fs::permissions(p, fs::perms(0755));
    for (const auto& e : fs::recursive_directory_iterator(program.path())) (void)::chown(e.path().c_str(), kReader, kReader);
    (void)::chown(program.path().c_str(), kReader, kReader);
    const std::string report = program.file("report.txt");
    QThreadPool::globalInstance()->waitForDone(10000);
    testing_support::ChildProcess child([&]() -> int {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kReader, kReader, kReader) != 0 ||
          ::setresuid(kReader, kReader, kReader) != 0)
        return kCannotSwitch;
      ::setenv("HOME", program.path().c_str(), 1);
      std::ofstream out(report, std::ios::binary);
      Body(out);
      return out ? 0 : 3;
    });
    const int result = child.Join(std::chrono::seconds(120));
    if (result == kCannotSwitch) return "\x01";
    EXPECT_EQ(result, 0) << "the reader's program crashed, hung or could not write its report";
    std::ifstream in(report, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ReadOnlyYearTest, OpensToBeReadWithOneMessageAndEveryWritingCommandSaysSoFirst) {
  StandIns standIns;
  for (const char* form : {"TInput3", "Tinput4", "Thead", "TReIndex", "TBumonInOut", "TShinnendo", "Tmotocyou"})
    standIns.Register(form);
  standIns.StartForm("Tkikan1B", ui::mrOk);
  const std::string told = AsReader([&](std::ofstream& Out) {
    auto* main = ui::TForm::Create<Tmain>(nullptr);
    main->DBGrid1->SetDataSource(DM->DS_Bumon);
    const bool opened = main->OpenDataFolder();
    Out << "opened " << opened << "\n";
    for (const ui::BoxRecord& b : driver.Boxes()) Out << "box " << b.Text << "\n";
    Out << "departments " << DM->BumonTB->RecordCount() << "\n";
    // Each command that would write the year: one message, no window.
    DM->BumonTB->Open();
    DM->BumonTB->FindKey({db::Variant(int32_t(1))});
    for (ui::TButton* command : std::initializer_list<ui::TButton*>{main->Button21, main->Button8, main->Button11, main->BitBtn31, main->Button4,
                                 main->Button31}) {
      const size_t boxes = driver.Boxes().size(), windows = standIns.Log().size();
      command->Click();
      Out << "command " << command->Caption() << " boxes " << driver.Boxes().size() - boxes << " windows "
          << standIns.Log().size() - windows;
      if (driver.Boxes().size() > boxes) Out << " " << driver.Boxes().back().Text;
      Out << "\n";
    }
    // The ledger is read and printed as ever.
    const size_t opened2 = standIns.Log().size();
    main->Button22->Click();
    for (size_t i = opened2; i < standIns.Log().size(); ++i) Out << "ledger " << standIns.Log()[i].Name << "\n";
    main->Release();
  });
  if (told == "\x01") GTEST_SKIP() << "This machine does not let a child switch to uid " << kReader;
  // Opened, with one message naming the folder, its owner and its mode, and no failure.
  EXPECT_NE(told.find("opened 1\n"), std::string::npos) << told;
  EXPECT_EQ(told.find("データフォルダを開く途中で"), std::string::npos) << told;
  const std::string folderName = data.path().filename().string();
  const std::string expected = "box このデータフォルダは読み取り専用で開きました。見ることと印刷はできますが、"
                               "入力・設定・修復などデータを書き換える処理はできません。\r\n　理由：フォルダ " +
                               folderName + "（所有者 root、グループ root、権限 rwxr-xr-x）に書き込むことが許可されていません\n";
  EXPECT_EQ(told.substr(0, told.find("departments")), "opened 1\n" + expected) << told;
  EXPECT_NE(told.find("departments 2\n"), std::string::npos) << told;
  for (const char* command : {"振替仕訳入力", "現金・預金入力", "会計期首", "破損ファイルの修復", "部門別データの入力・出力",
                              "新年度更新処理"})
    EXPECT_NE(told.find(std::string("command ") + command +
                        " boxes 1 windows 0 このデータフォルダは読み取り専用のため、この処理はできません"),
              std::string::npos)
        << command << "\n"
        << told;
  EXPECT_NE(told.find("ledger Tkikan1B\nledger Tmotocyou\n"), std::string::npos) << told;
}

// The facts a refusal names: owner, group and mode, read from the file itself.
TEST_F(ReadOnlyYearTest, AccessFactsNameTheOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "Giving a file to another user needs root; this test runs as uid " << ::geteuid();
  const std::string file = data.file("facts.dat");
  std::ofstream(file) << "x";
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(AccessFacts(file), "所有者 root、グループ root、権限 rw-r-----");
  ASSERT_EQ(::chown(file.c_str(), 60001, 60010), 0);
  const passwd* named = ::getpwuid(60001);
  const group* grouped = ::getgrgid(60010);
  EXPECT_EQ(AccessFacts(file), std::string("所有者 ") + (named != nullptr ? named->pw_name : "60001") + "、グループ " +
                                   (grouped != nullptr ? grouped->gr_name : "60010") + "、権限 rw-r-----");
  EXPECT_EQ(AccessFacts(data.file("none.dat")), "");
}

}  // namespace
}  // namespace app
