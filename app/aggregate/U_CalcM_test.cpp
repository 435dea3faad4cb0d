// The account check list: the links kamokuCHK finds (by code and side, by FlgH group, none
// for headings), its names, and the account form's check-list button printing it.
#include "app/aggregate/U_CalcM.h"

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "app/core/U_kamoku.h"
#include "platform/report/preview_form.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using testing::FieldValues;
using Names = std::vector<std::string>;

using app::testing::I32;
using app::testing::S;

// Each test starts from four accounts, one per case: a heading (10000), a debit-side link (11100),
// a credit-side link (41000) and a FlgH group (52500). The tests share these rows, so a fifth
// account would also change the row count that LinksOfEveryAccount expects.
class CalcMTest : public testing::AggregateFixture {
 protected:
  void SetUp() override {
    testing::AggregateFixture::SetUp();
    // The constructor also sets KamokuCheck, which the account form's button runs, so the printing
    // test needs this instance although it never calls it directly.
    CalcM = ui::TForm::Create<TCalcM>(nullptr);
    AddAccount("10000", "資産の部", {{"FlgA", I32(9)}, {"FlgB", I32(1)}});
    AddAccount("11100", "現金", {{"FlgA", I32(0)}, {"FlgB", I32(1)}, {"FlgC", I32(0)}, {"FlgE", I32(1)}, {"FlgD", I32(0)},
                                 {"FlgG", I32(1)}});
    AddAccount("41000", "収入／寄付金", {{"FlgA", I32(0)}, {"FlgB", I32(2)}, {"FlgC", I32(1)}});
    AddAccount("52500", "修繕費", {{"FlgA", I32(0)}, {"FlgB", I32(2)}, {"FlgC", I32(0)}, {"FlgH", I32(25)}});
    // The heading gets a statement row of its own code on purpose: its empty codeL then shows that
    // FlgA 9 stops the search, not that no row was there.
    Fund(1, "10000", "資産", 0, 0);
    // FlgG is 7 here and 1 on account 11100, so the test can tell the partner's flags from the
    // account's own.
    Fund(2, "11100", "現金／預金", 0, 0, {{"FlgA", I32(0)}, {"FlgG", I32(7)}});
    Fund(3, "41000", "寄付金収入／一般", 1, 0);
    Fund(4, "52500", "修繕費支出", 0, 0);
    // Two debit rows and one credit row share FlgH 25. In FlgC;code order the scan meets #2501,
    // #2503, then #2502, so #2503 overwrites #2501 on the debit side.
    Fund(5, "#2501", "修繕支出Ａ", 0, 25);
    Fund(6, "#2502", "修繕収入", 1, 25);
    Fund(7, "#2503", "修繕支出Ｂ", 0, 25);
  }
  void TearDown() override {
    // Releasing the form runs its destructor, which resets CalcM and KamokuCheck before the base
    // fixture is torn down.
    if (CalcM != nullptr) CalcM->Release();
    testing::AggregateFixture::TearDown();
  }
  // Adds one statement account row. A FlgH of 0 is left out, so the field stays null and FlagOf
  // reads it as -1, outside every group.
  void Fund(int SNo, const char* Code, const char* Name, int FlgC, int FlgH, const FieldValues& More = {}) {
    FieldValues v = {{"SNo", I32(SNo)}, {"code", S(Code)}, {"科目名", S(Name)}, {"FlgC", I32(FlgC)}};
    if (FlgH != 0) v.push_back({"FlgH", I32(FlgH)});
    v.insert(v.end(), More.begin(), More.end());
    AddRow("AAA", "kamoku2", v);
  }
  std::string List(const char* Code, const char* Column) {
    return Value("WWW", std::string("SELECT * FROM WTBL WHERE code='") + Code + "'", Column);
  }
};

