// The general ledger's voucher correction after a real aggregation: from a summary
// department the voucher opens in its line's own department, the corrected journal is
// aggregated again and the ledger rebuilt on the same row; an error in the voucher form
// still brings the department, the work header and the window back.
#include <QTest>

#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/U_motocyou.h"
#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3.h"
#include "engine/components/table.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

// Department 4 "別院" sums the input departments 1 "本堂" and 2 "庫裏". 10100 現金 comes
// into the year with 60,000 in department 1 and 40,000 in department 2:
//   V1 2024-04-03 10100/41000 20,000 department 1
//   V2 2024-04-03 52100/10100  3,000 department 1
//   V3 2024-06-10 10100/41000 50,000 department 2
// The ledger of 10100 over 2024-04-01 to 2024-06-30: opening 100,000; 117,000 after
// V2; 167,000 after V3; total 70,000 / 3,000 / 167,000.
class LedgerVoucherTest : public JournalAggregateFixture {
 protected:
  void SetUp() override {
    JournalAggregateFixture::SetUp();
    auto yen = [](double v) { return db::Variant(db::DoubleToCurrency(v)); };
    SetDeptAccount(1, "10100", {{"期首繰越", yen(60000)}});
    SetDeptAccount(2, "10100", {{"期首繰越", yen(40000)}});
    AddVoucher(1, 1, "10100", "41000", 20000, "会費", rtl::EncodeDate(2024, 4, 3));
    AddVoucher(2, 1, "52100", "10100", 3000, "文具", rtl::EncodeDate(2024, 4, 3));
    AddVoucher(3, 2, "10100", "41000", 50000, "寄付", rtl::EncodeDate(2024, 6, 10));
    MarkMembers({1, 2});
    LedgerState = TLedgerState{};
    kikan1B = ui::TForm::Create<Tkikan1B>(nullptr);
    SetStartForm("Tkikan1B", kikan1B);
    Aggregate(4);
  }

  // The main menu's order for a department: made current, the period dialog's run, then
  // the screen.
  void Aggregate(int Department) {
    OpenBooks(Department);
    SetWorkPeriod(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2024, 6, 30));
    driver.AnswerModal<Tkikan1B>([](Tkikan1B& f) { ClickControl(f.Button1); });
    ASSERT_EQ(kikan1B->ShowModal(), ui::mrOk);
  }
  void TearDown() override {
    SetStartForm("Tkikan1B", nullptr);
    kikan1B->Release();
    kikan1B = nullptr;
    JournalAggregateFixture::TearDown();
  }

  // Answers the voucher form by changing the first line's amount to Amount and saving.
  void CorrectFirstLine(const char* Amount) {
    driver.AnswerModal<TInput3>([Amount](TInput3& v) {
      db::TDataSet& w = *v.DenpyoWTB;
      w.CheckBrowseMode();
      w.First();
      w.Edit();
      w.FieldByName("LKingaku")->SetAsString(Amount);
      w.FieldByName("RKingaku")->SetAsString(Amount);
      w.Post();
      v.BitBtn6CliCk();
      v.Close();
    });
  }

  // Shows the ledger of 10100 and runs Act on it while it is open.
  void WithLedger(const std::function<void(Tmotocyou&)>& Act) {
    auto* form = ui::TForm::Create<Tmotocyou>(nullptr);
    driver.AnswerModal<Tkamoku_SEL>([](Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant("10100")});
      p.Close();
    });
    ShowModally(driver, form, Act);
  }

  static void GoToVoucher(Tmotocyou& f, int No) {
    ASSERT_TRUE(f.Builder().WTBL2().Locate("Denpyou_No", db::Variant(int32_t(No)), {}));
  }

  std::string WorkHeadName() { return Value("WWW", "SELECT * FROM head", "施設名"); }
};

