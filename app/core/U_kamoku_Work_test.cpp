// The chart tools of the hidden panel: the fund-statement names worked out by hand, the
// serial renumbering, the copy and the indentation over a real chart, each all or nothing,
// and the buttons each edition shows.
#include "app/core/U_kamoku_Work.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/U_kamoku_Renumber.h"
#include "app/core/chart_tools_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;

// Calls the name builder directly, without form or database. The cases cover each replacement, the
// names that keep their own word, the fixed names that drop the indent, and the extra space of
// FlgE 1.
TEST(FundStatementName, BuildsTheNameOfEachSide) {
  struct Case {
    const char* Name;
    int FlgA, FlgE;
    bool Income;
    const char* Expected;
  };
  const Case cases[] = {
      {"人件費／職員給料", 0, 0, false, "　　職員給料支出"},
      {"事業費用", 1, 0, false, "　　事業支出"},
      {"雑費", 2, 0, false, "　雑支出"},
      {"固定資産売却損", 0, 1, false, "　　　固定資産売却損"},
      {"災害損失", 3, 0, false, "災害支出"},
      {"徴収不能額", 0, 0, false, "　　徴収不能額"},
      {"利用者負担軽減額", 0, 0, false, "利用者負担軽減額"},
      {"当期就労支援事業仕入高", 0, 0, false, "就労支援事業仕入支出"},
      {"当期就労支援事業製造原価", 0, 0, false, "就労支援事業製造原価支出"},
      {"職員　給 与", 1, 0, false, "　　職員給与支出"},
      {"介護保険事業収益", 0, 0, true, "　　介護保険事業収入"},
      {"受取利息配当金", 2, 0, true, "　受取利息配当金収入"},
      {"有価証券売却益", 0, 0, true, "　　有価証券売却益"},
      {"固定資産売却益", 1, 1, true, "　　　固定資産売却収入"},
      {"介護報酬(保険等査定減)", 0, 0, true, "(保険等査定減)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FundStatementName(c.Name, c.FlgA, c.FlgE, c.Income), c.Expected) << c.Name;
}

// Drives the real form against the fixture's database "AAA", which is also the form's default, so
// Run needs no setting. Tests read the tables back afterwards instead of looking into the form.
class ChartWorkTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Set after the base SetUp and before any form is shown, since FormShow reads the edition to
    // decide whether Buttons 2 to 4 are visible.
    EditionCode = "Lunetx2";  // an edition with a fund statement of its own
  }

  // Shows the form, clicks Button answering its question (if it asks one) with Answer,
  // closes it.
  void Run(ui::TButton* Tkamoku_Work::*Button, ui::TModalResult Answer = ui::mrYes) {
    // Only these two tools ask before they run, so an answer is queued for them alone; the
    // alignment buttons go straight to work.
    const bool asks = Button == &Tkamoku_Work::Button2 || Button == &Tkamoku_Work::Button3;
    auto* f = ui::TForm::Create<Tkamoku_Work>(nullptr);
    // The script has to be in place before ShowModal, which does not return until the form is
    // closed; setting the modal result at its end closes it.
    driver.AnswerModal<Tkamoku_Work>([&](Tkamoku_Work& W) {
      if (asks) driver.AnswerBox(Answer);
      testing::ClickControl(W.*Button);
      W.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
  }

  void AddFund(int SNo, const std::string& Code, int FlgC, const std::string& Name, int FlgE = 0) {
    // FlgA 9 is a marker that no account in these tests has: a row still showing 9 was not touched
    // by the copy, which writes the account's level there.
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(SNo)}, {"code", Code}, {"FlgC", int32_t(FlgC)},
                              {"科目名", Name}, {"FlgE", int32_t(FlgE)}, {"FlgA", int32_t(9)}});
  }

  std::map<std::string, std::string> Column(const std::string& Table, const std::string& Key,
                                            const std::string& Value) {
    // Keys and values are text, so "100" sorts before "50", and a key that occurs twice would keep
    // only its last value. The tests therefore use SNo or code as the key.
    std::map<std::string, std::string> m;
    for (const auto& r : QueryRows("AAA", "SELECT " + Key + ", " + Value + " FROM " + Table)) m[r.at(Key)] = r.at(Value);
    return m;
  }
};

TEST_F(ChartWorkTest, SerialRenumberingGivesHundredsInTheOldOrder) {
  AddFund(7, "1", 0, "一");
  AddFund(50, "2", 0, "二");
  // 99998 lies within the parking range of the first pass. With three rows, 50 is parked on 99998,
  // which works only if this row has moved to 99999 before.
  AddFund(99998, "3", 0, "三");
  Run(&Tkamoku_Work::Button2);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名"),
            (std::map<std::string, std::string>{{"100", "一"}, {"200", "二"}, {"300", "三"}}));
}

