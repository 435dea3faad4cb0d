// The department roll-ups on real tables: the work copies of the per-department rows, the
// consolidation totals written into departments 0 and 1000 with their ratios and
// headings, and the work journal of a consolidation chosen in the dialog. Figures are
// worked out by hand in each test.
#include "app/aggregate/U_calc5.h"

#include <gtest/gtest.h>

#include <map>

#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AggregateFixture;
using testing::FieldValues;
using testing::Row;

using app::testing::Money;
using app::testing::Int;
using app::testing::Text;

class GoukeiTest : public AggregateFixture {
 protected:
  void SetUp() override {
    AggregateFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1);
    AddDepartment(2, "墓地", true, 1);
    AddDepartment(3, "会館", true, 1);
    MarkMembers({1, 2});
  }

  // An account row of department B_ID; FlgA and FlgB as given.
  void Account(int Bumon, const char* Code, int FlgA, int FlgB, const FieldValues& More = {}) {
    FieldValues v = {{"FlgA", Int(FlgA)}, {"FlgB", Int(FlgB)}};
    v.insert(v.end(), More.begin(), More.end());
    AddDeptAccount(Bumon, Code, std::string("科目") + Code, v);
  }
  // A column of a work Mkamoku row.
  std::string Work(int Bumon, const char* Code, const char* Column) {
    return Value("WWW",
                 "SELECT * FROM Mkamoku WHERE B_ID=" + std::to_string(Bumon) + " AND code='" + Code + "'",
                 Column);
  }
};

TEST_F(GoukeiTest, CopyReplacesTheWorkTablesWithTheDataFolders) {
  Account(1, "10100", 0, 1, {{"期首繰越", Money(1000)}, {"注記", Text("普通")}});
  AddRow("WWW", "Mkamoku", {{"B_ID", Int(5)}, {"code", Text("99999")}});
  AddRow("WWW", "BUMON", {{"code", Int(9)}});
  Calc5->WKDataCopy();
  EXPECT_EQ(QueryRows("WWW", "SELECT B_ID, code, 期首繰越, 注記 FROM Mkamoku"),
            (std::vector<Row>{{{"B_ID", "1"}, {"code", "10100"}, {"期首繰越", "1000"}, {"注記", "普通"}}}));
  EXPECT_EQ(QueryRows("WWW", "SELECT code, F11 FROM BUMON ORDER BY code"),
            (std::vector<Row>{{{"code", "0"}, {"F11", ""}},
                              {{"code", "1"}, {"F11", "1"}},
                              {{"code", "2"}, {"F11", "1"}},
                              {{"code", "3"}, {"F11", ""}}}));
}

