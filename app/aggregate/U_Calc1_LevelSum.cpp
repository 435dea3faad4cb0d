// The roll-up of the posted work account tables (TCalc1::Calc2 with KamokuLevelSum) and
// their tidy for printing (TCalc1::CalcC).
//
// Row levels (FlgA) in code order, and where the roll-up takes their amounts from:
//   0        posting account (the posting run)
//   1        subtotal above its accounts: the FlgE 1 accounts below it up to the next FlgA 1
//   2, 3     heading of a middle / major group: the accounts below it up to the next row
//            of FlgA 2 (3) to 8
//   4, 5     total after its accounts: since the previous FlgA 4, 5 or 6-8 row (FlgA 5:
//            since the previous FlgA 5, or a debit-side balance-sheet FlgA 4)
//   51       the income-and-expenditure accounts since the previous FlgA 51 or 6-8 row
//   6, 7, 8  difference rows: on the balance sheet the running FlgA 5 sum, on the
//            income-and-expenditure statement credit side less debit side
//   9, empty heading without amounts
// The nine roll-up columns are summed as doubles: 予算 前残高 借方 貸方 残高 残高合計 差異
// 前年実績 差異２.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;
using rtl::Currency;

const std::vector<const char*> kLevelColumns = {"予算", "前残高", "借方", "貸方", "残高",
                                                "残高合計", "差異", "前年実績", "差異２"};
// The same without the previous-year columns kamoku2 lacks.
const std::vector<const char*> kLevelColumns2 = {"予算", "前残高", "借方", "貸方",
                                                 "残高", "残高合計", "差異"};
// The fund statement's roll-up columns, 予算 to 次年度予算.
const std::vector<const char*> kFundColumns = {"予算", "前年度予算", "予算増減額", "期首繰越",
                                               "前残高", "借方", "貸方", "残高",
                                               "残高合計", "差異", "比", "次年度予算"};

// The money columns CalcC fills with 0 and empties on headings, and the further columns
// a heading loses.
const char* const kTidiedMoney[] = {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４",
                                    "補正額５", "前年度予算", "予算増減額", "期首繰越", "予算",
                                    "前残高", "借方", "貸方", "残高", "残高合計",
                                    "差異", "前年実績", "差異２"};
const char* const kHeadingOnly[] = {"比", "実績比", "次年度予算", "予算増減額２"};
const char* const kTidiedFund[] = {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４",
                                   "補正額５", "予算", "前年度予算", "予算増減額", "期首繰越",
                                   "前残高", "借方", "貸方", "残高", "残高合計",
                                   "差異", "比", "次年度予算", "予算増減額２"};

// Brimex2 and Dusorx4 leave the accounts of internal transactions out when they are
// eliminated; Brimex2 by the level of the current department.
const char* const kDropBrimex0 = "Delete From kamoku where [科目名] Like '%区分間%'  ";
const char* const kDropBrimex1 =
    "Delete From kamoku where [科目名] Like '%拠点区分間%' or [科目名] Like '%ｻｰﾋﾞｽ区分%' or [科目名] "
    "Like '%サービス区分%' ";
const char* const kDropBrimex2 =
    "Delete From kamoku where [科目名] Like '%ｻｰﾋﾞｽ区分間%' or [科目名] Like '%サービス区分%'  ";
const char* const kDropDusorx = "Delete From kamoku where [科目名] Like '%他会計%' and FlgA=0 ";

// A ratio above this (below the fund statement's lower limit) means nothing in print.
constexpr double kRatioMax = 1000, kFundRatioMin = -999;

// The field numbers pass 6's message names for the columns it reads.
constexpr int kFieldBefore = 20, kFieldDebit = 21, kFieldCredit = 22;

// A row's level; an empty FlgA is a heading like 9, never a posting account.
int LevelOf(const db::TDataSet& T) {
  const db::TField& f = *T.FieldByName("FlgA");
  return f.IsNull() ? 9 : f.AsInteger();
}

