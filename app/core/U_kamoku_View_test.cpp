// The display-flag form driven as a user does: the column labels and the number of
// columns treated, the double-click toggle limited to those columns, the bulk settings
// with the apportionment rule, and the CSV exchange that only updates accounts.
#include "app/core/U_kamoku_View.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/LibXGrid.h"
#include "app/core/chart_tools_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;

class KamokuViewTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本　部", true, 1);
    AddDepartment(2, "施設", true, 1);
    AddAccount("1100", "現金", {{"A00", int16_t(0)}, {"FlgA", int32_t(0)}, {"FlgG", int32_t(0)}});
    AddAccount("1200", "預金", {{"A00", int16_t(1)}, {"FlgA", int32_t(0)}});
    AddAccount("1300", "共通費", {{"FlgA", int32_t(0)}, {"FlgG", int32_t(1)}});
  }

  void Show(const std::function<void(Tkamoku_View&)>& Act) {
    auto* f = ui::TForm::Create<Tkamoku_View>(nullptr);
    driver.AnswerModal<Tkamoku_View>([&](Tkamoku_View& V) {
      Act(V);
      V.SetModalResult(ui::mrOk);
    });
    f->ShowModal();
    f->Release();
  }

  // "B00 B01 B02 B03" of an account, an empty flag as "-".
  std::string Flags(const std::string& Code) {
    const auto r = QueryRows("AAA", "SELECT B00, B01, B02, B03 FROM kamoku WHERE code='" + Code + "'").at(0);
    std::string s;
    for (const char* b : {"B00", "B01", "B02", "B03"}) s += (s.empty() ? "" : " ") + (r.at(b).empty() ? "-" : r.at(b));
    return s;
  }

  // Double-clicks the grid with column Column selected on the first row.
  void DoubleClickCell(Tkamoku_View& V, int Column) {
    V.kamokuTB->First();
    V.LibXGrid1->SetSelectedIndex(Column);
    QTest::mouseDClick(V.LibXGrid1->Widget(), Qt::LeftButton);
  }
};

TEST_F(KamokuViewTest, LabelsTheColumnsByDepartment) {
  AddDepartment(3, "", true, 1);  // a last department without a name is not treated
  Show([&](Tkamoku_View& V) {
    EXPECT_EQ(V.ColumnLabel(0), "自動按分科目");
    EXPECT_EQ(V.ColumnLabel(1), "本部");
    EXPECT_EQ(V.ColumnLabel(2), "施設");
    EXPECT_EQ(V.ColumnLabel(3), " ");
    EXPECT_EQ(V.ColumnLabel(4), " 4");
    EXPECT_EQ(V.K(), 3);
    EXPECT_EQ(V.Edit1->Text(), "自動按分科目");
    V.LibXGrid1->SetSelectedIndex(7);
    EXPECT_EQ(V.Edit1->Text(), "施設");
  });
}

TEST_F(KamokuViewTest, SettingAllKeepsB00OffForAccountsOutsideTheApportionment) {
  Show([&](Tkamoku_View& V) {
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(V.Button1);
  });
  EXPECT_EQ(Flags("1100"), "- 1 1 -");
  EXPECT_EQ(Flags("1200"), "1 1 1 -");
  EXPECT_EQ(Flags("1300"), "1 1 1 -");
  Show([&](Tkamoku_View& V) {
    V.RadioGroup1->SetItemIndex(1);
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(V.Button1);
  });
  EXPECT_EQ(Flags("1200"), "- - - -");
}

TEST_F(KamokuViewTest, DoubleClickTogglesOnlyTreatedFlagColumns) {
  Show([&](Tkamoku_View& V) {
    DoubleClickCell(V, 1);  // the name
    DoubleClickCell(V, 8);  // B03: no department
    DoubleClickCell(V, 6);  // B01
  });
  EXPECT_EQ(Flags("1100"), "- 1 - -");
  EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='1100'").at(0).at("科目名"), "現金");
  Show([&](Tkamoku_View& V) { DoubleClickCell(V, 6); });
  EXPECT_EQ(Flags("1100"), "- - - -");
}

TEST_F(KamokuViewTest, SettingAColumnTouchesOnlyThatFlag) {
  Show([&](Tkamoku_View& V) {
    V.LibXGrid1->SetSelectedIndex(7);  // B02
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(V.Button2);
    V.LibXGrid1->SetSelectedIndex(1);  // the name: nothing to set, no question
    testing::ClickControl(V.Button2);
  });
  for (const char* code : {"1100", "1200", "1300"}) EXPECT_EQ(Flags(code), "- - 1 -") << code;
}

TEST_F(KamokuViewTest, CsvInputUpdatesAccountsAndSkipsUnknownCodes) {
  Exec("AAA", "UPDATE kamoku SET B01=1 WHERE code='1200'");
  const std::string file = (program.path() / "科目選択設定.CSV").string();
  Show([&](Tkamoku_View& V) {
    driver.AnswerPath(file);
    testing::ClickControl(V.Button3);
  });
  Exec("AAA", "UPDATE kamoku SET B01=NULL");
  {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << rtl::Utf8ToShiftJis("9999,\"迷子\",1,1,1\r\n");  // as the file was written
  }
  Show([&](Tkamoku_View& V) {
    driver.AnswerPath(file);
    testing::ClickControl(V.Button4);
  });
  EXPECT_EQ(Flags("1200"), "- 1 - -");
  EXPECT_EQ(Flags("1100"), "- - - -");
  EXPECT_EQ(Count("AAA", "kamoku"), 3);
  EXPECT_EQ(driver.Boxes().back().Text, "1行は該当する科目がないため読み込みませんでした。");
}

