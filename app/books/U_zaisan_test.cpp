// The property list: the refresh from the work accounts with the user's notes and lines,
// the net-assets line, codes that are no number, the editions' columns and the print.
#include "app/books/U_zaisan.h"

#include <QAbstractButton>
#include <QTest>

#include "app/books/BooksForms.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "engine/components/table.h"
#include "platform/report/report.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

// Work accounts (残高合計): 10100 現金 1,500,000; 10200 普通預金 3,500,000; 10300 未収金 0;
// 19000 資産合計 (FlgA 4, FlgC 0) 5,000,000; 20100 未払金 1,200,000; 29000 負債合計 (FlgA 4,
// FlgC 1) 1,200,000; 41000 寄付金収入 (FlgB 2) and 31000 基本金 (code 30000 and over) stay
// out. The chart of the year folder has the same codes. Net assets 5,000,000 - 1,200,000.
class PropertyListTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    RegisterBooksForms();
    BumonCode = "1";
    struct A {
      const char* code;
      const char* name;
      int FlgA, FlgB, FlgC;
      double closing;
    };
    for (const A& a : {A{"10100", "現金", 0, 1, 0, 1500000}, A{"10200", "普通預金", 0, 1, 0, 3500000},
                       A{"10300", "未収金", 0, 1, 0, 0}, A{"19000", "資産合計", 4, 1, 0, 5000000},
                       A{"20100", "未払金", 0, 1, 1, 1200000}, A{"29000", "負債合計", 4, 1, 1, 1200000},
                       A{"31000", "基本金", 0, 1, 1, 3800000}, A{"41000", "寄付金収入", 0, 2, 1, 90000}}) {
      // Each account goes into the work accounts and the year folder's chart. Without its chart
      // entry, a line without a note would be written by the refresh and deleted again by the
      // clean-up query.
      AddWorkAccount({a.code, a.name, a.FlgA, a.FlgB, a.FlgC, 0, 0, 0, 0, 0, a.closing});
      AddAccount(a.code, a.name);
    }
  }

  // Runs Act while the list is open. ShowModal blocks, so the answer is registered before it;
  // afterwards the list is closed with Button1 unless Act has already ended it. The form is
  // released on both the normal and the failing path.
  void WithList(const std::function<void(Tzaisan&)>& Act) {
    ui::TForm* form = CreateRegisteredForm("Tzaisan", nullptr);
    driver.AnswerModal<Tzaisan>([&](Tzaisan& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) Click(f.Button1);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }



  // The lines on disk: code -> "科目名|残高|注記".
  std::map<std::string, std::string> Lines() {
    std::map<std::string, std::string> lines;
    // A null balance or note comes out as nothing beside its bar, as in "預り保証金||境内地の賃貸".
    for (const Row& r : QueryRows("AAA", "SELECT * FROM zaisan"))
      lines[r.at("code")] = r.at("科目名") + "|" + r.at("残高") + "|" + r.at("注記");
    return lines;
  }

  // An empty Note is left out of the row so that the column is null, which is what the clean-up
  // query tests. The balance is not set either.
  void AddLine(const std::string& Code, const std::string& Name, const std::string& Note) {
    FieldValues v = {{"code", Code}, {"科目名", Name}};
    if (!Note.empty()) v.push_back({"注記", Note});
    AddRow("AAA", "zaisan", v);
  }

  testing_support::TempDir out;
};

