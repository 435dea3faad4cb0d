// The monthly tables of the work folder: Mtukibetu (the chart's accounts) and Mtukibetu2
// (the fund-statement accounts), one money column per month of the period.
//
// Layout made by tukibetuCreateTB2 (field index):
//   Mtukibetu   0 code, 1 科目名, 2-13 FlgA..FlgL, 14 FlgAN, 15 kubun, 16 dumy,
//               17 前残高, 18 .. 18+M-1 the months, 18+M 計
//   Mtukibetu2  0 SNo, 1 科目名, 2-13 FlgA..FlgL, 14 FlgAN, 15 kubun, 16 Code,
//               17 前残高, then the months and 計 as above
// Fields 0-14 of Mtukibetu are those of the work kamoku, 1-14 of Mtukibetu2 those of the
// work kamoku2, so rows copy by position. A month column is named U+3000, the month
// number (1-12) and "月"; the monthly form addresses the months by position.
//
// The older month-by-month build (tukibetuCreateTB and the operations after it) makes the
// tables without dumy, 前残高 and the indexes and adds each month, then 計, by ALTER TABLE.
#include <memory>
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"

namespace app {

const char* const TCalc5::kTukibetuPeriodMessage = "集計期間は会計期首から１年以内で指定してください。";

namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;

const char* const kWorkAccountsSQL = " Select * from kamoku Order By Code ";
const char* const kFlags[] = {"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG",
                              "FlgH", "FlgI", "FlgJ", "FlgK", "FlgL", "FlgAN"};
const char* const kTotal = "計";
const char* const kOpening = "前残高";
// The first month column of the older layout: after kubun (Mtukibetu) and SNo (Mtukibetu2).
constexpr int kOldFirstMonth = 16;
constexpr int kOldFirstMonth2 = 17;

// Month m of the period (13 and above for the next calendar year) as its column name.
std::string MonthCaption(int m) { return "　" + std::to_string(m > 12 ? m - 12 : m) + "月"; }

bool IsMonthColumn(const std::string& Name) {
  static const std::string blank = "　", month = "月";
  return Name.size() > blank.size() + month.size() && Name.compare(0, blank.size(), blank) == 0 &&
         Name.compare(Name.size() - month.size(), month.size(), month) == 0;
}

// Months counted from the fiscal-year start's month: 0 for its own month.
int MonthsAfter(rtl::TDateTime Date, rtl::TDateTime Kdate) {
  int y, m, d, ky, km, kd;
  rtl::DecodeDate(Date, y, m, d);
  rtl::DecodeDate(Kdate, ky, km, kd);
  return (y - ky) * 12 + m - km;
}

// The month numbers of the period: 12 is added once to a month in a later calendar year
// than Kdate, which is exact for a period inside the fiscal year (the only kind taken).
std::vector<int> PeriodMonths(rtl::TDateTime Sdate, rtl::TDateTime Edate, rtl::TDateTime Kdate) {
  int sy, sm, sd, ey, em, ed, ky, km, kd;
  rtl::DecodeDate(Sdate, sy, sm, sd);
  rtl::DecodeDate(Edate, ey, em, ed);
  rtl::DecodeDate(Kdate, ky, km, kd);
  if (sy > ky) sm += 12;
  if (ey > ky) em += 12;
  // Months, not days, are compared: an end before the start inside one month keeps it.
  std::vector<int> months;
  for (int m = sm; m <= em; ++m) months.push_back(m);
  return months;
}

void LeadingFields(db::TFieldDefs& f, bool Fund) {
  f.Clear();
  if (Fund) f.Add("SNo", db::ftInteger);
  else f.Add("code", db::ftString, WidenedTextSize(5));
  f.Add("科目名", db::ftString, WidenedTextSize(40));
  for (const char* flag : kFlags) f.Add(flag, db::ftInteger);
  f.Add("kubun", db::ftInteger);
}

void Recreate(TKOLVEXTable& T, const std::vector<int>& Months, bool Fund) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  LeadingFields(f, Fund);
  if (Fund) f.Add("Code", db::ftString, WidenedTextSize(5));
  else f.Add("dumy", db::ftInteger);
  f.Add(kOpening, db::ftCurrency);
  for (int m : Months) f.Add(MonthCaption(m), db::ftCurrency);
  f.Add(kTotal, db::ftCurrency);
  auto& i = T.IndexDefs();
  i.Clear();
  if (Fund) {
    i.Add("", "SNo", {db::ixPrimary, db::ixUnique});
    i.Add("Ccode", "FlgC;code", {});
    i.Add("FlgCBcode", "FlgC;FlgB;SNo", {});
  } else {
    i.Add("", "Code", {db::ixPrimary, db::ixUnique});
    i.Add("FlgCBcode", "FlgC;FlgB;code", {});
  }
  T.CreateTable();
}

