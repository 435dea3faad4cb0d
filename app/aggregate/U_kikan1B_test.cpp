// The ledger's period dialog driven as a user drives it: the period typed with Enter
// moving on, the options clicked, the run's work tables and settings row read back from
// disk; a bad date, the comparison-year folder check, and a run that fails because
// another program holds a work table.
#include "app/aggregate/U_kikan1B.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/aggregate/U_kikan.h"
#include "app/core/U_MakeTable.h"
#include "app/aggregate/aggregate_testing.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time_text.h"
#include "testing/child_process.h"

namespace app {
namespace {

using rtl::EncodeDate;

class Kikan1BTest : public testing::PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    testing::SetWorkPeriod(EncodeDate(2024, 4, 1), EncodeDate(2025, 3, 31));
    kikan1B = ui::TForm::Create<Tkikan1B>(nullptr);
    kikan = ui::TForm::Create<Tkikan>(nullptr);
  }
  void TearDown() override {
    kikan1B->Release();
    kikan->Release();
    PostingFixture::TearDown();
  }
  std::string WorkHead(const char* Column) { return Value("WWW", "SELECT * FROM head", Column); }
  std::string Regist(const char* Column) {
    return Value("HM", "SELECT * FROM Regist WHERE ID=3759", Column);
  }
  static std::string Date(int Y, int M, int D) { return rtl::DateToStr(EncodeDate(Y, M, D)); }
  // The year before as a folder of its own: 40,000 received on 2023/05/01, and 7 on
  // 2024/04/01, a day past the comparison's end.
  void MakePastYear(const std::filesystem::path& Past) {
    std::filesystem::create_directories(Past);
    DM->KOLVEXDatabase1B->SetDirectory(Past.string());
    Exec("BBB", MakeTable->MakeTableA->SQL().Text());
    AddRow("BBB", "head", {{"会計期首", db::Variant::Date(EncodeDate(2023, 4, 1))}});
    AddVoucherLine({.SNo = 1, .hizuke = EncodeDate(2023, 5, 1), .Lcode = "10100", .Rcode = "41000",
                    .Lkingaku = 40000, .Rkingaku = 40000, .FlgT = 1},
                   "BBB");
    AddVoucherLine({.SNo = 2, .hizuke = EncodeDate(2024, 4, 1), .Lcode = "10100", .Rcode = "41000",
                    .Lkingaku = 7, .Rkingaku = 7, .FlgT = 1},
                   "BBB");
    DM->KOLVEXDatabase1B->Close();
  }
};

TEST_F(Kikan1BTest, TheRunPostsThePeriodWithoutAdjustmentsAndStoresTheChoice) {
  MakeCurrent(kDepartment, 1);
  SeiriOption = 0;
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    EXPECT_EQ(f.Height(), 335);
    EXPECT_EQ(f.Label10->Caption(), "会計期首　" + Date(2024, 4, 1));
    EXPECT_EQ(f.SpinEdit1->Value(), 2024);
    EXPECT_EQ(f.SpinEdit6->Value(), 31);
    testing::TypePeriod(f, {2024, 10, 1, 2025, 3, 31});
    testing::ClickItem(f.RadioGroup1, 1);
    testing::ClickControl(f.Button1);
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_EQ(f.Button1->Cursor(), ui::crDefault);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrOk);
  EXPECT_EQ(WorkHead("自期日"), Date(2024, 10, 1));
  EXPECT_EQ(WorkHead("至期日"), Date(2025, 3, 31));
  EXPECT_EQ(SeiriOption, 1);
  EXPECT_EQ(MikessaiOption, 0);
  // 52100: 30,000 and the unsettled 2,000 in the period, the 8,000 adjustment left out,
  // 5,000 before it.
  EXPECT_EQ(Work("52100", "借方"), "32000");
  EXPECT_EQ(Work("52100", "残高合計"), "37000");
  EXPECT_EQ(BumonID, 1);
  EXPECT_EQ(BumonCode, "1");
  EXPECT_FALSE(kikan1B->naitoriF);
  EXPECT_FALSE(kikan1B->ZAhyoji);
  EXPECT_EQ(Regist("P1"), "1");
  EXPECT_EQ(Regist("P2"), "0");
  EXPECT_EQ(Regist("S1"), "") << "the hidden panel's folder is not stored";
}

