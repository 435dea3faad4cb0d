// The ratio form over a real data folder: the activation that re-creates an empty table
// and keeps account codes as they are, typing ratios with Enter, the closing check, the
// auto fill that spares summary departments, and the CSV import of known accounts only.
#include "app/core/U_anbunsette.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/core/app_testing.h"
#include "app/core/kamoku_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::Row;

using app::testing::Click;

// Every test starts from the same seeded departments and accounts, so the expected ratio strings
// below can be compared as whole texts. Changing a seed changes those strings, the column numbers
// and the account count of the CSV tests.
class AnbunsetteTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Department 0 gets no ratio column, as the grid takes codes above 0. Department 2 is the one
    // above 0 seeded with false, and its column is the read-only one.
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "一般　会計", true, 1);
    AddDepartment(2, "活動団体", false, 1);
    AddDepartment(3, "収益事業", true, 1);
    // FlgB decides which accounts get a ratio row: 01000 has 1 and stays out, those with 2 or 3
    // come in. FlgA 3 makes 04000 a total row, which takes no ratios.
    AddAccount("01000", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}});
    AddAccount("04000", "収入の部", {{"FlgA", int32_t(3)}, {"FlgB", int32_t(2)}});
    AddAccount("04100", "寄付金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
    AddAccount("04200", "会費", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
    AddAccount("05100", "人件費", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(3)}});
  }

  // ShowModal blocks until the form closes, so the handler running Act has to be queued before it.
  // Answers to questions asked on activation must likewise be queued before Show is called.
  void Show(const std::function<void(Tanbunsette&)>& Act) {
    auto* f = ui::TForm::Create<Tanbunsette>(nullptr);
    driver.AnswerModal<Tanbunsette>([&](Tanbunsette& m) {
      Act(m);
      // Without a result the modal loop would not end. An Act that sets its own result keeps it.
      if (m.ModalResult() == ui::mrNone) m.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
  }

  // Gives "code:total=bumon1/bumon2/bumon3 " per row in code order, with a space after the last
  // row too. An empty field gives no text while a stored zero gives 0, so "500//500" and
  // "500/0/500" are different outcomes.
  std::string Ratios() {
    std::string s;
    for (const Row& r : QueryRows("AAA", "Select code, 合計, bumon1, bumon2, bumon3 From anbunwari Order By code"))
      s += r.at("code") + ":" + r.at("合計") + "=" + r.at("bumon1") + "/" + r.at("bumon2") + "/" + r.at("bumon3") + " ";
    return s;
  }

  // Types Text into column Column of the current row and presses Enter.
  void Type(Tanbunsette& F, int Column, const std::string& Text) {
    // The keystrokes go to whatever has the focus, so the grid takes it first. Departments start
    // at column 3, so department 3 is column 5.
    F.DBGrid2->SetFocus();
    F.DBGrid2->SetSelectedIndex(Column);
    UiTest::Type(QString::fromStdString(Text));
    Key(Qt::Key_Return);
  }
};

TEST_F(AnbunsetteTest, EmptyTableIsCreatedForIncomeAndExpenditureAccountsKeepingCodes) {
  driver.AnswerBox(ui::mrYes);  // テーブル新規作成
  Show([&](Tanbunsette& m) {
    // 01000 sorts first among the accounts but has no ratio row, so the cursor starts at 04000.
    EXPECT_EQ(m.Ckey, "04000");
    ASSERT_EQ(m.DBGrid2->Columns().Count(), 6);
    EXPECT_EQ(m.DBGrid2->Columns()[3]->Title.Caption, "一般 会計");  // full-width space narrowed
    EXPECT_EQ(m.DBGrid2->Columns()[0]->Title.Caption, "コード") << "not the field's name";
    EXPECT_TRUE(m.DBGrid2->Columns()[4]->ReadOnly);  // the summary department
    EXPECT_EQ(m.DBGrid2->Columns()[4]->Color, ui::RGB(237, 254, 237));
    EXPECT_FALSE(m.DBGrid2->Columns()[5]->ReadOnly);
    EXPECT_TRUE(m.DBGrid2->ReadOnly());  // 04000 is a total row
  });
  // The close's recalculation gives the posting rows without ratios a total of 0.
  EXPECT_EQ(Ratios(), "04000:=// 04100:0=// 04200:0=// 05100:0=// ");
}

TEST_F(AnbunsetteTest, RowsWithoutRatiosAreBlueAndTheCurrentCellStaysWhite) {
  driver.AnswerBox(ui::mrYes);  // テーブル新規作成
  Show([&](Tanbunsette& m) {
    // Moves the cursor to the third row, so that neither row tested for text colour is the current
    // one.
    m.anbunwariTB->Locate("code", db::Variant(std::string("04200")), {});
    m.DBGrid2->SetSelectedIndex(3);
    m.DBGrid2->Widget()->repaint();
    using testing::TextColour;
    // Neither row has a ratio yet; the seeded flag that differs is FlgA, 3 on 04000 and 0 on
    // 04100.
    EXPECT_EQ(testing::RowTextColour(*m.DBGrid2, 0), TextColour::Blue);   // 04000, a total
    EXPECT_EQ(testing::RowTextColour(*m.DBGrid2, 1), TextColour::Plain);  // 04100
    // The sample is taken two pixels inside the corner, to hit the cell's background and not its
    // edge.
    const ui::TRect r = m.DBGrid2->CellRect(m.DBGrid2->Col(), m.DBGrid2->Row());
    QImage shot = static_cast<QAbstractScrollArea*>(m.DBGrid2->Widget())->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(r.Left + 2, r.Top + 2), QColor(Qt::white));
  });
}

