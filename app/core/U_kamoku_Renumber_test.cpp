// The code renumbering driven as a user does: the accounts of a range take new codes in
// order with everything that stores them, the account form's close then keeps their
// budgets, the checks refuse a start that is too low or too short, and a failure half-way
// leaves every code as it was.
#include "app/core/U_kamoku_Renumber.h"

#include <gtest/gtest.h>

#include "app/core/U_kamoku.h"
#include "app/core/chart_tools_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::ChartFixture;

class RenumberTest : public ChartFixture {
 protected:
  // Fills the four boxes by typing and runs, answering the question with Answer.
  void Renumber(const std::string& From, const std::string& To, const std::string& Start,
                const std::string& Step = "", ui::TModalResult Answer = ui::mrYes) {
    auto* f = ui::TForm::Create<Tkamoku_Renumber>(nullptr);
    driver.AnswerModal<Tkamoku_Renumber>([&](Tkamoku_Renumber& F) {
      F.Edit1->SetFocus();
      for (const std::string& text : {From, To, Start}) {
        Type(QString::fromStdString(text));
        Key(Qt::Key_Tab);
      }
      if (!Step.empty()) {
        F.Edit4->SelectAll();
        Type(QString::fromStdString(Step));
      }
      if (Answer == ui::mrNone) driver.AnswerBoxWithReturn();  // a hurried Return
      else driver.AnswerBox(Answer);
      testing::ClickControl(F.Button1);
      F.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
  }

  void SeedRange() {
    SeedDepartments();
    AddAccount("1000", "現金");
    for (int i = 0; i < 10; ++i) SeedAccount(std::to_string(41000 + 100 * i), 1000 + i, i + 1);
  }

  // The budgets of the rows of departments 1 and 2 of an account, "B_ID:予算".
  std::vector<std::string> Budgets(const std::string& Code) {
    std::vector<std::string> b;
    for (const auto& r : QueryRows("AAA", "SELECT B_ID, 予算 FROM Mkamoku WHERE B_ID IN (1, 2) AND code='" + Code + "' ORDER BY B_ID"))
      b.push_back(r.at("B_ID") + ":" + r.at("予算"));
    return b;
  }
};

TEST_F(RenumberTest, TheRangeTakesTheNewCodesInOrderWithEverythingThatStoresThem) {
  SeedRange();
  std::vector<std::map<std::string, int>> before;
  for (int i = 0; i < 10; ++i) before.push_back(Holders(std::to_string(41000 + 100 * i)));
  Renumber("41000", "41900", "50000");
  for (int i = 0; i < 10; ++i) {
    const std::string code = std::to_string(50000 + 10 * i);
    EXPECT_EQ(Holders(code), before[i]) << code;
    EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='" + code + "'").at(0).at("科目名"),
              "科目" + std::to_string(41000 + 100 * i));
    for (const auto& [column, n] : Holders(std::to_string(41000 + 100 * i))) EXPECT_EQ(n, 0) << column;
  }
  EXPECT_EQ(Holders("1000").at("kamoku.code"), 1);
  EXPECT_EQ(driver.Boxes().back().Text, "処理が終了しました。");

  // The account form's close finds the department rows under the new codes and keeps them.
  auto* k = ui::TForm::Create<Tkamoku>(nullptr);
  driver.AnswerModal<Tkamoku>([&](Tkamoku& K) {
    K.BitBtn1->SetFocus();
    Key(Qt::Key_Escape);
  });
  k->ShowModal();
  k->Release();
  EXPECT_EQ(Budgets("50000"), (std::vector<std::string>{"1:1000", "2:2000"}));
  EXPECT_EQ(Budgets("50090"), (std::vector<std::string>{"1:1000", "2:2000"}));
}

TEST_F(RenumberTest, TheChecksRefuseAStartTooLowOrTooShort) {
  TKOLVEXTable& t = Table("AAA", "kamoku");
  t.Open();
  for (int i = 0; i < 500; ++i) {
    t.Append();
    t.FieldByName("code")->SetAsString(std::to_string(10000 + i));
    t.Post();
  }
  t.Close();
  struct Case {
    std::string Start, Message;
  };
  for (const Case& c : {Case{"5000", "桁数が不足しています。"},  // 5000 + 10 x 500 has five digits
                        Case{"500", "開始番号は最低でも500以上が必要です。"}}) {
    const auto before = Snapshot();
    Renumber("10000", "10499", c.Start);
    EXPECT_EQ(driver.Boxes().back().Text, c.Message);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(RenumberTest, AFailureHalfWayLeavesEveryCodeAsItWas) {
  SeedRange();
  // The fifth account meets a sub-account left under the temporary code it is to take.
  AddSubAccount("00005", "001", "迷子");
  const auto before = Snapshot();
  Renumber("41000", "41900", "50000");
  EXPECT_EQ(driver.Boxes().back().Text, "正常に実行できませんでした。指定した番号の重複などが考えられます。");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(RenumberTest, OnlyYesRuns) {
  SeedRange();
  const auto before = Snapshot();
  for (const ui::TModalResult answer : {ui::mrNone, ui::mrCancel}) {
    Renumber("41000", "41900", "50000", "", answer);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(RenumberTest, TheStepComesFromItsBox) {
  SeedRange();
  Renumber("41000", "41200", "60000", "5");
  for (const char* code : {"60000", "60005", "60010"}) EXPECT_EQ(Holders(code).at("kamoku.code"), 1) << code;
  EXPECT_EQ(Holders("41300").at("kamoku.code"), 1);
}

}  // namespace
}  // namespace app
