// The voucher print's special layouts on the journal fixture, run through the dialog as a
// user does: layout 6 circles each voucher's kinds (read back from the prepared pages'
// ellipses) and prints one page per voucher with its totals and descriptions.
#include "app/journal/U_Input3Pform_Special.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/journal/U_Input3Pform.h"
#include "app/journal/journal_testing.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using testing::JournalFixture;

std::string Squeezed(std::string Text) {
  for (const std::string blank : {"　", " "})
    for (size_t at; (at = Text.find(blank)) != std::string::npos;) Text.erase(at, blank.size());
  return Text;
}

class SpecialLayoutTest : public JournalFixture {
 protected:
  void Open(int Bumon) {
    Houjinmei = "テスト寺";
    OpenBooks(Bumon);
    DM->WkamokuCopy();
  }

  void Line(int SNo, int Sub, const std::string& L, const std::string& R, double Amount,
            const std::string& T1 = "", const std::string& T2 = "", int Bumon = 3,
            rtl::TDateTime Date = rtl::EncodeDate(2024, 9, 10)) {
    AddLine({.SNo = SNo, .Sub_No = Sub, .hizuke = Date, .Lcode = L, .Lkingaku = Amount, .Rcode = R,
             .Rkingaku = Amount, .tekiyou1 = T1, .tekiyou2 = T2, .FlgT = Bumon, .FlgW = 0});
  }

  // Runs layout Layout over the fixture's year; Preview sees the shown report.
  void RunLayout(int Layout, const std::function<void(TInput3Pform&)>& Prepare,
                 const std::function<void(report::TReport&)>& Preview) {
    TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
      f.RadioGroup1->SetItemIndex(Layout);
      if (Prepare) Prepare(f);
      QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
      f.SetModalResult(ui::mrOk);
    });
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
      report::TReport* shown = ShownSpecialReport();
      EXPECT_NE(shown, nullptr);
      if (shown && Preview) Preview(*shown);
      p.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
    for (const auto& b : driver.Boxes()) ADD_FAILURE() << "unexpected box: " << b.Text;
    EXPECT_EQ(ShownSpecialReport(), nullptr) << "known only while shown";
  }

  // The circled kinds of each prepared page, as "入"/"出"/"振" in print order of the
  // ellipses' left edges.
  static std::vector<std::string> CircledKinds(report::TReport& R) {
    const double margin = R.Pages()[0]->LeftMargin * 96 / 25.4;  // shapes keep report units
    const std::pair<const char*, const char*> shapes[] = {{"ShapeA", "入"}, {"ShapeB", "出"}, {"ShapeC", "振"}};
    std::vector<std::string> out;
    for (const report::TPreparedPage& page : R.PreparedPages()) {
      std::string kinds;
      for (const report::TPreparedItem& item : page.items) {
        if (item.kind != report::TPreparedItem::Ellipse) continue;
        for (const auto& [name, kind] : shapes)
          if (std::abs(item.x - (R.Shape(name).Left + margin)) < 1) kinds += kind;
      }
      out.push_back(kinds);
    }
    return out;
  }
};

TEST_F(SpecialLayoutTest, LayoutSixCirclesEachVouchersKindsOnItsOwnPage) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> Lines;  // debit, credit
    std::string Kinds;
  };
  const std::vector<Case> cases = {
      {{{"10100", "41000"}}, "入"},                    // cash from a donation
      {{{"52100", "10100"}}, "出"},                    // an expense paid in cash
      {{{"52100", "41000"}}, "振"},                    // expense against income
      {{{"10100", "21000"}}, "入"},                    // debit-natured from credit-natured balance
      {{{"21000", "10100"}}, "出"},                    // credit-natured paid from debit-natured
      {{{"10100", "10200"}}, ""},                      // cash to deposit: no kind
      {{{"", "41000"}}, "入"},                         // an empty code is a debit-natured balance
      {{{"10100", "41000"}, {"52100", "10100"}}, "入出"},  // several rules, several ellipses
  };
  for (size_t v = 0; v < cases.size(); ++v)
    for (size_t k = 0; k < cases[v].Lines.size(); ++k)
      Line(30001 + static_cast<int>(v), static_cast<int>(k) + 1, cases[v].Lines[k].first,
           cases[v].Lines[k].second, 1000);
  Open(3);
  std::vector<std::string> kinds;
  RunLayout(kLayoutKinds, {}, [&](report::TReport& r) { kinds = CircledKinds(r); });
  ASSERT_EQ(kinds.size(), cases.size()) << "one page per voucher";
  for (size_t v = 0; v < cases.size(); ++v)
    EXPECT_EQ(kinds[v], cases[v].Kinds) << "voucher " << 30001 + v;
}

TEST_F(SpecialLayoutTest, LayoutSixPrintsTheVouchersLinesTotalsAndTheChosenDescriptions) {
  Line(30005, 1, "52100", "10100", 1200, "文具代", "山田商店");
  Line(30005, 2, "52200", "10100", 3400, "切手代", "郵便局");
  Line(30007, 1, "10100", "41000", 50000, "寄付", "檀家");
  Open(3);
  testing_support::TempDir out;
  for (int choice : {0, 1}) {
    const std::string pdf = out.file("kinds" + std::to_string(choice) + ".pdf");
    RunLayout(kLayoutKinds, [&](TInput3Pform& f) { f.RadioGroup3->SetItemIndex(choice); },
              [&](report::TReport& r) { r.ExportPdf(pdf); });
    const std::vector<std::string> pages = report::testing::PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    const std::string first = Squeezed(pages[0]), second = Squeezed(pages[1]);
    for (const char* text : {"伝票番号30005", "借方合計4,600", "貸方合計4,600", "金額4,600", "1,200", "3,400",
                             "消耗品費", "通信費", "入金出金振替"})
      EXPECT_NE(first.find(text), std::string::npos) << text;
    EXPECT_EQ(first.find("50,000"), std::string::npos) << "another voucher's line";
    EXPECT_NE(second.find("借方合計50,000"), std::string::npos);
    // "摘要名上段" puts the first description of the first line beside "相手方".
    const std::string aite = choice == 0 ? "相手方文具代" : "相手方山田商店";
    const std::string tekiyou = choice == 0 ? "摘要山田商店" : "摘要文具代";
    EXPECT_NE(first.find(aite), std::string::npos) << choice;
    EXPECT_NE(first.find(tekiyou), std::string::npos) << choice;
  }
}

}  // namespace
}  // namespace app
