// The posting of the work journal into the work account tables (TCalc1::Calc1).
//
// Each line counts once, on each side on its own: the debit amount goes to the debit
// account, the credit amount to the credit account, both in rtl::Currency units.
//   window     Kdate <= hizuke <= Edate, not left out by the options; nothing else posts
//   period     hizuke >= Sdate and, with "adjustments only" (SeiriOption 2), an
//              adjustment line: 借方 / 貸方 += amount
//   before     every other posted line: 前残高 += amount on the account's own side
//              (a debit raises a debit-side account, FlgC 0, and lowers a credit-side
//              one, FlgC 1; a credit the other way round)
// WTBL7 groups the same lines by account and description; its period is hizuke >= Sdate
// alone, its amounts the stored ones (before a net-of-tax split).
// Mirrors: the accounts of FlgG 2, 3 and 4 feed the balance-sheet row of FlgG 12, 13 and
// 14 on the opposite side (unless the line's other account is that row); a balance-sheet
// account with a FlgH moved against a cash account (FlgG 1) feeds the first statement row
// (FlgB 2) of its side with that FlgH.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc1_Shared.h"
#include "app/core/U_GaugeView.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;
using rtl::Currency;
using rtl::TDateTime;


// The journal lines the posting reads: every department line, or without the internal
// transactions. FlgT 0 rows (a summary department's undivided shares) never post.
const char* const kAllLines = "FlgT>0";
const char* const kWithoutInternal = "FlgT>0 and (FlgW=0 or FlgW is Null)";

// What the lines of one run add to one row: kept in memory while the lines are read and
// written once after the last, so that a line costs look-ups in memory instead of an edit
// and a post per row it touches. A column no line touched stays as it was (empty stays
// empty), exactly as when each line was added on its own.
struct Pending {
  Currency before, debit, credit;
  bool hasBefore = false, hasDebit = false, hasCredit = false;
};

// A description total of WTBL7 being collected: the line count and the three sums.
struct Described {
  int count = 0;
  Currency kin0, kinL, kinR;
  bool hasKin0 = false, hasKinL = false, hasKinR = false;
};

// A description is grouped by its text before this mark, at most this wide.
const char* const kDescriptionEnd = "／";
constexpr int kDescriptionWidth = 40;
const char* const kNoDescription = "その他";

// Lunetx2's fund statement takes its cash rows from the accounts of FlgH 10 and 20.
const char* const kLunetBefore10 = "Select Sum(前残高) From kamoku where FlgH=10";
const char* const kLunetBefore20 = "Select Sum(前残高) From kamoku where FlgH=20";
const char* const kLunetDebit = "Select Sum(借方) From kamoku where FlgH=10 or FlgH=20";
const char* const kLunetCredit = "Select Sum(貸方) From kamoku where FlgH=10 or FlgH=20";
const char* const kLunetOpening10 = "Select Sum(期首繰越) From kamoku where FlgH=10";
const char* const kLunetOpening20 = "Select Sum(期首繰越) From kamoku where FlgH=20";
const char* const kLunetSetBefore = "update kamoku2 Set [前残高]=:PM1  where Code='#0020'";
const char* const kLunetSetDebit = "update kamoku2 Set [借方]=:PM1  where Code='#0020'";
const char* const kLunetSetCredit = "update kamoku2 Set [貸方]=:PM1  where Code='#0020'";
const char* const kLunetSetOpening = "update kamoku2 Set [前残高]=:PM1  where Code='#1020'";

// The fund statement's replacement rows: a debit on a FlgH 11 (14) account goes to
// "-1011" ("-1020"), a credit on FlgH 13, 18 and 12 to "-0011", "-0012" and "-0020".
const char* const kFundDebit11 = "-1011";
const char* const kFundDebit14 = "-1020";
const char* const kFundCredit13 = "-0011";
const char* const kFundCredit18 = "-0012";
const char* const kFundCredit12 = "-0020";

enum class When { Before, Period };

// A work kamoku row as the posting reads it; a code missing from the work kamoku reads as
// an account with every flag 0.
struct Account {
  bool Found = false;
  std::string Code;
  int FlgB = 0, FlgC = 0, FlgG = 0, FlgH = 0;
  // A found account's place among the run's accounts (its sums, its description totals).
  int Index = -1;
};

