// The voucher form's tools command driven as a user does: the tools shown over the form,
// a department change run in them, and the form back in new mode over the renumbered
// journal.
#include <gtest/gtest.h>

#include <QTest>

#include "app/core/FormRegistry.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work2.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/journal_testing.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::JournalFixture;
using testing::Row;

// Sends a real mouse press and release to the middle of the control, so the click travels through
// the widget's event handling instead of calling the handler directly.
void Click(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}

class VoucherToolsTest : public JournalFixture {
 protected:
  // Button7Click creates the tools window by this registered name, so the name must be known
  // before a test clicks the button.
  TScopedFormRegistration tools{"TInput_Work2", [](db::TComponent* Owner) -> ui::TForm* {
                                  return ui::TForm::Create<TInput_Work2>(Owner);
                                }};
};

TEST_F(VoucherToolsTest, ADepartmentChangeInTheToolsRenumbersAndTheFormStartsTheNextVoucher) {
  // Each department numbers within its own block of 10,000: department 1 from 10001, department 2
  // from 20001.
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100, "本堂一", EncodeDate(2024, 5, 1));
  AddVoucher(10002, 1, "52100", "10100", 200, "本堂二", EncodeDate(2024, 5, 2));
  AddVoucher(20001, 2, "52100", "10100", 300, "庫裏一", EncodeDate(2024, 5, 1));
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    ASSERT_TRUE(f.Button7->Enabled());
    EXPECT_EQ(f.EditEx1->Text(), "10003");
    // Each answer is set up before the click that needs it, since a modal form holds up the
    // clicking code until it closes.
    driver.AnswerModal<TInput_Work2>([&](TInput_Work2& t) {
      driver.AnswerModal<Tdenpyo_Bhenkou>([&](Tdenpyo_Bhenkou& b) {
        // Both ends are 10002, so that voucher alone changes department.
        b.Edit1->SetText("10002");
        b.Edit2->SetText("10002");
        b.ComboBox2->SetItemIndex(3);  // department 2
        driver.AnswerBox(ui::mrYes);
        Click(b.Button7);
        b.SetModalResult(ui::mrOk);
      });
      Click(t.Button12);
      EXPECT_NE(t.ModalResult(), ui::mrNone) << "the renumbering closes the tools";
    });
    Click(f.Button7);
    EXPECT_EQ(f.Label12->Caption(), "新規登録モード");
    EXPECT_EQ(f.EditEx1->Text(), "10002") << "department 1 now holds one voucher";
  });
  std::vector<std::string> got;
  for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + " " + r.at("FlgT") + " " + r.at("tekiyou1"));
  // The moved voucher takes the number after 20001, and its text 本堂二 shows that 20002 is the
  // former 10002.
  EXPECT_EQ(got, (std::vector<std::string>{"10001 1 本堂一", "20001 2 庫裏一", "20002 2 本堂二"}));
  ASSERT_EQ(driver.Boxes().size(), 1u) << "the renumbering asks nothing after a department change";
  EXPECT_EQ(driver.Boxes()[0].Text, "伝票の部門を変更します。");
}

TEST_F(VoucherToolsTest, ClosingTheToolsWithEscapeOpensThePickersAgainWithoutAnError) {
  // Closing the tools showed "KOLVEX Engine Error # 11013 Access denied to table or
  // backup file 'kamoku'" as the pickers' tables were opened again.
  RegisterJournalForms();
  OpenBooks(1);
  WithVoucherForm([&](TInput3& f) {
    driver.AnswerModal<TInput_Work2>([&](TInput_Work2&) { Key(Qt::Key_Escape); });
    f.Button7->SetFocus();
    Key(Qt::Key_Return);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(driver.Boxes().empty()) << driver.Boxes().front().Text;
    auto* picker = dynamic_cast<Tkamoku_SEL*>(f.AuxiliaryForm("Tkamoku_SEL"));
    ASSERT_NE(picker, nullptr);
    // Button7Click closes this table before the tools open and reopens it after FormShow has
    // refilled the work table.
    EXPECT_TRUE(picker->Table1->Active()) << "the account picker's table is open again";
  });
  // A failed ASSERT in the lambda above leaves only the lambda, so this still runs.
  UnregisterJournalForms();
}

}  // namespace
}  // namespace app
