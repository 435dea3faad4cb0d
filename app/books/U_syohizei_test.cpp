// The general-method tax dialog: the period it stores, the work journal of one or of the
// marked departments, the three work tables with their tax figures, and a run that fails
// or is clicked again midway.
#include "app/books/U_syohizei.h"

#include <QAbstractSpinBox>
#include <QTest>
#include <optional>
#include <random>

#include "app/books/books_testing.h"
#include "app/books/tax_testing.h"
#include "app/core/FormRegistry.h"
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
    // The dialog's own run is looked at here: the result window, which a suite run
    // before in the same process may have left registered, is not opened.
    UnregisterForm("Tsyohizei_fm");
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
    std::string debit{}, credit{};
    double amount = 0;
    std::optional<int> Lcls{}, Rcls{};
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
    ShowModally(driver, form, Act, &Tsyohizei::BitBtn2);
  }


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
  // The loop serves the window at least once per department (and more often while it
  // posts a long journal); no click there started a second run.
  EXPECT_GE(clicks, 2);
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

// The period is typed as in the books' period dialogs: Enter moves from field to field, and
// from the last on to 実行.
TEST_F(TaxDialogTest, EnterMovesThroughThePeriodFields) {
  SetPeriod(EncodeDate(2023, 1, 1), EncodeDate(2023, 1, 31));
  ASSERT_TRUE(SelectDepartment(1));
  WithDialog([&](Tsyohizei& f) {
    TypePeriodWithEnter({f.SpinEdit1, f.SpinEdit2, f.SpinEdit3, f.SpinEdit4, f.SpinEdit5, f.SpinEdit6},
                        {2022, 4, 1, 2023, 3, 31}, f.BitBtn1);
  });
}

TEST_F(TaxDialogTest, TheInstructionsPanelOpensTheGuide) {
  RecordingOpener opener(0);
  WithDialog([&](Tsyohizei& f) { Click(f.Panel8); });
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  EXPECT_EQ(opener.Target(), SiteAddress("kaikei/kai_syohizei.pdf"));
}


// Which sides reach the account table and which only the side table.
class TaxTablesTest : public BooksFixture {};