// The file is read strictly before anything is counted or taken: bytes of neither
// encoding, a NUL and a value wider than its column are refused with the file, the line
// and the column, in one error box, and the chart stays as it was.
TEST_F(KamokuViewTest, ABadFileIsRefusedWithItsLineAndColumnAndChangesNothing) {
  const std::string file = (program.path() / "科目選択設定.CSV").string();
  const std::string header = "\"code\",\"科目名\",\"B00\",\"B01\"\r\n";
  struct Case {
    const char* name;
    std::string line;  // Shift_JIS bytes of the second line
    const char* message;
  };
  const Case cases[] = {
      {"bytes of neither encoding", "\"1200\",\"\x97\x61\x81\x7f\",1,1\r\n",
       "CSVファイル（科目選択設定.CSV）：ファイルの2行目"},
      {"a NUL", std::string("\"1200\",\"a\0b\",1,1\r\n", 18), "CSVファイル（科目選択設定.CSV）：ファイルの2行目10文字目"},
      {"a name wider than its column",
       "\"1200\",\"" + std::string(41, 'x') + "\",1,1\r\n9999,\"x\",1,1\r\n",
       "CSVファイル（科目選択設定.CSV）の2行目 2列目（科目名）"},
      {"a flag of 7 beside a good line", rtl::Utf8ToShiftJis("\"1100\",\"現金\",,1\r\n\"1200\",\"預金\",7,\r\n"),
       "CSVファイル（科目選択設定.CSV）の3行目 3列目（B00）の値「7」は表示設定の値ではありません"},
      {"a flag of -3", rtl::Utf8ToShiftJis("\"1100\",\"現金\",,-3\r\n"),
       "CSVファイル（科目選択設定.CSV）の2行目 4列目（B01）の値「-3」は表示設定の値ではありません"},
      {"a blank name beside a good line", rtl::Utf8ToShiftJis("\"1200\",\"預金\",,1\r\n\"1100\",\"\",1,1\r\n"),
       "CSVファイル（科目選択設定.CSV）の3行目 2列目（科目名）の値「」は空白ですので、読み込めません。"},
      {"a flag of letters", rtl::Utf8ToShiftJis("\"1100\",\"現金\",x,\r\n"),
       "CSVファイル（科目選択設定.CSV）の2行目 3列目（B00）の値「x」は整数ではありませんので、読み込めません。"},
  };
  const auto before = QueryRows("AAA", "SELECT * FROM kamoku ORDER BY code");
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rtl::Utf8ToShiftJis(header) << c.line;
    const size_t boxes = driver.Boxes().size();
    Show([&](Tkamoku_View& V) {
      driver.AnswerPath(file);
      testing::ClickControl(V.Button4);
    });
    ASSERT_EQ(driver.Boxes().size(), boxes + 1) << c.name;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_TRUE(driver.Boxes().back().Text.starts_with(c.message)) << c.name << ": " << driver.Boxes().back().Text;
    EXPECT_TRUE(driver.Boxes().back().Text.ends_with("\r科目の表示設定は変わっていません。")) << c.name;
    EXPECT_EQ(QueryRows("AAA", "SELECT * FROM kamoku ORDER BY code"), before) << c.name;
  }
}

// The file carries each account's name beside its code: a name that differs from the
// chart's is shown and asked about, and only a Yes stores it.
TEST_F(KamokuViewTest, AChangedNameIsAskedBeforeItIsStored) {
  const std::string file = (program.path() / "科目選択設定.CSV").string();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << rtl::Utf8ToShiftJis("\"code\",\"科目名\",\"B00\",\"B01\"\r\n\"1100\",\"別名の科目\",,1\r\n\"1200\",\"預金\",,1\r\n");
  const auto before = QueryRows("AAA", "SELECT * FROM kamoku ORDER BY code");
  for (ui::TModalResult answer : {ui::mrNo, ui::mrYes}) {
    Show([&](Tkamoku_View& V) {
      driver.AnswerPath(file);
      driver.AnswerBox(answer);
      testing::ClickControl(V.Button4);
    });
    ASSERT_FALSE(driver.Boxes().empty());
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtConfirmation);
    EXPECT_NE(driver.Boxes().back().Text.find("1100 現金 → 別名の科目"), std::string::npos) << driver.Boxes().back().Text;
    if (answer == ui::mrNo) { EXPECT_EQ(QueryRows("AAA", "SELECT * FROM kamoku ORDER BY code"), before); }
  }
  EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='1100'").at(0).at("科目名"), "別名の科目");
  EXPECT_EQ(Flags("1200"), "- 1 - -");
}

}  // namespace
}  // namespace app
