// The trial balance screen: its two statements, the totals check, the zero-row option,
// the windows it opens and the help link.
#include "app/books/U_shisanhyou1.h"

#include <QAbstractButton>
#include <QTest>

#include "app/books/U_shisanhyou1P.h"
#include "app/books/U_shisanhyou2.h"
#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "engine/components/query.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

class TrialBalanceScreenTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    AddTrialBalance();
  }

  // Opens the screen as the main menu does and runs Act while it is open; closed with
  // its close button afterwards.
  void WithScreen(const std::function<void(Tshisanhyou1&)>& Act) {
    auto* form = ui::TForm::Create<Tshisanhyou1>(nullptr);
    ShowModally(driver, form, Act, &Tshisanhyou1::Button2);
  }



  static std::vector<std::string> Codes(kolvex::comp::TKOLVEXQuery& Q) {
    std::vector<std::string> codes;
    for (Q.First(); !Q.Eof(); Q.Next()) codes.push_back(Q.FieldByName("code")->AsString());
    Q.First();
    return codes;
  }

  static bool MoveTo(kolvex::comp::TKOLVEXQuery& Q, const std::string& Code) {
    for (Q.First(); !Q.Eof(); Q.Next())
      if (Q.FieldByName("code")->AsString() == Code) return true;
    return false;
  }

  const char* const kMismatch = "画面下部の金額が一致していませんので、調べてください。";
};

TEST_F(TrialBalanceScreenTest, OpensOnBothStatementsWithAgreeingCarryForward) {
  BumonName = "墓地会計";
  WithScreen([&](Tshisanhyou1& f) {
    EXPECT_TRUE(driver.Boxes().empty());
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】墓地会計") << "the figures' department is named";
    EXPECT_EQ(f.TabSheet1->Caption(), "貸借対照表（試算表）");
    EXPECT_EQ(f.TabSheet2->Caption(), "収支計算書（試算表）");
    EXPECT_EQ(f.Label1->Caption(), "次年度繰越収支差額（B/S）");
    EXPECT_EQ(f.LibEdit1->Caption(), "115,000");
    EXPECT_EQ(f.LibEdit2->Caption(), "115,000");
    // The balance sheet in side and code order, the income statement in code order.
    EXPECT_EQ(Codes(*f.Query1), (std::vector<std::string>{"10000", "10100", "10200", "10300", "19000", "19500",
                                                          "29500"}));
    EXPECT_EQ(Codes(*f.Query2), (std::vector<std::string>{"41000", "59500"}));
    EXPECT_EQ(f.Query1->FieldByName("残高合計")->DisplayText(), "115,000");
    // The headings are Japanese: the code column once showed its field's name "code".
    EXPECT_EQ(f.DBGrid1->Columns()[0]->Title.Caption, "コード");
    EXPECT_EQ(f.DBGrid2->Columns()[0]->Title.Caption, "コード");
  });
}

// However large the window, the statements take all the room between the row of buttons
// and the carry-forward figures.
TEST_F(TrialBalanceScreenTest, TheStatementsFillTheWindowBetweenTheButtonsAndTheCarryForward) {
  WithScreen([&](Tshisanhyou1& f) {
    ExpectPagesFillTheWindow(f, *f.Panel2, *f.PageControl1, f.Panel1, *f.DBGrid1, *f.Button2);
  });
}

TEST_F(TrialBalanceScreenTest, DisagreeingTotalsShowOneBoxPerActivationAndTheScreenStaysUsable) {
  Exec("WWW", "UPDATE kamoku SET 残高合計=114999 WHERE code='59500'");
  WithScreen([&](Tshisanhyou1& f) {
    // Closing the check's own box activates the screen again: that must not check again.
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, kMismatch);
    EXPECT_EQ(f.LibEdit2->Caption(), "114,999");
    // The print dialog closing is a new activation: one more box.
    driver.AnswerModal<Tshisanhyou1PForm>([](Tshisanhyou1PForm& p) { p.Close(); });
    Click(f.Button7);
    EXPECT_EQ(driver.Boxes().size(), 2u);
    Choose(f.RadioGroup1, 1);
    EXPECT_EQ(Codes(*f.Query1).size(), 6u) << "the screen still answers";
  });
}