TEST_F(LedgerVoucherTest, ACorrectionFromASummaryDepartmentOpensInTheLinesDepartmentAndRebuildsOnTheSameRow) {
  WithLedger([&](Tmotocyou& f) {
    ASSERT_EQ(f.LibEdit3->Text(), "167,000");
    ASSERT_EQ(f.LibEdit1->Text(), "70,000");
    GoToVoucher(f, 3);
    const int row = f.Builder().WTBL2().FieldByName("SNo")->AsInteger();
    bool hidden = false;
    std::string opened;
    int mode = -1, department = -1;
    driver.AnswerModal<TInput3>([&](TInput3& v) {
      hidden = !f.Visible();
      opened = DenpyoNoToOpen;
      mode = VoucherEntryFlag;
      department = BumonID;
      db::TDataSet& w = *v.DenpyoWTB;
      w.CheckBrowseMode();
      w.First();
      ASSERT_EQ(w.FieldByName("LKingaku")->AsString(), "50000");
      w.Edit();
      w.FieldByName("LKingaku")->SetAsString("40000");
      w.FieldByName("RKingaku")->SetAsString("40000");
      w.Post();
      v.BitBtn6CliCk();
      v.Close();
    });
    QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
    EXPECT_TRUE(driver.Boxes().empty()) << driver.Boxes().back().Text;
    EXPECT_TRUE(hidden);
    EXPECT_EQ(opened, "3");
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(department, 2);
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(BumonID, 4);
    EXPECT_EQ(BumonCode, "4");
    EXPECT_EQ(BumonKind, 0);
    // Aggregated again: 100,000 + 20,000 - 3,000 + 40,000.
    EXPECT_EQ(f.LibEdit1->Text(), "60,000");
    EXPECT_EQ(f.LibEdit2->Text(), "3,000");
    EXPECT_EQ(f.LibEdit3->Text(), "157,000");
    kolvex::comp::TKOLVEXTable& w = f.Builder().WTBL2();
    EXPECT_EQ(w.FieldByName("SNo")->AsInteger(), row);
    EXPECT_EQ(w.FieldByName("Denpyou_No")->AsInteger(), 3);
    EXPECT_EQ(w.FieldByName("Lkingaku")->AsString(), "40000");
    EXPECT_EQ(w.FieldByName("zandaka")->AsString(), "157000");
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
  });
  EXPECT_EQ(Value("WWW", "SELECT * FROM kamoku WHERE code='10100'", "残高合計"), "157000");
}

TEST_F(LedgerVoucherTest, AnErrorInTheVoucherFormStillRestoresTheDepartmentTheHeaderAndTheWindow) {
  ASSERT_EQ(WorkHeadName(), "別院");
  WithLedger([&](Tmotocyou& f) {
    GoToVoucher(f, 3);
    driver.AnswerModal<TInput3>([&](TInput3&) {
      // The user changes to department 2 in the voucher form, then something fails.
      ASSERT_TRUE(SelectDepartment(2));
      ASSERT_EQ(WorkHeadName(), "庫裏");
      throw rtl::Exception("書き込みに失敗しました。");
    });
    QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, "書き込みに失敗しました。");
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(BumonID, 4);
    EXPECT_EQ(BumonCode, "4");
    EXPECT_EQ(BumonKind, 0);
    EXPECT_EQ(BumonName, "別院");
    EXPECT_EQ(SelectedBumonID, 4);
    EXPECT_TRUE(DM->head->Active());
    EXPECT_EQ(WorkHeadName(), "別院");
    // The ledger stays as it was.
    EXPECT_EQ(f.LibEdit3->Text(), "167,000");
  });
}

// An input department's ledger reads the work journal made again from the corrected
// journal; the balance before the period comes only from the next aggregation.
TEST_F(LedgerVoucherTest, ACorrectionInAnInputDepartmentRebuildsItsWorkJournal) {
  Aggregate(1);
  WithLedger([&](Tmotocyou& f) {
    ASSERT_EQ(f.LibEdit3->Text(), "77,000");  // 60,000 + 20,000 - 3,000
    GoToVoucher(f, 1);
    CorrectFirstLine("25000");
    QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
    EXPECT_TRUE(driver.Boxes().empty()) << driver.Boxes().back().Text;
    EXPECT_EQ(BumonID, 1);
    EXPECT_EQ(f.LibEdit1->Text(), "25,000");
    EXPECT_EQ(f.LibEdit3->Text(), "82,000");
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Denpyou_No")->AsInteger(), 1);
  });
  EXPECT_EQ(Count("WWW", "denpyou1"), 2) << "department 1's lines only";
}

}  // namespace
}  // namespace app::testing