TEST_F(Kikan1BTest, AnImpossibleStartIsRefusedWithTheFocusOnTheStartYear) {
  MakeCurrent(kDepartment, 1);
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    testing::TypePeriod(f, {2024, 11, 31, 2025, 3, 31});
    testing::ClickControl(f.Button1);
    EXPECT_TRUE(f.SpinEdit1->Focused());
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    // The end is checked the same way, the focus going to its day.
    testing::TypePeriod(f, {2024, 11, 30, 2025, 2, 29});
    testing::ClickControl(f.Button1);
    EXPECT_TRUE(f.SpinEdit6->Focused());
    testing::ClickControl(f.BitBtn1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrCancel);
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text, "日付に誤りがあります。");
  EXPECT_EQ(driver.Boxes()[1].Text, "日付に誤りがあります。");
  EXPECT_EQ(WorkHead("自期日"), Date(2024, 4, 1));
  EXPECT_EQ(Count("WWW", "kamoku"), 0);
}

TEST_F(Kikan1BTest, OnlyAdjustmentsStoredByTheLedgerShowAsTheStatementsLastItem) {
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    testing::ClickItem(f.RadioGroup1, 2);
    testing::ClickControl(f.BitBtn1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrCancel);
  EXPECT_EQ(Regist("P1"), "2");
  int shown = -1;
  driver.AnswerModal<Tkikan>([&](Tkikan& f) {
    shown = f.RadioGroup1->ItemIndex();
    testing::ClickControl(f.BitBtn1);
  });
  kikan->ShowModal();
  EXPECT_EQ(shown, 1);
  // The ledger's dialog opened again shows its own third item.
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    shown = f.RadioGroup1->ItemIndex();
    testing::ClickControl(f.BitBtn1);
  });
  kikan1B->ShowModal();
  EXPECT_EQ(shown, 1) << "the statements' dialog stored its own last item";
}

TEST_F(Kikan1BTest, ThePanelShownAPastFolderWithoutAHeaderIsRefused) {
  std::filesystem::create_directories(program.path() / "past");
  MakeCurrent(kDepartment, 1);
  kikan1B->Panel1->SetVisible(true);
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    EXPECT_EQ(f.Height(), 450);
    EXPECT_EQ(f.Label1->Caption(), "同期間比較をする過年度のデータパス名を入れてください。（例）　2023/　");
    EXPECT_FALSE(f.Edit1->Visible());
    testing::ClickItem(f.RadioGroup5, 1);
    EXPECT_TRUE(f.Edit1->Visible());
    f.Edit1->SetFocus();
    f.Edit1->SelectAll();
    Type("past\\");
    testing::ClickControl(f.Button1);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    // An empty folder switches the comparison off silently: the run goes ahead.
    f.Edit1->SetFocus();
    f.Edit1->SelectAll();
    Key(Qt::Key_Delete);
    testing::ClickControl(f.Button1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrOk);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "過年度のデータパス名が間違っていますので、実行できません。");
  EXPECT_EQ(DM->KOLVEXDatabase1B->GetDirectory(), ProgramDir + "/past") << "relative to the program folder";
  EXPECT_EQ(kikan1B->RadioGroup5->ItemIndex(), 0);
  EXPECT_EQ(Regist("P5"), "0");
  EXPECT_EQ(Regist("S1"), "");
}

