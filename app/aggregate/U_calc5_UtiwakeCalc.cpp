// The department breakdown posting: the work journal of a summary department into the
// breakdown tables, each line in the column of its department (elimination lines of
// department 999 in naitori), in kubun 1 rows.
//
//   statement table (utiwake)  lines from Sdate to Edate; from Kdate when the tables
//                              already hold the opening balances, so that the balances
//                              are those of the trial balance
//   fund table (utiwake2)      lines from Kdate to Edate
// A line whose department has no column (outside the consolidation) is not posted.
// Mirrors, as in the statement run of one department: accounts of FlgG 2, 3 and 4 feed
// the rows of FlgG 12, 13 and 14 after the last line; a balance-sheet account with a FlgH
// moved against a cash account (FlgG 1) feeds the statement row (FlgB 2) of its FlgH.
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/aggregate/U_Calc1_Shared.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using namespace calc1;
using kolvex::comp::TKOLVEXQuery;
using rtl::Currency;
using rtl::TDateTime;

const char* const kSelectionSQL = " Select * From bumon Where F11=1 Order By code ";

const char* const kFundDebit11 = "-1011";
const char* const kFundDebit14 = "-1020";
const char* const kFundCredit13 = "-0011";
const char* const kFundCredit18 = "-0012";
const char* const kFundCredit12 = "-0020";
const char* const kLunetCashRow = "#0020";
const char* const kOpeningFundRow = "#1020";

constexpr int kEliminations = 999;
constexpr int kFirstAmount = 8;
constexpr int kSlots = 109;
constexpr int kProgressStep = 100;


db::Variant I(int v) { return db::Variant(int32_t(v)); }
db::Variant S(const std::string& v) { return db::Variant(v); }
db::TField* Amount(db::TDataSet& T, int Position) { return T.Fields()[kFirstAmount + Position]; }

void AddAt(TKOLVEXTable& T, int Position, Currency Value) {
  T.Edit();
  db::TField* f = Amount(T, Position);
  f->SetAsCurrency(Plus(f->AsCurrency(), Value));
  T.Post();
}

int CodeNumber(const std::string& Code) {
  const std::string trimmed = rtl::Trim(Code);
  char* end = nullptr;
  const long n = std::strtol(trimmed.c_str(), &end, 10);
  return trimmed.empty() || *end != '\0' ? 0 : static_cast<int>(n);
}

// A flag as the posting compares it: -1 for an empty one.
int FlagOf(const db::TDataSet& T, const char* Name) {
  const db::TField* f = T.FieldByName(Name);
  return f->IsNull() ? -1 : f->AsInteger();
}

struct Line {
  int SNo = 0, Sub_No = 0, FlgT = 0, FlgU = 0, FlgV = 0;
  TDateTime hizuke = 0;
  std::string Lcode, Rcode, LHcode, RHcode;
  Currency Lkingaku, Rkingaku;
};

// The flags of a kubun 1 row of utiwake; every flag 0 (and FlgH empty) without a row.
struct Account {
  bool Found = false;
  int FlgB = 0, FlgC = -1, FlgG = 0, FlgH = -1;
};

// A bad sub-account code of a designated posting: the run stops.
struct PostingEnded {};

class BreakdownPosting {
 public:
  BreakdownPosting(TKOLVEXTable& Utiwake, TDateTime Kdate, TDateTime Sdate, TDateTime Edate,
                   bool FromKdate)
      : u(Utiwake), Kdate(Kdate), Sdate(FromKdate ? Kdate : Sdate), Edate(Edate) {}

  void Open();
  void Post(ui::TProgressBar* Bar);
  void Finish();
  void Close();
  void Totals(bool naitoriF);

 private:
  void PostLine(const Line& L);
  Account Find(const std::string& Code);
  void PostStatementDebit(const Line& L, const Account& Row, int CreditMaster, int p);
  void PostStatementCredit(const Line& L, const Account& Row, int DebitMaster, int p);
  void Designated(int FlgG, const std::string& Sub, int RowFlgC, bool Debit, Currency Amount, int p);
  void Mirror(int FlgC, int FlgH, Currency Amount, int p);
  void PostFund(const Line& L, int p);
  bool FindFund(int FlgC, const std::string& Code);
  bool FindFundGroup(int FlgH);
  void BadFundLine(const Line& L);
  int MasterFlgG(const std::string& Code);
  void LunetCashRow();
  void ForBothTables(const std::function<void(TKOLVEXTable&)>& Step);

