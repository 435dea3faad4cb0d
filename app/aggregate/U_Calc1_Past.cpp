// The comparison with a past fiscal year kept in another data folder (database "BBB"):
// its work journal denpyou1B (makeDenpyouB) and its sums into 前年実績 of the work kamoku
// (Calc1B).
//
// Window: Kp (the past year's 会計期首) <= hizuke <= Ep, where Ep is the day before the
// day after Edate moved into Kp's year (or the next one when that day's month is not
// later than Kp's month): the comparison is cumulative from the past year's start to the
// same month and day as the period end. A day after of 29 February in a year without
// one becomes 1 March, so that Ep is 28 February.
// Posting: a debit raises a debit-side account (FlgC 0) and lowers a credit-side one
// (FlgC 1), a credit the other way round; no period, no sub-accounts, no WTBL7.
#include <string>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_DM.h"
#include "app/core/U_GaugeView.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/application.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXTable;
using rtl::Currency;
using rtl::TDateTime;

const char* const kClearPastYear = "update kamoku Set 前年実績=null where FlgG<>112";
const char* const kAllLines = "FlgT>0";
const char* const kWithoutInternal = "FlgT>0 and (FlgW=0 or FlgW is Null)";
const char* const kPastColumn = "前年実績";

// The last day of the comparison window for a period ending on Edate.
TDateTime WindowEnd(TDateTime Kp, TDateTime Edate) {
  int ky, km, kd, y, m, d;
  rtl::DecodeDate(Kp, ky, km, kd);
  rtl::DecodeDate(Edate + 1, y, m, d);
  const int year = m <= km ? ky + 1 : ky;
  if (m == 2 && d == 29 && !rtl::IsLeapYear(year)) return rtl::EncodeDate(year, 3, 1) - 1;
  return rtl::EncodeDate(year, m, d) - 1;
}

// What a debit (Debit) or a credit of Amount does to an account of side FlgC.
Currency Change(int FlgC, bool Debit, Currency Amount) {
  if (FlgC != 0 && FlgC != 1) return {};
  return (FlgC == 0) == Debit ? Amount : Negated(Amount);
}

struct Account {
  bool Found = false;
  int FlgB = 0, FlgC = 0, FlgG = 0, FlgH = 0;
};

Account Find(TKOLVEXTable& K, const std::string& Code) {
  Account a;
  if (Code.empty() || !K.FindKey({db::Variant(Code)})) return a;
  a.Found = true;
  a.FlgB = IntOf(K, "FlgB");
  a.FlgC = IntOf(K, "FlgC");
  a.FlgG = IntOf(K, "FlgG");
  a.FlgH = IntOf(K, "FlgH");
  return a;
}

// One side of a past line: the account's 前年実績, and the statement row of the account's
// side with its FlgH when the line moved cash against a balance-sheet account.
void PostSide(TKOLVEXTable& K, TKOLVEXTable& CBH, const std::string& Code, const Account& A,
              const Account& Other, bool Debit, Currency Amount) {
  if (!A.Found) return;
  K.FindKey({db::Variant(Code)});
  K.Edit();
  AddTo(K, kPastColumn, Change(A.FlgC, Debit, Amount));
  K.Post();
  if (Other.FlgG == 1 && A.FlgB == 1 && A.FlgH != 0 &&
      CBH.FindKey({db::Variant(int32_t(A.FlgC)), db::Variant(int32_t(2)), db::Variant(int32_t(A.FlgH))})) {
    CBH.Edit();
    AddTo(CBH, kPastColumn, Amount);
    CBH.Post();
  }
}

// The FlgB 3 section: S the positive details since the last section row, T all of them.
void SectionSums(TKOLVEXTable& K) {
  Filter(K, "FlgB=3");
  Currency S, T;
  for (K.First(); !K.Eof(); K.Next()) {
    const int a = IntOf(K, "FlgA");
    const Currency v = MoneyOf(K, kPastColumn);
    if (a == 0 && v.Value > 0) {
      S = Plus(S, v);
      T = Plus(T, v);
    }
    if (a == 4 || a == 7) {
      K.Edit();
      K.FieldByName(kPastColumn)->SetAsCurrency(a == 4 ? S : T);
      K.Post();
    }
    if (a >= 4 && a <= 8) S = {};
  }
  Unfilter(K);
}

