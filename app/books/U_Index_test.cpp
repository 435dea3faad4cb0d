// The account index labels: which accounts the options choose, 42 labels a sheet filled
// column by column, the names without blanks in print and in the work table, and an
// invalid choice told by the engine's message with nothing printed.
#include "app/books/U_Index.h"

#include <QTest>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/books_testing.h"
#include "engine/components/query.h"
#include "platform/report/report.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

// Work kamoku: 50 posting accounts with movements (10001 .. 10050; 10002 named
// "普通　預金"), two posting accounts without any (60001, 60002), and the heading asset
// account 10000 (FlgA 3) and the heading income account 40000 (FlgA 3), both with
// balances.
class IndexLabelsTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    for (int i = 1; i <= 50; ++i) {
      const std::string code = std::to_string(10000 + i);
      const std::string name = i == 2 ? "普通　預金" : "科目" + std::to_string(100 + i).substr(1);
      // Classes in turn: assets, liabilities, income, expenditure.
      const int kind = i % 4;
      AddWorkAccount({code, name, 0, kind < 2 ? 1 : 2, kind == 1 || kind == 2 ? 1 : 0, 0, 0, 0, 1000.0 * i, 0,
                      1000.0 * i});
    }
    AddWorkAccount({"60001", "未使用一", 0, 2, 0});
    AddWorkAccount({"60002", "未使用二", 0, 1, 0});
    AddWorkAccount({"10000", "流動資産", 3, 1, 0, 0, 0, 5000, 0, 0, 5000});
    AddWorkAccount({"40000", "収入の部", 3, 2, 1, 0, 0, 0, 0, 7000, 7000});
  }

  // Shows the labels dialog, sets it with Choose, presses "実　　行" and exports the
  // preview; the prepared pages of the sheet's template.
  std::vector<report::TPreparedPage> Labels(const std::function<void(TIndex&)>& Choose) {
    TIndex* form = ui::TForm::Create<TIndex>(nullptr);
    std::vector<report::TPreparedPage> pages;
    driver.AnswerModal<TIndex>([&](TIndex& f) {
      Choose(f);
      PreviewPdf(driver, out.file("labels.pdf"), [&] { ClickControl(f.Button2); });
      pages = (f.RadioGroup1->ItemIndex() == 0 ? f.frxReport2 : f.frxReport1)->PreparedPages();
      f.Close();
    });
    form->ShowModal();
    form->Release();
    return pages;
  }

  // A click on a check box's box.
  static void Tick(ui::TCheckBox* Box) {
    QTest::mouseClick(Box->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(6, Box->Height() / 2));
  }

  // The account names of the labels, in print order (each label prints its name twice).
  static std::vector<std::string> Names(const std::vector<report::TPreparedPage>& Pages) {
    std::vector<std::string> names;
    for (const report::TPreparedPage& p : Pages)
      for (size_t i = 0; i < p.items.size(); i += 2) names.push_back(p.items[i].lines.front());
    return names;
  }

  testing_support::TempDir out;
};

TEST_F(IndexLabelsTest, UsedPostingAccountsFillSheetsOfFortyTwoColumnByColumn) {
  const std::vector<report::TPreparedPage> pages = Labels([](TIndex&) {});
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].items.size(), 84u);
  ASSERT_EQ(pages[1].items.size(), 16u);
  const std::vector<std::string> names = Names(pages);
  EXPECT_EQ(names[0], "科目01");
  EXPECT_EQ(names[1], "普通預金");
  EXPECT_EQ(names[7], "科目08");
  EXPECT_EQ(names.back(), "科目50");
  // The 8th label heads the second column, 33 mm right of the first.
  EXPECT_DOUBLE_EQ(pages[0].items[14].x - pages[0].items[0].x, report::MmToUnits(33));
  EXPECT_DOUBLE_EQ(pages[0].items[14].y, pages[0].items[0].y);
  EXPECT_EQ(pages[0].items[1].lines.front(), "科目01") << "each label twice";
  const std::vector<Row> stored = QueryRows("WWW", "SELECT * FROM kamoku WHERE code='10002'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("科目名"), "普通預金");
}

TEST_F(IndexLabelsTest, TheChoicesOfClassLevelAndUseSelectTheAccounts) {
  struct Case {
    const char* what;
    std::function<void(TIndex&)> choose;
    size_t count;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"all accounts", [](TIndex& f) { ClickItem(f.RadioGroup4, 0); }, 52, {"科目01"}},
      {"heading assets",
       [](TIndex& f) {
         for (ui::TCheckBox* b : {f.CheckBox2, f.CheckBox3, f.CheckBox4, f.CheckBox8}) Tick(b);
         Tick(f.CheckBox5);
       },
       1,
       {"流動資産"}},
      {"the other sheet, income and expenditure",
       [](TIndex& f) {
         ClickItem(f.RadioGroup1, 1);
         for (ui::TCheckBox* b : {f.CheckBox1, f.CheckBox2}) Tick(b);
       },
       25,
       {"普通預金", "科目03"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = Names(Labels(c.choose));
    EXPECT_EQ(names.size(), c.count) << c.what;
    for (size_t i = 0; i < c.first.size() && i < names.size(); ++i) EXPECT_EQ(names[i], c.first[i]) << c.what;
  }
}

TEST_F(IndexLabelsTest, NoLevelChosenIsToldByTheEngineAndPrintsNothing) {
  TIndex* form = ui::TForm::Create<TIndex>(nullptr);
  driver.AnswerModal<TIndex>([&](TIndex& f) {
    Tick(f.CheckBox8);
    ClickControl(f.Button2);  // no preview answer queued: a preview would fail the test
    f.Close();
  });
  form->ShowModal();
  form->Release();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
}

}  // namespace
}  // namespace app::testing