TEST_F(GoukeiTest, MembersSumIntoDepartmentZeroAndWithTheEliminationsInto1000) {
  // The balance sheet: 999's eliminations count only in 1000; 3 is no member.
  for (auto [b, amount] : {std::pair{0, 1}, {1, 1000}, {2, 500}, {3, 7000}, {999, 100}})
    Account(b, "10100", 0, 1, {{"期首繰越", Money(amount)}});
  Account(1000, "10100", 0, 1);
  // A heading: amounts and notes go, the previous year's sum stays.
  for (int b : {0, 1000})
    Account(b, "40000", 9, 2, {{"予算", Money(9)}, {"注記", Text("見出し")}, {"前年実績", Money(77)}});
  Account(1, "40000", 9, 2, {{"予算", Money(10)}, {"前年実績", Money(5)}});
  Account(2, "40000", 9, 2, {{"予算", Money(20)}, {"前年実績", Money(6)}});
  // 1,500 against a budget of 100 is 1500 per cent: no ratio is shown.
  for (int b : {0, 1000}) Account(b, "41000", 0, 2, {{"比", 55.0}, {"実績比", 3.0}});
  Account(1, "41000", 0, 2, {{"予算", Money(100)}, {"残高合計", Money(1000)}, {"前年実績", Money(1000)}});
  Account(2, "41000", 0, 2, {{"残高合計", Money(500)}, {"前年実績", Money(500)}});
  // Only the total holds 41500: it keeps its columns; the ratio follows what it holds.
  for (int b : {0, 1000})
    Account(b, "41500", 0, 2,
            {{"予算", Money(200)}, {"残高合計", Money(100)}, {"期首繰越", Money(33)}, {"注記", Text("残す")},
             {"比", 7.0}});
  for (int b : {0, 1000}) Account(b, "42000", 0, 2);
  Account(1, "42000", 0, 2, {{"予算", Money(400)}, {"残高合計", Money(300)}});
  Account(2, "42000", 0, 2, {{"予算", Money(100)}, {"残高合計", Money(100)}});
  Account(999, "42000", 0, 2, {{"予算", Money(50)}});
  // Fund-statement accounts and sub-accounts.
  for (int b : {0, 1000}) {
    AddRow("AAA", "Mkamoku2", {{"B_ID", Int(b)}, {"SNo", Int(1)}, {"FlgA", Int(0)}, {"FlgB", Int(2)}});
    AddRow("AAA", "Mkamoku2",
           {{"B_ID", Int(b)}, {"SNo", Int(2)}, {"FlgA", Int(9)}, {"FlgB", Int(2)}, {"注記", Text("x")}});
  }
  AddRow("AAA", "Mkamoku2",
         {{"B_ID", Int(1)}, {"SNo", Int(1)}, {"予算", Money(30)}, {"残高合計", Money(15)}});
  AddRow("AAA", "Mkamoku2",
         {{"B_ID", Int(2)}, {"SNo", Int(1)}, {"予算", Money(10)}, {"残高合計", Money(5)}});
  AddRow("AAA", "Mkamoku2", {{"B_ID", Int(1)}, {"SNo", Int(2)}, {"予算", Money(1)}});
  for (auto [b, amount] : {std::pair{0, 0}, {1000, 0}, {1, 70}, {2, 30}, {3, 9}, {999, 5}})
    AddRow("AAA", "Mhojokamoku",
           {{"B_ID", Int(b)}, {"kamoku_CD", Text("10100")}, {"hojo_CD", Text("001")},
            {"期首繰越", Money(amount)}});

  Calc5->WKDataCopy();
  Calc5->Goukei();

  EXPECT_EQ(Calc5->Label1->Caption(), "合計処理");
  // Department 3's rows left the work copies, not the data folder.
  EXPECT_EQ(QueryRows("WWW", "SELECT code FROM Mkamoku WHERE B_ID=3").size(), 0u);
  EXPECT_EQ(QueryRows("WWW", "SELECT kamoku_CD FROM Mhojokamoku WHERE B_ID=3").size(), 0u);
  EXPECT_EQ(QueryRows("AAA", "SELECT code FROM Mkamoku WHERE B_ID=3").size(), 1u);
  EXPECT_EQ(Work(999, "10100", "期首繰越"), "100");

  struct Case {
    int bumon;
    const char* code;
    const char* column;
    std::string expected;
  } cases[] = {
      {0, "10100", "期首繰越", "1500"},   {1000, "10100", "期首繰越", "1600"},
      {0, "40000", "予算", ""},           {0, "40000", "注記", ""},
      {0, "40000", "前年実績", "11"},     {0, "40000", "科目名", "科目40000"},
      {0, "41000", "予算", "100"},        {0, "41000", "残高合計", "1500"},
      {0, "41000", "比", ""},             {0, "41000", "実績比", "100"},
      {0, "41500", "予算", "200"},        {0, "41500", "期首繰越", "33"},
      {0, "41500", "注記", "残す"},       {0, "41500", "比", "50"},
      {0, "42000", "予算", "500"},        {0, "42000", "残高合計", "400"},
      {0, "42000", "比", "80"},           {1000, "42000", "予算", "550"},
      {1000, "42000", "残高合計", "400"}, {0, "42000", "実績比", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Work(c.bumon, c.code, c.column), c.expected) << c.bumon << " " << c.code << " " << c.column;
  // 400 / 550 × 100, not rounded.
  EXPECT_DOUBLE_EQ(std::stod(Work(1000, "42000", "比")), 400.0 / 550.0 * 100.0);

  auto fund = [this](int Bumon, int SNo, const char* Column) {
    return Value("WWW",
                 "SELECT * FROM Mkamoku2 WHERE B_ID=" + std::to_string(Bumon) + " AND SNo=" + std::to_string(SNo),
                 Column);
  };
  EXPECT_EQ(fund(0, 1, "予算"), "40");
  EXPECT_EQ(fund(0, 1, "比"), "50");
  EXPECT_EQ(fund(0, 2, "予算"), "");
  EXPECT_EQ(fund(0, 2, "注記"), "");
  auto sub = [this](int Bumon) {
    return Value("WWW", "SELECT 期首繰越 FROM Mhojokamoku WHERE B_ID=" + std::to_string(Bumon), "期首繰越");
  };
  EXPECT_EQ(sub(0), "100");
  EXPECT_EQ(sub(1000), "105");
}

TEST_F(GoukeiTest, WithoutMembersTheTotalsKeepTheirColumns) {
  Exec("AAA", "UPDATE BUMON SET F11=NULL");
  Account(0, "41000", 0, 2, {{"予算", Money(100)}, {"残高合計", Money(80)}, {"比", 3.0}, {"前年実績", Money(40)}});
  Account(1, "41000", 0, 2, {{"予算", Money(999)}});
  Calc5->WKDataCopy();
  Calc5->Goukei();
  EXPECT_EQ(Work(0, "41000", "予算"), "100");
  EXPECT_EQ(Work(0, "41000", "比"), "80");
  EXPECT_EQ(Work(0, "41000", "実績比"), "200");
  // Every department's rows left: none is a member.
  EXPECT_EQ(QueryRows("WWW", "SELECT code FROM Mkamoku WHERE B_ID=1").size(), 0u);
}

// ---- the journal of a consolidation ----------------------------------------------------------

TEST_F(AggregateFixture, JournalOfAConsolidationHoldsItsMembersLines) {
  AddDepartment(0, "合　計", false);
  AddDepartment(1, "別院", false, 1);
  AddDepartment(2, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(3, "別院会館", true, 2);
  AddRatioRow("52300", "建物賃借料", {0, 600, 400});
  AddVoucherLine({.SNo = 1, .Lcode = "10100", .Rcode = "41000", .Lkingaku = 500, .Rkingaku = 500, .FlgT = 2});
  AddVoucherLine({.SNo = 2, .Lcode = "10100", .Rcode = "41000", .Lkingaku = 700, .Rkingaku = 700, .FlgT = 3});
  AddVoucherLine({.SNo = 3, .Lcode = "52300", .Rcode = "10100", .Lkingaku = 1000, .Rkingaku = 1000});
  AddRow("WWW", "denpyou1", {{"SNo", db::Variant(int32_t(9))}, {"Sub_No", db::Variant(int32_t(1))}});
  MakeCurrent(1, 0, 1);
  // The dialog's result does not count: cancelled, the marks made on opening it are used.
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    f.Edit1->SetFocus();
    Key(Qt::Key_Escape);
  });
  Calc5->WDenpyou1Calc();

  std::map<std::string, std::string> lines;  // "SNo/FlgT" -> amount
  for (const Row& r : QueryRows("WWW", "SELECT SNo, FlgT, Lkingaku FROM denpyou1"))
    lines[r.at("SNo") + "/" + r.at("FlgT")] = r.at("Lkingaku");
  EXPECT_EQ(lines, (std::map<std::string, std::string>{{"1/2", "500"}, {"3/2", "600"}, {"3/0", "600"}}));
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
  EXPECT_EQ(BumonKind, 0);
}

TEST(Surashdori, DropsTheNameUpToTheFirstSlashKeepingTheIndentation) {
  const std::pair<std::string, std::string> cases[] = {
      {"現金", "現金"},
      {"", ""},
      {"寄付金収入／一般", "一般"},
      {"　　寄付金収入／一般", "　　一般"},
      {" 　 Ａ／Ｂ／Ｃ", " 　 Ｂ／Ｃ"},
      {"会費／", ""},
      {"　／会費", "　会費"},
      // A half-width slash is no mark.
      {"A/B", "A/B"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(TCalc5::surashdori(name), shown) << name;
}

}  // namespace
}  // namespace app
