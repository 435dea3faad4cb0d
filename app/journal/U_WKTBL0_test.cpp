// The account learning boxes: codes learned move to rank 1, the debit box keeps 21
// accounts, the keys and buttons hand back the row or the picker's account, a delete
// closes the ranks up.
#include "app/journal/U_WKTBL0.h"

#include <gtest/gtest.h>

#include "app/core/FormRegistry.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_WKTBL1.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Drives the two learning boxes as a user would and checks what they leave in EntryExchange and in
// the tables WKTBL0 and WKTBL1. A test first fills a box through LearnCode, then queues its
// answers with AnswerModal, and then calls ShowModal, which runs them; the answers must be queued
// first because ShowModal does not return until the box closes. Where the picker opens, a second
// answer is queued for it. The fixture supplies the accounts for the names and registers the
// picker form; Ranks turns query rows into text that can be compared.
class LearnBoxTest : public testing::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // Codes outside kamoku, such as A0001, have no name; tests that check a name use one of these
    // four.
    for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{
             {"10100", "現金"}, {"21000", "未払金"}, {"52100", "消耗品費"}, {"52200", "通信費"}})
      AddRow("WWW", "kamoku", {{"code", code}, {"科目名", name}});
  }

  // code1 (debit box) or code1/code2 (credit box) in rank order, with the ranks.
  std::vector<std::string> Ranks(const std::string& SQL) {
    std::vector<std::string> out;
    for (const testing::Row& r : QueryRows("WWW", SQL)) {
      std::string line;
      // The columns come out in name order, not in the order of the Select: renNo, code1 is
      // compared as "code1=A0001 renNo=1".
      for (const auto& [name, value] : r) line += (line.empty() ? "" : " ") + name + "=" + value;
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> DebitRanks() { return Ranks("Select renNo, code1 From WKTBL0 Order By renNo"); }

  // As a member, the registration lasts as long as the test object, so PickFromList finds the name
  // registered during ShowModal.
  TScopedFormRegistration picker{"Tkamoku_SEL",
                                 [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<Tkamoku_SEL>(Owner); }};
};

// After A0001 and B0002 the ranks are B 1, A 2. Learning A0001 again moves its row to 1 and pushes
// B0002 to 2, without a third row.
TEST_F(LearnBoxTest, DebitCodesUsedInTurnRankTheLastUsedFirst) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  for (const char* code : {"A0001", "B0002", "A0001"}) box->LearnCode(code);
  box->Release();
  EXPECT_EQ(DebitRanks(), (std::vector<std::string>{"code1=A0001 renNo=1", "code1=B0002 renNo=2"}));
}

// The codes run from 10001 to 10022. The first 21 all fit; the 22nd finds 21 rows, so rank 21,
// which is 10001, goes before 10022 is added.
TEST_F(LearnBoxTest, TheTwentySecondDistinctDebitAccountDropsTheLeastRecentlyUsed) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  for (int i = 1; i <= 22; ++i) box->LearnCode(std::to_string(10000 + i));
  box->Release();
  const std::vector<std::string> ranks = DebitRanks();
  ASSERT_EQ(ranks.size(), 21u);
  EXPECT_EQ(ranks.front(), "code1=10022 renNo=1");
  EXPECT_EQ(ranks.back(), "code1=10002 renNo=21") << "10001, used first, is gone";
}

TEST_F(LearnBoxTest, EnterHandsBackTheRowUnderTheCursorAndEscHandsBackNothing) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  box->LearnCode("52100");
  box->LearnCode("10100");
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0& b) {
    // 10100 was learned last and has rank 1, so one step down reaches 52100 at rank 2.
    b.Table1->Next();
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(box->ShowModal(), ui::mrOk);
  EXPECT_EQ(EntryExchange[0], "52100");
  EXPECT_EQ(EntryExchange[4], "消耗品費");
  // The slots still hold 52100 from the first showing, so finding them empty afterwards proves
  // that Escape clears them.
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0&) { Key(Qt::Key_Escape); });
  box->ShowModal();
  EXPECT_EQ(EntryExchange[0], "");
  EXPECT_EQ(EntryExchange[4], "");
  box->Release();
}

TEST_F(LearnBoxTest, TypedDigitsAndEnterOpenThePickerOnTheFirstCodeFromThem) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  box->LearnCode("10100");
  std::string pickerCode;
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0&) {
    // A single digit is enough: "5" sorts before "52000", the first code at or after it, so the
    // picker opens there.
    Type("5");
    Key(Qt::Key_Return);
  });
  driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& p) {
    pickerCode = p.Table1->FieldByName("code")->AsString();
    p.Table1->Next();  // the user moves on to 52100
    p.SetModalResult(ui::mrOk);
  });
  EXPECT_EQ(box->ShowModal(), ui::mrOk);
  EXPECT_EQ(pickerCode, "52000");
  EXPECT_EQ(EntryExchange[0], "52100");
  EXPECT_EQ(EntryExchange[4], "消耗品費");
  // The buffer is emptied on the next activation: Enter takes the row again.
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0&) { Key(Qt::Key_Return); });
  box->ShowModal();
  EXPECT_EQ(EntryExchange[0], "10100");
  box->Release();
}