struct Line {
  int SNo = 0, Sub_No = 0;
  TDateTime hizuke = 0;
  std::string Lcode, Rcode, LHcode, RHcode, tekiyou1;
  Currency Lkingaku, Rkingaku;
  int FlgU = 0, FlgV = 0, LflgS = 0, RflgS = 0;
};

// What a debit (Debit) or a credit of Amount does to the balance of an account of side
// FlgC; nothing for an account of neither side.
Currency BalanceChange(int FlgC, bool Debit, Currency Amount) {
  if (FlgC != 0 && FlgC != 1) return {};
  return (FlgC == 0) == Debit ? Amount : Negated(Amount);
}

// A sub-account code as a number; a code that is no number counts as 0.
int CodeNumber(const std::string& Code) {
  const std::string trimmed = rtl::Trim(Code);
  char* end = nullptr;
  const long n = std::strtol(trimmed.c_str(), &end, 10);
  return trimmed.empty() || *end != '\0' ? 0 : static_cast<int>(n);
}

// The description group: the text before the first "／", at most 40 columns wide.
std::string DescriptionGroup(const std::string& Text) {
  std::string group = Text.substr(0, Text.find(kDescriptionEnd));
  group = std::string(rtl::CutToDisplayWidth(group, kDescriptionWidth));
  return group.empty() ? kNoDescription : group;
}

