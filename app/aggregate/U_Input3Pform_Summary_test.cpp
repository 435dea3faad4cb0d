// The voucher print and the journal book of a summary department, whose lines the
// aggregation gathers from the consolidated departments after the user confirms the
// consolidation: an apportioned line prints once as its whole amount, or once per member
// with its share. The 10,001 yen of 52300 split 333/333/334 per mille gives 3,330,
// 3,330 and 3,340 plus the yen left over to the largest share: 3,341.
#include <gtest/gtest.h>

#include <QTest>

#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input3Pform2.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::Row;

class SummaryPrintTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    RegisterAggregateForms();
    // The total consolidates departments 1-3, each marked to be totalled.
    Exec("AAA", "UPDATE BUMON SET F4 = 1, F12 = 1 WHERE code >= 1 AND code <= 3");
    AddLine({.SNo = 5, .Sub_No = 1, .Lcode = "52300", .Lkingaku = 10001, .Rcode = "10100", .Rkingaku = 10001,
             .tekiyou1 = "電気代", .FlgT = 0, .FlgW = 0});
    AddVoucher(6, 2, "52100", "10100", 700, "文具");
    OpenBooks(1);
    DM->WkamokuCopy();
  }
  void TearDown() override {
    WDenpyou1Calc = nullptr;
    for (const char* name : {"TCalc1", "TCalc3", "TCalc5"}) UnregisterForm(name);
    testing::JournalAggregateFixture::TearDown();
  }

  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }

  // Chooses the total ("合　　計", item 1) from department 1 by key, confirming the
  // consolidation dialog the aggregation shows.
  void ChooseTotal(ui::TComboBox& List) {
    driver.AnswerModal<Theigou>([](Theigou& h) { Click(h.Button2); });
    List.SetFocus();
    Key(Qt::Key_Up);
  }
};

TEST_F(SummaryPrintTest, TheAggregationGathersTheConsolidationsJournal) {
  EXPECT_TRUE(static_cast<bool>(WDenpyou1Calc));
}

TEST_F(SummaryPrintTest, VoucherPrintShowsAnApportionedLineOnceOrPerMember) {
  for (const auto& [choice, amounts] :
       {std::pair{1, std::vector<std::string>{"10001"}}, std::pair{0, std::vector<std::string>{"3330", "3330", "3341"}}}) {
    OpenBooks(1);
    TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
    driver.AnswerModal<TInput3Pform>([&, choice = choice](TInput3Pform& f) {
      ASSERT_EQ(f.ComboBox1->ItemIndex(), 2);
      EXPECT_FALSE(f.RadioGroup7->Visible());
      ChooseTotal(*f.ComboBox1);
      ASSERT_EQ(f.ComboBox1->ItemIndex(), 1);
      EXPECT_TRUE(f.RadioGroup7->Visible());
      EXPECT_EQ(BumonKind, 0);
      f.RadioGroup1->SetItemIndex(kLayoutA5);
      f.RadioGroup7->SetItemIndex(choice);
      driver.AnswerModal<report::TPreviewForm>([](report::TPreviewForm& p) { p.SetModalResult(ui::mrOk); });
      Click(f.Button1);
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
    std::vector<std::string> voucher5, others;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL8 ORDER BY SNo1, SNo2")) {
      if (r.at("Sub_No").empty()) continue;
      (r.at("SNo") == "5" ? voucher5 : others).push_back(r.at("Lkingaku"));
    }
    EXPECT_EQ(voucher5, amounts) << "choice " << choice;
    EXPECT_EQ(others, (std::vector<std::string>{"700"}));
  }
}

TEST_F(SummaryPrintTest, JournalBookShowsAnApportionedLineOnceOrPerMember) {
  for (int choice : {1, 0}) {
    testing_support::TempDir out;
    const std::string pdf = out.file("book.pdf");
    OpenBooks(1);
    TInput3Pform2* form = ui::TForm::Create<TInput3Pform2>(nullptr);
    driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
      ChooseTotal(*f.ComboBox1);
      EXPECT_TRUE(f.RadioGroup7->Visible());
      f.RadioGroup7->SetItemIndex(choice);
      driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
        form->frxReport1->ExportPdf(pdf);
        p.SetModalResult(ui::mrOk);
      });
      Click(f.Button1);
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
    const std::vector<std::string> pages = report::testing::PdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const std::string& page = pages[0];
    EXPECT_NE(page.find("10,701"), std::string::npos) << "the grand total with department 2's 700\n" << page;
    if (choice == 1) {
      // The line and its day's total, debit and credit.
      EXPECT_EQ(report::testing::Count(page, "10,001"), 4) << page;
      EXPECT_EQ(page.find("3,330"), std::string::npos) << page;
    } else {
      EXPECT_EQ(report::testing::Count(page, "3,330"), 4) << page;
      EXPECT_EQ(report::testing::Count(page, "3,341"), 2) << page;
      EXPECT_EQ(report::testing::Count(page, "10,001"), 2) << "only the day's total\n" << page;
    }
  }
}

}  // namespace
}  // namespace app