double FloatOf(const db::TDataSet& T, const char* Name) { return T.FieldByName(Name)->AsFloat(); }

// Money rounded to four places, as passes 1 and 6 write it.
void SetRounded(TKOLVEXTable& T, const char* Name, double Value) {
  T.FieldByName(Name)->SetAsCurrency(db::DoubleToCurrency(Value));
}

void SetMoney(TKOLVEXTable& T, const char* Name, Currency Value) {
  T.FieldByName(Name)->SetAsCurrency(Value);
}

// How one level roll-up reads and writes its table.
struct RollUpKind {
  std::vector<const char*> Columns;
  // The columns the difference pass subtracts for debit-side accounts; none for plain
  // sums.
  std::vector<const char*> Signed;
  const char* Order = "Code";
  bool PostsLevel10 = false;  // FlgA 10 rows are posting accounts too (the fund statement)
  bool ZeroAsEmpty = false;
  bool Rename = false;        // the names are shortened on the way
};

using Sums = std::vector<double>;

// Passes 2 to 5 of a level roll-up over the rows a filter selects.
class LevelRollUp {
 public:
  LevelRollUp(TKOLVEXTable& Table, const RollUpKind& Kind) : T(Table), K(Kind) {}

  // FlgA 1 subtotals, last to first.
  void Subtotals(const std::string& Rows) {
    Sums s1 = Zero();
    Select(Rows);
    for (T.Last(); !T.Bof(); T.Prior()) {
      const int a = LevelOf(T);
      Visit([&] {
        if (a == 1) Write(s1), Reset(s1);
        else if (Posts(a) && IntOf(T, "FlgE") == 1) Add(s1);
      }, a == 1);
    }
  }

  // FlgA 2 and 3 headings, last to first.
  void Headings(const std::string& Rows) {
    Sums s2 = Zero(), s3 = Zero();
    Select(Rows);
    for (T.Last(); !T.Bof(); T.Prior()) {
      const int a = LevelOf(T);
      Visit([&] {
        if (a >= 4 && a <= 8) Reset(s2), Reset(s3);
        else if (a == 3) Write(s3), Reset(s2), Reset(s3);
        else if (a == 2) Write(s2), Reset(s2);
        else if (Posts(a)) Add(s2), Add(s3);
      }, a == 2 || a == 3);
    }
  }

  // FlgA 4, 5, 51 totals and the balance-sheet difference rows, first to last.
  void Totals(const std::string& Rows) {
    Sums s4 = Zero(), s5 = Zero(), s51 = Zero();
    Select(Rows);
    for (T.First(); !T.Eof(); T.Next()) {
      const int a = LevelOf(T);
      const int b = IntOf(T, "FlgB"), c = IntOf(T, "FlgC");
      Visit([&] {
        if (a >= 6 && a <= 8) Write(s5), Reset(s4), Reset(s51);
        else if (a == 51) Write(s51), Reset(s51);
        else if (a == 5) Write(s5), Reset(s5), Reset(s4);
        else if (a == 4) {
          Write(s4), Reset(s4);
          // A debit-side balance-sheet section's total closes the FlgA 5 sum as well.
          if (b == 1 && c == 0) Reset(s5);
        } else if (Posts(a)) {
          Add(s4), Add(s5);
          if (b == 2) Add(s51);
        }
      }, a == 4 || a == 5 || a == 51 || (a >= 6 && a <= 8));
    }
  }

  // FlgA 6 to 8 difference rows, first to last: credit side less debit side in the
  // signed columns.
  void Differences(const std::string& Rows) {
    Sums s6 = Zero(), s7 = Zero(), s8 = Zero();
    Select(Rows);
    for (T.First(); !T.Eof(); T.Next()) {
      const int a = LevelOf(T);
      if (a == 8) Edit(), Write(s8), Reset(s7), Reset(s6), T.Post();
      else if (a == 7) Edit(), Write(s7), Reset(s6), T.Post();
      else if (a == 6) Edit(), Write(s6), Reset(s6), T.Post();
      else if (Posts(a)) {
        const bool debitSide = IntOf(T, "FlgC") == 0;
        for (Sums* s : {&s6, &s7, &s8}) Add(*s, debitSide);
      }
    }
  }

