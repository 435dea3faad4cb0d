// The windows that copy, replace or rewrite a whole year, each beside another program (a
// real second process) that saves vouchers all the while, one that only has the year open
// and reads, and nobody. Each ends consistent (a backup's copy opens clean, every voucher in
// it balances and its vouchers are those of one moment) or refuses with the message that
// another program has the year open and changes nothing; no save of the other program is
// lost, failed or left in another year.
#include "app/core/YearHold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/U_BumonInOut.h"
#include "app/core/U_ReIndex.h"
#include "app/core/U_Shinnendo.h"
#include "app/core/U_dataBackUpB.h"
#include "app/core/LibEdit.h"
#include "app/core/app_testing.h"
#include "app/core/bumon_inout_testing.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"

namespace app {
namespace year_hold_test {

namespace fs = std::filesystem;
using testing::Row;

// The other program's vouchers are numbered from 6000 on, 100,000 numbers for each case,
// two lines each in department 2 (the department the import replaces), debit on the first
// line and credit on the second.
constexpr int kFirstOtherVoucher = 6000;

enum class Other { Saving, Reading, Nobody };

const char* Name(Other O) {
  return O == Other::Saving ? "another program saving" : O == Other::Reading ? "another program reading" : "nobody else";
}

// Another program in the year, in a process of its own: it opens the year as Morvix does
// (a session and a database of its own on the folder), tells the test it is in, and then
// saves a voucher after another, each in a transaction, writing the number of each one
// saved to its log, or only reads, until the stop file appears. Its exit code says whether
// any save failed.
class OtherProgram {
 public:
  OtherProgram(Other Kind, const std::string& Folder, const fs::path& Scratch, int First)
      : FLog(Scratch / "saved.txt"),
        FStop(Scratch / "stop"),
        FChild([this, Kind, Folder, First]() -> int { return Work(Kind, Folder, First); }) {
    FStarted = FChild.FromChild(std::chrono::seconds(60));
  }
  bool Started() const { return FStarted; }
  // Stops the program; its exit code.
  int Stop() {
    std::ofstream(FStop) << "stop";
    return FChild.Join(std::chrono::seconds(120));
  }
  // The vouchers it saved, as its log has them.
  std::vector<int> Saved() const {
    std::vector<int> saved;
    std::ifstream in(FLog);
    for (int n; in >> n;) saved.push_back(n);
    return saved;
  }

 private:
  // In the child process.
  int Work(Other Kind, const std::string& Folder, int First) {
    app::testing::OtherProgram other(Folder);
    TKOLVEXDatabase& database = other.Database();
    database.Open();
    std::unique_ptr<TKOLVEXTable> held = other.Journal();
    TKOLVEXTable& journal = *held;
    journal.Open();
    std::ofstream out(FLog);
    int failures = 0;
    for (int n = First;; ++n) {
      if (Kind == Other::Reading) {
        journal.Refresh();
        (void)journal.RecordCount();
      } else {
        try {
          database.StartTransaction(nullptr);
          for (int line = 1; line <= 2; ++line) {
            journal.Append();
            journal.FieldByName("SNo")->SetAsInteger(n);
            journal.FieldByName("Sub_No")->SetAsInteger(line);
            journal.FieldByName("hizuke")->SetAsDateTime(rtl::EncodeDate(2021, 5, 1));
            journal.FieldByName("FlgT")->SetAsInteger(2);
            journal.FieldByName(line == 1 ? "Lcode" : "Rcode")->SetAsString("01000");
            journal.FieldByName(line == 1 ? "Lkingaku" : "Rkingaku")->SetAsFloat(100.0 * (n - First + 1));
            journal.FieldByName("tekiyou1")->SetAsString("他");
            journal.Post();
          }
          database.Commit(true);
          out << n << std::endl;
        } catch (const std::exception&) {
          if (database.InTransaction()) database.Rollback();
          ++failures;
        }
      }
      if (n == First) FChild.ToParent();  // in the year, one voucher saved
      if (fs::exists(FStop)) break;
    }
    journal.Close();
    return failures == 0 ? 0 : 10;
  }

