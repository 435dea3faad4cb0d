// The voucher form's templates command: in new mode a chosen template's lines appear in
// the grid with their total and tax captions; in correction mode the template form
// registers the voucher on screen.
#include <gtest/gtest.h>

#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work3.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

class VoucherTemplatesTest : public testing::JournalFixture {
 protected:
  void WithForm(const std::function<void(TInput3&)>& Act) {
    TInput3* form = ui::TForm::Create<TInput3>(nullptr);
    driver.AnswerModal<TInput3>([&](TInput3& f) {
      Act(f);
      // The template's lines are not saved: the form asks before dropping them.
      if (f.HasTypedLines()) driver.AnswerBox(ui::mrYes);
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
  }
};

TEST_F(VoucherTemplatesTest, AChosenTemplateFillsTheGridWithItsTotalAndTaxCaptions) {
  OpenBooks(1);
  AddRow("WWW", "DMemH", {{"GID", int32_t(1)}, {"ID", int32_t(5)}, {"Name", std::string("月例")}});
  auto line = [&](int Sub, const char* L, double Amount, int Tax) {
    AddRow("WWW", "DMem", {{"GID", int32_t(1)}, {"SNo", int32_t(5)}, {"Sub_No", int32_t(Sub)}, {"Lcode", std::string(L)},
                           {"Lkingaku", db::Variant(rtl::Currency{static_cast<int64_t>(Amount * rtl::Currency::Scale)})},
                           {"LflgS", int16_t(Tax)}, {"Rcode", std::string("10100")},
                           {"Rkingaku", db::Variant(rtl::Currency{static_cast<int64_t>(Amount * rtl::Currency::Scale)})},
                           {"FlgT", int16_t(1)}});
  };
  line(3, "52100", 3300, 1);
  line(6, "52200", 1100, 1);
  WithForm([&](TInput3& f) {
    EXPECT_EQ(f.BitBtn8->Caption(), "雛型読出");
    bool chooseShown = false, registerShown = true;
    driver.AnswerModal<TShiwakeMem3>([&](TShiwakeMem3& m) {
      chooseShown = m.BitBtn2->Visible();
      registerShown = m.BitBtn3->Visible();
      m.BitBtn2->Click();
    });
    f.BitBtn8->Click();
    EXPECT_TRUE(chooseShown);
    EXPECT_FALSE(registerShown);
    std::vector<std::string> rows;
    for (f.DenpyoWTB->First(); !f.DenpyoWTB->Eof(); f.DenpyoWTB->Next()) {
      const std::string code = f.DenpyoWTB->FieldByName("Lcode")->AsString();
      if (code.empty()) continue;
      rows.push_back(code + " " + f.DenpyoWTB->FieldByName("LKingaku")->AsString() + " " +
                     f.DenpyoWTB->FieldByName("LflgF")->AsString() + " [" +
                     f.DenpyoWTB->FieldByName("LkubunS")->AsString() + "]");
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 11), "52100 3300 ");
    EXPECT_EQ(rows[1].substr(0, 11), "52200 1100 ");
    EXPECT_NE(rows[0].find("1 ["), std::string::npos) << "the tax flag from the tax class: " << rows[0];
    EXPECT_EQ(rows[0].find("[]"), std::string::npos) << "a tax caption: " << rows[0];
    EXPECT_EQ(rtl::Trim(f.Lkei->Text()), "4,400");
  });
}

// A double-click on either account name shows that account's budget for the department
// of a new voucher; a click on the pop-up's check box goes back to the day field.
TEST_F(VoucherTemplatesTest, NameDoubleClicksOpenTheBudgetOfTheirAccountAndTheCheckBoxGoesToTheDay) {
  OpenBooks(1);
  WithForm([&](TInput3& f) {
    f.DenpyoWTB->First();
    f.DenpyoWTB->Edit();
    f.DenpyoWTB->FieldByName("Lcode")->SetAsString("52100");
    f.DenpyoWTB->FieldByName("Rcode")->SetAsString("10100");
    f.DenpyoWTB->Post();
    std::vector<std::string> shown;
    for (int i = 0; i < 2; ++i) {
      driver.AnswerModal<TInput_Work3>([&](TInput_Work3& p) {
        shown.push_back(p.keyCode + "/" + std::to_string(p.BumonNo));
        p.Close();
      });
    }
    QTest::mouseDClick(f.L2->Widget(), Qt::LeftButton);
    QTest::mouseDClick(f.R2->Widget(), Qt::LeftButton);
    EXPECT_EQ(shown, (std::vector<std::string>{"52100/" + std::to_string(BumonID), "10100/" + std::to_string(BumonID)}));
    f.L5->SetFocus();
    f.CheckBox3->Click();
    EXPECT_TRUE(f.Edit6->Focused());
  });
}

}  // namespace
}  // namespace app