// The older layout: up to kubun, no indexes; the fund table with SNo after kubun.
void RecreateOld(TKOLVEXTable& T, bool Fund) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  f.Clear();
  f.Add("code", db::ftString, WidenedTextSize(5));
  f.Add("科目名", db::ftString, WidenedTextSize(40));
  for (const char* flag : kFlags) f.Add(flag, db::ftInteger);
  f.Add("kubun", db::ftInteger);
  if (Fund) f.Add("SNo", db::ftInteger);
  T.IndexDefs().Clear();
  T.CreateTable();
}

void CopyPositions(const db::TDataSet& From, db::TDataSet& To, int First, int Last) {
  for (int i = First; i <= Last; ++i) CopyFieldValue(*From.Fields()[i], *To.Fields()[i]);
}

void CopyFundRow(const db::TDataSet& From, db::TDataSet& To) {
  CopyPositions(From, To, 1, 14);
  CopyFieldValue(*From.FieldByName("code"), *To.FieldByName("code"));
  CopyFieldValue(*From.FieldByName("SNo"), *To.FieldByName("SNo"));
}

void ExecWork(const std::string& SQL) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

void AddMonthColumn(const char* Table, const std::string& Caption) {
  ExecWork(std::string(" Alter Table ") + Table + " add " + Caption + " Money ");
}

// Runs Step with the tables open, closing them (and giving up a pending edit) whatever
// happens.
template <class Step>
void WithTables(std::initializer_list<TKOLVEXTable*> Tables, Step step) {
  try {
    step();
  } catch (...) {
    for (TKOLVEXTable* t : Tables) {
      if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
      t->Close();
      t->SetFiltered(false);
    }
    throw;
  }
  for (TKOLVEXTable* t : Tables) {
    t->Close();
    t->SetFiltered(false);
  }
}

// One month into the older layout: the work kamoku's closing balance (kubun 1) and
// movement (kubun 2) into the month column at MonthField (the table's last field when
// kLastField), appending the rows on the first month and editing them, in order, on the
// later ones.
constexpr int kLastField = -1;
db::TField* MonthField(db::TDataSet& T, int Index) {
  return T.Fields()[Index == kLastField ? T.FieldCount() - 1 : Index];
}

void FillMonth(int Month, bool Append) {
  auto monthly = NewTable("WWW", "Mtukibetu");
  TKOLVEXQuery accounts;
  accounts.SetSessionName("BBB");
  accounts.SetDatabaseName("WWW");
  accounts.SetSQLText(kWorkAccountsSQL);
  WithTables({monthly.get()}, [&] {
    for (int kubun = 1; kubun <= 2; ++kubun) {
      Filter(*monthly, "kubun=" + std::to_string(kubun));
      monthly->First();
      accounts.Open();
      for (; !accounts.Eof(); accounts.Next()) {
        if (Append) monthly->Append();
        else if (monthly->Eof()) break;
        else monthly->Edit();
        CopyPositions(accounts, *monthly, 0, 14);
        monthly->FieldByName("kubun")->SetAsInteger(kubun);
        CopyFieldValue(*accounts.FieldByName(kubun == 1 ? "残高合計" : "残高"), *MonthField(*monthly, Month));
        monthly->Post();
        if (!Append) monthly->Next();
      }
      accounts.Close();
    }
  });
}

void FillMonth2(int Month, bool Append) {
  auto monthly = NewTable("WWW", "Mtukibetu2");
  auto accounts = NewTable("WWW", "kamoku2");
  accounts->SetIndexFieldNames("SNo");
  WithTables({monthly.get(), accounts.get()}, [&] {
    accounts->Open();
    for (int kubun = 1; kubun <= 2; ++kubun) {
      Filter(*monthly, "kubun=" + std::to_string(kubun));
      monthly->First();
      for (accounts->First(); !accounts->Eof(); accounts->Next()) {
        if (Append) monthly->Append();
        else if (monthly->Eof()) break;
        else monthly->Edit();
        CopyFundRow(*accounts, *monthly);
        monthly->FieldByName("kubun")->SetAsInteger(kubun);
        CopyFieldValue(*accounts->FieldByName(kubun == 1 ? "残高合計" : "残高"), *MonthField(*monthly, Month));
        monthly->Post();
        if (!Append) monthly->Next();
      }
    }
  });
}

