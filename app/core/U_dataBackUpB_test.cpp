#include "app/core/U_dataBackUpB.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/core/LibEdit.h"
#include "app/core/app_testing.h"
#include "engine/core/os/os_files.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"

namespace app {
namespace data_backup_test {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DataBackUpBTest : public testing::AppFixture {
 protected:
  // Runs the dialog: the base folder and mode set as a user would, then 実行.
  ui::TModalResult Run(const std::string& Base, int Mode, std::string* TargetShown = nullptr,
                       std::vector<ui::TModalResult> Boxes = {}) {
    auto* f = ui::TForm::Create<TdataBackUpB>(nullptr);
    driver.AnswerModal<TdataBackUpB>([&](TdataBackUpB& d) {
      d.directoryEdit1->SetText(Base);
      d.RadioGroup1->SetItemIndex(Mode);
      if (TargetShown != nullptr) *TargetShown = d.Edit1->Caption();
      d.Button1->Click();
      if (d.ModalResult() == ui::mrNone) d.BitBtn2->Click();
    });
    for (ui::TModalResult b : Boxes) driver.AnswerBox(b);
    const ui::TModalResult r = f->ShowModal();
    f->Release();
    return r;
  }
  std::string DataName() const { return fs::path(DataDir).parent_path().filename().string(); }
  testing_support::TempDir backup;
};

// Every file and folder below Folder with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> BackupSnapshot(const fs::path& Folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::is_directory(Folder, ec)) return files;  // none, or a file (checked apart)
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    files[fs::relative(e.path(), Folder).string()] = e.is_regular_file() ? Bytes(e.path()) : "<folder>";
  return files;
}

// While it lives, no file of this process may grow past Bytes: a disk that is full for
// the backup. A write past the limit fails with EFBIG instead of ending the process.
class BackupDiskFull {
 public:
  explicit BackupDiskFull(rlim_t Bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const struct rlimit limit {Bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~BackupDiskFull() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_ {};
};

// A failed backup leaves the earlier backup byte for byte as it was and no folder of its
// own, and its message names the cause after "保存先が正しくありません。". The data folder
// holds one large file that outgrows the full disk.
TEST_F(DataBackUpBTest, AFailedBackupKeepsTheEarlierOneWholeAndNamesTheCause) {
  const fs::path big = fs::path(DataDir) / "zz_scan.bin";
  std::ofstream(big, std::ios::binary) << std::string(600000, 'O');
  // The engine's lock file keeps its change counters past a megabyte, over a hole: its copy
  // may outgrow the full disk too, which is the same cause told the same way.
  for (const auto& e : fs::directory_iterator(DataDir))
    if (e.path() != big && e.path().filename() != "kolvex.lck") {
      ASSERT_LT(e.file_size(), 500000u) << e.path() << " would outgrow the full disk";
    }
  const std::string kDiskFull = "保存先が正しくありません。\r\n保存先のディスクに空きがありません。";
  // Two time-stamped backups in one minute go to the same folder.
  const rtl::FixedClock clock(rtl::EncodeDate(2026, 12, 14) + rtl::EncodeTime(10, 5, 0, 0));

  struct Case {
    const char* name;
    int mode;             // 0 時系列保存, 1 上書保存
    bool earlierBackup;   // one made just before, at the same place
    enum { DiskFull, NotWritable, TableHeld } failure;
  };
  const Case cases[] = {
      {"overwrite, disk full", 1, true, Case::DiskFull},
      {"two time-stamped in one minute, disk full", 0, true, Case::DiskFull},
      {"first time-stamped, disk full", 0, false, Case::DiskFull},
      {"target not writable", 1, false, Case::NotWritable},
      {"source table held by another process", 1, true, Case::TableHeld},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = backup.str() + "case" + std::to_string(++n);
    std::ofstream(big, std::ios::binary) << std::string(600000, 'O');
    if (c.earlierBackup) {
      ASSERT_EQ(Run(base, c.mode), ui::mrOk);
      ASSERT_EQ(Bytes(fs::path(base) / (c.mode == 0 ? "2026年12月14日10時05分" : "") / DataName() / "zz_scan.bin"),
                std::string(600000, 'O'));
    }
    std::ofstream(big, std::ios::binary) << std::string(600000, 'N');
    if (c.failure == Case::NotWritable) {
      // The base folder lies below a file: nothing can be made there.
      std::ofstream(base) << "a file, not a folder";
      base += "/保存";
    }
    const fs::path watched = c.failure == Case::NotWritable ? fs::path(base).parent_path() : fs::path(base);
    const auto before = BackupSnapshot(watched);
    const auto fileBefore = c.failure == Case::NotWritable ? Bytes(watched) : "";
    std::vector<ui::TModalResult> answers;
    if (c.earlierBackup && c.failure != Case::TableHeld) answers.push_back(ui::mrAll);  // replace all
    std::string expected = kDiskFull;
    ui::TModalResult result;
    if (c.failure == Case::DiskFull) {
      BackupDiskFull full(500000);
      result = Run(base, c.mode, nullptr, answers);
    } else if (c.failure == Case::NotWritable) {
      expected = "保存先が正しくありません。\r\n保存先（" + base + "/）に書き込めません。";
      result = Run(base, c.mode, nullptr, answers);
    } else {
      // Another program opens a table of the data folder for itself alone.
      const fs::path heldName = backup.path() / "held.txt";
      testing_support::ChildProcess other([&] {
        std::vector<fs::path> tables;
        for (const auto& e : fs::directory_iterator(DataDir))
          if (e.path().extension() == ".dat") tables.push_back(e.path());
        std::sort(tables.begin(), tables.end());
        for (const auto& t : tables) {
          kolvex::OSHandle h = kolvex::OSOpenFile(t.string(), false, true, false, false);
          if (h == kolvex::OS_INVALID_HANDLE) continue;
          std::ofstream(heldName) << t.stem().string();
          other.ToParent();
          other.FromParent(std::chrono::seconds(120));
          return 0;
        }
        return 1;
      });
      ASSERT_TRUE(other.FromChild());
      const std::string held = Bytes(heldName);
      expected = "保存先が正しくありません。\r\nテーブル「" + held +
                 "」を他のプログラムが使用中です。終了してからやり直してください。";
      result = Run(base, c.mode, nullptr, answers);
      other.ToChild();
      EXPECT_EQ(other.Join(), 0);
    }
    EXPECT_EQ(result, ui::mrCancel);
    ASSERT_FALSE(driver.Boxes().empty());
    EXPECT_EQ(driver.Boxes().back().Text, expected);
    EXPECT_EQ(BackupSnapshot(watched), before) << "the earlier backup as it was, no partial folder";
    if (c.failure == Case::NotWritable) { EXPECT_EQ(Bytes(watched), fileBefore); }
  }
}

TEST_F(DataBackUpBTest, OverwriteCopyEqualsTheDataFolderAndKeepsTheSettings) {
  AddDepartment(1, "本堂会計", true);
  const std::string base = backup.str() + "保存";
  EXPECT_EQ(Run(base, 1), ui::mrOk);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "データのバックアップは終わりました。\r\n保存先は　" + base + "/　のフォルダの中です。");
  const fs::path copy = fs::path(base) / DataName();
  int files = 0;
  for (const auto& e : fs::directory_iterator(DataDir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(Bytes(e.path()), Bytes(copy / e.path().filename())) << e.path().filename();
  }
  EXPECT_GT(files, 5);
  const auto head = QueryRows("HM", "SELECT PM13, PathName2 FROM headM");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].at("PM13"), "1");
  EXPECT_EQ(head[0].at("PathName2"), base);
}

TEST_F(DataBackUpBTest, AFolderInPlaceOfADataFileFailsTheCopyAndNeverReportsSuccess) {
  const std::string base = backup.str() + "保存";
  std::string file;
  for (const auto& e : fs::directory_iterator(DataDir))
    if (e.is_regular_file()) file = e.path().filename().string();
  ASSERT_FALSE(file.empty());
  fs::create_directories(fs::path(base) / DataName() / file / "inside");
  // Refused before anything is asked or written: a folder is not replaced by a file.
  EXPECT_EQ(Run(base, 1), ui::mrCancel);
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text, "保存先が正しくありません。\r\n保存先（" + base + "/）に書き込めません。");
  EXPECT_TRUE(fs::is_directory(fs::path(base) / DataName() / file / "inside"));
  for (const auto& b : driver.Boxes()) EXPECT_EQ(b.Text.find("終わりました"), std::string::npos);
}