  TKOLVEXTable& u;
  std::unique_ptr<TKOLVEXTable> cbh = NewTable("WWW", "utiwake"), u2 = NewTable("WWW", "utiwake2"),
                                journal = NewTable("WWW", "denpyou1"), master = NewTable("AAA", "kamoku");
  const TDateTime Kdate, Sdate, Edate;
  std::array<std::array<Currency, kSlots>, 3> groups{};
  // Without a fund chart there is no fund statement to post to: an ordinary line that the
  // statements take would otherwise be refused as a bad voucher for want of a target.
  bool fundChart = false;
};


void BreakdownPosting::Open() {
  u.Close();
  u.SetFiltered(false);
  u.SetIndexFieldNames("kubun;code");
  cbh->SetIndexName("FlgCBH");
  u2->SetIndexName("kubunFlgCCode");
  master->SetIndexFieldNames("code");
  journal->SetFilter("FlgT>0");
  journal->SetFiltered(true);
  for (TKOLVEXTable* t : {&u, cbh.get(), u2.get(), journal.get(), master.get()}) t->Open();
  fundChart = !u2->IsEmpty();
}

void BreakdownPosting::Close() {
  CancelEdits({&u, cbh.get(), u2.get(), journal.get(), master.get()});
  journal->SetFiltered(false);
  journal->SetFilter("");
  for (TKOLVEXTable* t : {&u, cbh.get(), u2.get(), journal.get(), master.get()}) t->Close();
}

void BreakdownPosting::Post(ui::TProgressBar* Bar) {
  if (Bar != nullptr) Bar->SetMax(journal->RecordCount());
  int count = 0;
  try {
    for (journal->First(); !journal->Eof(); journal->Next()) {
      Line l;
      l.SNo = IntOf(*journal, "SNo");
      l.Sub_No = IntOf(*journal, "Sub_No");
      l.FlgT = IntOf(*journal, "FlgT");
      l.FlgU = IntOf(*journal, "FlgU");
      l.FlgV = IntOf(*journal, "FlgV");
      l.hizuke = journal->FieldByName("hizuke")->AsDateTime();
      l.Lcode = journal->FieldByName("Lcode")->AsString();
      l.Rcode = journal->FieldByName("Rcode")->AsString();
      l.LHcode = journal->FieldByName("LHcode")->AsString();
      l.RHcode = journal->FieldByName("RHcode")->AsString();
      l.Lkingaku = MoneyOf(*journal, "Lkingaku");
      l.Rkingaku = MoneyOf(*journal, "Rkingaku");
      EntryExchange[2] = l.LHcode;
      EntryExchange[3] = l.RHcode;
      PostLine(l);
      if (++count % kProgressStep == 0) {
        if (Bar != nullptr) Bar->SetPosition(count);
        ui::Application->ProcessMessages();
      }
    }
  } catch (const PostingEnded&) {
    if (Bar != nullptr) Bar->SetMax(0);
    ui::ShowMessage(kBadSubAccount);
    throw rtl::EAbort();
  }
  if (Bar != nullptr) Bar->SetMax(0);
}

Account BreakdownPosting::Find(const std::string& Code) {
  Account a;
  if (Code.empty() || !u.FindKey({I(1), S(Code)})) return a;
  a.Found = true;
  a.FlgB = IntOf(u, "FlgB");
  a.FlgC = FlagOf(u, "FlgC");
  a.FlgG = IntOf(u, "FlgG");
  a.FlgH = FlagOf(u, "FlgH");
  return a;
}

int BreakdownPosting::MasterFlgG(const std::string& Code) {
  if (Code.empty() || !master->FindKey({S(Code)})) return -1;
  return FlagOf(*master, "FlgG");
}

void BreakdownPosting::PostLine(const Line& L) {
  const int p = L.FlgT == kEliminations ? UtiwakeColumnCount - 2 : TCalc5::Bpoint2(L.FlgT);
  if (p < 0) return;
  if (MikessaiOption == 1 && L.FlgV == 1) return;
  if (SeiriOption == 1 && L.FlgU == 1) return;
  const int debitMaster = MasterFlgG(L.Lcode), creditMaster = MasterFlgG(L.Rcode);
  if (L.hizuke >= Sdate && L.hizuke <= Edate) {
    const Account debit = Find(L.Lcode);
    if (debit.Found) PostStatementDebit(L, debit, creditMaster, p);
    const Account credit = Find(L.Rcode);
    if (credit.Found) PostStatementCredit(L, credit, debitMaster, p);
  }
  PostFund(L, p);
}