TEST_F(ChartWorkTest, SerialRenumberingFailingHalfWayKeepsEveryNumber) {
  AddFund(7, "1", 0, "一");
  AddFund(50, "2", 0, "二");
  int calls = 0;
  FailurePoint = [&](const std::string& P) {
    // Two rows need four moves, and the point is reached before each update. The third call
    // therefore fails at the start of the second pass, when both rows are parked at 99998 and
    // 99999; finding 7 and 50 again shows that the finished moves were undone too.
    if (P == "kamoku_Work.serial" && ++calls == 3) throw std::runtime_error("disk");
  };
  Run(&Tkamoku_Work::Button2);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名"), (std::map<std::string, std::string>{{"7", "一"}, {"50", "二"}}));
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
}

// Each account tests one rule of the copy: both sides written, one side left out by FlgH 13 or 11,
// the limit at 90000, and FlgB below 2. Every fund row starts as "旧", so an untouched one is
// recognised by its name.
TEST_F(ChartWorkTest, TheCopyNamesTheFundAccountsOfEachSide) {
  AddAccount("5100", "人件費／職員給料", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(0)}});
  AddAccount("5200", "雑費", {{"FlgA", int32_t(2)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(13)}});
  AddAccount("5300", "寄附金収益", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(11)}});
  AddAccount("90100", "予備費", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
  AddAccount("1100", "現金", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}});
  AddFund(100, "5100", 0, "旧");
  // The income row of 5100 is marked small (FlgE 1) and its expenditure row is not, so the same
  // account comes out with three spaces here and two there.
  AddFund(200, "5100", 1, "旧", 1);
  AddFund(300, "5200", 0, "旧");
  AddFund(400, "5200", 1, "旧");
  AddFund(500, "5300", 0, "旧");
  AddFund(600, "5300", 1, "旧");
  AddFund(700, "90100", 0, "旧");
  AddFund(800, "1100", 0, "旧");
  Run(&Tkamoku_Work::Button3);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名"), (std::map<std::string, std::string>{
                                                   {"100", "　　職員給料支出"},
                                                   {"200", "　　　職員給料収入"},
                                                   {"300", "旧"},  // FlgH 13: no expenditure
                                                   {"400", "　雑費収入"},
                                                   {"500", "　　寄附金収益支出"},
                                                   {"600", "旧"},  // FlgH 11: no income
                                                   {"700", "旧"},  // 90000 and above
                                                   {"800", "旧"},  // not a statement account
                                               }));
  // Row 400 took level 2 from account 5200, while row 300, the side left out by FlgH 13, keeps the
  // marker 9.
  EXPECT_EQ(Column("kamoku2", "SNo", "FlgA").at("400"), "2");
  EXPECT_EQ(Column("kamoku2", "SNo", "FlgA").at("300"), "9");
}

// The account and the fund row match and would be copied after a Yes, so the unchanged "旧" is due
// to the answer alone.
TEST_F(ChartWorkTest, NoCopyWithoutYes) {
  AddAccount("5100", "職員給料", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
  AddFund(100, "5100", 0, "旧");
  Run(&Tkamoku_Work::Button3, ui::mrNo);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名").at("100"), "旧");
}

// Does not use Run, which would queue a definite answer: here Return is pressed and the default
// button decides. The single row would change under either tool, its serial from 7 to 100 or its
// name from "旧".
TEST_F(ChartWorkTest, ReturnOnEitherQuestionChangesNothing) {
  AddAccount("5100", "職員給料", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}});
  AddFund(7, "5100", 0, "旧");
  for (ui::TButton* Tkamoku_Work::*button : {&Tkamoku_Work::Button2, &Tkamoku_Work::Button3}) {
    auto* f = ui::TForm::Create<Tkamoku_Work>(nullptr);
    driver.AnswerModal<Tkamoku_Work>([&](Tkamoku_Work& W) {
      driver.AnswerBoxWithReturn();
      testing::ClickControl(W.*button);
      W.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
    EXPECT_EQ(Column("kamoku2", "SNo", "科目名"), (std::map<std::string, std::string>{{"7", "旧"}}));
  }
  // One box for each button: both questions were really asked, and no done or error message
  // followed.
  EXPECT_EQ(driver.Boxes().size(), 2u);
}

// The same six rows are loaded afresh for each edition. In Brimex2, 1100 (level 2) opens a group,
// so 1110 gets two spaces and 1120 three; 1200 (level 3) closes it and has none itself, so 1210 at
// level 1 gets one. In Lunetx2 the group plays no part, and 1200 gets one and 1210 two.
TEST_F(ChartWorkTest, AlignmentIndentsByLevelAndByTheGroupsOfBrimex2) {
  const std::vector<std::tuple<const char*, const char*, int, int>> rows = {
      {"1000", "　資産の部", 5, 0}, {"1100", "流動資産", 2, 0}, {"1110", "現　金", 0, 0},
      {"1120", "小口 現金", 0, 1},  {"1200", "固定資産", 3, 0}, {"1210", "土地", 1, 0}};
  struct Case {
    const char* Edition;
    std::map<std::string, std::string> Expected;
  };
  const Case cases[] = {
      {"Lunetx2",
       {{"1000", "資産の部"}, {"1100", "　流動資産"}, {"1110", "　　現金"}, {"1120", "　　　小口現金"},
        {"1200", "　固定資産"}, {"1210", "　　土地"}}},
      {"Brimex2",
       {{"1000", "資産の部"}, {"1100", "　流動資産"}, {"1110", "　　現金"}, {"1120", "　　　小口現金"},
        {"1200", "固定資産"}, {"1210", "　土地"}}},
  };
  for (const Case& c : cases) {
    // The names were rewritten by the run before, so each edition starts again from the uneven
    // originals.
    Exec("AAA", "DELETE FROM kamoku");
    for (auto [code, name, a, e] : rows)
      AddAccount(code, name, {{"FlgA", int32_t(a)}, {"FlgE", int32_t(e)}});
    EditionCode = c.Edition;
    Run(&Tkamoku_Work::Button5);
    EXPECT_EQ(Column("kamoku", "code", "科目名"), c.Expected) << c.Edition;
  }
}

TEST_F(ChartWorkTest, FundAlignmentWorksOnTheFundChartAndFailsWhole) {
  AddFund(100, "1", 2, "流動資産");
  AddFund(200, "2", 0, "現金");
  // AddFund stores level 9, which would give no indent; level 0 gives the two spaces expected
  // below.
  Exec("AAA", "UPDATE kamoku2 SET FlgA=0");
  Run(&Tkamoku_Work::Button4);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名"),
            (std::map<std::string, std::string>{{"100", "　　流動資産"}, {"200", "　　現金"}}));
  int calls = 0;
  FailurePoint = [&](const std::string& P) {
    // Fails on the second row, after the first was already posted. The failure point is set only
    // now, so the run above is not counted.
    if (P == "kamoku_Work.align" && ++calls == 2) throw std::runtime_error("disk");
  };
  // Level 5 has no indent, so a completed run would strip both names; the spaces still there show
  // that the first row was rolled back with the second.
  Exec("AAA", "UPDATE kamoku2 SET FlgA=5");
  Run(&Tkamoku_Work::Button4);
  EXPECT_EQ(Column("kamoku2", "SNo", "科目名"),
            (std::map<std::string, std::string>{{"100", "　　流動資産"}, {"200", "　　現金"}}));
}