  fs::path FLog, FStop;
  testing_support::ChildProcess FChild;
  bool FStarted = false;
};

// The vouchers of a year's journal: number -> (debit total, credit total, lines).
struct Voucher {
  double Debit = 0, Credit = 0;
  int Lines = 0;
};

std::map<int, Voucher> VouchersIn(const std::string& Session, const std::string& Folder, bool Verify) {
  TKOLVEXSession session;
  session.SetSessionName(Session);
  TKOLVEXDatabase database(&session);
  database.SetDatabaseName("Check");
  database.SetDirectory(Folder);
  database.Open();
  TKOLVEXTable journal;
  journal.SetSessionName(Session);
  journal.SetDatabaseName("Check");
  journal.SetTableName("denpyou1");
  if (Verify) {
    EXPECT_TRUE(journal.VerifyTable()) << Folder;
  }
  journal.Open();
  std::map<int, Voucher> vouchers;
  for (journal.First(); !journal.Eof(); journal.Next()) {
    Voucher& v = vouchers[journal.FieldByName("SNo")->AsInteger()];
    v.Debit += journal.FieldByName("Lkingaku")->AsFloat();
    v.Credit += journal.FieldByName("Rkingaku")->AsFloat();
    ++v.Lines;
  }
  journal.Close();
  return vouchers;
}

enum class Window { Backup, NewYear, Repair, DepartmentImport };

const char* Name(Window W) {
  switch (W) {
    case Window::Backup:
      return "backup";
    case Window::NewYear:
      return "new year";
    case Window::Repair:
      return "repair";
    default:
      return "department import";
  }
}

class WholeYearTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddRow("AAA", "head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))}});
    if (Count("HM", "headM") == 0) AddRow("HM", "headM", {{"PathName1", DataDir}});
    AddRow("HM", "PathRec", {{"No", int32_t(1)}, {"会計年度", std::string("2021 年度会計")}, {"データパス名", DataDir}});
    AddDepartment(0, "合　計", false);
    AddAccount("01000", "現金");
    for (int d = 1; d <= 2; ++d) {
      AddDepartment(d, "部門" + std::to_string(d), true, 1, {{"F15", int32_t(d == 2 ? 1 : 0)}});
      AddDeptAccount(d, "01000", "現金");
      AddVoucherLine({.SNo = d, .Sub_No = 1, .Lcode = "01000", .Lkingaku = 300, .tekiyou1 = "元", .FlgT = d});
      AddVoucherLine({.SNo = d, .Sub_No = 2, .Rcode = "01000", .Rkingaku = 300, .tekiyou1 = "元", .FlgT = d});
    }
    BumonCount = 2;
    SetNewYearSteps({[](rtl::TDateTime, rtl::TDateTime, rtl::TDateTime) {}, [](rtl::TDateTime) {}});
    // Department 2 as kept in another folder: exported there, its lines changed there.
    other = (program.path() / "other" / "2021").string() + "/";
    ShowBumonInOut([&](TBumonInOut& m) {
      driver.AnswerBox(ui::mrYes);  // export
      driver.AnswerBox(ui::mrYes);  // create the folder
      m.Button1->Click();
    });
    Exec(other, "Update denpyou1 Set tekiyou1='先' where FlgT=2");
    DM->KOLVEXDatabase1->CloseDataSets();
    DM->KOLVEXDatabase2->CloseDataSets();
  }
  void TearDown() override {
    SetNewYearSteps({});
    AppFixture::TearDown();
  }

  void ShowBumonInOut(const std::function<void(TBumonInOut&)>& Act) { testing::ShowBumonInOut(driver, other, Act); }