TEST_F(DataBackUpBTest, TimeStampedTargetAndRefusedBases) {
  std::string shown;
  const std::string base = backup.str() + "時系列";
  EXPECT_EQ(Run(base, 0, &shown), ui::mrOk);
  // base/yyyy年mm月dd日hh時nn分
  ASSERT_EQ(shown.rfind(base + "/", 0), 0u) << shown;
  const std::string stamp = shown.substr(base.size() + 1);
  EXPECT_TRUE(QString::fromStdString(stamp).contains(QRegularExpression("^\\d{4}年\\d{2}月\\d{2}日\\d{2}時\\d{2}分$")))
      << stamp;
  EXPECT_TRUE(fs::is_directory(fs::path(shown) / DataName()));

  for (const std::string bad : {"D:", "x"}) {
    const size_t before = driver.Boxes().size();
    EXPECT_EQ(Run(bad, 1), ui::mrCancel) << bad;
    ASSERT_EQ(driver.Boxes().size(), before + 1) << bad;
    EXPECT_EQ(driver.Boxes().back().Text, "保存先のデータパス名が正しくないので、確かめてください。") << bad;
    EXPECT_FALSE(fs::exists(fs::path(ProgramDir) / bad)) << bad;
  }
}

// The user's home folder, set here (not the machine's), with a slash at its end as it may
// be written.
TEST_F(DataBackUpBTest, AnEmptySettingProposesTheHomeFolder) {
  const char* kept = std::getenv("HOME");
  const std::string keptHome = kept != nullptr ? kept : "";
  const std::string home = (fs::path(ProgramDir) / "利用者").string();
  ::setenv("HOME", (home + "/").c_str(), 1);
  auto* f = ui::TForm::Create<TdataBackUpB>(nullptr);
  std::string base;
  driver.AnswerModal<TdataBackUpB>([&](TdataBackUpB& d) {
    base = d.directoryEdit1->Caption();
    d.BitBtn2->Click();
  });
  f->ShowModal();
  f->Release();
  if (kept != nullptr) ::setenv("HOME", keptHome.c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_EQ(base, home + "/会計保存");
}

}  // namespace data_backup_test
}  // namespace app
