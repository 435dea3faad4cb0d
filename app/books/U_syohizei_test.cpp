// The general-method tax dialog: the period it stores, the work journal of one or of the
// marked departments, the three work tables with their tax figures, and a run that fails
// or is clicked again midway.
#include "app/books/U_syohizei.h"

#include <QAbstractSpinBox>
#include <QTest>
#include <optional>
#include <random>

#include "app/books/books_testing.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/SiteAddress.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

using rtl::EncodeDate;

constexpr const char* kStraddle =
    "2019年10月1日をまたぐ期間です。9月30日までと10月1日からに分けて計算してください。";

class TaxDialogTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    ZeiSwitchDate = EncodeDate(2019, 10, 1);
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1, {{"F11", int32_t(1)}});
    AddDepartment(2, "墓地", true, 1, {{"F11", int32_t(1)}});
    AddDepartment(3, "会館", true, 1, {{"F11", int32_t(0)}});
    for (int b = 0; b <= 3; ++b) {
      Account(b, "11100", "現　金", 1, 0);
      Account(b, "41000", "寄付 金収入", 2, 1);
      Account(b, "42000", "会費収入", 2, 1);
      Account(b, "51000", "消耗品費", 2, 0);
      Account(b, "52000", "食　糧　費", 2, 0);
    }
    SetPeriod(EncodeDate(2019, 4, 1), EncodeDate(2020, 3, 31));
  }

  void Account(int Bumon, const char* Code, const char* Name, int FlgB, int FlgC) {
    AddDeptAccount(Bumon, Code, Name, {{"FlgB", int16_t(FlgB)}, {"FlgC", int16_t(FlgC)}});
  }

  // A line of the year journal; an empty class stays empty.
  struct Line {
    int SNo = 1, Sub_No = 1;
    rtl::TDateTime date = EncodeDate(2019, 10, 15);
    std::string debit, credit;
    double amount = 0;
    std::optional<int> Lcls, Rcls;
    int dept = 1;
    std::string text1 = "摘要", text2 = "";
  };
  void AddLine(const Line& L) {
    FieldValues v = {{"SNo", int32_t(L.SNo)},
                     {"Sub_No", int32_t(L.Sub_No)},
                     {"hizuke", db::Variant::Date(L.date)},
                     {"Lcode", L.debit},
                     {"Rcode", L.credit},
                     {"Lkingaku", Yen(L.amount)},
                     {"Rkingaku", Yen(L.amount)},
                     {"tekiyou1", L.text1},
                     {"tekiyou2", L.text2},
                     {"FlgT", int32_t(L.dept)}};
    if (L.Lcls) v.push_back({"LflgS", int16_t(*L.Lcls)});
    if (L.Rcls) v.push_back({"RflgS", int16_t(*L.Rcls)});
    AddRow("AAA", "denpyou1", v);
  }

  // Shows the dialog as the main menu does and runs Act while it is open.
  void WithDialog(const std::function<void(Tsyohizei&)>& Act) {
    auto* form = ui::TForm::Create<Tsyohizei>(nullptr);
    driver.AnswerModal<Tsyohizei>([&](Tsyohizei& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) Click(f.BitBtn2);
    });
    form->ShowModal();
    form->Release();
  }

  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }

  // Replaces the value of a spin edit by typing, as a user does.
  void TypeInto(ui::TSpinEdit* Spin, const QString& Text) {
    Spin->SetFocus();
    static_cast<QAbstractSpinBox*>(Spin->Widget())->selectAll();
    Type(Text);
  }

  // A table's rows in key order, every field as text.
  std::vector<Row> Rows(const std::string& Table, const std::string& Order) {
    return QueryRows("WWW", "SELECT * FROM " + Table + " ORDER BY " + Order);
  }
  std::pair<rtl::TDateTime, rtl::TDateTime> HeadPeriod() {
    kolvex::comp::TKOLVEXTable& t = Table("WWW", "Head");
    t.Open();
    std::pair<rtl::TDateTime, rtl::TDateTime> p{t.FieldByName("自期日")->AsDateTime(),
                                                t.FieldByName("至期日")->AsDateTime()};
    t.Close();
    return p;
  }
  static std::string Money(const Row& R, const char* Field) {
    const std::string& v = R.at(Field);
    return v.empty() ? "0" : v;
  }
};

