// The general ledger screen, driven as the main menu opens it: the account choice at the
// first activation, the footer, and a build that cannot start twice.
#include "app/books/U_motocyou.h"

#include <QTest>

#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_hojo_SEL2.h"
#include "app/core/U_kamoku_SEL.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

rtl::TDateTime D(int M, int Day) { return rtl::EncodeDate(2023, M, Day); }

class LedgerScreenTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    LedgerState = TLedgerState{};
    BumonKind = 1;
    BumonName = "本堂会計";
    SetPeriod(D(4, 1), D(6, 30));
    AddWorkAccount({"10100", "現金", 0, 1, 0, 0, 0, 100000});
    AddWorkAccount({"41000", "会費収入", 0, 2, 1});
    AddWorkAccount({"51000", "事務費", 0, 2, 0});
    for (const auto& [code, name, side] :
         {std::tuple{"10000", "流動資産", 0}, {"10100", "現金", 0}, {"41000", "会費収入", 1}, {"51000", "事務費", 0}})
      AddAccount(code, name, {{"FlgJ", int16_t(1)}, {"FlgC", int16_t(side)}, {"FlgA", int16_t(0)}});
    auto line = [&](int SNo, rtl::TDateTime Date, const char* Debit, const char* Credit, double Amount) {
      VoucherLine v;
      v.SNo = SNo;
      v.hizuke = Date;
      v.Lcode = Debit;
      v.Rcode = Credit;
      v.Lkingaku = v.Rkingaku = Amount;
      AddVoucherLine(v, "WWW");
    };
    line(1, D(4, 3), "10100", "41000", 20000);
    line(2, D(4, 3), "51000", "10100", 3000);
  }

  // Shows the screen modally; its first activation asks for the account, answered by
  // Pick on the picker. Act runs on the open screen, which then closes.
  void WithScreen(const std::string& Pick, const std::function<void(Tmotocyou&)>& Act) {
    auto* form = ui::TForm::Create<Tmotocyou>(nullptr);
    driver.AnswerModal<Tkamoku_SEL>([Pick](Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant(Pick)});
      p.Close();
    });
    driver.AnswerModal<Tmotocyou>([&](Tmotocyou& f) {
      Act(f);
      f.Close();
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }
};

TEST_F(LedgerScreenTest, FirstActivationChoosesTheAccountAndShowsItsLedger) {
  WithScreen("10100", [&](Tmotocyou& f) {
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】本堂会計");
    EXPECT_EQ(f.Edit1->Text(), "2023/04/01");
    EXPECT_EQ(f.Edit2->Text(), "2023/06/30");
    EXPECT_EQ(f.Edit3->Text(), "現金");
    EXPECT_EQ(f.Edit5->Text(), "2");
    EXPECT_EQ(f.LibEdit1->Text(), "20,000");
    EXPECT_EQ(f.LibEdit2->Text(), "3,000");
    EXPECT_EQ(f.LibEdit3->Text(), "117,000");
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_FALSE(f.Button7->Enabled());
    // The grid shows the ledger from its opening row.
    kolvex::comp::TKOLVEXTable& w = f.Builder().WTBL2();
    EXPECT_EQ(w.FieldByName("tekiyou1")->AsString(), "繰越");
    EXPECT_EQ(w.FieldByName("Bumonmei")->AsString(), "10100");
  });
  EXPECT_EQ(LedgerState.KamokuCode, "10100");
  EXPECT_EQ(LedgerState.Kind, 1);
}

TEST_F(LedgerScreenTest, NoSecondBuildWhileOneRuns) {
  WithScreen("10100", [&](Tmotocyou& f) {
    bool detached = false, disabled = false, refused = false;
    auto shown = f.Builder().OnTotals;
    f.Builder().OnTotals = [&](const TLedgerTotals& T) {
      detached = f.DBGrid1->DataSource() == nullptr;
      disabled = !f.Button1->Enabled() && !f.Button2->Enabled() && !f.Button3->Enabled() && !f.Button5->Enabled();
      // A click that the build's pause lets through starts nothing.
      refused = !f.BuildLedger(1);
      shown(T);
    };
    LedgerState.KamokuCode = "41000";
    EXPECT_TRUE(f.BuildLedger(1));
    EXPECT_TRUE(detached);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(f.Building());
    EXPECT_EQ(f.LibEdit2->Text(), "20,000");
    EXPECT_TRUE(f.Button1->Enabled());
    EXPECT_EQ(f.DBGrid1->DataSource(), f.DataSource1);
  });
}

TEST_F(LedgerScreenTest, SubAccountChoiceBuildsItsLedger) {
  AddWorkSubAccount("10100", "001", "本堂", 60000, 0, 0, 0);
  AddWorkSubAccount("10100", "002", "庫裏", 40000, 0, 0, 0);
  Exec("WWW", "UPDATE denpyou1 SET RHcode='002' WHERE SNo=2");
  WithScreen("10100", [&](Tmotocyou& f) {
    driver.AnswerModal<Thojo_SEL2>([](Thojo_SEL2& p) {
      p.Table1->FindKey({db::Variant("10100"), db::Variant("002")});
      p.Close();
    });
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    EXPECT_EQ(f.Edit3->Text(), "");
    EXPECT_EQ(f.Edit4->Text(), "庫裏");
    EXPECT_EQ(f.Edit5->Text(), "1");
    EXPECT_EQ(f.LibEdit2->Text(), "3,000");
    EXPECT_EQ(f.LibEdit3->Text(), "37,000");
    EXPECT_EQ(f.Builder().WTBL2().FieldByName("Bumonmei")->AsString(), "10100002");
  });
  EXPECT_EQ(LedgerState.Kind, 2);
  EXPECT_EQ(LedgerState.HojoCode, "002");
}

}  // namespace
}  // namespace app::testing
