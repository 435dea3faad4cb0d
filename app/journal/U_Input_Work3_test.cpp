// The budget pop-up: budget, executed amount and difference of an expense account, the
// opening balance, change and balance of a balance-sheet account, each from the saved
// lines of the one department; nothing found shows zeros; any key closes it.
#include "app/journal/U_Input_Work3.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/journal/journal_testing.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

class InputWork3Test : public testing::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    SetDeptAccount(2, "52100", {{"予算", db::Variant(rtl::Currency{120000LL * rtl::Currency::Scale})}});
    SetDeptAccount(2, "10100", {{"期首繰越", db::Variant(rtl::Currency{300000LL * rtl::Currency::Scale})}});
    SetDeptAccount(2, "41000", {{"予算", db::Variant(rtl::Currency{500000LL * rtl::Currency::Scale})}});
    using L = testing::JournalLine;
    // Department 2: 52100 debits 45,000 and 12,500, a credit of 2,500; cash debits 80,000
    // and credits 25,500. Department 0 and 1 lines must not count.
    AddLine(L{.SNo = 1, .Sub_No = 1, .Lcode = "52100", .Lkingaku = 45000, .Rcode = "10100", .Rkingaku = 25500, .FlgT = 2});
    AddLine(L{.SNo = 1, .Sub_No = 2, .Lcode = "52100", .Lkingaku = 12500, .FlgT = 2});
    AddLine(L{.SNo = 2, .Sub_No = 1, .Lcode = "10100", .Lkingaku = 80000, .Rcode = "52100", .Rkingaku = 2500, .FlgT = 2});
    AddLine(L{.SNo = 3, .Sub_No = 1, .Lcode = "52100", .Lkingaku = 10000, .Rcode = "10100", .Rkingaku = 10000, .FlgT = 0});
    AddLine(L{.SNo = 4, .Sub_No = 1, .Lcode = "52100", .Lkingaku = 7000, .FlgT = 1});
  }

  struct Shown {
    std::string department, account, captions, amounts;
    bool operator==(const Shown&) const = default;
  };
  Shown Show(TInput_Work3& Form, const std::string& Code, int Department) {
    Form.keyCode = Code;
    Form.BumonNo = Department;
    Shown s;
    driver.AnswerModal<TInput_Work3>([&](TInput_Work3& f) {
      s = {f.Label2->Caption(), f.Label4->Caption(),
           f.Label5->Caption() + "|" + f.Label6->Caption() + "|" + f.Label7->Caption(),
           f.Kin1->Caption() + "|" + f.Kin2->Caption() + "|" + f.Kin3->Caption()};
      QTest::keyClick(f.Widget(), Qt::Key_Return);
    });
    EXPECT_EQ(Form.ShowModal(), ui::mrOk);
    return s;
  }
};

TEST_F(InputWork3Test, ShowsTheDepartmentsAmountsOfEachKindOfAccount) {
  auto* f = ui::TForm::Create<TInput_Work3>(nullptr);
  EXPECT_EQ(f->Label5->Caption() + "|" + f->Label6->Caption() + "|" + f->Label7->Caption(),
            "予　　　算|累　計　額|予 算 差 異");
  EXPECT_EQ(Show(*f, "52100", 2), (Shown{"  2 庫裏", "52100 消耗品費", "予　　　算|執　行　額|差　　　異",
                                         "120,000|55,000|65,000"}));
  EXPECT_EQ(Show(*f, "10100", 2), (Shown{"  2 庫裏", "10100 現金", "期首繰越|増 減 額|残高合計",
                                         "300,000|54,500|354,500"}));
  // An income account (credit side): nothing booked, the budget stays whole.
  EXPECT_EQ(Show(*f, "41000", 2).amounts, "500,000|0|500,000");
  // Not found: zeros, the captions of the last account found, the code without a name.
  EXPECT_EQ(Show(*f, "99999", 2), (Shown{"  2 庫裏", "99999 ", "予　　　算|執　行　額|差　　　異", "0|0|0"}));
  EXPECT_EQ(Show(*f, "52100", 9).department, "") << "an unknown department";
  f->Release();
}

TEST_F(InputWork3Test, OtherEditionsTakeTheBudgetAndNameFromTheSecondPlan) {
  AddRow("AAA", "Mkamoku2", {{"B_ID", int16_t(2)}, {"SNo", int32_t(1)}, {"FlgC", int16_t(0)}, {"code", std::string("52100")},
                              {"科目名", std::string("事務 消耗品費")},
                              {"予算", db::Variant(rtl::Currency{60000LL * rtl::Currency::Scale})}});
  EditionCode = "Ezpenz1";
  auto* f = ui::TForm::Create<TInput_Work3>(nullptr);
  const Shown s = Show(*f, "52100", 2);
  f->Release();
  EXPECT_EQ(s.account, "52100 事務消耗品費");
  EXPECT_EQ(s.amounts, "60,000|55,000|5,000");
}

TEST_F(InputWork3Test, AnyCharacterKeyCloses) {
  auto* f = ui::TForm::Create<TInput_Work3>(nullptr);
  f->keyCode = "52100";
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_A, Qt::Key_5}) {
    driver.AnswerModal<TInput_Work3>([&](TInput_Work3& w) { QTest::keyClick(w.Widget(), key); });
    EXPECT_NE(f->ShowModal(), ui::mrNone) << key;
  }
  f->Release();
}

}  // namespace
}  // namespace app