// The key of a sub-account (account, sub-account code), hashed: looked up for both sides of
// every line.
using SubAccountKey = std::pair<std::string, std::string>;
struct SubAccountHash {
  size_t operator()(const SubAccountKey& K) const {
    const std::hash<std::string_view> text;
    const size_t a = text(K.first);
    return a ^ (text(K.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// A line of the distribution editions names a sub-account code outside the range its
// account allows: the posting ends there.
struct PostingEnded {};

// One run of Calc1 over the tables CreateTable prepared; the mirror and tax sums live
// only during the run.
class Posting {
 public:
  Posting(TCalc1& Calc, TDateTime Kdate, TDateTime Sdate, TDateTime Edate)
      : k(*Calc.WkamokuTB), cbh(*Calc.wkCBHTB), k2(*Calc.Wkamoku2TB), hojo(*Calc.WhojoTB),
        wtb7(*Calc.WTB7), journal(*Calc.WdenpyouTB), Kdate(Kdate), Sdate(Sdate), Edate(Edate) {}

  void Open(bool naitoriF);
  // Posts every line; false when a line ended the posting.
  bool PostLines();
  // After the last line: the tax and mirror rows, the sub-account balances, the
  // description totals' balances.
  void Finish();
  void Close();
  void CloseAfterError();
  // Writes what the lines collected into the work kamoku, hojokamoku and WTBL7.
  void Flush();

 private:
  void PostLine(const Line& L);
  const Account& Find(const std::string& Code);
  // The number of the description group of a line's text (groupTexts), worked out once
  // for each text.
  uint32_t GroupOf(const std::string& Text);
  void Describe(const Line& L, uint32_t Group, const Account& A, bool Debit, Currency Amount);
  // What the lines add to a found account's row.
  Pending& SumsOf(const Account& A);
  void PostDebit(const Line& L, const Account& Debit, const Account& Credit, When W);
  void PostCredit(const Line& L, const Account& Debit, const Account& Credit, When W);
  // The account (or sub-account) under the cursor of T takes one side of a line.
  void PostSide(TKOLVEXTable& T, int FlgC, bool Debit, Currency Amount, When W);
  static void Collect(Pending& P, int FlgC, bool Debit, Currency Amount, When W);
  static void WritePending(TKOLVEXTable& T, const Pending& P);
  void Mirror(int FlgC, int FlgH, When W, Currency Amount);
  void PostSubAccount(const std::string& Code, const std::string& Sub, int FlgC, bool Debit,
                      Currency Amount, When W);
  // The distribution editions: the account recorded for a sub-account code.
  void Distribute(int FlgG, const std::string& Sub, bool Debit, Currency Amount, When W);
  Currency NetOfTax(Currency Amount, int Kubun, int FlgC, bool Debit, When W);
  // The fund statement of the editions outside this edition's group.
  void PostFund(const Line& L, const Account& Debit, const Account& Credit, When W);
  bool FindFund(int FlgC, const std::string& Code);
  bool FindFundGroup(int FlgH);
  void PostFundRow(bool Debit, bool Raises, Currency Amount, When W);
  void LunetCashRows();

  TKOLVEXTable &k, &cbh, &k2, &hojo, &wtb7, &journal;
  const TDateTime Kdate, Sdate, Edate;
  // Mirror groups 2 to 4 (index g - 2): the opening, debit and credit sums.
  Currency groupOpening[3], groupDebit[3], groupCredit[3];
  // The net-of-tax split's tax parts per side FlgC 0 and 1.
  Currency taxBefore[2], taxDebit[2], taxCredit[2];
  // The accounts as looked up by a line's code, and what the lines add, by that code;
  // the sub-accounts by (code, sub-account code); the description totals by WTBL7's key.
  // Looked up for both sides of every line: hashed, not ordered (each account's sums go
  // to its own row, in any order).
  // A found account's sums and description totals are kept by its Index, a description
  // group by its number: a line costs a look-up of each code and of its text.
  std::unordered_map<std::string, Account> accountOf;
  std::vector<const Account*> accounts;  // the found ones, by Index
  std::vector<Pending> accountSums;
  std::vector<char> accountTouched;
  // A sub-account's entry: whether hojokamoku has it, and what the lines add to it.
  struct SubAccount {
    bool Found = false, Touched = false;
    Pending Sums;
  };
  std::unordered_map<SubAccountKey, SubAccount, SubAccountHash> subAccounts;
  // The description totals by account Index (high half) and group number (low half).
  std::unordered_map<uint64_t, Described> descriptions;
  std::vector<std::string> groupTexts;
  std::unordered_map<std::string, uint32_t> groupNumbers;
  // Texts seen so far and their group numbers; emptied when it grows large (a year of
  // texts all different).
  std::unordered_map<std::string, uint32_t> textGroups;
};

void Posting::Open(bool naitoriF) {
  for (TKOLVEXTable* t : {&k, &cbh, &k2, &hojo, &wtb7, &journal}) t->Close();
  k.SetIndexFieldNames("code");
  k.SetFiltered(false);
  k2.SetIndexFieldNames("FlgC;Code");
  k2.SetFiltered(false);
  journal.SetFiltered(false);
  journal.SetFilter(naitoriF ? kWithoutInternal : kAllLines);
  journal.SetFiltered(true);
  for (TKOLVEXTable* t : {&k, &cbh, &k2, &hojo, &journal}) t->Open();
  // WTBL7 is this run's own table, made just before it: its description totals (one row
  // for each account and description, thousands in a large year) go in without a lock and
  // a flush each.
  OpenWorkTableForFill(wtb7);
}

bool Posting::PostLines() {
  db::TField& sno = *journal.FieldByName("SNo");
  db::TField& subNo = *journal.FieldByName("Sub_No");
  db::TField& hizuke = *journal.FieldByName("hizuke");
  db::TField& lcode = *journal.FieldByName("Lcode");
  db::TField& rcode = *journal.FieldByName("Rcode");
  db::TField& lhcode = *journal.FieldByName("LHcode");
  db::TField& rhcode = *journal.FieldByName("RHcode");
  db::TField& lkingaku = *journal.FieldByName("Lkingaku");
  db::TField& rkingaku = *journal.FieldByName("Rkingaku");
  db::TField& tekiyou1 = *journal.FieldByName("tekiyou1");
  db::TField& flgU = *journal.FieldByName("FlgU");
  db::TField& flgV = *journal.FieldByName("FlgV");
  db::TField& lflgS = *journal.FieldByName("LflgS");
  db::TField& rflgS = *journal.FieldByName("RflgS");
  try {
    for (journal.First(); !journal.Eof(); journal.Next()) {
      Line l;
      l.SNo = sno.AsInteger();
      l.Sub_No = subNo.AsInteger();
      l.hizuke = hizuke.AsDateTime();
      l.Lcode = lcode.AsString();
      l.Rcode = rcode.AsString();
      l.LHcode = lhcode.AsString();
      l.RHcode = rhcode.AsString();
      l.Lkingaku = lkingaku.IsNull() ? Currency{} : lkingaku.AsCurrency();
      l.Rkingaku = rkingaku.IsNull() ? Currency{} : rkingaku.AsCurrency();
      l.tekiyou1 = tekiyou1.AsString();
      l.FlgU = flgU.AsInteger();
      l.FlgV = flgV.AsInteger();
      l.LflgS = lflgS.AsInteger();
      l.RflgS = rflgS.AsInteger();
      PostLine(l);
      KeepResponsive();
    }
  } catch (const PostingEnded&) {
    // What the lines before it posted stays.
    Flush();
    ui::ShowMessage(kBadSubAccount);
    return false;
  }
  Flush();
  return true;
}

void Posting::PostLine(const Line& L) {
  if (L.hizuke < Kdate || L.hizuke > Edate) return;
  if (MikessaiOption == 1 && L.FlgV == 1) return;
  // The adjustment mark: 1 an adjustment left out, 2 an ordinary line kept out of the
  // period when only adjustments are asked for.
  int mark = 0;
  if (SeiriOption == 1) mark = L.FlgU == 1 ? 1 : 0;
  else if (SeiriOption == 2) mark = L.FlgU == 1 ? 0 : 2;
  if (mark != 0 && SeiriOption != 2) return;
  const When w = mark != 2 && L.hizuke >= Sdate ? When::Period : When::Before;

  const Account& debit = Find(L.Lcode);
  const Account& credit = Find(L.Rcode);
  if (BumonID != 999 && (debit.Found || credit.Found)) {
    const uint32_t group = GroupOf(L.tekiyou1);
    Describe(L, group, debit, true, L.Lkingaku);
    Describe(L, group, credit, false, L.Rkingaku);
  }
  if (debit.Found) PostDebit(L, debit, credit, w);
  if (credit.Found) PostCredit(L, debit, credit, w);
  if (!InPostingGroup()) PostFund(L, debit, credit, w);
}

const Account& Posting::Find(const std::string& Code) {
  auto known = accountOf.find(Code);
  if (known != accountOf.end()) return known->second;
  Account& a = accountOf[Code];
  if (Code.empty() || !k.FindKey({db::Variant(Code)})) return a;
  a.Found = true;
  a.Code = Code;
  a.FlgB = IntOf(k, "FlgB");
  a.FlgC = IntOf(k, "FlgC");
  a.FlgG = IntOf(k, "FlgG");
  a.FlgH = IntOf(k, "FlgH");
  a.Index = static_cast<int>(accounts.size());
  accounts.push_back(&a);
  accountSums.emplace_back();
  accountTouched.push_back(0);
  return a;
}

Pending& Posting::SumsOf(const Account& A) {
  accountTouched[static_cast<size_t>(A.Index)] = 1;
  return accountSums[static_cast<size_t>(A.Index)];
}

uint32_t Posting::GroupOf(const std::string& Text) {
  auto known = textGroups.find(Text);
  if (known != textGroups.end()) return known->second;
  if (textGroups.size() >= 65536) textGroups.clear();
  std::string group = DescriptionGroup(Text);
  auto number = groupNumbers.find(group);
  if (number == groupNumbers.end()) {
    number = groupNumbers.emplace(group, static_cast<uint32_t>(groupTexts.size())).first;
    groupTexts.push_back(std::move(group));
  }
  return textGroups.emplace(Text, number->second).first->second;
}

void Posting::Describe(const Line& L, uint32_t Group, const Account& A, bool Debit, Currency Amount) {
  if (!A.Found) return;
  Described& d = descriptions[uint64_t(uint32_t(A.Index)) << 32 | Group];
  ++d.count;
  if (L.hizuke >= Sdate && Debit) d.kinL = Plus(d.kinL, Amount), d.hasKinL = true;
  else if (L.hizuke >= Sdate) d.kinR = Plus(d.kinR, Amount), d.hasKinR = true;
  else d.kin0 = Plus(d.kin0, BalanceChange(A.FlgC, Debit, Amount)), d.hasKin0 = true;
}

void Posting::Collect(Pending& P, int FlgC, bool Debit, Currency Amount, When W) {
  if (W == When::Period && Debit) P.debit = Plus(P.debit, Amount), P.hasDebit = true;
  else if (W == When::Period) P.credit = Plus(P.credit, Amount), P.hasCredit = true;
  else P.before = Plus(P.before, BalanceChange(FlgC, Debit, Amount)), P.hasBefore = true;
}

void Posting::WritePending(TKOLVEXTable& T, const Pending& P) {
  T.Edit();
  if (P.hasBefore) AddTo(T, "前残高", P.before);
  if (P.hasDebit) AddTo(T, "借方", P.debit);
  if (P.hasCredit) AddTo(T, "貸方", P.credit);
  T.Post();
}

void Posting::Flush() {
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (!accountTouched[i]) continue;
    if (k.FindKey({db::Variant(accounts[i]->Code)})) WritePending(k, accountSums[i]);
    accountTouched[i] = 0;
    accountSums[i] = Pending{};
  }
  // Written in key order, as the rows lie.
  std::vector<std::pair<const SubAccountKey*, SubAccount*>> subs;
  for (auto& [key, sub] : subAccounts)
    if (sub.Touched) subs.emplace_back(&key, &sub);
  std::sort(subs.begin(), subs.end(), [](const auto& A, const auto& B) { return *A.first < *B.first; });
  for (const auto& [key, sub] : subs) {
    if (hojo.FindKey({db::Variant(key->first), db::Variant(key->second)})) WritePending(hojo, sub->Sums);
    sub->Touched = false;
    sub->Sums = Pending{};
  }
  // Ordered as (code, side, group) texts order.
  using DescriptionKey = std::tuple<std::string_view, int, std::string_view>;
  std::vector<std::pair<DescriptionKey, const Described*>> described;
  described.reserve(descriptions.size());
  for (const auto& [key, d] : descriptions) {
    const Account& a = *accounts[static_cast<size_t>(key >> 32)];
    described.emplace_back(DescriptionKey{a.Code, a.FlgC, groupTexts[static_cast<size_t>(key & 0xffffffffu)]}, &d);
  }
  std::sort(described.begin(), described.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (const auto& [key, dp] : described) {
    const Described& d = *dp;
    const auto& [code, side, group] = key;
    if (wtb7.FindKey({db::Variant(std::string(code)), db::Variant(int32_t(side)), db::Variant(std::string(group))})) {
      wtb7.Edit();
    } else {
      wtb7.Append();
      wtb7.FieldByName("code")->SetAsString(std::string(code));
      wtb7.FieldByName("FlgC")->SetAsInteger(side);
      wtb7.FieldByName("tekiyoumei")->SetAsString(std::string(group));
    }
    wtb7.FieldByName("Cnt")->SetAsInteger(IntOf(wtb7, "Cnt") + d.count);
    if (d.hasKin0) AddTo(wtb7, "kin0", d.kin0);
    if (d.hasKinL) AddTo(wtb7, "kinL", d.kinL);
    if (d.hasKinR) AddTo(wtb7, "kinR", d.kinR);
    wtb7.Post();
  }
  descriptions.clear();
}

void Posting::PostSide(TKOLVEXTable& T, int FlgC, bool Debit, Currency Amount, When W) {
  T.Edit();
  if (W == When::Period) AddTo(T, Debit ? "借方" : "貸方", Amount);
  else AddTo(T, "前残高", BalanceChange(FlgC, Debit, Amount));
  T.Post();
}

void Posting::PostDebit(const Line& L, const Account& Debit, const Account& Credit, When W) {
  const Currency amount = NetOfTax(L.Lkingaku, L.LflgS, Debit.FlgC, true, W);
  Collect(SumsOf(Debit), Debit.FlgC, true, amount, W);
  const int g = Debit.FlgG;
  if (g >= 2 && g <= 4 && Credit.FlgG != g + 10) {
    Currency& sum = W == When::Period ? groupCredit[g - 2] : groupOpening[g - 2];
    sum = Plus(sum, amount);
  }
  if (Credit.FlgG == 1 && Debit.FlgB == 1 && Debit.FlgH != 0) Mirror(0, Debit.FlgH, W, amount);
  PostSubAccount(L.Lcode, L.LHcode, Debit.FlgC, true, amount, W);
  if (SumsOpenings() && (g == 11 || g == 920)) Distribute(g, L.LHcode, false, amount, W);
}

void Posting::PostCredit(const Line& L, const Account& Debit, const Account& Credit, When W) {
  const Currency amount = NetOfTax(L.Rkingaku, L.RflgS, Credit.FlgC, false, W);
  Collect(SumsOf(Credit), Credit.FlgC, false, amount, W);
  const int g = Credit.FlgG;
  if (g >= 2 && g <= 4 && Debit.FlgG != g + 10) {
    if (W == When::Period) groupDebit[g - 2] = Plus(groupDebit[g - 2], amount);
    else groupOpening[g - 2] = Minus(groupOpening[g - 2], amount);
  }
  if (Debit.FlgG == 1 && Credit.FlgB == 1 && Credit.FlgH != 0) Mirror(1, Credit.FlgH, W, amount);
  PostSubAccount(L.Rcode, L.RHcode, Credit.FlgC, false, amount, W);
  if (SumsOpenings() && g == 11) Distribute(g, L.RHcode, true, amount, W);
}

// The statement row of side FlgC (FlgB 2) that carries FlgH takes the amount in its
// 借方 (FlgC 0) or 貸方 (FlgC 1), before the period in its 前残高.
void Posting::Mirror(int FlgC, int FlgH, When W, Currency Amount) {
  if (!cbh.FindKey({db::Variant(int32_t(FlgC)), db::Variant(int32_t(2)), db::Variant(int32_t(FlgH))}))
    return;
  cbh.Edit();
  if (W == When::Period) AddTo(cbh, FlgC == 0 ? "借方" : "貸方", Amount);
  else AddTo(cbh, "前残高", Amount);
  cbh.Post();
}

void Posting::PostSubAccount(const std::string& Code, const std::string& Sub, int FlgC, bool Debit,
                             Currency Amount, When W) {
  auto known = subAccounts.find(SubAccountKey{Code, Sub});
  if (known == subAccounts.end())
    known = subAccounts.emplace(SubAccountKey{Code, Sub}, SubAccount{hojo.FindKey({db::Variant(Code), db::Variant(Sub)}), false, Pending{}}).first;
  SubAccount& sub = known->second;
  if (!sub.Found) return;
  Collect(sub.Sums, FlgC, Debit, Amount, W);
  sub.Touched = true;
}

void Posting::Distribute(int FlgG, const std::string& Sub, bool Debit, Currency Amount, When W) {
  const int n = CodeNumber(Sub);
  std::string target;
  if (FlgG == 11) {
    if (n < 921 || n > 926) throw PostingEnded{};
    target = Kamoku921Codes[n - 921];
  } else {
    if (n < 901 || n > 919) throw PostingEnded{};
    target = Kamoku901Codes[n - 901];
  }
  if (target.empty() || !k.FindKey({db::Variant(target)})) return;
  PostSide(k, IntOf(k, "FlgC"), Debit, Amount, W);
}

// With the net-of-tax option the account takes the amount less its tax part,
// Trunc(A - A / (1 + rate)) of the absolute amount A at the line's tax class, and the tax
// parts collect per side for the FlgE 40 and 41 rows.
Currency Posting::NetOfTax(Currency Amount, int Kubun, int FlgC, bool Debit, When W) {
  if (ZeinukiOption != 1) return Amount;
  const double rate = Kubun >= 0 && Kubun < static_cast<int>(ZeiRateByKubun.size()) ? ZeiRateByKubun[Kubun] : 0;
  const double a = std::fabs(Amount.ToDouble());
  // Rounded to the currency's four places first, so that a quotient a hair below a whole
  // yen does not lose that yen.
  const double part = std::trunc(std::round((a - a / (rate + 1)) * Currency::Scale) / Currency::Scale);
  Currency tax{static_cast<int64_t>(part) * Currency::Scale};
  if (Amount.Value < 0) tax = Negated(tax);
  if (FlgC == 0 || FlgC == 1) {
    if (W == When::Before) taxBefore[FlgC] = Plus(taxBefore[FlgC], BalanceChange(FlgC, Debit, tax));
    else if (Debit) taxDebit[FlgC] = Plus(taxDebit[FlgC], tax);
    else taxCredit[FlgC] = Plus(taxCredit[FlgC], tax);
  }
  return Minus(Amount, tax);
}

// ---- the fund statement of the other editions ---------------------------------------------

bool Posting::FindFund(int FlgC, const std::string& Code) {
  return !Code.empty() && k2.FindKey({db::Variant(int32_t(FlgC)), db::Variant(Code)});
}

// The first fund row, in the table's order, whose FlgH is FlgH.
bool Posting::FindFundGroup(int FlgH) {
  for (k2.First(); !k2.Eof(); k2.Next())
    if (!k2.FieldByName("FlgH")->IsNull() && IntOf(k2, "FlgH") == FlgH) return true;
  return false;
}

// The fund row under the cursor takes a debit (Debit) or a credit; Raises tells whether
// it raises the row's balance, which is what the amount does to 前残高 before the period.
void Posting::PostFundRow(bool Debit, bool Raises, Currency Amount, When W) {
  k2.Edit();
  if (W == When::Period) AddTo(k2, Debit ? "借方" : "貸方", Amount);
  else AddTo(k2, "前残高", Raises ? Amount : Negated(Amount));
  k2.Post();
}

// Fund sides: '0' the account is an expenditure row of the fund statement (a debit
// raises it), '1' an income row, 0 none.
void Posting::PostFund(const Line& L, const Account& Debit, const Account& Credit, When W) {
  char debitSide = FindFund(0, L.Lcode) ? '0' : FindFund(1, L.Lcode) ? '1' : 0;
  char creditSide = FindFund(1, L.Rcode) ? '1' : FindFund(0, L.Rcode) ? '0' : 0;
  bool special = L.Lkingaku != L.Rkingaku;
  if (Debit.FlgH == 11 || Debit.FlgH == 14) debitSide = '1', special = true;
  if (Credit.FlgH == 12 || Credit.FlgH == 13 || Credit.FlgH == 18) creditSide = '0', special = true;
  const bool fundLine = Debit.FlgG == 1 || Credit.FlgG == 1 || special;
  const bool statementLine = Debit.FlgB == 2 || Credit.FlgB == 2;
  // Case A: no statement account is involved, or one side has no fund row; case B
  // otherwise, without the group rules of FlgH 21 to 80.
  const bool caseA = !statementLine || debitSide == 0 || creditSide == 0;
  if (caseA) {
    if (Debit.FlgH >= 21 && Debit.FlgH <= 80) debitSide = '0';
    if (!fundLine) return;
  } else if (!fundLine && Debit.FlgB == 2 && Credit.FlgB == 1) {
    return;
  }
  const bool debitGroup = caseA && Debit.FlgH >= 21 && Debit.FlgH <= 80;
  const bool creditGroup = caseA && Credit.FlgH >= 21 && Credit.FlgH <= 79;

  if (debitSide == '0') {
    bool found = FindFund(0, L.Lcode);
    if (!found && debitGroup && Debit.FlgC == 1) found = FindFundGroup(Debit.FlgH);
    if (found) PostFundRow(true, true, L.Lkingaku, W);
    else if (caseA)
      ui::ShowMessage(kBadFundLineHead + std::to_string(L.SNo) + kBadFundLineSub +
                      std::to_string(L.Sub_No) + kBadFundLineTail);
  } else if (debitSide == '1') {
    bool found = false;
    if (Debit.FlgH == 11) found = FindFund(1, kFundDebit11);
    if (Debit.FlgH == 14 && Credit.FlgG != 1) found = FindFund(1, kFundDebit14);
    if (!found) found = FindFund(1, L.Lcode);
    if (found) PostFundRow(true, false, L.Lkingaku, W);
  }

  if (creditGroup) creditSide = '1';
  if (creditSide == '1') {
    bool found = creditGroup && FindFundGroup(Credit.FlgH);
    if (!found) found = FindFund(1, L.Rcode);
    if (found) PostFundRow(false, true, L.Rkingaku, W);
  } else if (creditSide == '0') {
    bool found = false;
    if (Credit.FlgH == 13) found = FindFund(0, kFundCredit13);
    if (Credit.FlgH == 18) found = FindFund(0, kFundCredit18);
    if (Credit.FlgH == 12) found = FindFund(0, kFundCredit12);
    if (!found) found = FindFund(0, L.Rcode);
    if (found) PostFundRow(false, false, L.Rkingaku, W);
  }
}

// ---- after the last line ------------------------------------------------------------------

void Posting::Finish() {
  // The tax parts of the net-of-tax split (zeros without it) into their rows.
  for (k.First(); !k.Eof(); k.Next()) {
    const int e = IntOf(k, "FlgE");
    if (e != 40 && e != 41) continue;
    const int side = e - 40;
    k.Edit();
    AddTo(k, "前残高", taxBefore[side]);
    AddTo(k, "借方", taxDebit[side]);
    AddTo(k, "貸方", taxCredit[side]);
    k.Post();
  }

  // The mirror groups into their balance-sheet rows: a group account's debit on the
  // row's credit side and its credit on the debit side.
  Filter(k, "FlgB=1");
  for (k.First(); !k.Eof(); k.Next()) {
    const int g = IntOf(k, "FlgG");
    if (g < 12 || g > 14) continue;
    k.Edit();
    AddTo(k, "前残高", groupOpening[g - 12]);
    AddTo(k, "借方", groupDebit[g - 12]);
    AddTo(k, "貸方", groupCredit[g - 12]);
    k.Post();
  }
  Unfilter(k);
  k.SetIndexFieldNames("code");
  k.Open();

  // The sub-accounts' balances, on their account's side.
  for (hojo.First(); !hojo.Eof(); hojo.Next()) {
    if (!k.FindKey({hojo.FieldByName("kamoku_CD")->AsVariant()})) continue;
    const int side = IntOf(k, "FlgC");
    const Currency debit = MoneyOf(hojo, "借方"), credit = MoneyOf(hojo, "貸方");
    const Currency balance = side == 0 ? Minus(debit, credit) : side == 1 ? Minus(credit, debit) : Currency{};
    const Currency before = MoneyOf(hojo, "前残高");
    const Currency total = Plus(before, balance);
    hojo.Edit();
    hojo.FieldByName("残高")->SetAsCurrency(balance);
    hojo.FieldByName("残高合計")->SetAsCurrency(total);
    hojo.FieldByName("差異")->SetAsCurrency(Minus(total, before));
    hojo.Post();
  }

  if (BumonID != 999) {
    for (wtb7.First(); !wtb7.Eof(); wtb7.Next()) {
      const Currency kin0 = MoneyOf(wtb7, "kin0"), kinL = MoneyOf(wtb7, "kinL"), kinR = MoneyOf(wtb7, "kinR");
      const int side = IntOf(wtb7, "FlgC");
      wtb7.Edit();
      if (side == 0) wtb7.FieldByName("kin1")->SetAsCurrency(Minus(Plus(kin0, kinL), kinR));
      if (side == 1) wtb7.FieldByName("kin1")->SetAsCurrency(Minus(Plus(kin0, kinR), kinL));
      wtb7.FieldByName("kin2")->SetAsCurrency(Minus(MoneyOf(wtb7, "kin1"), kin0));
      for (const char* amount : {"kin0", "kinL", "kinR", "kin1", "kin2"})
        if (wtb7.FieldByName(amount)->IsNull()) wtb7.FieldByName(amount)->SetAsCurrency({});
      wtb7.Post();
    }
  }
}

void Posting::Close() {
  k.SetFiltered(false);
  journal.SetFiltered(false);
  journal.SetFilter("");
  CloseWorkTableAfterFill(wtb7);
  for (TKOLVEXTable* t : {&journal, &cbh, &k, &k2, &hojo}) t->Close();
  if (EditionCode == "Lunetx2") LunetCashRows();
}

void Posting::CloseAfterError() {
  CancelEdits({&k, &cbh, &k2, &hojo, &wtb7});
  k.SetFiltered(false);
  journal.SetFiltered(false);
  journal.SetFilter("");
  CloseWorkTableAfterFill(wtb7);
  for (TKOLVEXTable* t : {&journal, &cbh, &k, &k2, &hojo}) t->Close();
}

// Lunetx2's fund statement: the cash accounts (FlgH 10 less FlgH 20) into "#0020", their
// opening into the opening row "#1020".
void Posting::LunetCashRows() {
  TKOLVEXQuery& q = *DM->WQuery;
  auto sum = [&q](const char* Select) {
    q.Close();
    q.SetSQLText(Select);
    q.Open();
    const Currency s = q.Fields()[0]->AsCurrency();
    q.Close();
    return s;
  };
  auto set = [&q](const char* Update, Currency Value) {
    q.Close();
    q.SetSQLText(Update);
    q.ParamByName("PM1")->SetAsCurrency(Value);
    ExecChangingSQL(q);
    q.Close();
  };
  const Currency before = Minus(sum(kLunetBefore10), sum(kLunetBefore20));
  const Currency debit = sum(kLunetDebit), credit = sum(kLunetCredit);
  const Currency opening = Minus(sum(kLunetOpening10), sum(kLunetOpening20));
  set(kLunetSetBefore, before);
  set(kLunetSetDebit, debit);
  set(kLunetSetCredit, credit);
  set(kLunetSetOpening, opening);
}

}  // namespace

void TCalc1::Calc1(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF) {
  Posting posting(*this, Kdate, Sdate, Edate);
  try {
    posting.Open(naitoriF);
    // The amounts already posted stay when a line ends the posting; the balances and
    // totals after the last line are not computed then.
    if (posting.PostLines()) posting.Finish();
    else {
      posting.CloseAfterError();
      return;
    }
  } catch (...) {
    posting.CloseAfterError();
    throw;
  }
  posting.Close();
}

}  // namespace app