TEST_F(CalcMTest, LinksOfEveryAccount) {
  CalcM->kamokuCHK();
  // Nine columns for the account and nine for each side (code, name, seven flags) make 27. The
  // order matters, with E before D.
  Names expected = {"code", "kamoku", "FlgA", "FlgB", "FlgC", "FlgE", "FlgD", "FlgG", "FlgH"};
  for (const char* side : {"L", "R"}) {
    expected.push_back(std::string("code") + side);
    expected.push_back(std::string("kamoku") + side);
    for (const char* f : {"A", "B", "C", "E", "D", "G", "H"}) expected.push_back(side + std::string("Flg") + f);
  }
  EXPECT_EQ(FieldNames("WWW", "WTBL"), expected);
  EXPECT_EQ(Count("WWW", "WTBL"), 4);
  struct Case {
    const char *code, *column, *value;
  } cases[] = {
      // A debit-side partner only; its flags and its name as it stands.
      {"11100", "codeL", "11100"}, {"11100", "kamokuL", "現金／預金"}, {"11100", "LFlgG", "7"},
      {"11100", "LFlgC", "0"},     {"11100", "codeR", ""},             {"11100", "FlgE", "1"},
      {"11100", "FlgD", "0"},      {"11100", "FlgG", "1"},
      // The name shortened; the partner's name not.
      {"41000", "kamoku", "寄付金"}, {"41000", "codeR", "41000"}, {"41000", "kamokuR", "寄付金収入／一般"},
      {"41000", "codeL", ""},
      // FlgH 25: the last rows of its group on each side, over its own code.
      {"52500", "codeL", "#2503"}, {"52500", "kamokuL", "修繕支出Ｂ"}, {"52500", "codeR", "#2502"},
      {"52500", "RFlgH", "25"},
      // A heading: its own flags, no partners.
      {"10000", "FlgA", "9"}, {"10000", "codeL", ""}, {"10000", "codeR", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.code, c.column), c.value) << c.code << " " << c.column;
}

TEST_F(CalcMTest, TheShortListAgainstKamoku3) {
  // The table is made anew with the key (FlgC, code), the order in which kamokuCHK3 searches it.
  // FlgC and FlgH are SMALLINT here, hence the int16_t values below.
  Exec("AAA", "DROP TABLE kamoku3");
  Exec("AAA", "CREATE TABLE kamoku3 (code VARCHAR(15), \"科目名\" VARCHAR(120), FlgC SMALLINT, FlgH SMALLINT, "
              "PRIMARY KEY (FlgC, code))");
  for (auto [code, name, side, group] : {std::tuple{"11100", "現金３", 0, 0}, std::tuple{"#2501", "修繕Ａ", 0, 25},
                                         std::tuple{"#2502", "修繕Ｂ", 1, 25}}) {
    FieldValues v = {{"code", S(code)}, {"科目名", S(name)}, {"FlgC", db::Variant(int16_t(side))}};
    if (group != 0) v.push_back({"FlgH", db::Variant(int16_t(group))});
    AddRow("AAA", "kamoku3", v);
  }
  CalcM->kamokuCHK3();
  EXPECT_EQ(FieldNames("WWW", "WTBL"), (Names{"code", "kamoku", "FlgA", "FlgB", "FlgC", "FlgE", "codeL", "kamokuL",
                                              "codeR", "kamokuR"}));
  // Unlike kamokuCHK, the short list keeps the part before the slash.
  EXPECT_EQ(List("41000", "kamoku"), "収入／寄付金");
  EXPECT_EQ(List("11100", "kamokuL"), "現金３");
  // Every row of the group is taken as the credit side: the last one stays.
  EXPECT_EQ(List("52500", "codeR"), "#2502");
  // No kamoku3 row has the code 52500, and the group scan writes the credit side only, so the
  // debit side stays empty even though #2501 has FlgC 0.
  EXPECT_EQ(List("52500", "codeL"), "");
}

// The modal answers are nested because each click opens the next dialog and returns only when that
// one closes: an answer has to be in place before the click that needs it.
TEST_F(CalcMTest, TheAccountFormPrintsTheList) {
  EditionCode = "Brimex2";
  testing_support::TempDir out;
  const std::string pdf = out.file("check.pdf");
  auto* form = ui::TForm::Create<Tkamoku>(nullptr);
  bool enabled = false;
  driver.AnswerModal<Tkamoku>([&](Tkamoku& k) {
    // Kept in a local because the form is already released when the expectation is checked.
    enabled = k.Button8->Enabled();
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& preview) {
      driver.AnswerPath(pdf);
      QTest::mouseClick(preview.PdfButton->Widget(), Qt::LeftButton);
      preview.SetModalResult(ui::mrCancel);
    });
    QTest::mouseClick(k.Button8->Widget(), Qt::LeftButton);
    k.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  form->Release();
  EXPECT_TRUE(enabled);
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  // Removes wide and plain blanks, so that the title is found however its letters are spaced out
  // on the page.
  const auto squeezed = [](std::string Text) {
    for (const std::string blank : {"　", " "})
      for (size_t at; (at = Text.find(blank)) != std::string::npos;) Text.erase(at, blank.size());
    return Text;
  };
  EXPECT_NE(squeezed(pages[0]).find("科目連携表"), std::string::npos) << pages[0];
  // #2503 reaches codeL only through the FlgH group, so its presence shows that the list was
  // computed and not just that a page was printed.
  EXPECT_NE(pages[0].find("#2503"), std::string::npos) << pages[0];
  // A message box recorded during the run fails the test with its text.
  for (const auto& b : driver.Boxes()) ADD_FAILURE() << b.Text;
}

}  // namespace
}  // namespace app
