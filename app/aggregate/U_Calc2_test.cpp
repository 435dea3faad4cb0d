// The fund calculation module: nothing touched in this edition and in Pelnax1; in another
// edition (Lunetx2) the posting of a period's cash lines into the work kamoku2, its sums
// and balances, and the tidy. Figures are worked out by hand.
#include "app/aggregate/U_Calc2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/aggregate/aggregate_testing.h"

namespace app {
namespace {

using testing::FieldValues;
using rtl::EncodeDate;

using app::testing::I;
using app::testing::M;
using app::testing::S;

const rtl::TDateTime kKishu = EncodeDate(2024, 4, 1);
const rtl::TDateTime kFrom = EncodeDate(2024, 10, 1);
const rtl::TDateTime kTo = EncodeDate(2025, 3, 31);

class Calc2Test : public testing::AggregateFixture {
 protected:
  void SetUp() override {
    testing::AggregateFixture::SetUp();
    Calc2 = ui::TForm::Create<TCalc2>(nullptr);
    MakeCurrent(1, 1);
    // Work chart: cash with an opening of 1,000, an income, an expense, a liability.
    AddWorkAccount("10100", "現金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)}, {"期首繰越", M(1000)}});
    AddWorkAccount("21000", "未払金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(1)}});
    AddWorkAccount("41000", "会費収入", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(1)}});
    AddWorkAccount("52100", "消耗品費", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(0)}});
    AddWorkAccount("53000", "修繕費", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(0)}});
    // Work fund statement, in SNo order.
    Fund(1, "#0001", "収入の部", {{"FlgA", I(9)}, {"FlgB", I(2)}});
    Fund(2, "41000", "会費収入", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(1)}, {"予算", M(4000)}});
    Fund(3, "52100", "消耗品費支出", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(0)}});
    Fund(4, "#0004", "収支差額", {{"FlgA", I(8)}, {"FlgB", I(2)}});
    Fund(5, "#1020", "前期末支払資金残高", {{"FlgA", I(0)}, {"FlgB", I(7)}, {"FlgC", I(1)}});
    Line(1, 2024, 5, 1, "10100", "41000", 3000);   // before the period: 前残高
    Line(2, 2024, 11, 1, "10100", "41000", 500);
    Line(3, 2024, 11, 5, "52100", "10100", 200);
    Line(4, 2024, 11, 6, "52100", "21000", 70);    // no cash: not a fund line
    Line(5, 2024, 11, 7, "53000", "10100", 40);    // no fund row for 53000
    Line(6, 2025, 4, 1, "10100", "41000", 9);      // after the period
  }
  void TearDown() override {
    if (Calc2 != nullptr) Calc2->Release();
    testing::AggregateFixture::TearDown();
  }
  void Fund(int SNo, const char* Code, const char* Name, const FieldValues& More) {
    FieldValues v = {{"SNo", int32_t(SNo)}, {"code", S(Code)}, {"科目名", S(Name)}};
    v.insert(v.end(), More.begin(), More.end());
    AddRow("WWW", "kamoku2", v);
  }
  void Line(int SNo, int Y, int Mo, int D, const char* Debit, const char* Credit, double Amount) {
    AddRow("WWW", "denpyou1", {{"SNo", int32_t(SNo)}, {"Sub_No", int32_t(1)}, {"hizuke", db::Variant::Date(EncodeDate(Y, Mo, D))},
                               {"Lcode", S(Debit)}, {"Rcode", S(Credit)}, {"Lkingaku", M(Amount)},
                               {"Rkingaku", M(Amount)}, {"FlgT", I(1)}});
  }
  std::string Fund(const char* Code, const char* Column) {
    return Value("WWW", std::string("SELECT * FROM kamoku2 WHERE code='") + Code + "'", Column);
  }
  // Every file of the work folder with its bytes.
  std::map<std::string, std::string> WorkFiles() {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(WorkDir)) {
      // A table's commit journal is retired in the background after the writes of the
      // set-up (later when they were flushed through): the tables are what the run keeps.
      const std::string ext = e.path().extension().string();
      if (ext == ".kjn" || ext == ".kj2") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[e.path().filename().string()] = bytes.str();
    }
    return files;
  }
};

TEST_F(Calc2Test, ThisEditionAndPelnaxTouchNothing) {
  for (const char* edition : {"Morvix1", "Pelnax1"}) {
    SCOPED_TRACE(edition);
    EditionCode = edition;
    const auto before = WorkFiles();
    Calc2->CalcA(kKishu, kFrom, kTo);
    Calc2->CalcC();
    EXPECT_TRUE(WorkFiles() == before);
    EXPECT_TRUE(driver.Boxes().empty());
  }
}

TEST_F(Calc2Test, CashLinesPostIntoTheFundStatementAndTheTidyLeavesNumbers) {
  EditionCode = "Lunetx2";
  Calc2->CalcA(kKishu, kFrom, kTo);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "伝票番号5枝番1には不正な伝票が含まれていますので、資金収支の集計がうまくできません。");
  struct Case {
    const char *code, *column, *value;
  } posted[] = {
      {"41000", "前残高", "3000"}, {"41000", "貸方", "500"}, {"41000", "借方", ""},
      {"41000", "残高", "500"},   {"41000", "残高合計", "3500"}, {"41000", "差異", "500"},
      {"52100", "借方", "200"},   {"52100", "前残高", ""},  {"52100", "残高合計", "200"},
      // The cash opening into "#1020".
      {"#1020", "前残高", "1000"},
      // The statement total: income less expenditure, 前残高 of the income row negated
      // over the whole statement (-3,000), 借方 200, 貸方 500.
      {"#0004", "前残高", "-3000"}, {"#0004", "借方", "200"}, {"#0004", "貸方", "500"},
  };
  for (const Case& c : posted) EXPECT_EQ(Fund(c.code, c.column), c.value) << c.code << " " << c.column;
  // 3,500 of a budget of 4,000.
  EXPECT_EQ(Fund("41000", "比"), "87.5");

  Calc2->CalcC();
  EXPECT_EQ(Fund("41000", "借方"), "0");
  EXPECT_EQ(Fund("41000", "当初予算"), "0");
  EXPECT_EQ(Fund("52100", "前残高"), "0");
  EXPECT_EQ(Fund("#0001", "残高"), "");
  EXPECT_EQ(Fund("#0001", "当初予算"), "");
}

}  // namespace
}  // namespace app