TEST_F(PropertyListTest, TheFirstOpeningListsTheAccountsAndTheNetAssets) {
  Exec("AAA", "DROP TABLE zaisan");  // the form makes it
  WithList([&](Tzaisan& f) {
    EXPECT_EQ(f.zaisanTB->FieldByName("code")->AsString(), "10100") << "the first row";
    EXPECT_EQ(f.LibXGrid1->SelectedIndex(), 2) << "the note column";
    // Enter moves to the next column, from the balance back to the code.
    f.LibXGrid1->SetFocus();
    Key(Qt::Key_Return);
    EXPECT_EQ(f.LibXGrid1->SelectedIndex(), 3);
    Key(Qt::Key_Return);
    EXPECT_EQ(f.LibXGrid1->SelectedIndex(), 0);
  });
  // The net line takes the highest code plus one, 29000 + 1, and 5,000,000 - 1,200,000 as its
  // amount. 31000 and 41000 are missing because the source filter drops them.
  const std::map<std::string, std::string> expected = {
      {"10100", "現金|1500000|"},    {"10200", "普通預金|3500000|"}, {"10300", "未収金|0|"},
      {"19000", "資産合計|5000000|"}, {"20100", "未払金|1200000|"},   {"29000", "負債合計|1200000|"},
      {"29001", "正味財産|3800000|"}};
  EXPECT_EQ(Lines(), expected);
}

TEST_F(PropertyListTest, NotesAndUserLinesSurviveAndTheNetAssetsLineIsOneWithItsNote) {
  // One line for each rule: 25000 has a note and stays, 35000 goes despite its note because of its
  // code, and 26000 has neither note nor account and goes.
  AddLine("25000", "預り保証金", "境内地の賃貸");
  AddLine("35000", "古い行", "三万番台");
  AddLine("26000", "メモ行", "");
  WithList([&](Tzaisan& f) {
    ASSERT_TRUE(f.zaisanTB->Locate("code", db::Variant(std::string("10100")), {}));
    f.LibXGrid1->SetFocus();
    // The list opens with the note column selected, so the text goes straight into the note of
    // 10100.
    Type("手元現金");
    Key(Qt::Key_Return);
    ASSERT_TRUE(f.zaisanTB->Locate("code", db::Variant(std::string("29001")), {}));
    f.LibXGrid1->SetSelectedIndex(2);
    Type("令和６年度末");
    Key(Qt::Key_Return);
  });
  // The total 19000 is changed along with 10100, because the net assets come from the level 4
  // totals and not from adding up accounts: 5,100,000 - 1,200,000 = 3,900,000.
  Exec("WWW", "UPDATE kamoku SET 残高合計=1600000 WHERE code='10100'");
  Exec("WWW", "UPDATE kamoku SET 残高合計=5100000 WHERE code='19000'");
  WithList([](Tzaisan&) {});
  const std::map<std::string, std::string> lines = Lines();
  EXPECT_EQ(lines.at("10100"), "現金|1600000|手元現金") << "the balance follows the work accounts";
  EXPECT_EQ(lines.at("25000"), "預り保証金||境内地の賃貸");
  EXPECT_EQ(lines.count("35000"), 0u) << "a line of 30000 or more goes";
  EXPECT_EQ(lines.count("26000"), 0u) << "a line without a note and without an account goes";
  // Counted by name at the start of the line, so an old net-assets line left under another code
  // would show up as a second one.
  int netLines = 0;
  for (const auto& [code, line] : lines)
    if (line.rfind("正味財産|", 0) == 0) ++netLines;
  EXPECT_EQ(netLines, 1);
  EXPECT_EQ(lines.count("29001"), 1u);
  EXPECT_EQ(lines.at("29001"), "正味財産|3900000|令和６年度末") << "one line, its note kept, its amount new";
}

TEST_F(PropertyListTest, ACodeThatIsNoNumberIsKeptWhenStoredAndRefusedWhenTyped) {
  AddLine("A1", "手書きの行", "手書き");
  // Starts as inactive, so the check for dsEdit below fails if the list's actions do not get as
  // far as reading the state.
  db::TDataSetState state = db::dsInactive;
  WithList([&](Tzaisan& f) {
    ASSERT_TRUE(f.zaisanTB->Locate("code", db::Variant(std::string("20100")), {}));
    f.LibXGrid1->SetFocus();
    f.LibXGrid1->SetSelectedIndex(0);
    // Differs from the 20100 remembered when the edit began and is no number, so the post is
    // refused, although the stored line A1 may keep the same code.
    Type("A1");
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);  // leaving the row posts it
    state = f.zaisanTB->State();
    // Gives up the refused code; otherwise FormClose would find the row in edit and post it into
    // the same check again.
    f.zaisanTB->Cancel();
  });
  EXPECT_EQ(state, db::dsEdit);
  ASSERT_GE(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "コードは半角数字で入力してください。");
  const std::map<std::string, std::string> lines = Lines();
  EXPECT_EQ(lines.at("A1"), "手書きの行||手書き");
  EXPECT_EQ(lines.at("20100"), "未払金|1200000|");
  EXPECT_EQ(lines.count("29001"), 1u) << "the net-assets code counts numeric codes only";
}