  // Runs the window as a user does; the text of its last message.
  std::string Run(Window W) {
    const size_t boxes = driver.Boxes().size();
    switch (W) {
      case Window::Backup: {
        auto* f = ui::TForm::Create<TdataBackUpB>(nullptr);
        driver.AnswerModal<TdataBackUpB>([&](TdataBackUpB& d) {
          d.directoryEdit1->SetText(backup.str());
          d.RadioGroup1->SetItemIndex(1);  // 上書保存
          d.Button1->Click();
          if (d.ModalResult() == ui::mrNone) d.BitBtn2->Click();
        });
        f->ShowModal();
        f->Release();
        break;
      }
      case Window::NewYear: {
        auto* f = ui::TForm::Create<TShinnendo>(nullptr);
        driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
          s.Edit2->SetText(NewYearFolder());
          s.Button1->Click();
          if (s.ModalResult() == ui::mrNone) s.BitBtn2->Click();
        });
        driver.AnswerBox(ui::mrYes);
        f->ShowModal();
        f->Release();
        break;
      }
      case Window::Repair: {
        auto* r = ui::TForm::Create<TReIndex>(nullptr);
        r->Work();
        r->Release();
        break;
      }
      case Window::DepartmentImport:
        ShowBumonInOut([&](TBumonInOut& m) {
          driver.AnswerBox(ui::mrYes);
          m.Button2->Click();
        });
        break;
    }
    return driver.Boxes().size() > boxes ? driver.Boxes().back().Text : "";
  }
  std::string NewYearFolder() const { return (program.path() / "2022").string() + "/"; }
  // The lines of department 2 that came from before (元) and from the other folder (先).
  std::string DepartmentTwo() {
    std::string s;
    for (const Row& r : QueryRows("AAA", "Select tekiyou1 From denpyou1 Where FlgT=2 and SNo < " +
                                             std::to_string(kFirstOtherVoucher) + " Order By tekiyou1"))
      s += r.at("tekiyou1") + " ";
    return s;
  }

  std::string other;
  testing_support::TempDir backup, scratch;
};

TEST_F(WholeYearTest, EachWindowEndsConsistentOrRefusesBesideAnotherProgram) {
  int first = kFirstOtherVoucher - 100000;
  for (Window w : {Window::Backup, Window::NewYear, Window::Repair, Window::DepartmentImport}) {
    for (Other o : {Other::Saving, Other::Reading, Other::Nobody}) {
      first += 100000;
      SCOPED_TRACE(std::string(Name(w)) + ", " + Name(o));
      // Each case on a year as the fixture made it, with the other program's vouchers of an
      // earlier case kept (they are its, and stay).
      fs::remove_all(NewYearFolder());
      fs::remove_all(backup.path() / fs::path(DataDir).parent_path().filename());
      fs::remove(scratch.path() / "stop");
      fs::remove(scratch.path() / "saved.txt");
      DataDir = data.str();
      DM->DataPath();
      DM->KOLVEXDatabase1->CloseDataSets();
      DM->KOLVEXDatabase2->CloseDataSets();
      const std::string year = CurrentYearFolder();
      const std::string departmentTwoBefore = DepartmentTwo();

      std::unique_ptr<OtherProgram> program;
      if (o != Other::Nobody) {
        program = std::make_unique<OtherProgram>(o, data.str(), scratch.path(), first);
        ASSERT_TRUE(program->Started());
      }
      const std::string told = Run(w);
      const int exit = program ? program->Stop() : 0;
      EXPECT_EQ(exit, 0) << "a save of the other program failed";
      const std::vector<int> saved = program ? program->Saved() : std::vector<int>{};

      const bool refuses = w != Window::Backup && o != Other::Nobody;
      if (refuses) {
        EXPECT_EQ(told, YearInUseText(year));
        EXPECT_FALSE(fs::exists(NewYearFolder())) << "no new year made";
        EXPECT_EQ(DepartmentTwo(), departmentTwoBefore) << "no department line replaced";
        // A repair puts its copy beside the year, named after it; other tests' years share
        // that folder, and their copies are not this one's.
        const fs::path yearPath = fs::path(year).parent_path();
        for (const auto& e : fs::directory_iterator(yearPath.parent_path()))
          EXPECT_NE(e.path().filename().string().rfind(yearPath.filename().string() + "_修復前_", 0), 0u)
              << "no repair begun";
      } else {
        EXPECT_NE(told.find(w == Window::Backup       ? "データのバックアップは終わりました。"
                            : w == Window::Repair     ? "データ修復及びインデックスの再構築が終わりました。"
                            : ""),
                  std::string::npos)
            << told;
        if (w == Window::NewYear) {
          EXPECT_TRUE(fs::exists(NewYearFolder())) << told;
        }
        if (w == Window::DepartmentImport) {
          EXPECT_EQ(DepartmentTwo(), "先 先 ") << told;
        }
      }

      // Every voucher the other program saved is in the year it saved it in, whole and
      // balanced, and so is every other voucher.
      DataDir = data.str();
      DM->DataPath();
      const std::map<int, Voucher> inYear = VouchersIn("CheckYear", data.str(), false);
      for (int n : saved) {
        const auto found = inYear.find(n);
        ASSERT_NE(found, inYear.end()) << "voucher " << n << " lost";
        EXPECT_EQ(found->second.Lines, 2) << n;
      }
      for (const auto& [n, v] : inYear) EXPECT_EQ(v.Debit, v.Credit) << "voucher " << n;

      // A backup's copy opens clean and holds the vouchers of one moment: those saved
      // before it, each whole and balanced, and none saved after.
      if (w == Window::Backup) {
        const fs::path copy = backup.path() / fs::path(data.str()).parent_path().filename();
        ASSERT_TRUE(fs::is_directory(copy)) << told;
        const std::map<int, Voucher> inCopy = VouchersIn("CheckCopy", copy.string() + "/", true);
        std::vector<int> others;
        for (const auto& [n, v] : inCopy) {
          EXPECT_EQ(v.Debit, v.Credit) << "voucher " << n << " in the copy";
          EXPECT_EQ(v.Lines, 2) << "voucher " << n << " in the copy";
          if (n >= first) others.push_back(n);
        }
        // One moment: the other program's vouchers in the copy are the first ones it saved,
        // without a gap.
        std::set<int> savedSet(saved.begin(), saved.end());
        for (const auto& [n, v] : inYear)
          if (n >= first && n < first + 100000) savedSet.insert(n);
        std::vector<int> all(savedSet.begin(), savedSet.end());
        ASSERT_LE(others.size(), all.size());
        EXPECT_EQ(others, std::vector<int>(all.begin(), all.begin() + std::ptrdiff_t(others.size())));
      }
    }
  }
}

