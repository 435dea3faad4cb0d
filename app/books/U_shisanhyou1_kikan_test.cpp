// The trial balance after a real aggregation: a voucher of the year journal aggregated
// through the period dialog shows on both statements of the screen and in print A.
#include <QTest>

#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/U_shisanhyou1.h"
#include "app/core/LibEdit.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/books/books_testing.h"
#include "app/core/ProgramStart.h"
#include "engine/components/query.h"

namespace app::testing {
namespace {

class AggregatedTrialBalanceTest : public JournalAggregateFixture {
 protected:
  void SetUp() override {
    JournalAggregateFixture::SetUp();
    using V = FieldValues;
    AddJournalAccount("42000", "会費収入", V{{"FlgB", int16_t(2)}, {"FlgC", int16_t(1)}});
    AddLine(JournalLine{.SNo = 1, .hizuke = rtl::EncodeDate(2024, 6, 1), .Lcode = "10100",
                        .Lkingaku = 12000, .Rcode = "42000", .Rkingaku = 12000, .tekiyou1 = "会費",
                        .FlgT = 1, .FlgU = 0, .FlgV = 0, .FlgW = 0});
    SetWorkPeriod(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2025, 3, 31));
    StatementTitle[0] = "貸借対照表";
    StatementTitle[1] = "収支計算書";
    DateStyle = 1;
    MakeCurrent(1, 1);
    kikan1B = ui::TForm::Create<Tkikan1B>(nullptr);
    SetStartForm("Tkikan1B", kikan1B);
  }
  void TearDown() override {
    SetStartForm("Tkikan1B", nullptr);
    kikan1B->Release();
    kikan1B = nullptr;
    JournalAggregateFixture::TearDown();
  }


  // The figure of one column of an account's row in a statement's query, as text.
  static std::string Figure(kolvex::comp::TKOLVEXQuery& Q, const std::string& Code, const char* Column) {
    for (Q.First(); !Q.Eof(); Q.Next())
      if (Q.FieldByName("code")->AsString() == Code) return Q.FieldByName(Column)->AsString();
    return "no row " + Code;
  }

  testing_support::TempDir out;
};

TEST_F(AggregatedTrialBalanceTest, AVoucherAggregatedThroughThePeriodDialogShowsOnBothStatementsAndInPrintA) {
  // The main menu's order: the period dialog's run, then the screen.
  driver.AnswerModal<Tkikan1B>([](Tkikan1B& f) { ClickControl(f.Button1); });
  ASSERT_EQ(kikan1B->ShowModal(), ui::mrOk);
  std::string cashDebit, duesCredit;
  std::vector<std::string> pages;
  auto* screen = ui::TForm::Create<Tshisanhyou1>(nullptr);
  driver.AnswerModal<Tshisanhyou1>([&](Tshisanhyou1& f) {
    cashDebit = Figure(*f.Query1, "10100", "借方");
    duesCredit = Figure(*f.Query2, "42000", "貸方");
    driver.AnswerModal<Tshisanhyou1PForm>([&](Tshisanhyou1PForm& p) {
      pages = PreviewPdf(driver, out.file("a.pdf"), [&] { Click(p.Button1); });
      p.Close();
    });
    Click(f.Button7);
    Click(f.Button2);
  });
  screen->ShowModal();
  screen->Release();
  EXPECT_EQ(cashDebit, "12000");
  EXPECT_EQ(duesCredit, "12000");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(report::testing::LineWith(pages[0], "現金").find("12,000"), std::string::npos) << pages[0];
}

// The screen's change of period runs the period dialog the start made: the new period's
// aggregation shows at once, and the totals check runs again on its figures. An opening
// balance without its counterpart keeps the two carries apart, so every check tells.
TEST_F(AggregatedTrialBalanceTest, AChangeOfPeriodChecksAndShowsTheNewFigures) {
  using V = FieldValues;
  AddJournalAccount("29500", "次期繰越",
                    V{{"FlgA", int16_t(4)}, {"FlgG", int16_t(110)}, {"FlgB", int16_t(1)}, {"FlgC", int16_t(1)}});
  AddJournalAccount("59500", "収支差額", V{{"FlgA", int16_t(4)}, {"FlgG", int16_t(111)}, {"FlgB", int16_t(2)}});
  SetDeptAccount(1, "10100", {{"期首繰越", db::Variant(db::DoubleToCurrency(5000))}});
  // First the months before the voucher of 2024-06-01.
  driver.AnswerModal<Tkikan1B>([](Tkikan1B& f) {
    TypePeriod(f, {2024, 4, 1, 2024, 5, 31});
    ClickControl(f.Button1);
  });
  ASSERT_EQ(kikan1B->ShowModal(), ui::mrOk);
  std::string before, after, carryBs, carryCf;
  size_t boxesAtOpen = 0, boxesAfter = 0;
  ShowModally<Tshisanhyou1>(driver, ui::TForm::Create<Tshisanhyou1>(nullptr), [&](Tshisanhyou1& f) {
    before = Figure(*f.Query1, "10100", "借方");
    boxesAtOpen = driver.Boxes().size();
    ASSERT_TRUE(f.Button1->Enabled());
    driver.AnswerModal<Tkikan1B>([](Tkikan1B& p) {
      TypePeriod(p, {2024, 4, 1, 2025, 3, 31});
      ClickControl(p.Button1);
    });
    Click(f.Button1);
    boxesAfter = driver.Boxes().size();
    after = Figure(*f.Query1, "10100", "借方");
    carryBs = f.LibEdit1->Caption();
    carryCf = f.LibEdit2->Caption();
  }, &Tshisanhyou1::Button2);
  EXPECT_EQ(before, "0");
  EXPECT_EQ(after, "12000");
  EXPECT_EQ(boxesAtOpen, 1u) << "the check when the screen opened";
  // One more: the check after the new aggregation. The screen, activated again while the
  // dialog shows and runs, neither checks nor reopens its statements then.
  EXPECT_EQ(boxesAfter, 2u);
  for (const ui::BoxRecord& box : driver.Boxes())
    EXPECT_EQ(box.Text, "画面下部の金額が一致していませんので、調べてください。");
  EXPECT_NE(carryBs, carryCf);
}

}  // namespace
}  // namespace app::testing