TEST_F(AnbunsetteTest, ExistingRatiosSurviveAndLeadingZeroCodeIsFoundAgain) {
  AddRatioRow("04100", "寄付金", {600, 0, 400});
  // The first showing adds the missing rows around 04100; the second has to find all four again by
  // their text codes, without losing or doubling one.
  Show([](Tanbunsette&) {});
  Show([](Tanbunsette&) {});
  EXPECT_EQ(Ratios(), "04000:=// 04100:1000=600/0/400 04200:0=// 05100:0=// ");
}

TEST_F(AnbunsetteTest, TypedRatiosMustTotalThousandBeforeClosing) {
  EnsureRatioColumns(3);
  // A row without ratios is enough for the table not to be empty, so no question about creating it
  // comes up.
  AddRatioRow("04100", "寄付金", {});
  Show([&](Tanbunsette& m) {
    ASSERT_TRUE(m.anbunwariTB->Locate("code", db::Variant(std::string("04100")), {}));
    EXPECT_FALSE(m.DBGrid2->ReadOnly());
    Type(m, 3, "600");
    EXPECT_EQ(m.DBGrid2->SelectedIndex(), 4);  // Enter moved on
    EXPECT_EQ(m.anbunwariTB->FieldByName("合計")->AsInteger(), 600);
    // 600 + 300 = 900, so the close is refused and the cursor is put on the offending row.
    Type(m, 5, "300");
    EXPECT_FALSE(m.FormCloseQuery());
    EXPECT_EQ(driver.Boxes().back().Text, "04100は按分合計が1000になっていませんので、再設定してください。");
    EXPECT_EQ(m.anbunwariTB->FieldByName("code")->AsString(), "04100");
    // Replaces the 300, giving 600 + 400 = 1000. The untouched posting rows total 0, which the
    // check accepts as well.
    Type(m, 5, "400");
  });  // the driver's close fails the test when the form refuses it
  EXPECT_EQ(Ratios(), "04000:=// 04100:1000=600//400 04200:0=// 05100:0=// ");
}

TEST_F(AnbunsetteTest, AutoFillCopiesToLaterPostingRowsAndSparesSummaryColumns) {
  AddRatioRow("04100", "寄付金", {500, 0, 500});
  AddRatioRow("04200", "会費", {});
  AddRatioRow("05100", "人件費", {});
  // Puts a value into the summary department's column, which the fill must neither overwrite nor
  // clear.
  Exec("AAA", "Update anbunwari Set bumon2=77 where code='05100'");
  Show([&](Tanbunsette& m) {
    // The fill copies from the current row to the posting rows after it, so the cursor has to
    // stand on 04100.
    ASSERT_TRUE(m.anbunwariTB->Locate("code", db::Variant(std::string("04100")), {}));
    driver.AnswerBox(ui::mrYes);
    Click(m.Button2);
    // 05100 keeps its 77 and totals 500 + 77 + 500 = 1077. In 04200 bumon2 stays empty although
    // the source row holds 0 there.
    EXPECT_EQ(Ratios(), "04000:=// 04100:1000=500/0/500 04200:1000=500//500 05100:1077=500/77/500 ");
    EXPECT_FALSE(m.FormCloseQuery());
    EXPECT_EQ(driver.Boxes().back().Text, "05100は按分合計が1000になっていませんので、再設定してください。");
    // Without the 77 the row is back at 1000; otherwise the close at the end of Show would be
    // refused.
    m.anbunwariTB->Edit();
    m.anbunwariTB->FieldByName("bumon2")->Clear();
    m.anbunwariTB->Post();
  });
}

// The questions before ratios are overwritten or the table made anew answer No to a
// hurried Return: the typed ratios stay.
TEST_F(AnbunsetteTest, ReturnOnTheAutoFillOrRecreateQuestionKeepsTheRatios) {
  // The three rows differ, so a copy of 04100 would show, and each totals 1000, so the closing
  // check has nothing to refuse.
  AddRatioRow("04100", "寄付金", {500, 0, 500});
  AddRatioRow("04200", "会費", {1000, 0, 0});
  AddRatioRow("05100", "人件費", {0, 0, 1000});
  const std::string ratios = "04000:=// 04100:1000=500/0/500 04200:1000=1000/0/0 05100:1000=0/0/1000 ";
  for (int button : {2, 3}) {
    SCOPED_TRACE(button);
    Show([&](Tanbunsette& m) {
      ASSERT_TRUE(m.anbunwariTB->Locate("code", db::Variant(std::string("04100")), {}));
      driver.AnswerBoxWithReturn();
      Click(button == 2 ? m.Button2 : m.Button3);
      EXPECT_EQ(Ratios(), ratios);
    });
    // Compared again after the close, because closing recalculates the totals.
    EXPECT_EQ(Ratios(), ratios);
  }
}