TEST_F(PropertyListTest, ThePrintListsTheLinesWithABalanceAndNumbersItsPages) {
  std::vector<std::string> pages, unnumbered;
  WithList([&](Tzaisan& f) {
    Choose(f.RadioGroup5, 0);
    EXPECT_TRUE(f.Panel2->Visible());
    // The first page number is still the 1 the form starts with, so page 1 gives 1+1-1 and prints
    // "- 1 -".
    pages = PreviewPdf(driver, out.file("z.pdf"), [&] { Click(f.Button2); });
    Choose(f.RadioGroup5, 1);
    EXPECT_FALSE(f.Panel2->Visible());
    unnumbered = PreviewPdf(driver, out.file("z2.pdf"), [&] { Click(f.Button2); });
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  // The title has wide spaces between its characters, so single characters are looked for instead
  // of the whole word.
  EXPECT_NE(LineWith(page, "録").find("財"), std::string::npos) << page;
  EXPECT_NE(page.find("2024年3月31日"), std::string::npos);
  EXPECT_NE(page.find("テスト寺"), std::string::npos);
  for (const char* line : {"現金", "普通預金", "資産合計", "未払金", "負債合計"})
    EXPECT_NE(page.find(line), std::string::npos) << line;
  EXPECT_NE(LineWith(page, "正味財産").find("3,800,000"), std::string::npos);
  EXPECT_NE(LineWith(page, "普通預金").find("3,500,000"), std::string::npos);
  EXPECT_EQ(page.find("未収金"), std::string::npos) << "a zero balance is not printed";
  EXPECT_NE(page.find("- 1 -"), std::string::npos);
  ASSERT_EQ(unnumbered.size(), 1u);
  EXPECT_EQ(unnumbered[0].find("- 1 -"), std::string::npos);
}

TEST_F(PropertyListTest, TheEditionsFillTheirAmountColumnsAndNameTheNetAssets) {
  // Set before the list opens, because the refresh reads the edition to decide on the kin columns
  // and the print reads it to choose the report.
  EditionCode = "Pelnax1";
  std::vector<std::string> pages;
  WithList([&](Tzaisan& f) { pages = PreviewPdf(driver, out.file("p.pdf"), [&] { Click(f.Button2); }); });
  const std::vector<Row> rows = QueryRows("AAA", "SELECT code, kin0, kin1, kin2 FROM zaisan ORDER BY code");
  std::map<std::string, std::string> kin;
  for (const Row& r : rows) kin[r.at("code")] = r.at("kin0") + "/" + r.at("kin1") + "/" + r.at("kin2");
  // The parts are kin0/kin1/kin2. Level 0 puts 20100 into the first, level 4 puts 19000 into the
  // last, and the net-assets line joins the totals there.
  EXPECT_EQ(kin.at("20100"), "1200000//");
  EXPECT_EQ(kin.at("19000"), "//5000000");
  EXPECT_EQ(kin.at("29001"), "//3800000");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(LineWith(pages[0], "資産合計").find("5,000,000"), std::string::npos) << pages[0];
  EXPECT_NE(LineWith(pages[0], "未払金").find("1,200,000"), std::string::npos);

  // The line left by the first opening has another name, so the name match does not find it. It
  // goes through the clean-up query, having no note and no account, and 29001 is free again for
  // the new name.
  EditionCode = "Brimex2";
  WithList([](Tzaisan&) {});
  EXPECT_EQ(Lines().at("29001"), "差引純資産|3800000|");
}

}  // namespace
}  // namespace app::testing
