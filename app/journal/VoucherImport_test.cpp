// The department import (部門データの入力・出力) with the voucher checks the journal gives
// it: the other folder's bad vouchers are refused whole with their department and
// number, and a department whose journal there is empty is removed only when confirmed.
#include "app/journal/VoucherImport.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <functional>

#include "app/core/U_BumonInOut.h"
#include "app/core/bumon_inout_testing.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace voucher_import_test {

using testing::JournalFixture;
using testing::Row;

class DepartmentImportTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // The hook the journal's forms set when the program registers them; set alone here,
    // so that no form stays registered for the tests that run after.
    SetDepartmentJournalCheck(CheckFolderVouchers);
    AddVoucher(1, 1, "52100", "10100", 100, "本堂の伝票");
    AddVoucher(2, 2, "52100", "10100", 200, "庫裏の伝票");
    OpenBooks(1);
    // Department 1 is the one marked for the exchange.
    Exec("AAA", "UPDATE BUMON SET F15=1 WHERE code=1");
    other = (program.path() / "other").string() + "/";
    // The other folder: a copy of this one, as a department keeps it on another computer.
    std::filesystem::copy(data.path(), other, std::filesystem::copy_options::recursive);
    ASSERT_EQ(QueryRows(other, "Select SNo From denpyou1").size(), 2u);
  }
  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  void TearDown() override {
    SetDepartmentJournalCheck(nullptr);
    JournalFixture::TearDown();
  }

  void Show(const std::function<void(TBumonInOut&)>& Act) { testing::ShowBumonInOut(driver, other, Act); }

  // Runs the import of the marked department with Answers for its questions; the last box.
  std::string Import(std::vector<ui::TModalResult> Answers = {ui::mrYes}) {
    Show([&](TBumonInOut& m) {
      for (ui::TModalResult a : Answers) driver.AnswerBox(a);
      Click(m.Button2);
    });
    return driver.Boxes().empty() ? "" : driver.Boxes().back().Text;
  }

  // Department 1's lines in the other folder become Lines (SQL value lists of SNo,
  // Sub_No, hizuke, Lcode, Lkingaku, Rcode, Rkingaku).
  void OtherLines(const std::vector<std::string>& Lines) {
    Exec(other, "Delete From denpyou1 Where FlgT=1");
    for (const std::string& l : Lines)
      Exec(other, "Insert Into denpyou1 (SNo, Sub_No, hizuke, Lcode, Lkingaku, Rcode, Rkingaku, FlgT, FlgW) Values (" +
                      l + ", 1, 0)");
  }

  std::string other;
};

TEST_F(DepartmentImportTest, BadVouchersOfTheOtherFolderAreRefusedWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string message;  // the start of the box's text
  };
  const Case cases[] = {
      {"an unbalanced voucher",
       {"7, 1, '2024-05-01', '52100', 100, NULL, NULL", "7, 2, '2024-05-01', NULL, NULL, '10100', 90"},
       "部門【1】の伝票番号【7】の伝票は読み込めません。\r\n伝票が不備ですから登録できません。"},
      {"an account not in the chart", {"8, 1, '2024-05-01', '99999', 100, '10100', 100"},
       "部門【1】の伝票番号【8】の伝票は読み込めません。\r\n番号【1】の借方科目コード【99999】は勘定科目にありません"},
      {"a date after the year", {"9, 1, '2099-01-01', '52100', 100, '10100', 100"},
       "部門【1】の伝票番号【9】の伝票は読み込めません。\r\n会計期末よりも新しい年月日"},
  };
  // The other folder's chart names an account this one lacks: its budget would be
  // passed over without a word, so the whole import is refused (its vouchers are good).
  Exec(other, "Insert Into Mkamoku (B_ID, code, 科目名, 予算) Values (1, '59900', '向こうだけの科目', 5000)");
  {
    const std::vector<Row> before = JournalRows();
    const std::string message = Import();
    EXPECT_TRUE(message.starts_with("部門【1】の科目コード【59900】は、この会計の勘定科目にありませんので、読み込めません。"))
        << message;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
    EXPECT_EQ(JournalRows(), before);
    Exec(other, "Delete From Mkamoku Where code='59900'");
  }
  const std::vector<Row> before = JournalRows();
  for (const Case& c : cases) {
    OtherLines(c.lines);
    const std::string message = Import();
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError) << c.name;
    EXPECT_EQ(JournalRows(), before) << c.name;
    EXPECT_TRUE(Table("AAA", "denpyou1").VerifyTable()) << c.name;
  }
  // A sound voucher goes in in place of the department's lines.
  OtherLines({"9, 1, '2024-06-01', '52200', 300, '10100', 300"});
  Import();
  std::vector<std::string> got;
  for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + " " + r.at("Lcode") + " " + r.at("FlgT"));
  EXPECT_EQ(got, (std::vector<std::string>{"2 52100 2", "9 52200 1"}));
}

TEST_F(DepartmentImportTest, AnEmptyJournalThereRemovesTheLinesOnlyWhenConfirmed) {
  OtherLines({});
  const std::vector<Row> before = JournalRows();
  EXPECT_EQ(Import({ui::mrYes, ui::mrNo}),
            "指定したデータフォルダには次の部門の仕訳がありません。\r\n部門【1】：削除 1 行、追加 0 行\r\n"
            "この部門の仕訳をすべて削除してよろしいですか？");
  EXPECT_EQ(JournalRows(), before);
  Import({ui::mrYes, ui::mrYes});
  ASSERT_EQ(JournalRows().size(), 1u);
  EXPECT_EQ(JournalRows()[0].at("FlgT"), "2");
}

}  // namespace voucher_import_test
}  // namespace app