// The department export replaces the departments' lines in the other folder: another
// program that has that year open (saving there) keeps the export out of it, and none of
// its saves there is lost.
TEST_F(WholeYearTest, TheExportRefusesAYearAnotherProgramHasOpen) {
  const auto linesThere = [&] {
    std::string s;
    for (const Row& r : QueryRows(other, "Select tekiyou1 From denpyou1 Where SNo < " +
                                             std::to_string(kFirstOtherVoucher) + " Order By tekiyou1"))
      s += r.at("tekiyou1") + " ";
    return s;
  };
  const std::string before = linesThere();
  DM->KOLVEXDatabase1->CloseDataSets();
  OtherProgram program(Other::Saving, other, scratch.path(), kFirstOtherVoucher);
  ASSERT_TRUE(program.Started());
  const size_t boxes = driver.Boxes().size();
  ShowBumonInOut([&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);
    m.Button1->Click();
  });
  EXPECT_EQ(program.Stop(), 0);
  ASSERT_GT(driver.Boxes().size(), boxes);
  EXPECT_EQ(driver.Boxes().back().Text, YearInUseText(other));
  EXPECT_EQ(linesThere(), before);
  const std::map<int, Voucher> there = VouchersIn("CheckOther", other, false);
  for (int n : program.Saved()) EXPECT_EQ(there.count(n), 1u) << "voucher " << n << " lost";
}

// A program that opens a year while another one holds it for a whole-year operation is
// told so in Japanese, not with the engine's text; once the hold ends, it opens.
TEST_F(WholeYearTest, OpeningAYearAnotherProgramHoldsForItselfSaysWhy) {
  DM->KOLVEXDatabase1->Close();
  const std::string folder = data.str();
  testing_support::ChildProcess holder([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Holder");
    TKOLVEXDatabase database(&session);
    database.SetDatabaseName("Year");
    database.SetDirectory(folder);
    database.Open();
    if (!database.HoldAlone()) return 2;
    holder.ToParent();
    return holder.FromParent() ? 0 : 1;
  });
  ASSERT_TRUE(holder.FromChild());
  std::string told;
  try {
    Table("AAA", "denpyou1").Open();
  } catch (const std::exception& e) {
    told = ErrorText(e);
  }
  holder.ToChild();
  EXPECT_EQ(holder.Join(), 0);
  EXPECT_EQ(told.rfind("他のプログラムがこの年度のデータ全体を処理中（新年度更新・データ修復・部門データの入力など）のため、開けませんでした。", 0), 0u)
      << told;
  TKOLVEXTable& journal = Table("AAA", "denpyou1");
  journal.Open();
  EXPECT_GT(journal.RecordCount(), 0);
  journal.Close();
}

}  // namespace year_hold_test
}  // namespace app