// The comparison panel shown: the past folder chosen with "参照" becomes relative to the
// program folder, the run posts the past year's lines up to the same day into 前年実績,
// and the panel's choice and folder are stored.
TEST_F(Kikan1BTest, ThePanelShownComparesWithThePastFolderChosenByTheBrowser) {
  const std::filesystem::path past = program.path() / "2023";
  MakePastYear(past);
  MakeCurrent(kDepartment, 1);
  kikan1B->Panel1->SetVisible(true);
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    testing::ClickItem(f.RadioGroup5, 1);
    driver.AnswerPath(past.string());
    testing::ClickControl(f.Button2);
    EXPECT_EQ(f.Edit1->Caption(), "2023/");
    EXPECT_FALSE(f.Edit1->Widget()->testAttribute(Qt::WA_InputMethodEnabled)) << "the folder is typed without input method";
    testing::TypePeriod(f, {2024, 10, 1, 2025, 3, 31});
    testing::ClickControl(f.Button1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrOk);
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(Work("41000", "前年実績"), "40000");
  EXPECT_EQ(Work("41000", "残高合計"), "130000");
  EXPECT_EQ(Regist("P5"), "1");
  EXPECT_EQ(Regist("S1"), "2023/");
}

// A past folder whose path does not fit the settings row is compared with all the same,
// but not remembered cut: the user is told, and the row keeps no part of it.
TEST_F(Kikan1BTest, APastFolderTooLongToRememberIsUsedAndNotStoredCut) {
  const std::string relative = std::string(150, 'a') + "/" + std::string(160, 'b');
  const std::filesystem::path past = program.path() / relative;
  MakePastYear(past);
  MakeCurrent(kDepartment, 1);
  kikan1B->Panel1->SetVisible(true);
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    testing::ClickItem(f.RadioGroup5, 1);
    driver.AnswerPath(past.string());
    testing::ClickControl(f.Button2);
    EXPECT_EQ(f.Edit1->Caption(), relative + "/");
    testing::TypePeriod(f, {2024, 10, 1, 2025, 3, 31});
    testing::ClickControl(f.Button1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrOk);
  EXPECT_EQ(Work("41000", "前年実績"), "40000");
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_NE(driver.Boxes()[0].Text.find("前年度のデータフォルダは記録していません。"), std::string::npos);
  EXPECT_EQ(Regist("S1"), "");
}

// A step that fails (another program holds the work kamoku) reaches the application's
// handler; the dialog stays open with its run button usable and the chosen summary
// department back, and the next run goes through.
TEST_F(Kikan1BTest, AFailedRunLeavesTheButtonEnabledAndTheDepartmentRestored) {
  MarkMembers({1, 2});
  MakeCurrent(0, 0);
  const std::string work = WorkDir;
  testing_support::ChildProcess child([&]() -> int {
    kolvex::comp::TKOLVEXSession session;
    session.SetSessionName("Side");
    auto database = std::make_unique<kolvex::comp::TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Work");
    database->SetDirectory(work);
    kolvex::comp::TKOLVEXTable t;
    t.SetSessionName("Side");
    t.SetDatabaseName("Work");
    t.SetTableName("kamoku");
    t.SetExclusive(true);
    t.Open();
    child.ToParent();
    if (!child.FromParent()) return 1;
    t.Close();
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  bool enabledAfterFailure = false, stillOpen = false;
  int idAfterFailure = -1;
  std::string codeAfterFailure;
  driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
    testing::TypePeriod(f, {2024, 10, 1, 2025, 3, 31});
    testing::ClickItem(f.RadioGroup1, 1);
    testing::ClickControl(f.Button1);
    enabledAfterFailure = f.Button1->Enabled() && f.Button1->Cursor() == ui::crDefault;
    stillOpen = f.ModalResult() == ui::mrNone;
    idAfterFailure = BumonID;
    codeAfterFailure = BumonCode;
    child.ToChild();
    EXPECT_EQ(child.Join(), 0);
    testing::ClickControl(f.Button1);
  });
  EXPECT_EQ(kikan1B->ShowModal(), ui::mrOk);
  ASSERT_EQ(driver.Boxes().size(), 1u) << "the engine's error shown by the application's handler";
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  EXPECT_TRUE(enabledAfterFailure);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(idAfterFailure, 0);
  EXPECT_EQ(codeAfterFailure, "0");
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
  // Department 1's lines are department 0's only members with amounts.
  EXPECT_EQ(Work("52100", "借方"), "32000");
}

}  // namespace
}  // namespace app
