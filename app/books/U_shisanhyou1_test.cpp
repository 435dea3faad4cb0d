// The trial balance screen: its two statements, the totals check, the zero-row option,
// the windows it opens and the help link.
#include "app/books/U_shisanhyou1.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/books/U_shisanhyou1P.h"
#include "app/books/U_shisanhyou2.h"
#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/SiteAddress.h"
#include "engine/components/query.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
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
    driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) Click(f.Button2);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }

  static void Choose(ui::TRadioGroup* Group, int Index) {
    for (QAbstractButton* b : Group->Widget()->findChildren<QAbstractButton*>())
      if (b->text() == QString::fromStdString(Group->Items()[Index]))
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    ASSERT_EQ(Group->ItemIndex(), Index);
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
  WithScreen([&](Tshisanhyou1& f) {
    EXPECT_TRUE(driver.Boxes().empty());
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】");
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
  testing_support::TempDir tools;
  const std::string record = tools.file("record");
  {
    std::ofstream script(tools.file("xdg-open"));
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << ".part'\nmv '" << record << ".part' '" << record
           << "'\n";
  }
  ::chmod(tools.file("xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (tools.str() + ":" + oldPath).c_str(), 1);
  WithScreen([&](Tshisanhyou1& f) { Click(f.Panel8); });
  ::setenv("PATH", oldPath.c_str(), 1);
  testing_support::Eventually([&] { return std::filesystem::exists(record); });
  std::ifstream in(record);
  const std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(opened.rfind(SiteBase(), 0), 0u) << opened;
  EXPECT_NE(opened.find(".pdf"), std::string::npos) << opened;
}

}  // namespace
}  // namespace app::testing