// The department-1 journal whose figures are worked out by hand below.
class TaxFiguresTest : public TaxDialogTest {
 protected:
  void AddTaxJournal() {
  auto Add = [this](const Line& L) { AddLine(L); };
  const rtl::TDateTime sep30 = EncodeDate(2019, 9, 30), oct1 = EncodeDate(2019, 10, 1);
  Add({.SNo = 1, .date = sep30, .debit = "51000", .credit = "11100", .amount = 11000, .Lcls = 1});
  Add({.SNo = 2, .date = oct1, .debit = "51000", .credit = "11100", .amount = 11000, .Lcls = 1});
  Add({.SNo = 3, .debit = "11100", .credit = "41000", .amount = 5400, .Rcls = 11});
  Add({.SNo = 4, .debit = "11100", .credit = "41000", .amount = 33000, .Rcls = 1});
  Add({.SNo = 5, .debit = "11100", .credit = "41000", .amount = -5500, .Rcls = 1});
  Add({.SNo = 6, .debit = "41000", .credit = "11100", .amount = 1100, .Lcls = 1});
  Add({.SNo = 7, .debit = "11100", .credit = "41000", .amount = 20000, .Rcls = 0});
  Add({.SNo = 8, .debit = "11100", .credit = "42000", .amount = 100000, .Rcls = 4});
  Add({.SNo = 9, .debit = "52000", .credit = "11100", .amount = 2160, .Lcls = 11});
  Add({.SNo = 10, .debit = "51000", .credit = "11100", .amount = 3000, .Lcls = 10});
  Add({.SNo = 11, .debit = "51000", .credit = "41000", .amount = 1080, .Lcls = 1, .Rcls = 11});
  Add({.SNo = 123456, .Sub_No = 7, .debit = "51000", .amount = 550, .Lcls = 1, .text1 = "文具", .text2 = "店"});
  Add({.SNo = 13, .date = EncodeDate(2020, 4, 1), .debit = "51000", .credit = "11100", .amount = 9999, .Lcls = 1});
  }
};