// From the last row back: each Receive row takes the figure of the nearest Remember row
// after it. The remembered figure carries over from one call to the next.
void CarryBack(TKOLVEXTable& K, int Remember, int Receive, Currency& Remembered) {
  for (K.Last(); !K.Bof(); K.Prior()) {
    const int g = IntOf(K, "FlgG");
    if (g == Remember) {
      Remembered = MoneyOf(K, kPastColumn);
    } else if (g == Receive) {
      K.Edit();
      K.FieldByName(kPastColumn)->SetAsCurrency(Remembered);
      K.Post();
    }
  }
}

}  // namespace

void TCalc1::makeDenpyouB() {
  DM->Wden1BTB->Close();
  DM->Wden1BTB->EmptyTable();
  if (BumonKind > 0 || WorkJournalReset == 1) {
    DM->WdenpyoBMake();
    return;
  }
  MakeForEachMember(&TDM::WdenpyoBMake);
}

void TCalc1::Calc1B(TDateTime Kdate, TDateTime Sdate, TDateTime Edate, bool naitoriF) {
  // The window depends on the past year alone; the current year's start and the period
  // start do not narrow it.
  (void)Kdate;
  (void)Sdate;
  TKOLVEXTable& head = *DM->Bhead;
  const bool headWasOpen = head.Active();
  if (!headWasOpen) head.Open();
  head.First();
  const TDateTime Kp = head.FieldByName("会計期首")->AsDateTime();
  if (!headWasOpen) head.Close();
  const TDateTime Ep = WindowEnd(Kp, Edate);

  kolvex::comp::TKOLVEXQuery& q = *DM->WQuery;
  q.Close();
  q.SetSQLText(kClearPastYear);
  ExecChangingSQL(q);
  q.Close();

  TKOLVEXTable& journal = *WdenpyouTB;
  TKOLVEXTable& k = *WkamokuTB;
  TKOLVEXTable& cbh = *wkCBHTB;
  auto restore = [&] {
    CancelEdits({&k, &cbh});
    for (TKOLVEXTable* t : {&journal, &k, &cbh, Wkamoku2TB, WhojoTB}) t->Close();
    k.SetFiltered(false);
    journal.SetFiltered(false);
    journal.SetFilter("");
    journal.SetTableName("denpyou1");
  };
  try {
    for (TKOLVEXTable* t : {&journal, &k, &cbh, Wkamoku2TB, WhojoTB}) t->Close();
    journal.SetTableName("denpyou1B");
    journal.SetFilter(naitoriF ? kWithoutInternal : kAllLines);
    journal.SetFiltered(true);
    k.SetIndexFieldNames("code");
    k.SetFiltered(false);
    for (TKOLVEXTable* t : {&cbh, &k, Wkamoku2TB, WhojoTB, &journal}) t->Open();

    for (journal.First(); !journal.Eof(); journal.Next()) {
      KeepResponsive();
      const TDateTime hizuke = journal.FieldByName("hizuke")->AsDateTime();
      if (hizuke < Kp || hizuke > Ep) continue;
      const int FlgU = IntOf(journal, "FlgU"), FlgV = IntOf(journal, "FlgV");
      if (MikessaiOption == 1 && FlgV == 1) continue;
      // With "without adjustments" an adjustment line stays out; with "adjustments only"
      // every line counts, since the comparison has no period of its own.
      if (SeiriOption == 1 && FlgU == 1) continue;
      const std::string Lcode = journal.FieldByName("Lcode")->AsString();
      const std::string Rcode = journal.FieldByName("Rcode")->AsString();
      const Account debit = Find(k, Lcode), credit = Find(k, Rcode);
      PostSide(k, cbh, Lcode, debit, credit, true, MoneyOf(journal, "Lkingaku"));
      PostSide(k, cbh, Rcode, credit, debit, false, MoneyOf(journal, "Rkingaku"));
    }

    SectionSums(k);
    k.SetIndexFieldNames("code");
    k.Open();
    Currency remembered;
    CarryBack(k, 30, 31, remembered);
    CarryBack(k, 40, 41, remembered);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace app