  void AllPasses(const std::string& Rows, const std::string& StatementRows) {
    Subtotals(Rows);
    Headings(Rows);
    Totals(Rows);
    Differences(StatementRows);
  }

 private:
  Sums Zero() const { return Sums(K.Columns.size(), 0.0); }
  static void Reset(Sums& S) { std::fill(S.begin(), S.end(), 0.0); }
  bool Posts(int FlgA) const { return FlgA == 0 || (K.PostsLevel10 && FlgA == 10); }

  void Select(const std::string& Rows) {
    T.Close();
    T.SetIndexFieldNames(K.Order);
    Filter(T, Rows);
  }
  void Edit() {
    if (!db::IsEditMode(T.State())) T.Edit();
  }

  // Runs Act on the row; the row is edited when Act writes into it (Writes) or its name
  // is shortened.
  template <class F>
  void Visit(F Act, bool Writes) {
    std::optional<std::string> shortened;
    if (K.Rename) {
      const std::string name = T.FieldByName("科目名")->AsString();
      const std::string s = TCalc5::surashdori(name);
      if (s != name) shortened = s;
    }
    if (Writes || shortened) Edit();
    Act();
    if (shortened) T.FieldByName("科目名")->SetAsString(*shortened);
    if (db::IsEditMode(T.State())) T.Post();
  }

  void Add(Sums& S, bool DebitSide = false) {
    for (size_t i = 0; i < K.Columns.size(); ++i) {
      double v = FloatOf(T, K.Columns[i]);
      if (DebitSide && std::find(K.Signed.begin(), K.Signed.end(), K.Columns[i]) != K.Signed.end())
        v = -v;
      S[i] += v;
    }
  }

  void Write(const Sums& S) {
    for (size_t i = 0; i < K.Columns.size(); ++i) {
      db::TField& f = *T.FieldByName(K.Columns[i]);
      if (K.ZeroAsEmpty && S[i] == 0) f.Clear();
      else f.SetAsFloat(S[i]);
    }
  }

  TKOLVEXTable& T;
  const RollUpKind& K;
};

// The running sums of pass 1: the balance-sheet accounts' 前残高 (debit side less credit
// side) and their movements with the sides exchanged.
struct Carry {
  double Before = 0, Debit = 0, Credit = 0;
};

void WriteCarry(TKOLVEXTable& T, const Carry& C) {
  SetRounded(T, "前残高", C.Before);
  SetRounded(T, "借方", C.Debit);
  SetRounded(T, "貸方", C.Credit);
  T.FieldByName("前年実績")->SetAsCurrency({});
}

std::string OnFundTable(const std::string& Statement) {
  const std::string from = "From kamoku ";
  std::string s = Statement;
  s.replace(s.find(from), from.size(), "From kamoku2 ");
  return s;
}