TEST_F(TaxFiguresTest, AnInputDepartmentsPeriodGivesTheHandWorkedTables) {
  AddTaxJournal();
  ASSERT_TRUE(SelectDepartment(1));
  std::vector<Row> first9, first9a, first9b;
  WithDialog([&](Tsyohizei& f) {
    EXPECT_EQ(f.Height(), 250);
    EXPECT_EQ(f.SpinEdit1->Value(), 2019);
    EXPECT_EQ(f.SpinEdit6->Value(), 31);
    Click(f.BitBtn1);
    first9 = Rows("WTBL9", "SNo"), first9a = Rows("WTBL9a", "code"), first9b = Rows("WTBL9b", "SNo");
    Click(f.BitBtn1);
  });
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text, kStraddle);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtWarning);

  // WTBL9: one row per taxable side, with the tax each contains.
  const std::vector<Row> detail = Rows("WTBL9", "SNo");
  struct Expected {
    const char* code;
    const char* kin2;
    const char* kin3;
    const char* kin4;
    const char* kin5;
  } expected[] = {
      {"51000", "11000", "814", "0", "0"},     // 11,000 − 11,000/1.08, before the change
      {"51000", "11000", "1000", "0", "0"},    // at 1.1
      {"41000", "0", "0", "400", "5400"},      // reduced 8%
      {"41000", "33000", "0", "3000", "0"},
      {"41000", "-5500", "0", "-500", "0"},    // toward zero
      {"41000", "-1100", "0", "-100", "0"},    // a sales account's debit
      {"52000", "0", "160", "0", "2160"},
      {"51000", "1080", "80", "0", "0"},       // 1.08: the credit side is reduced
      {"41000", "0", "0", "80", "1080"},
      {"51000", "550", "50", "0", "0"},
  };
  ASSERT_EQ(detail.size(), std::size(expected));
  for (size_t i = 0; i < detail.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(detail[i].at("SNo"), std::to_string(i + 1));
    EXPECT_EQ(detail[i].at("code"), expected[i].code);
    EXPECT_EQ(Money(detail[i], "kin2"), expected[i].kin2);
    EXPECT_EQ(Money(detail[i], "kin3"), expected[i].kin3);
    EXPECT_EQ(Money(detail[i], "kin4"), expected[i].kin4);
    EXPECT_EQ(Money(detail[i], "kin5"), expected[i].kin5);
  }
  EXPECT_EQ(detail[0].at("kamoku"), "消耗品費");
  EXPECT_EQ(detail[9].at("tekiyo"), "文具 店");
  const std::vector<Row> sums =
      QueryRows("WWW", "SELECT SUM(kin2) A, SUM(kin3) B, SUM(kin4) C, SUM(kin5) D FROM WTBL9");
  EXPECT_EQ(sums[0].at("A"), "50030");
  EXPECT_EQ(sums[0].at("B"), "2104");
  EXPECT_EQ(sums[0].at("C"), "2880");
  EXPECT_EQ(sums[0].at("D"), "8640");

  // WTBL9a: per account of a statement.
  const std::vector<Row> accounts = Rows("WTBL9a", "code");
  ASSERT_EQ(accounts.size(), 5u);
  std::map<std::string, Row> byCode;
  for (const Row& r : accounts) byCode[r.at("code")] = r;
  EXPECT_EQ(byCode["11100"].at("flgF"), "");
  EXPECT_EQ(Money(byCode["11100"], "kin"), "0");
  EXPECT_EQ(byCode["41000"].at("kamoku"), "寄付金収入");
  EXPECT_EQ(byCode["41000"].at("flgF"), "11");
  EXPECT_EQ(Money(byCode["41000"], "kin"), "52880");
  EXPECT_EQ(Money(byCode["41000"], "kin0"), "20000");
  EXPECT_EQ(Money(byCode["41000"], "kin1"), "26400");
  EXPECT_EQ(Money(byCode["41000"], "kin11"), "6480");
  EXPECT_EQ(Money(byCode["51000"], "kin"), "26630");
  EXPECT_EQ(Money(byCode["51000"], "kin1"), "23630");
  EXPECT_EQ(Money(byCode["51000"], "kin10"), "0");  // class 10 enters kin only
  EXPECT_EQ(byCode["51000"].at("kubun"), "1");
  EXPECT_EQ(Money(byCode["42000"], "kin4"), "100000");
  EXPECT_EQ(byCode["52000"].at("kamoku"), "食糧費");

  // WTBL9b: every classed side.
  const std::vector<Row> sides = Rows("WTBL9b", "SNo");
  ASSERT_EQ(sides.size(), 13u);
  EXPECT_EQ(sides[0].at("denpyoNo"), "00001-01");
  EXPECT_EQ(sides[12].at("denpyoNo"), "123456-07");
  // Only the line of 30 September is before the change.
  for (size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(std::stod(sides[i].at("zeikubun")), i == 0 ? 1.08 : 1.1) << i;
  EXPECT_EQ(sides[6].at("kubun"), "0");
  EXPECT_EQ(Money(sides[6], "kin0"), "20000");
  EXPECT_EQ(Money(sides[9], "kin"), "3000");

  // The period is the work header's, and a second run gives the same tables.
  EXPECT_EQ(HeadPeriod(), std::make_pair(EncodeDate(2019, 4, 1), EncodeDate(2020, 3, 31)));
  EXPECT_EQ(first9, detail);
  EXPECT_EQ(first9a, accounts);
  EXPECT_EQ(first9b, sides);
  EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
}