TEST_F(TaxTablesTest, TheAccountTableTakesStatementAccountsOnlyAndUnusualClassesInKinAlone) {
  ZeiSwitchDate = EncodeDate(2019, 10, 1);
  AddWorkAccount({"51000", "消耗品費", 0, 2, 0});
  AddWorkAccount({"60000", "雑勘定", 0, 2, 2});
  AddWorkAccount({"30000", "基本金", 0, 0, 1});  // FlgB 0: no statement
  const rtl::TDateTime day = EncodeDate(2019, 11, 1);
  struct L {
    const char* debit;
    const char* credit;
    double amount;
    std::optional<int> Lc, Rc;
  } lines[] = {
      {"51000", "30000", 1000, 14, 1},  // class 14: kin only; 30000 not in WTBL9a
      {"51000", "99999", 200, -1, 2},   // a negative class: kin only; 99999 is no account
      {"60000", "51000", 300, 1, 3},    // another FlgC adds nothing
      {"51000", "60000", 40, std::nullopt, 5},  // the last debit side has no class
  };
  int sno = 0;
  for (const L& l : lines) {
    FieldValues v = {{"SNo", int32_t(++sno)},        {"Sub_No", int32_t(1)},
                     {"FlgT", int32_t(1)},           {"hizuke", db::Variant::Date(day)},
                     {"Lcode", l.debit},             {"Rcode", l.credit},
                     {"Lkingaku", Yen(l.amount)},    {"Rkingaku", Yen(l.amount)}};
    if (l.Lc) v.push_back({"LflgS", int16_t(*l.Lc)});
    if (l.Rc) v.push_back({"RflgS", int16_t(*l.Rc)});
    AddRow("WWW", "denpyou1", v);
  }
  auto* form = ui::TForm::Create<Tsyohizei>(nullptr);
  form->TaxPeriodStart = day;
  form->TaxPeriodEnd = day;
  form->BuildTaxAccountTable();
  form->BuildTaxLineTable();
  form->Release();

  const std::vector<Row> accounts = QueryRows("WWW", "SELECT * FROM WTBL9a ORDER BY code");
  ASSERT_EQ(accounts.size(), 2u);
  const Row& a = accounts[0];
  EXPECT_EQ(a.at("code"), "51000");
  // 1,000 (class 14) + 200 (class −1) − 300 (credit, class 3) + 40 (empty: not added).
  EXPECT_EQ(a.at("kin"), "900");
  EXPECT_EQ(a.at("kin3"), "-300");
  for (const char* unfilled : {"kin1", "kin10", "kin14", "kin15"}) EXPECT_EQ(a.at(unfilled), "") << unfilled;
  EXPECT_EQ(a.at("flgF"), "14");
  EXPECT_EQ(a.at("kubun"), "");  // the last debit side had no class
  const Row& other = accounts[1];
  EXPECT_EQ(other.at("code"), "60000");
  EXPECT_EQ(other.at("flgC"), "2");
  EXPECT_EQ(other.at("flgF"), "1");
  EXPECT_EQ(other.at("kubun"), "1");
  EXPECT_TRUE(other.at("kin").empty() || other.at("kin") == "0");

  // Every classed side has its row in WTBL9b, whatever its account.
  const std::vector<Row> sides = QueryRows("WWW", "SELECT * FROM WTBL9b ORDER BY SNo");
  ASSERT_EQ(sides.size(), 7u);
  const char* codes[] = {"51000", "30000", "51000", "99999", "60000", "51000", "60000"};
  for (size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(sides[i].at("code"), codes[i]) << i;
  EXPECT_EQ(sides[1].at("kin"), "1000");  // credit side of a FlgC 1 account
  EXPECT_EQ(sides[1].at("kin1"), "1000");
  EXPECT_EQ(sides[3].at("kamoku"), "");
  EXPECT_EQ(sides[3].at("kin"), "-200");  // no account: counts as the debit kind
  EXPECT_EQ(sides[3].at("kin2"), "-200");
}

// The taxes of a random journal, recomputed here in exact fractions of their own.
class TaxExactTest : public BooksFixture {
 protected:
  struct Fraction {
    __int128 num, den;  // den > 0
  };
  static Fraction Sub(Fraction A, Fraction B) { return {A.num * B.den - B.num * A.den, A.den * B.den}; }
  static Fraction Add(Fraction A, Fraction B) { return {A.num * B.den + B.num * A.den, A.den * B.den}; }
  static Fraction Div(Fraction A, Fraction B) {
    Fraction q{A.num * B.den, A.den * B.num};
    if (q.den < 0) q = {-q.num, -q.den};
    return q;
  }
  // Whole yen toward zero, as 1/10,000 yen.
  static int64_t TruncYen(Fraction F) { return static_cast<int64_t>(F.num / F.den) * 10000; }

  struct Amounts {
    std::string code;
    int64_t kin2 = 0, kin3 = 0, kin4 = 0, kin5 = 0;
    bool operator==(const Amounts&) const = default;
  };
};

TEST_F(TaxExactTest, EveryTaxableSideEqualsItsExactFraction) {
  // 51000 grows on the debit side, 41000 on the credit side; 60000 has another FlgC,
  // 70000 none, 99999 is no account at all (both count as the debit kind or add nothing).
  AddWorkAccount({"51000", "消耗品費", 0, 2, 0});
  AddWorkAccount({"41000", "寄付金収入", 0, 2, 1});
  AddWorkAccount({"60000", "雑勘定", 0, 2, 2});
  AddRow("WWW", "kamoku", {{"code", "70000"}, {"科目名", "未設定"}, {"FlgB", int16_t(2)}});
  const char* codes[] = {"51000", "41000", "60000", "70000", "99999"};
  const std::map<std::string, int> flgC = {{"51000", 0}, {"41000", 1}, {"60000", 2}, {"70000", 0}, {"99999", 0}};

  struct Line {
    rtl::TDateTime date;
    std::string debit, credit;
    int64_t L, R;              // 1/10,000 yen
    std::optional<int> Lc, Rc;
  };
  std::mt19937_64 random(96);
  std::vector<Line> lines;
  const rtl::TDateTime first = EncodeDate(2019, 9, 1), change = EncodeDate(2019, 10, 1);
  kolvex::comp::TKOLVEXTable& journal = Table("WWW", "denpyou1");
  journal.Open();
  for (int i = 0; i < 2000; ++i) {
    auto cls = [&]() -> std::optional<int> {
      const int c = int(random() % 18);
      return c == 17 ? std::nullopt : std::optional<int>(c > 15 ? 1 : c);
    };
    auto amount = [&]() -> int64_t {
      const int64_t v = int64_t(random() % 100000000000ULL);  // up to 10,000,000 yen
      const int kind = int(random() % 4);
      const int64_t a = kind == 0 ? v / 10000 * 10000 : kind == 1 ? v % 100000 : v;
      return random() % 3 == 0 ? -a : a;
    };
    Line l{first + double(random() % 61), codes[random() % 5], codes[random() % 5], amount(), amount(), cls(), cls()};
    journal.Append();
    journal.FieldByName("SNo")->SetAsInteger(i + 1);
    journal.FieldByName("Sub_No")->SetAsInteger(1);
    journal.FieldByName("FlgT")->SetAsInteger(1);
    journal.FieldByName("hizuke")->SetAsDateTime(l.date);
    journal.FieldByName("Lcode")->SetAsString(l.debit);
    journal.FieldByName("Rcode")->SetAsString(l.credit);
    journal.FieldByName("Lkingaku")->SetAsCurrency({l.L});
    journal.FieldByName("Rkingaku")->SetAsCurrency({l.R});
    if (l.Lc) journal.FieldByName("LflgS")->SetAsInteger(*l.Lc);
    if (l.Rc) journal.FieldByName("RflgS")->SetAsInteger(*l.Rc);
    journal.FieldByName("tekiyou1")->SetAsString(std::string("L").append(std::to_string(i)));
    journal.Post();
    lines.push_back(l);
  }
  journal.Close();

  auto* form = ui::TForm::Create<Tsyohizei>(nullptr);
  form->TaxPeriodStart = first;
  form->TaxPeriodEnd = first + 60;
  const struct {
    int item;
    Fraction r;
  } roundings[] = {{0, {5, 10}}, {1, {0, 1}}, {2, {9, 10}}};
  for (const auto& rounding : roundings) {
    SCOPED_TRACE(rounding.item);
    form->RadioGroup1->SetItemIndex(rounding.item);
    form->BuildTaxDetailTable();

    std::map<std::string, std::vector<Amounts>> expected, actual;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      const int cL = l.Lc.value_or(0), cR = l.Rc.value_or(0);
      auto reduced = [](int c) { return c >= 11 && c <= 13; };
      Fraction f = l.date >= change ? Fraction{11, 10} : Fraction{27, 25};
      if (reduced(cL) || reduced(cR)) f = {27, 25};
      for (int side = 0; side < 2; ++side) {
        const int c = side == 0 ? cL : cR;
        if (!(c == 1 || c == 2 || reduced(c))) continue;
        const int64_t v = side == 0 ? l.L : l.R;
        const Fraction a{v, 10000};
        const Fraction inner = Sub(a, Div(a, f));
        const int64_t tax = TruncYen(v > 0 ? Add(inner, rounding.r) : Sub(inner, rounding.r));
        const std::string code = side == 0 ? l.debit : l.credit;
        const int kind = flgC.at(code);
        // +1 where the side grows the account, −1 where it shrinks it.
        const int sign = kind == 2 ? 0 : ((kind == 0) == (side == 0) ? 1 : -1);
        Amounts row{code};
        (reduced(c) ? row.kin5 : row.kin2) = sign * v;
        (kind == 1 ? row.kin4 : row.kin3) = sign * tax;
        expected["L" + std::to_string(i)].push_back(row);
      }
    }
    kolvex::comp::TKOLVEXTable& detail = Table("WWW", "WTBL9");
    detail.Open();
    auto money = [&](const char* name) {
      const db::TField& f = *detail.FieldByName(name);
      return f.IsNull() ? int64_t{0} : f.AsCurrency().Value;
    };
    int n = 0;
    for (detail.First(); !detail.Eof(); detail.Next()) {
      EXPECT_EQ(detail.FieldByName("SNo")->AsInteger(), ++n);
      std::string text = detail.FieldByName("tekiyo")->AsString();
      while (!text.empty() && text.back() == ' ') text.pop_back();  // the empty tekiyou2's blank
      actual[text].push_back(
          {detail.FieldByName("code")->AsString(), money("kin2"), money("kin3"), money("kin4"), money("kin5")});
    }
    detail.Close();
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [line, rows] : expected) {
      const std::string& key = line;
      ASSERT_EQ(actual.count(key), 1u) << line;
      const std::vector<Amounts>& got = actual[key];
      ASSERT_EQ(got.size(), rows.size()) << line;
      for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(got[k].code, rows[k].code) << line;
        EXPECT_EQ(got[k].kin2, rows[k].kin2) << line;
        EXPECT_EQ(got[k].kin3, rows[k].kin3) << line;
        EXPECT_EQ(got[k].kin4, rows[k].kin4) << line;
        EXPECT_EQ(got[k].kin5, rows[k].kin5) << line;
      }
    }
  }
  form->Release();
}

}  // namespace
}  // namespace app::testing
