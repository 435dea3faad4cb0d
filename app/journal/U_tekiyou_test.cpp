// The description box: choosing makes a description rank 1 of its pair, a new text is
// cut after the character following "／" while the voucher gets it whole, the department
// mode keeps departments apart but renumbers over both, the search takes any character.
#include "app/journal/U_tekiyou.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/journal_testing.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

class TekiyouTest : public testing::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    BumonID = 1;
    BumonCode = "1";
    EntryExchange[0] = "52100";
    EntryExchange[1] = "10100";
    EntryExchange[8].clear();
  }

  void AddText(int Rank, const std::string& Text, int Department = 1, const std::string& Debit = "52100",
               const std::string& Credit = "10100") {
    AddRow("WWW", "tekiyou",
           {{"code1", Debit}, {"code2", Credit}, {"RenNo", int16_t(Rank)}, {"摘要名", Text}, {"BMNFlg", int16_t(Department)}});
  }
  void SetPM15(int Value) {
    TKOLVEXTable& t = Table("HM", "headM");
    t.Open();
    if (t.IsEmpty()) t.Append();
    else t.Edit();
    t.FieldByName("PM15")->SetAsInteger(Value);
    t.Post();
    t.Close();
  }
  // "rank text department" of the pair's rows in rank order.
  std::vector<std::string> Pair(const std::string& Debit = "52100", const std::string& Credit = "10100") {
    std::vector<std::string> out;
    for (const testing::Row& r : QueryRows("WWW", "Select RenNo, [摘要名], BMNFlg From tekiyou Where code1='" + Debit +
                                                      "' and code2='" + Credit + "' Order By RenNo"))
      out.push_back(r.at("RenNo") + " " + r.at("摘要名") + " " + r.at("BMNFlg"));
    return out;
  }
  // Shows the box, lets Act drive it, and releases it.
  ui::TModalResult Run(const std::function<void(Ttekiyou&)>& Act) {
    auto* box = ui::TForm::Create<Ttekiyou>(nullptr);
    driver.AnswerModal<Ttekiyou>(Act);
    const ui::TModalResult result = box->ShowModal();
    box->Release();
    return result;
  }
};

TEST_F(TekiyouTest, ChoosingTheThirdOfFiveMakesItRankOne) {
  for (int i = 1; i <= 5; ++i) AddText(i, "摘要" + std::to_string(i));
  AddText(1, "他の組", 1, "52200", "10100");
  EXPECT_EQ(Run([](Ttekiyou& b) {
              b.Table1->Next();
              b.Table1->Next();
              Key(Qt::Key_Return);
            }),
            ui::mrOk);
  EXPECT_EQ(EntryExchange[8], "摘要3");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 摘要3 1", "2 摘要1 1", "3 摘要2 1", "4 摘要4 1", "5 摘要5 1"}));
  EXPECT_EQ(Pair("52200"), (std::vector<std::string>{"1 他の組 1"}));
}

TEST_F(TekiyouTest, ANewTextIsHandedOverWholeAndKeptUpToTheCharacterAfterTheSlash) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {{"水道代／６月分", "水道代／６"}, {"電話代", "電話代"}, {"会費／", "会費／"}};
  for (const Case& c : cases) {
    Exec("WWW", "Delete From tekiyou");
    AddText(1, "前の摘要");
    EntryExchange[8].clear();
    Run([&](Ttekiyou& b) {
      b.BitBtn1->Click();
      Type(QString::fromUtf8(c.typed));
      Key(Qt::Key_Return);
    });
    EXPECT_EQ(EntryExchange[8], c.typed);
    EXPECT_EQ(Pair(), (std::vector<std::string>{std::string("1 ") + c.kept + " 1", "2 前の摘要 1"})) << c.typed;
  }
}

