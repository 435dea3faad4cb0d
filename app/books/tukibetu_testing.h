// The monthly tables' fixture: a small temple chart for department 1, written to the year
// folder (kamoku, Mkamoku, kamoku2, Mkamoku2, the journal) and to the work folder as the
// monthly period dialog leaves it (work kamoku with 前残高, kamoku2, the work journal,
// the period 2023-04-01 to 2023-06-30 in the work header).
//
//   accounts (FlgA/FlgB/FlgC, FlgG, FlgH, 前残高):
//     10000 資産の部 3/1/0 500,000     10100 現金 0/1/0 G1 H10 200,000
//     10200 普通預金 0/1/0 G1 H10 300,000   10300 未収金 0/1/0
//     19000 資産合計 4/1/0 500,000     20000 負債の部 3/1/1   20100 未払金 0/1/1 G1 H20
//     29000 負債合計 4/1/1   29500 (差額) 10/1/1 G110 500,000
//     40000 収入の部 3/2/1   41000 寄付金収入 0/2/1   42000 会費収入 0/2/1   49000 4/2/1
//     50000 支出の部 3/2/0   50100 事務費 0/2/0   59000 4/2/0
//     59500 10/2/1 G120   59600 10/2/1 G112   59700 8/2/1 G111 500,000
//   fund rows (SNo name FlgA/FlgB/FlgC Code): 1 収入の部 3/2/1; 2 寄付金収入 0/2/1 41000;
//     3 会費収入 0/2/1 42000; 4 収入合計 4/2/1; 5 支出の部 3/2/0; 6 事務費支出 0/2/0 50100;
//     7 支出合計 4/2/0; 8 当期資金収支差額 6/2/1; 9 支払資金残高 10/1/0 "#0020"
//   journal of department 1 (debit/credit amount):
//     04-10 10100/41000 100,000; 04-20 50100/10100 30,000; 05-15 10200/42000 50,000;
//     06-05 50100/20100 20,000; 06-30 10100/41000 10,000 (FlgU 1); 07-01 10100/41000 5,000
// MakeTables lays the monthly tables out as the dialog does; Months reads a row's month
// columns and 計 back from disk as text.
#pragma once

#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/U_tukibetuCalc.h"
#include "app/books/books_testing.h"

namespace app::testing {

struct MonthlyChartRow {
  std::string code, name;
  int A, B, C, G = 0, H = 0;
  double opening = 0;
};
struct MonthlyFundRow {
  int SNo;
  std::string name;
  int A, B, C;
  std::string code;
  int G = 0, H = 0;
};
struct MonthlyLine {
  int month, day;
  std::string debit, credit;
  double amount;
  int FlgU = 0;
  std::string debitSub = {}, creditSub = {};
};

class MonthlyFixture : public CalcFormsFixture<BooksFixture> {
 protected:
  using ChartRow = MonthlyChartRow;
  using FundRow = MonthlyFundRow;
  using Line = MonthlyLine;

  void SetUp() override {
    CalcFormsFixture<BooksFixture>::SetUp();
    AddRow("AAA", "Head",
           {{"法人名", "テスト寺"}, {"会計期首", db::Variant::Date(rtl::EncodeDate(2023, 4, 1))}, {"PM2", int32_t(1)}});
    AddDepartment(1, "本堂会計", true);
    MakeCurrent(1, 1);
    BumonName = "本堂会計";
    SetPeriod(rtl::EncodeDate(2023, 4, 1), rtl::EncodeDate(2023, 6, 30));
    for (const ChartRow& r : kChart) AddChartRow(r);
    for (const FundRow& f : kFunds) AddFundRow(f);
    int sno = 0;
    for (const Line& l : kJournal) AddJournal(++sno, l);
  }

  void TearDown() override {
    MonthlyCarryChain = false;
    CalcFormsFixture<BooksFixture>::TearDown();
  }

  // An account of department 1 in the year folder and in the work kamoku.
  void AddChartRow(const ChartRow& R) {
    FieldValues flags = {{"FlgA", int16_t(R.A)}, {"FlgB", int16_t(R.B)}, {"FlgC", int16_t(R.C)}};
    if (R.G != 0) flags.push_back({"FlgG", int16_t(R.G)});
    if (R.H != 0) flags.push_back({"FlgH", int16_t(R.H)});
    AddAccount(R.code, R.name, flags);
    FieldValues dept = flags;
    dept.push_back({"期首繰越", Yen(R.opening)});
    AddDeptAccount(1, R.code, R.name, dept);
    FieldValues work = {{"code", R.code}, {"科目名", R.name}};
    work.insert(work.end(), flags.begin(), flags.end());
    if (R.opening != 0) work.push_back({"前残高", Yen(R.opening)});
    AddRow("WWW", "kamoku", work);
  }

  void AddFundRow(const FundRow& F) {
    FieldValues v = {{"SNo", int32_t(F.SNo)}, {"科目名", F.name}, {"FlgA", int16_t(F.A)},
                     {"FlgB", int16_t(F.B)},  {"FlgC", int16_t(F.C)}, {"code", F.code}};
    if (F.G != 0) v.push_back({"FlgG", int16_t(F.G)});
    if (F.H != 0) v.push_back({"FlgH", int16_t(F.H)});
    AddRow("AAA", "kamoku2", v);
    FieldValues dept = v;
    dept.push_back({"B_ID", int16_t(1)});
    AddRow("AAA", "Mkamoku2", dept);
    AddRow("WWW", "kamoku2", v);
  }

