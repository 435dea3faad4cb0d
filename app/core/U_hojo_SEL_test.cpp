// The two sub-account pickers over the work folder: choosing with Enter and double
// click, the restriction to one account, the account names and the digit jump of the
// second.
#include <gtest/gtest.h>

#include <QTest>

#include "app/core/U_hojo_SEL.h"
#include "app/core/U_hojo_SEL2.h"
#include "app/core/app_testing.h"
#include "engine/components/table.h"

namespace app {
namespace {

using testing::AppFixture;

// Drives both pickers with real key presses against a small chart in the work folder. SetUp adds
// three accounts and five sub-accounts in key order; each test then registers an answer with the
// driver before ShowModal, because the modal call blocks until that answer has closed the picker.
// The rows are read from the form's tables after the modal call and before Release.
class HojoSelTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    const struct {
      const char *code, *name;
      int side;
    } accounts[] = {{"11200", "普通預金", 0}, {"21100", "未払金", 1}, {"41100", "会費収入", 1}};
    for (const auto& a : accounts)
      AddRow("WWW", "kamoku", {{"code", a.code}, {"科目名", a.name}, {"FlgC", int32_t(a.side)}});
    const struct {
      const char *account, *code, *name;
    } subs[] = {{"11200", "001", "Ａ銀行"}, {"11200", "002", "Ｂ信金"}, {"21100", "001", "業者甲"},
                {"41100", "001", "東地区"}, {"41100", "002", "西地区"}};
    for (const auto& s : subs)
      AddRow("WWW", "hojokamoku", {{"kamoku_CD", s.account}, {"hojo_CD", s.code}, {"補助科目名", s.name}});
  }
};

TEST_F(HojoSelTest, FirstPickerChoosesWithinTheCallersRange) {
  auto* f = ui::TForm::Create<Thojo_SEL>(nullptr);
  f->Table1->Open();
  // The same one-field key as both bounds keeps the two rows of 11200 out of the five.
  f->Table1->SetRange({db::Variant(std::string("11200"))}, {db::Variant(std::string("11200"))});
  int rows = 0;
  driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL& p) {
    rows = p.Table1->RecordCount();
    // The cursor starts on 11200/001, so one step down reaches 002, Ｂ信金, which Enter then chooses.
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(f->Table1->FieldByName("補助科目名")->AsString(), "Ｂ信金");
  f->Release();
}

TEST_F(HojoSelTest, SecondPickerNamesTheAccountsAndJumpsToTheTypedCode) {
  auto* f = ui::TForm::Create<Thojo_SEL2>(nullptr);
  std::vector<std::string> shown;
  std::string afterJump, afterKey;
  driver.AnswerModal<Thojo_SEL2>([&](Thojo_SEL2& p) {
    // Walking Table1 to its end checks the lookup name row by row; the cursor must then go back to
    // the first row before the jump is tried.
    for (p.Table1->First(); !p.Table1->Eof(); p.Table1->Next())
      shown.push_back(p.Table1->FieldByName("kamokumei")->AsString() + " " +
                      p.Table1->FieldByName("補助科目名")->AsString());
    p.Table1->First();
    Type("4");
    // This Enter spends the pending "4": the nearest account code is 41100, whose first
    // sub-account is 東地区, and the modal result stays mrNone.
    Key(Qt::Key_Return);
    afterJump = p.Table1->FieldByName("補助科目名")->AsString();
    EXPECT_EQ(p.ModalResult(), ui::mrNone);
    Type("a");  // no digits pending: one row down
    afterKey = p.Table1->FieldByName("補助科目名")->AsString();
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  EXPECT_EQ(shown, (std::vector<std::string>{"普通預金 Ａ銀行", "普通預金 Ｂ信金", "未払金 業者甲",
                                             "会費収入 東地区", "会費収入 西地区"}));
  EXPECT_EQ(afterJump, "東地区");
  EXPECT_EQ(afterKey, "西地区");
  // The account of the chosen row, as the books read it.
  EXPECT_EQ(f->Table3->FieldByName("科目名")->AsString(), "会費収入");
  EXPECT_EQ(f->Table3->FieldByName("FlgC")->AsInteger(), 1);
  f->Release();
}

TEST_F(HojoSelTest, EscapeClosesEitherPickerWhereItStands) {
  auto* first = ui::TForm::Create<Thojo_SEL>(nullptr);
  first->Table1->Open();
  driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL& p) {
    // Without a range the last row is 41100/002; Escape must cancel and leave the cursor there.
    p.Table1->Last();
    Key(Qt::Key_Escape);
  });
  EXPECT_EQ(first->ShowModal(), ui::mrCancel);
  EXPECT_EQ(first->Table1->FieldByName("補助科目名")->AsString(), "西地区");
  first->Release();
  auto* second = ui::TForm::Create<Thojo_SEL2>(nullptr);
  driver.AnswerModal<Thojo_SEL2>([&](Thojo_SEL2& p) {
    p.Table1->First();
    Key(Qt::Key_Escape);
  });
  EXPECT_EQ(second->ShowModal(), ui::mrCancel);
  EXPECT_EQ(second->Table1->FieldByName("補助科目名")->AsString(), "Ａ銀行");
  second->Release();
}

}  // namespace
}  // namespace app