void BreakdownPosting::PostStatementDebit(const Line& L, const Account& Row, int CreditMaster, int p) {
  if (Row.FlgC != 0 && Row.FlgC != 1) {
    // Neither side: only the designated postings below.
  } else {
    u.FindKey({I(1), S(L.Lcode)});
    AddAt(u, p, Row.FlgC == 0 ? L.Lkingaku : Negated(L.Lkingaku));
    const int g = Row.FlgG;
    if (g >= 2 && g <= 4 && CreditMaster != g + 10) groups[g - 2][p] = Plus(groups[g - 2][p], L.Lkingaku);
    if (CreditMaster == 1 && Row.FlgH >= 0 && Row.FlgB == 1) Mirror(0, Row.FlgH, L.Lkingaku, p);
  }
  if (Row.FlgG == 11 || Row.FlgG == 920) Designated(Row.FlgG, L.LHcode, Row.FlgC, true, L.Lkingaku, p);
}

void BreakdownPosting::PostStatementCredit(const Line& L, const Account& Row, int DebitMaster, int p) {
  if (Row.FlgC == 0 || Row.FlgC == 1) {
    u.FindKey({I(1), S(L.Rcode)});
    AddAt(u, p, Row.FlgC == 1 ? L.Rkingaku : Negated(L.Rkingaku));
    const int g = Row.FlgG;
    if (g >= 2 && g <= 4 && DebitMaster != g + 10) groups[g - 2][p] = Minus(groups[g - 2][p], L.Rkingaku);
    if (DebitMaster == 1 && Row.FlgH >= 0 && Row.FlgB == 1) Mirror(1, Row.FlgH, L.Rkingaku, p);
  }
  if (Row.FlgG == 11) Designated(11, L.RHcode, Row.FlgC, false, L.Rkingaku, p);
}

// The account a sub-account code 921-926 (FlgG 11) or 901-920 (FlgG 920) names takes the
// amount, raising it when the posted row's side matches the line's side.
void BreakdownPosting::Designated(int FlgG, const std::string& Sub, int RowFlgC, bool Debit, Currency Amount,
                                  int p) {
  const int n = CodeNumber(Sub);
  std::string target;
  if (FlgG == 11) {
    if (n < 921 || n > 926) throw PostingEnded{};
    target = DesignatedCodes921[n - 921];
  } else {
    if (n < 901 || n > 920) throw PostingEnded{};
    target = DesignatedCodes901[n - 901];
  }
  if (RowFlgC != 0 && RowFlgC != 1) return;
  if (target.empty() || !u.FindKey({I(1), S(target)})) return;
  const bool raises = (RowFlgC == 0) == Debit;
  AddAt(u, p, raises ? Amount : Negated(Amount));
}

void BreakdownPosting::Mirror(int FlgC, int FlgH, Currency Amount, int p) {
  if (!cbh->FindKey({I(1), I(FlgC), I(2), I(FlgH)})) return;
  AddAt(*cbh, p, Amount);
}

bool BreakdownPosting::FindFund(int FlgC, const std::string& Code) {
  return !Code.empty() && u2->FindKey({I(1), I(FlgC), S(Code)});
}

// The first kubun 1 row of the fund table, in index order, with this FlgH.
bool BreakdownPosting::FindFundGroup(int FlgH) {
  for (u2->First(); !u2->Eof(); u2->Next()) {
    if (IntOf(*u2, "kubun") != 1) break;
    if (FlagOf(*u2, "FlgH") == FlgH) return true;
  }
  return false;
}

void BreakdownPosting::BadFundLine(const Line& L) {
  ui::ShowMessage(kBadFundLineHead + std::to_string(L.SNo) + kBadFundLineSub + std::to_string(L.Sub_No) +
                  kBadFundLineTail);
}