void Exec(const std::string& SQL) {
  TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

// Calc2's step 1 for the editions that delete the eliminated accounts.
void DropInternalAccounts() {
  const char* statement = nullptr;
  if (EditionCode == "Brimex2") {
    if (BumonF4 == 0) statement = kDropBrimex0;
    else if (BumonF4 == 1) statement = kDropBrimex1;
    else if (BumonF4 == 2) statement = kDropBrimex2;
  } else if (EditionCode == "Dusorx4") {
    statement = kDropDusorx;
  }
  if (statement == nullptr) return;
  Exec(statement);
  Exec(OnFundTable(statement));
}

// Brimex2's FlgB 6 rows of FlgG 61, 41 and 31 repeat the nearest following row of FlgG
// 60, 40 and 30.
void LinkedPeriodRows(TKOLVEXTable& T, const char* Order) {
  const char* const columns[] = {"前残高", "借方", "貸方", "残高合計"};
  struct Seen {
    bool Found = false;
    std::array<db::Variant, 4> Values;
  };
  std::array<Seen, 3> seen;  // FlgG 30, 40, 60
  auto slot = [](int g) { return g == 30 || g == 31 ? 0 : g == 40 || g == 41 ? 1 : g == 60 || g == 61 ? 2 : -1; };
  T.Close();
  T.SetIndexFieldNames(Order);
  Filter(T, "FlgB=6");
  for (T.Last(); !T.Bof(); T.Prior()) {
    const int g = IntOf(T, "FlgG");
    const int s = slot(g);
    if (s < 0) continue;
    if (g % 10 == 0) {
      seen[s].Found = true;
      for (size_t i = 0; i < 4; ++i) seen[s].Values[i] = T.FieldByName(columns[i])->AsVariant();
    } else if (seen[s].Found) {
      T.Edit();
      for (size_t i = 0; i < 4; ++i) T.FieldByName(columns[i])->SetAsVariant(seen[s].Values[i]);
      T.Post();
    }
  }
  Unfilter(T);
}

// The distribution editions: the income-and-expenditure rows of FlgG 901 to 919, summed
// per number from the last row backwards, are added into the balance-sheet rows of the
// same number above them.
void DesignatedSums(TKOLVEXTable& T) {
  const std::vector<const char*> columns(kLevelColumns.begin() + 1, kLevelColumns.end());
  std::array<Sums, 19> sums;
  sums.fill(Sums(columns.size(), 0.0));
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames("Code");
  T.Open();
  for (T.Last(); !T.Bof(); T.Prior()) {
    const int g = IntOf(T, "FlgG"), b = IntOf(T, "FlgB");
    if (g < 901 || g > 919) continue;
    Sums& s = sums[g - 901];
    if (b == 2) {
      for (size_t i = 0; i < columns.size(); ++i) s[i] += FloatOf(T, columns[i]);
    } else if (b == 1) {
      T.Edit();
      for (size_t i = 0; i < columns.size(); ++i)
        T.FieldByName(columns[i])->SetAsFloat(FloatOf(T, columns[i]) + s[i]);
      T.Post();
    }
  }
  T.Close();
}

// Brimex2 after the roll-up, among the rows of FlgH 100: a FlgA 4 total takes the sums
// of the posting accounts of its own side, a FlgA 6 row both sides' movements and 前残高
// as credit side less debit side.
void GroupTotals(TKOLVEXTable& T) {
  Currency before[2], debit[2], credit[2];
  T.Close();
  T.SetIndexFieldNames("Code");
  Filter(T, "FlgH=100");
  for (T.First(); !T.Eof(); T.Next()) {
    const int c = IntOf(T, "FlgC");
    if (LevelOf(T) != 0 || (c != 0 && c != 1)) continue;
    before[c] = Plus(before[c], MoneyOf(T, "前残高"));
    debit[c] = Plus(debit[c], MoneyOf(T, "借方"));
    credit[c] = Plus(credit[c], MoneyOf(T, "貸方"));
  }
  for (T.First(); !T.Eof(); T.Next()) {
    const int a = LevelOf(T), c = IntOf(T, "FlgC");
    if (a == 4 && (c == 0 || c == 1)) {
      T.Edit();
      SetMoney(T, "前残高", before[c]);
      SetMoney(T, "借方", debit[c]);
      SetMoney(T, "貸方", credit[c]);
      T.Post();
    } else if (a == 6) {
      T.Edit();
      SetMoney(T, "前残高", Minus(before[1], before[0]));
      SetMoney(T, "借方", Plus(debit[0], debit[1]));
      SetMoney(T, "貸方", Plus(credit[0], credit[1]));
      T.Post();
    }
  }
  Unfilter(T);
}

// Calc2's step 4: the balance, the balance at the period end, the differences and the
// ratios of every work kamoku row.
void BalanceRows(TKOLVEXTable& T) {
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames("Code");
  T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    const int a = LevelOf(T), b = IntOf(T, "FlgB"), c = IntOf(T, "FlgC");
    const int g = IntOf(T, "FlgG"), h = IntOf(T, "FlgH");
    const Currency debit = MoneyOf(T, "借方"), credit = MoneyOf(T, "貸方");
    std::optional<Currency> balance;
    if (c == 0) balance = Minus(debit, credit);
    // Credit-side accounts, the statement's difference rows and the FlgH 100 difference
    // row take credit less debit; so does the FlgG 130 row.
    if (c == 1 || (b <= 2 && a >= 6 && a <= 8) || (h == 100 && a == 6) || g == 130)
      balance = Minus(credit, debit);
    T.Edit();
    if (balance) SetMoney(T, "残高", *balance);
    const Currency total = Plus(MoneyOf(T, "前残高"), MoneyOf(T, "残高"));
    SetMoney(T, "残高合計", total);
    SetMoney(T, "差異２", Minus(total, MoneyOf(T, "前年実績")));
    if (b == 2) {
      SetMoney(T, "差異", Minus(MoneyOf(T, "予算"), total));
    } else if (g == 130) {
      CopyFieldValue(*T.FieldByName("期首繰越"), *T.FieldByName("前残高"));
      SetMoney(T, "差異", Minus(total, MoneyOf(T, "期首繰越")));
    } else {
      SetMoney(T, "差異", Minus(total, MoneyOf(T, "前残高")));
    }
    for (auto [ratio, base] : {std::pair{"比", "予算"}, std::pair{"実績比", "前年実績"}}) {
      const double by = FloatOf(T, base);
      if (by != 0 && b >= 2) T.FieldByName(ratio)->SetAsFloat(total.ToDouble() / by * 100);
      if (FloatOf(T, ratio) > kRatioMax) T.FieldByName(ratio)->Clear();
    }
    T.Post();
  }
  T.Close();
}