// Both editions show Button1 and Button5; Buttons 2 to 4 must follow the edition. Visibility is
// checked inside the modal script because FormShow sets it only when the form is shown.
TEST_F(ChartWorkTest, ThisEditionShowsOnlyTheRenumberingAndTheAccountAlignment) {
  for (const char* edition : {"Morvix1", "Lunetx2"}) {
    EditionCode = edition;
    const bool fund = std::string(edition) != "Morvix1";
    auto* f = ui::TForm::Create<Tkamoku_Work>(nullptr);
    driver.AnswerModal<Tkamoku_Work>([&](Tkamoku_Work& W) {
      EXPECT_TRUE(W.Button1->Visible());
      EXPECT_TRUE(W.Button5->Visible());
      for (ui::TButton* b : {W.Button2, W.Button3, W.Button4}) EXPECT_EQ(b->Visible(), fund) << edition;
      W.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
  }
}

TEST_F(ChartWorkTest, TheRenumberingOpensOnTheSameDatabase) {
  // The registration must exist before the form is shown, because FormShow enables Button1 by it;
  // it lasts until the end of this test.
  TScopedFormRegistration renumber("Tkamoku_Renumber", [](db::TComponent* Owner) -> ui::TForm* {
    return ui::TForm::Create<Tkamoku_Renumber>(Owner);
  });
  testing_support::TempDir folder;
  auto* f = ui::TForm::Create<Tkamoku_Work>(nullptr);
  // A temporary folder takes the place of the default "AAA". If the setting were not handed on to
  // the renumbering, the codes in this folder would stay 300 and 400.
  SetFormString(*f, "DatabaseName", folder.str());
  Exec(folder.str(), "CREATE TABLE kamoku (code VARCHAR(15), PRIMARY KEY (code))");
  for (const char* code : {"300", "400"}) AddRow(folder.str(), "kamoku", {{"code", code}});
  driver.AnswerModal<Tkamoku_Work>([&](Tkamoku_Work& W) {
    // Queued before the click on Button1, because that click opens the second modal form and
    // returns only after it has closed. The question of the renumbering is answered from within
    // this inner script.
    driver.AnswerModal<Tkamoku_Renumber>([&](Tkamoku_Renumber& R) {
      R.Edit1->SetText("300");
      R.Edit2->SetText("400");
      R.Edit3->SetText("700");
      driver.AnswerBox(ui::mrYes);
      testing::ClickControl(R.Button1);
      R.SetModalResult(ui::mrCancel);
    });
    testing::ClickControl(W.Button1);
    W.SetModalResult(ui::mrCancel);
  });
  f->ShowModal();
  f->Release();
  std::vector<std::string> codes;
  for (const auto& r : QueryRows(folder.str(), "SELECT code FROM kamoku ORDER BY code")) codes.push_back(r.at("code"));
  EXPECT_EQ(codes, (std::vector<std::string>{"700", "710"}));
}

}  // namespace
}  // namespace app