// Fund sides: '0' the account is an expenditure row of the fund table, '1' an income row,
// 0 none.
void BreakdownPosting::PostFund(const Line& L, int p) {
  if (!fundChart) return;
  const Account debit = Find(L.Lcode), credit = Find(L.Rcode);
  char debitSide = FindFund(0, L.Lcode) ? '0' : FindFund(1, L.Lcode) ? '1' : 0;
  char creditSide = FindFund(1, L.Rcode) ? '1' : FindFund(0, L.Rcode) ? '0' : 0;
  bool special = L.Lkingaku != L.Rkingaku;
  if (debit.FlgH == 11 || debit.FlgH == 14) debitSide = '1', special = true;
  if (credit.FlgH == 12 || credit.FlgH == 13 || credit.FlgH == 18) creditSide = '0', special = true;
  const bool fundLine = debit.FlgG == 1 || credit.FlgG == 1 || special;
  if (L.hizuke < Kdate || L.hizuke > Edate) return;
  if (EditionCode == "Lunetx2") {
    if (debit.FlgH >= 1 && debit.FlgH == credit.FlgH) return;
    const bool debitKnown = debit.FlgG != 0 || debitSide != 0;
    const bool creditKnown = credit.FlgG != 0 || creditSide != 0;
    if (!special && !(debitKnown && creditKnown)) return;
  }
  const bool caseA = !(debit.FlgB == 2 || credit.FlgB == 2) || debitSide == 0 || creditSide == 0;
  if (caseA) {
    if (debit.FlgH >= 21 && debit.FlgH <= 80) debitSide = '0';
    if (!fundLine) return;
  } else if (!fundLine && debit.FlgB == 2 && credit.FlgB == 1) {
    return;
  }
  const bool debitGroup = caseA && debit.FlgH >= 21 && debit.FlgH <= 80;
  const bool creditGroup = caseA && credit.FlgH >= 21 && credit.FlgH <= 79;

  if (debitSide == '0') {
    bool found = FindFund(0, L.Lcode);
    if (!found && debitGroup && debit.FlgC == 1) found = FindFundGroup(debit.FlgH);
    if (found) AddAt(*u2, p, L.Lkingaku);
    else if (caseA) BadFundLine(L);
  } else if (debitSide == '1') {
    bool found = false;
    if (debit.FlgH == 11) found = FindFund(1, kFundDebit11);
    if (debit.FlgH == 14 && credit.FlgG != 1) found = FindFund(1, kFundDebit14);
    if (!found) found = FindFund(1, L.Lcode);
    if (found) AddAt(*u2, p, Negated(L.Lkingaku));
  }

  if (creditGroup) creditSide = '1';
  if (creditSide == '1') {
    const bool found = creditGroup ? FindFundGroup(credit.FlgH) : FindFund(1, L.Rcode);
    if (found) AddAt(*u2, p, L.Rkingaku);
    else if (caseA) BadFundLine(L);
  } else if (creditSide == '0') {
    bool found = false;
    if (credit.FlgH == 13) found = FindFund(0, kFundCredit13);
    if (credit.FlgH == 18) found = FindFund(0, kFundCredit18);
    if (credit.FlgH == 12) found = FindFund(0, kFundCredit12);
    if (!found) found = FindFund(0, L.Rcode);
    if (found) AddAt(*u2, p, Negated(L.Rkingaku));
  }
}

// After the last line: the mirror groups into the rows of FlgG 12, 13 and 14, in the
// department columns and "部門0" (naitori's share is not applied).
void BreakdownPosting::Finish() {
  for (u.First(); !u.Eof(); u.Next()) {
    const int g = IntOf(u, "FlgG");
    if (g < 12 || g > 14) continue;
    u.Edit();
    for (int p = 0; p < UtiwakeBumonCount; ++p) {
      db::TField* f = Amount(u, p);
      f->SetAsCurrency(Plus(f->AsCurrency(), groups[g - 12][p]));
    }
    u.Post();
  }
  if (EditionCode == "Lunetx2") LunetCashRow();
}

// Lunetx2: "#0020" takes the running sum of the income rows less the expenditure rows
// (the opening row "#1020" left out) up to and including itself.
void BreakdownPosting::LunetCashRow() {
  auto fund = NewTable("WWW", "utiwake2");
  fund->SetIndexFieldNames("kubun;SNo");
  fund->Open();
  std::vector<Currency> running(UtiwakeColumnCount);
  for (fund->First(); !fund->Eof() && IntOf(*fund, "kubun") == 1; fund->Next()) {
    const std::string code = fund->FieldByName("code")->AsString();
    const int side = FlagOf(*fund, "FlgC");
    if (code != kOpeningFundRow && (side == 0 || side == 1))
      for (int p = 0; p < UtiwakeColumnCount; ++p) {
        const Currency a = Amount(*fund, p)->AsCurrency();
        running[p] = side == 1 ? Plus(running[p], a) : Minus(running[p], a);
      }
    if (code == kLunetCashRow) {
      fund->Edit();
      for (int p = 0; p < UtiwakeColumnCount; ++p) Amount(*fund, p)->SetAsCurrency(running[p]);
      fund->Post();
      break;
    }
  }
  fund->Close();
}

