// The code change driven as a user does over real data and work folders: a code moves
// through every table of both folders; a clash leaves both folders as they were; serial
// numbers move in the fund-statement chart and its department copies.
#include "app/core/U_kamoku_codeCNV.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/core/U_kamoku_Renumber.h"
#include "app/core/chart_tools_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::ChartFixture;

class CodeChangeTest : public ChartFixture {
 protected:
  void SetUp() override {
    ChartFixture::SetUp();
    SeedDepartments();
    AddAccount("1000", "現金");
    SeedAccount("1100", 100, 1);
    SeedAccount("1200", 200, 2);
  }

  // Types the six boxes (empty ones skipped with Tab) and runs the change, answering Yes.
  void Change(const std::vector<std::string>& Boxes) {
    auto* f = ui::TForm::Create<Tkamoku_codeCNV>(nullptr);
    driver.AnswerModal<Tkamoku_codeCNV>([&](Tkamoku_codeCNV& F) {
      F.Edit1->SetFocus();
      for (const std::string& text : Boxes) {
        Type(QString::fromStdString(text));
        Key(Qt::Key_Tab);
      }
      driver.AnswerBox(ui::mrYes);
      testing::ClickControl(F.Button1);
      F.Button2->SetFocus();
      Key(Qt::Key_Escape);
    });
    f->ShowModal();
    f->Release();
  }
};

// The chart's code tools, driven from the keyboard alone: Enter in a box moves on to the
// next as Tab does (it used to do nothing), and Esc leaves the dialog without a change.
TEST_F(CodeChangeTest, EnterMovesFromBoxToBoxInEveryCodeTool) {
  const auto before = Snapshot();
  const struct {
    const char* Name;
    std::function<ui::TForm*()> Make;
    std::function<std::pair<ui::TEdit*, ui::TEdit*>(ui::TForm&)> Boxes;  // the first two boxes
  } tools[] = {
      {"科目のコード変更", [] { return ui::TForm::Create<Tkamoku_codeCNV>(nullptr); },
       [](ui::TForm& F) { auto& f = dynamic_cast<Tkamoku_codeCNV&>(F); return std::pair{f.Edit1, f.Edit2}; }},
      {"総勘定科目ｺｰﾄﾞﾘﾅﾝﾊﾞﾘﾝｸﾞ", [] { return ui::TForm::Create<Tkamoku_Renumber>(nullptr); },
       [](ui::TForm& F) { auto& f = dynamic_cast<Tkamoku_Renumber&>(F); return std::pair{f.Edit1, f.Edit2}; }},
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.Name);
    ui::TForm* f = tool.Make();
    bool left = false;
    driver.AnswerModal(std::function<void(ui::TForm&)>([&](ui::TForm& F) {
      const auto [first, second] = tool.Boxes(F);
      EXPECT_TRUE(first->Focused());
      Type("1100");
      Key(Qt::Key_Return);
      EXPECT_TRUE(second->Focused());
      Key(Qt::Key_Escape);
      left = F.ModalResult() != ui::mrNone;
      if (!left) F.SetModalResult(ui::mrCancel);
    }));
    f->ShowModal();
    f->Release();
    EXPECT_TRUE(left);
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CodeChangeTest, MovesTheCodeThroughEveryTableOfBothFolders) {
  const auto before = Holders("1100");
  Change({"1100", "1150"});
  EXPECT_EQ(Holders("1150"), before);
  for (const auto& [column, n] : Holders("1100")) EXPECT_EQ(n, 0) << column;
  // Each column held the code at least once, so the comparison above covers all of them.
  for (const auto& [column, n] : before) EXPECT_GT(n, 0) << column;
  EXPECT_EQ(driver.Boxes().back().Text, "処理が終了しました。");
  // The other account is untouched.
  for (const auto& [column, n] : Holders("1200")) EXPECT_GT(n, 0) << column;
}

TEST_F(CodeChangeTest, AClashLeavesBothFoldersAsTheyWere) {
  const auto before = Snapshot();
  Change({"1100", "1200"});
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text, "正常に実行できませんでした。指定した番号の重複などが考えられます。");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CodeChangeTest, ReturnChangesNothing) {
  const auto before = Snapshot();
  auto* f = ui::TForm::Create<Tkamoku_codeCNV>(nullptr);
  driver.AnswerModal<Tkamoku_codeCNV>([&](Tkamoku_codeCNV& F) {
    F.Edit1->SetText("1100");
    F.Edit2->SetText("1150");
    driver.AnswerBoxWithReturn();
    testing::ClickControl(F.Button1);
    F.SetModalResult(ui::mrCancel);
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CodeChangeTest, SerialNumbersMoveInTheChartAndItsDepartmentCopies) {
  Change({"", "", "100", "150", "200", "250"});
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM kamoku2 WHERE SNo=150").at(0).at("code"), "1100");
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM kamoku2 WHERE SNo=250").at(0).at("code"), "1200");
  EXPECT_EQ(QueryRows("AAA", "SELECT B_ID FROM Mkamoku2 WHERE SNo=150").size(), 2u);
  EXPECT_EQ(QueryRows("AAA", "SELECT B_ID FROM Mkamoku2 WHERE SNo IN (100, 200)").size(), 0u);
  // The account codes stay.
  EXPECT_EQ(Holders("1100").at("kamoku.code"), 1);
}

TEST_F(CodeChangeTest, ASerialClashUndoesTheAccountCodeToo) {
  const auto before = Snapshot();
  Change({"1100", "1150", "100", "200"});
  EXPECT_EQ(driver.Boxes().back().Text, "正常に実行できませんでした。指定した番号の重複などが考えられます。");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CodeChangeTest, ATemplateChartChangesOnlyItsOwnTables) {
  // A folder holding only a chart: the tables it lacks are passed over, and the work
  // folder, which belongs to the year, keeps its codes.
  testing_support::TempDir folder;
  const std::string path = folder.str();
  Exec(path, "CREATE TABLE kamoku (code VARCHAR(15), \"科目名\" VARCHAR(120), PRIMARY KEY (code))");
  AddRow(path, "kamoku", {{"code", "1100"}, {"科目名", "雛形"}});
  auto* f = ui::TForm::Create<Tkamoku_codeCNV>(nullptr);
  SetFormString(*f, "DatabaseName", path);
  driver.AnswerModal<Tkamoku_codeCNV>([&](Tkamoku_codeCNV& F) {
    F.Edit1->SetText("1100");
    F.Edit2->SetText("1190");
    driver.AnswerBox(ui::mrYes);
    testing::ClickControl(F.Button1);
    F.SetModalResult(ui::mrCancel);
  });
  f->ShowModal();
  f->Release();
  EXPECT_EQ(QueryRows(path, "SELECT code FROM kamoku").at(0).at("code"), "1190");
  EXPECT_EQ(Holders("1100").at("TEKIYOU.code1"), 1);
  EXPECT_EQ(Holders("1100").at("kamoku.code"), 1);
}

}  // namespace
}  // namespace app