TEST_F(TaxDialogTest, ASummaryGathersTheMarkedDepartmentsOnceAndKeepsItsOwn) {
  SetPeriod(EncodeDate(2019, 10, 1), EncodeDate(2020, 3, 31));
  for (int d = 1; d <= 3; ++d)
    AddLine({.SNo = d, .debit = "51000", .credit = "11100", .amount = 1100.0 * d, .Lcls = 1, .dept = d});
  DM->heigouShow = 1;  // no consolidation dialog
  ASSERT_TRUE(SelectDepartment(0));
  ASSERT_EQ(BumonKind, 0);
  int clicks = 0;
  WithDialog([&](Tsyohizei& f) {
    // A click on the run button while the departments are gathered starts nothing.
    driver.OnProcessMessages = [&] {
      if (f.Running()) {
        ++clicks;
        EXPECT_FALSE(f.BitBtn1->Enabled());
        Click(f.BitBtn1);
      }
    };
    Click(f.BitBtn1);
    driver.OnProcessMessages = nullptr;
    EXPECT_TRUE(f.BitBtn1->Enabled());
  });
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(driver.Boxes().empty());
  const std::vector<Row> detail = Rows("WTBL9", "SNo");
  ASSERT_EQ(detail.size(), 2u);
  // 1,100 and 2,200 at 1.1: 100 and 200; department 3 is not marked.
  EXPECT_EQ(Money(detail[0], "kin2"), "1100");
  EXPECT_EQ(Money(detail[0], "kin3"), "100");
  EXPECT_EQ(Money(detail[1], "kin2"), "2200");
  EXPECT_EQ(Money(detail[1], "kin3"), "200");
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
}

TEST_F(TaxDialogTest, AnEngineErrorMidRunLeavesTheDialogUsable) {
  SetPeriod(EncodeDate(2019, 10, 1), EncodeDate(2020, 3, 31));
  AddLine({.debit = "51000", .credit = "11100", .amount = 1100, .Lcls = 1});
  ASSERT_TRUE(SelectDepartment(1));
  kolvex::comp::TKOLVEXTable& held = Table("WWW", "WTBL9b");
  WithDialog([&](Tsyohizei& f) {
    Click(f.BitBtn1);
    ASSERT_TRUE(driver.Boxes().empty());
    held.SetExclusive(true);
    held.Open();
    Click(f.BitBtn1);
    held.Close();
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
    EXPECT_TRUE(f.BitBtn1->Enabled());
    EXPECT_TRUE(f.BitBtn2->Enabled());
    EXPECT_FALSE(f.Running());
    EXPECT_EQ(f.BitBtn1->Cursor(), ui::crDefault);
    EXPECT_EQ(ui::Screen->Cursor(), ui::crDefault);
    // The next run completes.
    Click(f.BitBtn1);
    EXPECT_EQ(driver.Boxes().size(), 1u);
  });
  EXPECT_EQ(Count("WWW", "WTBL9b"), 1);
}

TEST_F(TaxDialogTest, AnImpossibleEndDateChangesNothing) {
  SetPeriod(EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31));
  ASSERT_TRUE(SelectDepartment(1));
  WithDialog([&](Tsyohizei& f) {
    f.SpinEdit5->SetValue(2);
    TypeInto(f.SpinEdit6, "30");
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
    EXPECT_EQ(f.SpinEdit6->Value(), 30);
    f.SpinEdit2->SetValue(3);  // a new start the run must not store
    Click(f.BitBtn1);
    ASSERT_EQ(driver.Boxes().size(), 2u);
    EXPECT_EQ(driver.Boxes()[1].Kind, ui::mtError);
    EXPECT_TRUE(f.BitBtn1->Enabled());
  });
  EXPECT_EQ(HeadPeriod(), std::make_pair(EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31)));
  kolvex::comp::TKOLVEXTable& head = Table("WWW", "Head");
  head.Open();
  head.Edit();  // not left in edit by the run: the header can be edited again
  head.Cancel();
  head.Close();
  EXPECT_FALSE(Table("WWW", "WTBL9a").Exists());
  EXPECT_FALSE(Table("WWW", "WTBL9b").Exists());
}

TEST_F(TaxDialogTest, TheInstructionsPanelOpensTheGuide) {
  RecordingOpener opener(0);
  WithDialog([&](Tsyohizei& f) { Click(f.Panel8); });
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  EXPECT_EQ(opener.Target(), SiteAddress("kaikei/kai_syohizei.pdf"));
}

}  // namespace
}  // namespace app::testing