TEST_F(AnbunsetteTest, CsvImportUpdatesKnownAccountsOnlyAndCountsSkippedLines) {
  EnsureRatioColumns(3);
  AddRatioRow("04100", "寄付金", {});
  const std::string file = (program.path() / "sel.CSV").string();
  // The text goes out unconverted as UTF-8, whereas the next test writes Shift_JIS. One line names
  // a seeded account, the other an unknown one.
  std::ofstream(file) << "\"code\",\"科目名\",\"A00\"\r\n\"04100\",\"寄付金\",1\r\n\"99999\",\"謎\",1\r\n";
  Show([&](Tanbunsette& m) {
    driver.AnswerPath(file);
    Click(m.Button5);
    EXPECT_EQ(driver.Boxes().back().Text, "科目マスターにない科目コードの 1 行は取り込みませんでした。");
  });
  // The imported value lands in the account table kamoku, not in anbunwari.
  EXPECT_EQ(QueryRows("AAA", "Select code, A00 From kamoku where code='04100'")[0].at("A00"), "1");
  EXPECT_TRUE(QueryRows("AAA", "Select code From kamoku where code='99999'").empty());
  EXPECT_EQ(Count("AAA", "kamoku"), 5);
}

// A file the import refuses is counted for nothing: its line and column are told in one
// error box, and no line is said to be left out of a file of which nothing was taken.
TEST_F(AnbunsetteTest, ABadFileIsRefusedWithItsLineAndColumnAndNothingIsCounted) {
  EnsureRatioColumns(3);
  AddRatioRow("04100", "寄付金", {});
  const std::string file = (program.path() / "sel.CSV").string();
  const std::string header = "\"code\",\"科目名\",\"A00\"\r\n\"99999\",\"謎\",1\r\n";
  struct Case {
    const char* name;
    std::string line;  // the third line's bytes
    const char* message;
  };
  const Case cases[] = {
      {"bytes of neither encoding", "\"04100\",\"\x81\x7f\",1\r\n", "CSVファイル（sel.CSV）：ファイルの3行目10文字目"},
      {"a NUL", std::string("\"04100\",\"a\0\",1\r\n", 16), "CSVファイル（sel.CSV）：ファイルの3行目11文字目"},
      {"a name wider than its column", "\"04100\",\"" + std::string(41, 'x') + "\",1\r\n",
       "CSVファイル（sel.CSV）の3行目 2列目（科目名）"},
      {"a ratio below 0", rtl::Utf8ToShiftJis("\"04100\",\"寄付金\",-500\r\n"),
       "CSVファイル（sel.CSV）の3行目 3列目（A00）の値「-500」は按分比率の範囲（0から1000まで）にありません"},
      {"a ratio above 1000 beside a good line", rtl::Utf8ToShiftJis("\"04200\",\"会費\",1000\r\n\"04100\",\"寄付金\",1500\r\n"),
       "CSVファイル（sel.CSV）の4行目 3列目（A00）の値「1500」は按分比率の範囲（0から1000まで）にありません"},
      {"letters", rtl::Utf8ToShiftJis("\"04100\",\"寄付金\",abc\r\n"),
       "CSVファイル（sel.CSV）の3行目 3列目（A00）の値「abc」は整数ではありませんので、読み込めません。"},
      {"a number past the column's range", rtl::Utf8ToShiftJis("\"04100\",\"寄付金\",99999999999\r\n"),
       "CSVファイル（sel.CSV）の3行目 3列目（A00）の値「99999999999」は整数として扱える範囲を超えていますので、読み込めません。"},
  };
  const auto before = QueryRows("AAA", "Select * From kamoku Order By code");
  for (const Case& c : cases) {
    // Binary mode writes the bytes and line ends exactly as given. Only the header is converted
    // here, since each case brings its line in final form.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rtl::Utf8ToShiftJis(header) << c.line;
    const size_t boxes = driver.Boxes().size();
    Show([&](Tanbunsette& m) {
      driver.AnswerPath(file);
      Click(m.Button5);
    });
    // The driver's list grows over all cases, so the count is relative; stopping here keeps the
    // checks below from reading an earlier case's box.
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    const std::string text = driver.Boxes().back().Text;
    EXPECT_TRUE(text.starts_with(std::string("CSVファイルを取り込めませんでした。\r") + c.message)) << c.name << ": " << text;
    EXPECT_EQ(QueryRows("AAA", "Select * From kamoku Order By code"), before) << c.name;
  }
}

}  // namespace
}  // namespace app