TEST_F(TrialBalanceScreenTest, AMissingCarryRowIsZero) {
  Exec("WWW", "DELETE FROM kamoku WHERE code='29500'");
  WithScreen([&](Tshisanhyou1& f) {
    EXPECT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(f.BalanceSheetCarry(), 0);
    EXPECT_EQ(f.IncomeCarry(), 115000);
  });
}

TEST_F(TrialBalanceScreenTest, HidingZeroRowsDropsZeroAccountsButKeepsBudgets) {
  WithScreen([&](Tshisanhyou1& f) {
    Choose(f.RadioGroup1, 1);
    const std::vector<std::string> bs = Codes(*f.Query1);
    EXPECT_EQ(std::count(bs.begin(), bs.end(), "10200"), 0);
    EXPECT_EQ(std::count(bs.begin(), bs.end(), "10100"), 1);
    EXPECT_EQ(Codes(*f.Query2), (std::vector<std::string>{"41000", "59500"}));
    Choose(f.RadioGroup1, 0);
    EXPECT_EQ(Codes(*f.Query1).size(), 7u);
  });
}

TEST_F(TrialBalanceScreenTest, PrintOpensTheDialogOnTheActiveStatement) {
  WithScreen([&](Tshisanhyou1& f) {
    f.PageControl1->SetActivePageIndex(1);
    int statement = -1;
    driver.AnswerModal<Tshisanhyou1PForm>([&](Tshisanhyou1PForm& p) {
      statement = p.RadioGroup3->ItemIndex();
      p.Close();
    });
    Click(f.Button7);
    EXPECT_EQ(statement, 1);
  });
}

TEST_F(TrialBalanceScreenTest, DescriptionTotalsOnAHeadingRowDoNothing) {
  WithScreen([&](Tshisanhyou1& f) {
    ASSERT_TRUE(MoveTo(*f.Query1, "10000"));
    Click(f.Button5);  // no answer queued: a window opening would fail the test
    EXPECT_EQ(driver.PendingAnswers(), 0);
  });
}

TEST_F(TrialBalanceScreenTest, SubAccountTotalsOpenOnTheRowOrOnEveryAccount) {
  WithScreen([&](Tshisanhyou1& f) {
    struct Case {
      const char* row;
      const char* chosen;
    };
    for (const Case& c : {Case{"10100", "10100"}, Case{"10300", "00000"}}) {
      ASSERT_TRUE(MoveTo(*f.Query1, c.row));
      std::string key;
      driver.AnswerModal<Tshisanhyou2>([&](Tshisanhyou2& s) {
        key = s.DBLookupComboBox1->KeyValue().AsString();
        s.Close();
      });
      Click(f.Button4);
      EXPECT_EQ(key, c.chosen) << c.row;
    }
  });
}

TEST_F(TrialBalanceScreenTest, TheHelpPanelOpensTheGuideUnderTheMakersAddress) {
  RecordingOpener opener(0);
  WithScreen([&](Tshisanhyou1& f) { Click(f.Panel8); });
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  const std::string opened = opener.Target();
  EXPECT_EQ(opened.rfind(SiteBase(), 0), 0u) << opened;
  EXPECT_NE(opened.find(".pdf"), std::string::npos) << opened;
}

TEST_F(TrialBalanceScreenTest, TheExcelExportTakesTheActiveStatement) {
  // The grids write their spreadsheet through a file in the program folder of the run,
  // which an earlier test of this process may have removed.
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithScreen([&](Tshisanhyou1& f) {
    f.PageControl1->SetActivePageIndex(1);
    Click(f.Button3);
    EXPECT_TRUE(f.Button3->Enabled());
  });
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  // The opener may write down what it was handed after the export returned.
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  ASSERT_FALSE(opener.Target().empty());
  const report::testing::Sheet sheet = report::testing::ReadSheet(opener.Target());
  std::string all;
  for (const auto& [at, cell] : sheet.cells) all += cell.text + "|";
  EXPECT_NE(all.find("寄付金収入"), std::string::npos) << all;
  EXPECT_EQ(all.find("現金"), std::string::npos) << all;
}

TEST_F(TrialBalanceScreenTest, WithoutThePeriodDialogItsCommandIsDisabled) {
  ASSERT_EQ(StartForm("Tkikan1B"), nullptr);
  WithScreen([&](Tshisanhyou1& f) { EXPECT_FALSE(f.Button1->Enabled()); });
}

}  // namespace
}  // namespace app::testing