// Calc2's step 5: the fixed link rows. 152 is the sum of the latest 151 and 111 rows
// before it; 153 shows the latest 150 and 151 rows' movements added and their balances
// netted.
void LinkRows(TKOLVEXTable& T) {
  const char* const columns[] = {"前残高", "借方", "貸方", "残高", "残高合計"};
  using Five = std::array<Currency, 5>;
  Five s150{}, s151{}, s111{};
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames("Code");
  T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    const int g = IntOf(T, "FlgG");
    if (g == 150 || g == 151 || g == 111) {
      Five& store = g == 150 ? s150 : g == 151 ? s151 : s111;
      for (size_t i = 0; i < 5; ++i) store[i] = MoneyOf(T, columns[i]);
    } else if (g == 152 || g == 153) {
      T.Edit();
      for (size_t i = 0; i < 5; ++i) {
        const bool movement = i == 1 || i == 2;
        const Currency v = g == 152 ? Plus(s151[i], s111[i])
                           : movement ? Plus(s150[i], s151[i])
                                      : Minus(s150[i], s151[i]);
        SetMoney(T, columns[i], v);
      }
      // The difference follows the balances just written: the one the row had from its own
      // roll-up (the income statement's difference on the balance sheet's closing total)
      // would print an increase that the row's two balances contradict.
      SetMoney(T, "差異", Minus(MoneyOf(T, "残高合計"), MoneyOf(T, "前残高")));
      T.Post();
    }
  }
  T.Close();
}