void BreakdownPosting::ForBothTables(const std::function<void(TKOLVEXTable&)>& Step) {
  for (const char* name : {"utiwake", "utiwake2"}) {
    auto t = NewTable("WWW", name);
    t->Open();
    try {
      Step(*t);
    } catch (...) {
      CancelEdits({t.get()});
      t->Close();
      throw;
    }
    t->Close();
  }
}

// With elimination mode 2: "部門0" becomes the sum of the input departments' columns,
// then the editions' own eliminations.
void BreakdownPosting::Totals(bool naitoriF) {
  if (!naitoriF || NaitoriMode != 2) return;
  std::vector<int> inputs;
  auto bumon = NewTable("AAA", "BUMON");
  {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText(kSelectionSQL);
    q.Open();
    for (; !q.Eof(); q.Next()) {
      const int p = TCalc5::Bpoint2(q.FieldByName("code")->AsInteger());
      if (p >= 0 && q.FieldByName("F1")->AsString() == "1") inputs.push_back(p);
    }
    q.Close();
  }
  const int total = UtiwakeBumonCount - 1, naitori = UtiwakeColumnCount - 2;
  ForBothTables([&](TKOLVEXTable& T) {
    for (T.First(); !T.Eof(); T.Next()) {
      Currency sum;
      for (int p : inputs) sum = Plus(sum, Amount(T, p)->AsCurrency());
      T.Edit();
      Amount(T, total)->SetAsCurrency(sum);
      T.Post();
    }
  });
  const auto has = [](const std::string& Name, std::initializer_list<const char*> Words) {
    for (const char* w : Words)
      if (Name.find(w) != std::string::npos) return true;
    return false;
  };
  const auto eliminate = [&](TKOLVEXTable& T) {
    T.Edit();
    Amount(T, naitori)->SetAsCurrency(Negated(Amount(T, total)->AsCurrency()));
    T.Post();
  };
  if (EditionCode == "Brimex2") {
    ForBothTables([&](TKOLVEXTable& T) {
      for (T.First(); !T.Eof(); T.Next()) {
        const std::string name = T.FieldByName("科目名")->AsString();
        if ((BumonF4 == 0 && has(name, {"区分間"})) ||
            (BumonF4 == 1 && has(name, {"拠点区分間", "ｻｰﾋﾞｽ区分", "サービス区分"})) ||
            (BumonF4 == 2 && has(name, {"ｻｰﾋﾞｽ区分", "サービス区分"})))
          eliminate(T);
      }
      T.First();
      while (!T.Eof()) {
        const std::string name = T.FieldByName("科目名")->AsString();
        if ((BumonF4 == 0 && has(name, {"拠点区分間", "ｻｰﾋﾞｽ区分", "サービス区分"})) ||
            (BumonF4 == 1 && has(name, {"ｻｰﾋﾞｽ区分間", "サービス区分"})))
          T.Delete();
        else
          T.Next();
      }
    });
  }
  if (EditionCode == "Dusorx4") {
    ForBothTables([&](TKOLVEXTable& T) {
      for (T.First(); !T.Eof(); T.Next())
        if (IntOf(T, "FlgA") == 0 && has(T.FieldByName("科目名")->AsString(), {"他会計"})) eliminate(T);
    });
  }
}

}  // namespace

void TCalc5::utiwakeCalc1(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF,
                          ui::TProgressBar* ProgressBar) {
  if (naitoriF && (NaitoriMode == 0 || NaitoriMode == 1)) naitoriDenpyou();
  BreakdownPosting posting(*utiwakeTB, Kdate, Sdate, Edate, utiwakeHasOpenings);
  try {
    posting.Open();
    posting.Post(ProgressBar);
    posting.Finish();
  } catch (...) {
    posting.Close();
    throw;
  }
  posting.Close();
  posting.Totals(naitoriF);
}

}  // namespace app