TEST_F(LearnBoxTest, EscapeInThePickerLeavesTheBoxOpenAsItWas) {
  // The picker left with Escape handed back the row under its cursor and closed the box.
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  box->LearnCode("10100");
  bool openAfterPicker = false;
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0& b) {
    Type("5");
    Key(Qt::Key_Return);
    // mrNone means the box has not been told to close. It is noted here, inside the answer,
    // because the next Enter does close it.
    openAfterPicker = b.ModalResult() == ui::mrNone;
    Key(Qt::Key_Return);  // the box's own row
  });
  driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL&) { Key(Qt::Key_Escape); });
  EXPECT_EQ(box->ShowModal(), ui::mrOk);
  EXPECT_TRUE(openAfterPicker);
  EXPECT_EQ(EntryExchange[0], "10100");
  EXPECT_EQ(EntryExchange[4], "現金");
  box->Release();
}

TEST_F(LearnBoxTest, ListButtonOpensThePickerOnTheCurrentCode) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  // 21000 is the single learned row and so the current one; the button passes its code to the
  // picker, which opens on it without any typed digits.
  box->LearnCode("21000");
  std::string pickerCode;
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0& b) { b.BitBtn1->Click(); });
  driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& p) {
    pickerCode = p.Table1->FieldByName("code")->AsString();
    p.SetModalResult(ui::mrOk);
  });
  box->ShowModal();
  box->Release();
  EXPECT_EQ(pickerCode, "21000");
  EXPECT_EQ(EntryExchange[0], "21000");
  EXPECT_EQ(EntryExchange[4], "未払金");
}

TEST_F(LearnBoxTest, DeletingClosesTheRanksUpAndTheOnlyRowEmptiesTheTable) {
  auto* box = ui::TForm::Create<TWKTBL0>(nullptr);
  // Learned in this order, the ranks are 52100 1, 21000 2, 10100 3. Deleting the first leaves 2
  // and 3, which close up to 1 and 2.
  for (const char* code : {"10100", "21000", "52100"}) box->LearnCode(code);
  driver.AnswerModal<TWKTBL0>([&](TWKTBL0& b) {
    b.Table1->First();  // 52100, rank 1
    b.BitBtn3->Click();
    b.BitBtn2->Click();
  });
  EXPECT_EQ(box->ShowModal(), ui::mrCancel);
  EXPECT_EQ(DebitRanks(), (std::vector<std::string>{"code1=21000 renNo=1", "code1=10100 renNo=2"}));
  EXPECT_EQ(EntryExchange[0], "");

  driver.AnswerModal<TWKTBL0>([&](TWKTBL0& b) {
    b.BitBtn3->Click();
    b.BitBtn3->Click();
    b.BitBtn3->Click();  // on an empty table: nothing
    b.BitBtn2->Click();
  });
  box->ShowModal();
  box->Release();
  EXPECT_EQ(Count("WWW", "WKTBL0"), 0);
}

TEST_F(LearnBoxTest, CreditBoxRanksPerDebitCodeAndShowsOnlyThatDebitCode) {
  auto* box = ui::TForm::Create<TWKTBL1>(nullptr);
  // The two debit codes are learned in turn to show that their ranks do not mix: Y0001 becomes 1
  // and X0001 2 under B0001, while A0001 keeps its own 1 and 2.
  box->LearnCode("B0001", "X0001");
  box->LearnCode("A0001", "C0001");
  box->LearnCode("A0001", "D0001");
  box->LearnCode("B0001", "Y0001");
  EXPECT_EQ(Ranks("Select code1, renNo, code2 From WKTBL1 Order By code1, renNo"),
            (std::vector<std::string>{"code1=A0001 code2=D0001 renNo=1", "code1=A0001 code2=C0001 renNo=2",
                                      "code1=B0001 code2=Y0001 renNo=1", "code1=B0001 code2=X0001 renNo=2"}));
  box->SetDebitCode("A0001");
  std::vector<std::string> shown;
  driver.AnswerModal<TWKTBL1>([&](TWKTBL1& b) {
    for (b.Table1->First(); !b.Table1->Eof(); b.Table1->Next())
      shown.push_back(b.Table1->FieldByName("code2")->AsString());
    b.Table1->First();
    b.BitBtn3->Click();  // D0001 goes; C0001 becomes rank 1
    Key(Qt::Key_Return);
  });
  box->ShowModal();
  box->Release();
  EXPECT_EQ(shown, (std::vector<std::string>{"D0001", "C0001"}));
  EXPECT_EQ(EntryExchange[1], "C0001");
  EXPECT_EQ(EntryExchange[5], "") << "a code not in kamoku has no name";
  // Deleting D0001 moves C0001 up within A0001; the rows of B0001 keep their ranks because the
  // range hid them from the renumbering.
  EXPECT_EQ(Ranks("Select code1, renNo, code2 From WKTBL1 Order By code1, renNo"),
            (std::vector<std::string>{"code1=A0001 code2=C0001 renNo=1", "code1=B0001 code2=Y0001 renNo=1",
                                      "code1=B0001 code2=X0001 renNo=2"}));
}

}  // namespace
}  // namespace app