// 計 of every row: the last month for balances (kubun 1), the months' sum for movements.
void TotalMonths(const char* Table) {
  auto t = NewTable("WWW", Table);
  WithTables({t.get()}, [&] {
    t->Open();
    std::vector<int> months;
    for (int i = 0; i < t->FieldCount(); ++i)
      if (IsMonthColumn(t->Fields()[i]->FieldName())) months.push_back(i);
    for (t->First(); !t->Eof(); t->Next()) {
      t->Edit();
      db::TField* total = t->FieldByName(kTotal);
      const int kubun = IntOf(*t, "kubun");
      if (kubun == 1) {
        const int before = total->Index() - 1;
        CopyFieldValue(*t->Fields()[before], *total);
      } else {
        rtl::Currency sum;
        for (int i : months) sum = Plus(sum, t->Fields()[i]->AsCurrency());
        total->SetAsCurrency(sum);
      }
      bool someMonthNotZero = false;
      for (int i : months)
        if (t->Fields()[i]->AsString() != "0") someMonthNotZero = true;
      if (total->AsCurrency().Value == 0 && someMonthNotZero) total->Clear();
      const db::TField* flgA = t->FieldByName("FlgA");
      if (flgA->IsNull() || flgA->AsInteger() == 9) {
        for (int i : months) t->Fields()[i]->Clear();
        total->Clear();
      }
      t->Post();
    }
  });
}

}  // namespace

bool TCalc5::tukibetuPeriodOK(rtl::TDateTime Sdate, rtl::TDateTime Edate, rtl::TDateTime Kdate) {
  // A month past the eleventh after Kdate's would repeat a column name; one before Kdate's
  // would be laid out as a month of the year.
  return Sdate >= Kdate && MonthsAfter(Sdate, Kdate) < 12 && MonthsAfter(Edate, Kdate) < 12;
}

void TCalc5::tukibetuCreateTB2(rtl::TDateTime Sdate, rtl::TDateTime Edate, rtl::TDateTime Kdate) {
  if (!tukibetuPeriodOK(Sdate, Edate, Kdate)) throw rtl::Exception(kTukibetuPeriodMessage);
  const std::vector<int> months = PeriodMonths(Sdate, Edate, Kdate);
  auto monthly = NewTable("WWW", "Mtukibetu");
  auto monthly2 = NewTable("WWW", "Mtukibetu2");
  auto accounts2 = NewTable("WWW", "kamoku2");
  accounts2->SetIndexFieldNames("SNo");
  WithTables({monthly.get(), monthly2.get(), accounts2.get()}, [&] {
    Recreate(*monthly, months, false);
    Recreate(*monthly2, months, true);

    monthly->Open();
    WQuery1->Close();
    WQuery1->SetSQLText(kWorkAccountsSQL);
    WQuery1->Open();
    try {
      for (; !WQuery1->Eof(); WQuery1->Next()) {
        monthly->Append();
        CopyPositions(*WQuery1, *monthly, 0, 14);
        monthly->Post();
      }
    } catch (...) {
      WQuery1->Close();
      throw;
    }
    WQuery1->Close();

    monthly2->Open();
    accounts2->Open();
    for (accounts2->First(); !accounts2->Eof(); accounts2->Next()) {
      monthly2->Append();
      CopyFundRow(*accounts2, *monthly2);
      monthly2->Post();
    }
  });
}

void TCalc5::tukibetuCreateTB(int Stuki, int Etuki) {
  auto monthly = NewTable("WWW", "Mtukibetu");
  auto monthly2 = NewTable("WWW", "Mtukibetu2");
  WithTables({monthly.get(), monthly2.get()}, [&] {
    RecreateOld(*monthly, false);
    RecreateOld(*monthly2, true);
  });
  for (int m = Stuki; m <= Etuki; ++m) {
    AddMonthColumn("Mtukibetu", MonthCaption(m));
    AddMonthColumn("Mtukibetu2", MonthCaption(m));
  }
}

void TCalc5::tukibetuCalc(int tuki, int Count) {
  const std::string caption = MonthCaption(tuki);
  AddMonthColumn("Mtukibetu", caption);
  if (Count >= 1 && Count < static_cast<int>(TukibetuMonthCaption.size())) TukibetuMonthCaption[Count] = caption;
  FillMonth(kLastField, Count == 1);
  AddMonthColumn("Mtukibetu2", caption);
  FillMonth2(kLastField, Count == 1);
}

void TCalc5::tukibetuCalc2(int Count) {
  FillMonth(Count + kOldFirstMonth, false);
  FillMonth2(Count + kOldFirstMonth2, false);
}

void TCalc5::tukibetuCalc2kei() {
  TotalMonths("Mtukibetu");
  TotalMonths("Mtukibetu2");
}

void TCalc5::tukibetuCalckei() {
  ExecWork(" Alter Table Mtukibetu add 計 Money ");
  ExecWork(" Alter Table Mtukibetu2 add 計 Money ");
  tukibetuCalc2kei();
}

}  // namespace app