// Calc2's steps 6 and 7: the fund statement's balances, differences and ratios.
void FundBalances(TKOLVEXTable& T) {
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames("SNo");
  T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    const int a = LevelOf(T), b = IntOf(T, "FlgB"), c = IntOf(T, "FlgC");
    const Currency debit = MoneyOf(T, "借方"), credit = MoneyOf(T, "貸方");
    std::optional<Currency> balance;
    if (c == 0) balance = b <= 2 && a >= 6 && a <= 8 ? Minus(credit, debit) : Minus(debit, credit);
    if (c == 1) balance = Minus(credit, debit);
    T.Edit();
    if (balance) {
      SetMoney(T, "残高", *balance);
      SetMoney(T, "残高合計", Plus(MoneyOf(T, "前残高"), *balance));
    }
    SetMoney(T, "差異", Minus(MoneyOf(T, "予算"), MoneyOf(T, "残高合計")));
    T.Post();
  }
  T.Close();
  T.SetIndexName("FlgCBcode");
  T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    const double budget = FloatOf(T, "予算");
    T.Edit();
    if (budget != 0 && IntOf(T, "FlgB") >= 2 && LevelOf(T) != 5)
      T.FieldByName("比")->SetAsFloat(FloatOf(T, "残高合計") / budget * 100);
    const double ratio = FloatOf(T, "比");
    if (ratio > kRatioMax || ratio < kFundRatioMin) T.FieldByName("比")->Clear();
    T.Post();
  }
  T.Close();
  T.SetIndexName("");
}

// CalcC over one table: every empty amount becomes 0, a heading loses them all.
void Tidy(TKOLVEXTable& T, const char* Order, const std::vector<const char*>& Money,
          const std::vector<const char*>& HeadingOnly) {
  T.Close();
  T.SetFiltered(false);
  T.SetIndexFieldNames(Order);
  T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    T.Edit();
    for (const char* m : Money)
      if (T.FieldByName(m)->IsNull()) T.FieldByName(m)->SetAsCurrency({});
    if (LevelOf(T) == 9) {
      for (const char* m : Money) T.FieldByName(m)->Clear();
      for (const char* m : HeadingOnly) T.FieldByName(m)->Clear();
    }
    T.Post();
  }
  T.Close();
}

void CloseAll(std::initializer_list<TKOLVEXTable*> Tables) {
  CancelEdits(Tables);
  for (TKOLVEXTable* t : Tables) {
    t->Close();
    t->SetFiltered(false);
  }
}

}  // namespace

void TCalc1::Calc2(bool naitoriF) {
  TKOLVEXTable& k = *WkamokuTB;
  TKOLVEXTable& k2 = *Wkamoku2TB;
  CloseAll({&k, &k2});
  try {
    if (naitoriF) DropInternalAccounts();
    // The other editions' statements of FlgB 3 and above roll up with plain sums.
    if (EditionCode == "Brimex2" || EditionCode == "Ezpenz1") {
      const std::vector<int> classes = EditionCode == "Brimex2" ? std::vector{3, 4, 6} : std::vector{3, 6};
      // Plain sums: no column is signed.
      const RollUpKind kamokuKind{kLevelColumns, {}};
      const RollUpKind fundKind{kLevelColumns2, {}, "SNo"};
      for (int b : classes) {
        const std::string rows = "FlgB=" + std::to_string(b);
        LevelRollUp(k, kamokuKind).AllPasses(rows, rows);
        if (EditionCode == "Brimex2") LevelRollUp(k2, fundKind).AllPasses(rows, rows);
      }
      CloseAll({&k, &k2});
      if (EditionCode == "Brimex2") {
        LinkedPeriodRows(k, "Code");
        LinkedPeriodRows(k2, "SNo");
      }
    }
    if (SumsOpenings()) DesignatedSums(k);
    KamokuLevelSum();
    if (EditionCode == "Brimex2") GroupTotals(k);
    if (!InPostingGroup()) {
      const RollUpKind fundKind{kFundColumns, {"予算", "前残高"}, "SNo", true, true};
      LevelRollUp(k2, fundKind).AllPasses("FlgB<=2", "FlgB=2");
    }
    CloseAll({&k, &k2});
    BalanceRows(k);
    LinkRows(k);
    FundBalances(k2);
  } catch (...) {
    CloseAll({&k, &k2});
    k.SetIndexFieldNames("code");
    k2.SetIndexFieldNames("");
    throw;
  }
  CloseAll({&k, &k2});
  k.SetIndexFieldNames("code");
  k2.SetIndexFieldNames("");
}