  // A journal line of department 1, in the year journal and the work journal.
  void AddJournal(int SNo, const Line& L) {
    FieldValues v = {{"SNo", int32_t(SNo)},
                     {"Sub_No", int32_t(1)},
                     {"hizuke", db::Variant::Date(rtl::EncodeDate(2023, L.month, L.day))},
                     {"Lcode", L.debit},
                     {"Rcode", L.credit},
                     {"Lkingaku", Yen(L.amount)},
                     {"Rkingaku", Yen(L.amount)},
                     {"FlgT", int16_t(1)},
                     {"FlgU", int16_t(L.FlgU)},
                     {"FlgV", int16_t(0)}};
    if (!L.debitSub.empty()) v.push_back({"LHcode", L.debitSub});
    if (!L.creditSub.empty()) v.push_back({"RHcode", L.creditSub});
    AddRow("AAA", "denpyou1", v);
    AddRow("WWW", "denpyou1", v);
  }

  // The monthly tables laid out for the work header's period, as the period dialog does.
  void MakeTables() {
    Calc5->tukibetuCreateTB2(rtl::EncodeDate(2023, 4, 1), PeriodEnd(), rtl::EncodeDate(2023, 4, 1));
  }
  rtl::TDateTime PeriodEnd() {
    TKOLVEXTable& h = Table("WWW", "Head");
    h.Open();
    const rtl::TDateTime end = h.FieldByName("至期日")->AsDateTime();
    h.Close();
    return end;
  }

  // The month columns and 計 of a row (Key: code in Mtukibetu, SNo in Mtukibetu2), as text.
  std::vector<std::string> Months(const std::string& Table, const std::string& Key) {
    const bool fund = Table == "Mtukibetu2";
    const auto rows = QueryRows("WWW", "SELECT * FROM " + Table + " WHERE " +
                                           (fund ? "SNo=" + Key : "code='" + Key + "'"));
    if (rows.size() != 1) return {"no row " + Key};
    std::vector<std::string> out;
    for (const std::string& name : FieldNames("WWW", Table))
      if (name.find("月") != std::string::npos || name == "計") out.push_back(rows[0].at(name));
    return out;
  }
  std::string Column(const std::string& Table, const std::string& Key, const std::string& Name) {
    const bool fund = Table == "Mtukibetu2";
    return Value("WWW", "SELECT * FROM " + Table + " WHERE " + (fund ? "SNo=" + Key : "code='" + Key + "'"), Name);
  }

  inline static const std::vector<ChartRow> kChart = {
      {"10000", "資産の部", 3, 1, 0, 0, 0, 500000},
      {"10100", "現金", 0, 1, 0, 1, 10, 200000},
      {"10200", "普通預金", 0, 1, 0, 1, 10, 300000},
      {"10300", "未収金", 0, 1, 0},
      {"19000", "資産合計", 4, 1, 0, 0, 0, 500000},
      {"20000", "負債の部", 3, 1, 1},
      {"20100", "未払金", 0, 1, 1, 1, 20},
      {"29000", "負債合計", 4, 1, 1},
      {"29500", "次期繰越収支差額", 10, 1, 1, 110, 0, 500000},
      {"40000", "収入の部", 3, 2, 1},
      {"41000", "寄付金収入", 0, 2, 1},
      {"42000", "会費収入", 0, 2, 1},
      {"49000", "収入合計", 4, 2, 1},
      {"50000", "支出の部", 3, 2, 0},
      {"50100", "事務費", 0, 2, 0},
      {"59000", "支出合計", 4, 2, 0},
      {"59500", "当期収支差額", 10, 2, 1, 120},
      {"59600", "前期繰越収支差額", 10, 2, 1, 112},
      {"59700", "次期繰越収支差額", 8, 2, 1, 111, 0, 500000},
  };
  inline static const std::vector<FundRow> kFunds = {
      {1, "収入の部", 3, 2, 1, ""},        {2, "寄付金収入", 0, 2, 1, "41000"}, {3, "会費収入", 0, 2, 1, "42000"},
      {4, "収入合計", 4, 2, 1, ""},        {5, "支出の部", 3, 2, 0, ""},       {6, "事務費支出", 0, 2, 0, "50100"},
      {7, "支出合計", 4, 2, 0, ""},        {8, "当期資金収支差額", 6, 2, 1, ""}, {9, "支払資金残高", 10, 1, 0, "#0020"},
  };
  inline static const std::vector<Line> kJournal = {
      {4, 10, "10100", "41000", 100000}, {4, 20, "50100", "10100", 30000}, {5, 15, "10200", "42000", 50000},
      {6, 5, "50100", "20100", 20000},   {6, 30, "10100", "41000", 10000, 1}, {7, 1, "10100", "41000", 5000},
  };
};

}  // namespace app::testing