// The box holds what a voucher line keeps of a description (40 columns, a full-width
// character two): typing past it is refused as it is typed, so that the text handed to
// the line is the text stored, never cut on the line without a word.
TEST_F(TekiyouTest, TheBoxTakesNoMoreThanAVoucherLineKeeps) {
  std::string twentyFive, twenty;
  for (int i = 0; i < 25; ++i) twentyFive += "あ";
  for (int i = 0; i < 20; ++i) twenty += "あ";
  struct Case {
    const char* name;
    std::string typed, kept;
    int refused;  // characters refused with a beep
  };
  const Case cases[] = {
      {"50 letters", std::string(50, 'a'), std::string(40, 'a'), 10},
      {"25 full-width characters", twentyFive, twenty, 5},
      {"39 letters and a full-width character", std::string(39, 'a') + "あb", std::string(39, 'a') + "b", 1},
      {"40 letters", std::string(40, 'a'), std::string(40, 'a'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("WWW", "Delete From tekiyou");
    EntryExchange[8].clear();
    const int beeps = driver.Beeps();
    EXPECT_EQ(Run([&](Ttekiyou& b) {
                b.BitBtn1->Click();
                Type(QString::fromStdString(c.typed));
                Key(Qt::Key_Return);
              }),
              ui::mrOk);
    EXPECT_EQ(EntryExchange[8], c.kept);
    EXPECT_EQ(Pair(), std::vector<std::string>{"1 " + c.kept + " 1"});
    EXPECT_EQ(driver.Beeps() - beeps, c.refused);
  }
}

// A text stored wider than a line keeps (before the box held its width, or by another
// program) is not handed on to be cut: the user is told, and chooses another or shortens it.
TEST_F(TekiyouTest, AStoredTextWiderThanALineKeepsIsNotHandedOn) {
  AddText(1, std::string(50, 'z'));
  AddText(2, "短い摘要");
  EXPECT_EQ(Run([&](Ttekiyou& b) {
              Key(Qt::Key_Return);
              EXPECT_EQ(b.ModalResult(), ui::mrNone);
              ASSERT_EQ(driver.Boxes().size(), 1u);
              EXPECT_EQ(driver.Boxes()[0].Text, "摘要名「" + std::string(50, 'z') +
                                                    "」は半角40文字（全角20文字）を超えていますので、伝票の摘要に入りません。"
                                                    "短くしてから選んでください。");
              b.Table1->Next();
              Key(Qt::Key_Return);
            }),
            ui::mrOk);
  EXPECT_EQ(EntryExchange[8], "短い摘要");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 短い摘要 1", "2 " + std::string(50, 'z') + " 1"}));
}

TEST_F(TekiyouTest, DepartmentModeShowsTheDepartmentsOwnTextsButRenumbersBoth) {
  SetPM15(1);
  AddText(1, "本堂の摘要", 1);
  AddText(2, "庫裏の摘要", 2);
  AddText(3, "本堂の二", 1);
  std::vector<std::string> shown;
  Run([&](Ttekiyou& b) {
    for (b.Table1->First(); !b.Table1->Eof(); b.Table1->Next())
      shown.push_back(b.Table1->FieldByName("摘要名")->AsString());
    b.Table1->Last();
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"本堂の摘要", "本堂の二"}));
  EXPECT_EQ(EntryExchange[8], "本堂の二");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 本堂の二 1", "2 本堂の摘要 1", "3 庫裏の摘要 2"}));

  // A delete closes the ranks up over both departments too.
  Run([&](Ttekiyou& b) {
    b.Table1->First();
    b.BitBtn2->Click();
    Key(Qt::Key_Escape);
  });
  EXPECT_EQ(EntryExchange[8], "");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 本堂の摘要 1", "2 庫裏の摘要 2"}));
}

TEST_F(TekiyouTest, SearchTextIsOnlyAPatternAndTheFoundRowIsChosen) {
  AddText(1, "一般");
  AddText(2, "O'Neil 様");
  AddText(3, "山田様");
  std::vector<std::string> found;
  Run([&](Ttekiyou& b) {
    b.Edit1->SetFocus();
    Type("'");
    Key(Qt::Key_Return);
    for (b.Query1->First(); !b.Query1->Eof(); b.Query1->Next())
      found.push_back(b.Query1->FieldByName("摘要名")->AsString());
    b.Query1->First();
    EXPECT_TRUE(b.DBGrid1->Focused());
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(found, (std::vector<std::string>{"O'Neil 様"}));
  EXPECT_EQ(EntryExchange[8], "O'Neil 様");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 O'Neil 様 1", "2 一般 1", "3 山田様 1"}));
}

TEST_F(TekiyouTest, EnterOnAnEmptySearchResultDoesNothing) {
  AddText(1, "一般");
  const ui::TModalResult result = Run([&](Ttekiyou& b) {
    b.Edit1->SetFocus();
    Type("該当なし");
    Key(Qt::Key_Return);
    Key(Qt::Key_Return);
    EXPECT_EQ(b.ModalResult(), ui::mrNone);
    Key(Qt::Key_Escape);
  });
  EXPECT_EQ(result, ui::mrCancel);
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1 一般 1"}));
}

TEST_F(TekiyouTest, WithoutCodesNothingIsStoredAndTheUserIsTold) {
  EntryExchange[0].clear();
  EntryExchange[1].clear();
  Run([&](Ttekiyou& b) {
    b.BitBtn1->Click();
    EXPECT_EQ(b.ModalResult(), ui::mrNone);
    Key(Qt::Key_Escape);
  });
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "エンターキーを押してください。");
  EXPECT_EQ(Count("WWW", "tekiyou"), 0);
}

TEST_F(TekiyouTest, EnterOnAPairWithoutRowsStoresAnEmptyRankOne) {
  Run([](Ttekiyou&) { Key(Qt::Key_Return); });
  EXPECT_EQ(EntryExchange[8], "");
  EXPECT_EQ(Pair(), (std::vector<std::string>{"1  1"}));
}

TEST_F(TekiyouTest, UpOnTheFirstRowGoesToTheSearchAndDownComesBack) {
  AddText(1, "一");
  AddText(2, "二");
  Run([](Ttekiyou& b) {
    b.Table1->Last();
    Key(Qt::Key_Up);
    EXPECT_TRUE(b.DBGrid1->Focused());
    Key(Qt::Key_Up);
    EXPECT_TRUE(b.Edit1->Focused());
    Key(Qt::Key_Down);
    EXPECT_TRUE(b.DBGrid1->Focused());
    Key(Qt::Key_Escape);
  });
}

// The windows the voucher form opens are titled for the user, not with the program's names.
TEST_F(TekiyouTest, TheVoucherFormsBoxesAreTitledForTheUser) {
  const struct {
    std::function<ui::TForm*()> make;
    const char* caption;
  } windows[] = {
      {[] { return ui::TForm::Create<Ttekiyou>(nullptr); }, "摘要の選択"},
      {[] { return ui::TForm::Create<TShiwakeMem3>(nullptr); }, "仕訳雛型"},
      {[] { return ui::TForm::Create<Tdenpyo_Bhenkou>(nullptr); }, "伝票の部門変更"},
  };
  for (const auto& w : windows) {
    std::unique_ptr<ui::TForm> f(w.make());
    EXPECT_EQ(f->Caption(), w.caption) << f->Name();
  }
}

}  // namespace
}  // namespace app