void TCalc1::KamokuLevelSum() {
  TKOLVEXTable& k = *WkamokuTB;
  TKOLVEXTable& k2 = *Wkamoku2TB;

  // Pass 1: the balance-sheet carry into the FlgG 110 rows.
  Carry carry;
  k.Close();
  k.SetIndexFieldNames("Code");
  Filter(k, "FlgB=1");
  for (k.First(); !k.Eof(); k.Next()) {
    if (IntOf(k, "FlgG") == 110) {
      k.Edit();
      WriteCarry(k, carry);
      for (const char* zero : {"予算", "残高", "残高合計", "差異", "差異２"}) SetMoney(k, zero, {});
      k.Post();
    } else if (LevelOf(k) == 0) {
      const double before = FloatOf(k, "前残高");
      carry.Before += IntOf(k, "FlgC") == 0 ? before : -before;
      carry.Debit += FloatOf(k, "貸方");
      carry.Credit += FloatOf(k, "借方");
    }
  }

  // Passes 2 to 5.
  RollUpKind kind{kLevelColumns, {"予算", "前残高", "前年実績"}};
  kind.Rename = LedgerMode != 1 && WorkJournalReset != 1;
  LevelRollUp(k, kind).AllPasses("FlgB<=2", "FlgB=2");

  // Pass 6, last to first: a FlgG 130 row takes the latest FlgG 131 row after it, or the
  // carry of pass 1 when there is none.
  CloseAll({&k, &k2});
  k.SetIndexFieldNames("Code");
  k.Open();
  int counter = 0;
  for (k.Last(); !k.Bof(); k.Prior(), ++counter) {
    const int g = IntOf(k, "FlgG");
    if (g == 131) {
      const std::pair<const char*, int> fields[] = {
          {"前残高", kFieldBefore}, {"借方", kFieldDebit}, {"貸方", kFieldCredit}};
      double* into[] = {&carry.Before, &carry.Debit, &carry.Credit};
      size_t i = 0;
      try {
        for (; i < 3; ++i) {
          CheckFailurePoint(std::string("KamokuLevelSum ") + fields[i].first);
          *into[i] = FloatOf(k, fields[i].first);
        }
      } catch (const rtl::EAbort&) {
        throw;
      } catch (const std::exception&) {
        // The row's remaining columns keep the carry they had; the pass goes on.
        ui::ShowMessage(std::to_string(counter) + "  " + std::to_string(fields[i].second) + "  " +
                        k.FieldByName(fields[i].first)->AsString());
      }
    }
    if (g == 130) {
      k.Edit();
      WriteCarry(k, carry);
      k.Post();
    }
  }
  k.Close();
}

void TCalc1::CalcC() {
  TKOLVEXTable& k = *WkamokuTB;
  TKOLVEXTable& k2 = *Wkamoku2TB;
  CloseAll({&k, &k2});
  try {
    const std::vector<const char*> money(std::begin(kTidiedMoney), std::end(kTidiedMoney));
    const std::vector<const char*> headingOnly(std::begin(kHeadingOnly), std::end(kHeadingOnly));
    Tidy(k, "Code", money, headingOnly);
    if (!InPostingGroup())
      Tidy(k2, "SNo", std::vector<const char*>(std::begin(kTidiedFund), std::end(kTidiedFund)), {});
  } catch (...) {
    CloseAll({&k, &k2});
    k.SetIndexFieldNames("code");
    throw;
  }
  k.SetIndexFieldNames("code");
  k2.SetIndexFieldNames("");
}

}  // namespace app
